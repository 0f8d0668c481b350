// The fixture of the checker's load tests: a sandbox installation whose product exit is
// lib/kiro_axe.so, the witness file the stand-in modules and libraries write what they did into
// (test_module_witness.h), and what the system's loader itself loads for a module, to hold the
// checker's answers against.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "tsxr_test_users.h"

namespace zchk_load_test {

namespace fs = std::filesystem;
using zchk_test::ExitDef;
using zchk_test::Installation;

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The line of the module's report that starts with key, without the key.
inline std::string reported(const std::string &report, const std::string &key) {
  size_t at = report.find(key + " ");
  if (at != 0 && at != std::string::npos) at = report.find("\n" + key + " ");
  if (at == std::string::npos) return "<no " + key + ">";
  at = report.find(key + " ", at) + key.size() + 1;
  return report.substr(at, report.find('\n', at) - at);
}

// Every value of the module's lines that start with key.
inline std::vector<std::string> all_reported(const std::string &report, const std::string &key) {
  std::vector<std::string> values;
  for (size_t at = 0; at < report.size();) {
    const size_t end = std::min(report.find('\n', at), report.size());
    if (report.compare(at, key.size() + 1, key + " ") == 0)
      values.push_back(report.substr(at + key.size() + 1, end - at - key.size() - 1));
    at = end + 1;
  }
  return values;
}

// How many of the lines of the witness report say that the module's library ran.
inline size_t library_runs(const std::string &report) { return all_reported(report, "library").size(); }

inline uid_t uid_of(const char *account) {
  const passwd *pw = getpwnam(account);
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

// Runs body in a child process of the test (which may end it with a status of its own); the
// text it returns, and the child's wait status.
inline std::string in_child(const std::function<std::string()> &body, int *status) {
  *status = -1;
  int out[2];
  if (pipe(out) != 0) return std::string();
  const pid_t child = fork();
  if (child < 0) return std::string();
  if (child == 0) {
    close(out[0]);
    const std::string text = body();
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 126);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  while (waitpid(child, status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

class CheckerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the load test switches users as root";
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-load"));
    module = (inst.install() / "lib/kiro_axe.so").string();
    const std::string base = "/tmp/tsxr-hostile-" + std::to_string(getpid());
    witness = base + ".txt";
    root_only = base + ".d";
    fs::remove(witness);
    fs::remove_all(root_only);
    fs::create_directory(root_only);
    fs::permissions(root_only, fs::perms(0755));
  }
  void TearDown() override {
    if (witness.empty()) return;
    fs::remove(witness);
    fs::remove_all(root_only);
  }
  void install(const char *from) {
    fs::copy_file(from, module, fs::copy_options::overwrite_existing);
    fs::permissions(module, fs::perms(0755));
  }
  ExitDef product() const { return ExitDef{"kiro_axe", "kiro_axe_init", module, "1"}; }
  // bytes with text written over the text placeholder (its rest made NUL), which must be there.
  static std::string written_over(std::string bytes, const std::string &placeholder, const std::string &text) {
    const size_t at = bytes.find(placeholder + '\0');
    EXPECT_NE(at, std::string::npos) << placeholder;
    EXPECT_LE(text.size(), placeholder.size()) << text;
    if (at == std::string::npos || text.size() > placeholder.size()) return bytes;
    std::string replacement = text;
    replacement.resize(placeholder.size(), '\0');
    bytes.replace(at, placeholder.size(), replacement);
    return bytes;
  }
  // The module that needs a library by a path, that path made to name the library in folder.
  std::string install_needing_by_path(const fs::path &folder) {
    const std::string path = (folder / "libzchk_test_path_library.so").string();
    tsxr_test::write_file(
        module, written_over(tsxr_test::read_file(ZCHK_TEST_NEEDS_PATH_EXIT), ZCHK_TEST_NEEDED_PLACEHOLDER, path));
    fs::permissions(module, fs::perms(0755));
    return path;
  }
  // The module that needs a library by the name needed, its run path made run_path.
  void install_with_tokens(const std::string &run_path, const std::string &needed) {
    std::string bytes = tsxr_test::read_file(ZCHK_TEST_TOKEN_EXIT);
    bytes = written_over(bytes, ZCHK_TEST_RUNPATH_PLACEHOLDER, run_path);
    tsxr_test::write_file(module, written_over(bytes, ZCHK_TEST_NEEDED_PLACEHOLDER, needed));
    fs::permissions(module, fs::perms(0755));
  }

  // A copy of a library built from test_dependency.cpp at to (root's, 0644), marked: when it
  // runs, it writes "placed <mark> ran as <user>". One that needs a library by the placeholder
  // name (zchk_test_token_library) needs it by needed.
  static void place_library(const char *source, const fs::path &to, const std::string &mark,
                            const std::string &needed = "") {
    std::string bytes = tsxr_test::read_file(source);
    if (!needed.empty()) bytes = written_over(bytes, ZCHK_TEST_NEEDED_PLACEHOLDER, needed);
    const std::string prefix = "ZCHK-MARK:", unplaced = prefix + std::string(21, '-');
    const size_t at = bytes.find(unplaced);
    ASSERT_NE(at, std::string::npos) << source;
    ASSERT_LE(mark.size(), 21u);
    std::string placed = mark;
    placed.resize(21, '\0');
    bytes.replace(at + prefix.size(), placed.size(), placed);
    tsxr_test::write_file(to, bytes);
    fs::permissions(to, fs::perms(0644));
  }
  // A copy of a library to place below a folder: a plain one (zchk_test_library), or one that
  // needs a library by the name needed (zchk_test_token_library).
  struct Copy {
    std::string at, mark, needed;
  };
  static void place_copies(const fs::path &folder, const std::vector<Copy> &copies) {
    for (const Copy &copy : copies)
      ASSERT_NO_FATAL_FAILURE(place_library(copy.needed.empty() ? ZCHK_TEST_LIBRARY : ZCHK_TEST_TOKEN_LIBRARY,
                                            folder / copy.at, copy.mark, copy.needed));
  }
  // The marks of the placed copies that ran as uid, in the order they ran.
  std::vector<std::string> marks_run_as(uid_t uid) const {
    std::vector<std::string> marks;
    const std::string as = " ran as " + std::to_string(uid);
    for (const std::string &line : all_reported(tsxr_test::read_file(witness), "placed"))
      if (line.size() > as.size() && line.ends_with(as)) marks.push_back(line.substr(0, line.size() - as.size()));
    return marks;
  }

  // What the checker answered for the module and what the system's loader, in a program of
  // root's, made of it (zchk_test_dlopen's lines: "loaded <path>", or "error <message>"; with
  // debug, the loader's own lines of its search too).
  struct Outcome {
    ZchkLoad result = ZchkLoad::not_tested;
    std::string error;
    bool real_loaded = false;
    std::string real;
  };
  Outcome check_and_load(const std::string &path, bool debug = false) const {
    Outcome outcome;
    outcome.result = checker_try_load_exit(path.c_str(), "kiro_axe_init", &outcome.error);
    const std::string out = witness + ".real";
    if (debug) setenv("LD_DEBUG", "libs", 1);
    outcome.real_loaded = tsxr_test::run_process({ZCHK_TEST_DLOPEN, path}, {"/dev/null", out}) == 0;
    if (debug) unsetenv("LD_DEBUG");
    outcome.real = tsxr_test::read_file(out);
    fs::remove(out);
    return outcome;
  }
  static std::string encoded(const Outcome &o) {
    return std::to_string(static_cast<int>(o.result)) + "\n" + o.error + "\n" + (o.real_loaded ? "1" : "0") + "\n" +
           o.real;
  }
  static Outcome decoded(const std::string &text) {
    Outcome o;
    const size_t first = text.find('\n'), second = text.find('\n', first + 1), third = text.find('\n', second + 1);
    if (third == std::string::npos) return o;
    o.result = static_cast<ZchkLoad>(std::stoi(text.substr(0, first)));
    o.error = text.substr(first + 1, second - first - 1);
    o.real_loaded = text.compare(second + 1, 1, "1") == 0;
    o.real = text.substr(third + 1);
    return o;
  }

  // Runs body in a child process with a mount namespace of its own, where /etc/ld.so.cache is
  // the cache that the system's ldconfig makes of folders (and of the system's folders): the
  // checker, and the loader of every program the child starts, read that one. The body's text;
  // none when no such namespace may be made here.
  std::optional<std::string> with_loader_cache(const std::vector<fs::path> &folders,
                                               const std::function<std::string()> &body) const {
    const fs::path conf = inst.dir() / "ld.so.conf", cache = inst.dir() / "ld.so.cache";
    std::string lines;
    for (const fs::path &folder : folders) lines += folder.string() + "\n";
    tsxr_test::write_file(conf, lines);
    int status = 0;
    const std::string text = in_child(
        [&] {
          // ldconfig keeps an auxiliary cache of its own: the system's stays as it is.
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount("tmpfs", "/var/cache/ldconfig", "tmpfs", 0, "mode=0700") != 0)
            _exit(125);
          if (tsxr_test::run_process({"/sbin/ldconfig", "-X", "-C", cache.string(), "-f", conf.string()}) != 0)
            _exit(124);
          if (mount(cache.c_str(), "/etc/ld.so.cache", nullptr, MS_BIND, nullptr) != 0) _exit(125);
          return body();
        },
        &status);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) return std::nullopt;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return text;
  }

  Installation inst;
  std::string module, witness, root_only;
};

}  // namespace zchk_load_test
