// The checker's test of the middleware's API-exit definitions.
#pragma once

#include <string>

// How the load test runs.
struct ZchkLoadTest {
  // The queue manager whose owner runs it; none for a global definition.
  const char *qmgr = nullptr;
  // The helper program; empty: tsxrzchk_load beside the running program.
  std::string helper;
  int timeout_ms = 10000;
};

// What the load test found.
enum class ZchkLoad {
  loaded,
  not_loaded,  // the module was refused, or it did not load
  not_tested,  // the test could not be made (no process-ID namespace, no helper program)
};

// The load test: opens the module once (a module named through a link at the link's end, when
// the link and the folders of both its ends pass the path guard) and refuses, unloaded, a module
// that is missing, not absolute, not a regular file, or that others than root may replace (the
// file or a folder above it), whose run paths, or the library path of the checker's environment
// or of the queue manager's processes (loader_environment.h), name a folder others may fill, or
// that needs a library (directly or through others) that the loader would take from where others
// may put one, or that the checker cannot read (module_dependencies.h). Otherwise it hands the open module and
// the open libraries it needs to a freshly started helper program that loads the module by one
// dlopen, its loader answered with exactly those files for every name (load_helper.h), and looks
// the function up, as an unprivileged user (the queue manager's owner, else nobody), holding no
// secret and no descriptor but those files and its answer pipe, within the time limit. The helper
// runs in a process-ID namespace of its own with a limited number of processes: whatever the
// module starts ends with the test. Run by root, the helper has that user's IDs in a user
// namespace of its own only, standing for an ID outside that no other process has: no other
// process may trace or signal it, and its answer comes only from it. The test ends within its
// time limit (and a moment to end what it started). The checker's own process never runs the
// module's code.
// Unless it loaded, *error says why, without the module's path, with anything the terminal would
// not show replaced, in at most kCheckerTextMax bytes.
ZchkLoad checker_try_load_exit(const char *path, const char *function, std::string *error,
                               const ZchkLoadTest &test = {});

// The longest text the load test's reports carry: the error text, and the path with it.
constexpr size_t kCheckerTextMax = 2047;

// text cut to kCheckerTextMax bytes, where a character begins.
std::string checker_bounded_text(std::string text);

// 1 for a path that starts at the root of the file system, else 0.
int checker_is_absolute_path(const char *path);

// 1 when the middleware's Components key says that its server is not installed.
int checker_xr_server_missing(void);

// The sequence number of an exit definition: decimal, hexadecimal after "0x", octal after a
// leading "0". False for an empty text, a trailing character, a sign or an overflow.
bool checker_parse_exit_sequence(const char *text, unsigned long *out);
