// What the checker hands the load test's helper, tsxrzchk_load, started as
//   tsxrzchk_load <function> <libraries> [<name> <path>]...
// The module is open on kModuleFd, the libraries it needs on kFirstLibraryFd on, one each; the
// helper puts a sealed copy of each file on the descriptor the file came on. It writes its
// answer on kAnswerFd; why the test cannot be made it writes on kStartFd, which it closes before
// anything of the module's runs, so that the module cannot pass its own failure off as such.
// Each pair names a file by a name the helper's loader asks for it by (the module's first, by
// kModulePath) and the path the loader is to load it from, which leads to its descriptor through
// /proc/self/fd (the libraries of one folder through one folder there, such as
// "/proc/self/fd/./7", so that their $ORIGIN tells their folders apart; module_dependencies.h).
// The helper's loader takes the audit library tsxrzchk_load_audit.so (beside the helper) from
// kAuditFd. Once the helper has loaded kAuditProbe, which the audit library answers with
// itself, that library answers each name of the pairs with its path, and any other name with
// nothing: the loader searches no folder for the module or its libraries, and loads exactly the
// files the checker checked.
#pragma once

namespace zchk_load {

constexpr int kAnswerFd = 3, kModuleFd = 4, kAuditFd = 5, kStartFd = 6, kFirstLibraryFd = 7;
constexpr const char *kHelperName = "tsxrzchk_load";
constexpr const char *kAuditName = "tsxrzchk_load_audit.so";
constexpr const char *kModulePath = "/proc/self/fd/4";
constexpr const char *kAuditPath = "/proc/self/fd/5";
constexpr const char *kAuditProbe = "tsxrzchk-load-audit-probe";
constexpr int kFirstPair = 3;  // the argument that starts the pairs

}  // namespace zchk_load
