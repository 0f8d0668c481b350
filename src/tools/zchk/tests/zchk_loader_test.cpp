// The load test held against the system's loader itself (a program of root's that loads the
// module with dlopen, zchk_test_dlopen): the places it searches in each folder and its default
// folders, the library it takes among copies in a folder's subfolders and among its cache's
// entries (caches made by the system's ldconfig, in a mount namespace of the test's own), two
// libraries that need each other, a module named through a link, a module with DF_1_NODEFLIB,
// run paths and needed names with the loader's tokens, the library path of the environment;
// each time the checker checks and loads the very copy the loader takes, and refuses what
// another user may change. The library path of the queue manager's processes is guarded too. And
// a module whose needed names would make the checker read without end is refused within bounds.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/loader_processor.h"
#include "tools/zchk/tests/zchk_load_fixture.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;
using namespace zchk_load_test;
using zchk_test::Console;

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The folders of the loader's search line (LD_DEBUG=libs) that ends with tail, each once.
std::vector<std::string> searched(const std::string &debug, const std::string &tail) {
  for (const std::string &line : split(debug, '\n')) {
    const size_t at = line.find("search path="), end = line.find(tail);
    if (at == std::string::npos || end == std::string::npos) continue;
    std::string list = line.substr(at + 12, end - at - 12);
    while (!list.empty() && (list.back() == '\t' || list.back() == ' ')) list.pop_back();
    std::vector<std::string> folders;
    for (const std::string &folder : split(list, ':'))
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    return folders;
  }
  return {};
}

// Each folder with each of the places in it, in the loader's order.
std::vector<std::string> with_places(const std::vector<std::string> &folders) {
  std::vector<std::string> all;
  for (const std::string &folder : folders)
    for (const std::string &place : loader_processor().places)
      all.push_back(place.empty() ? folder : folder + "/" + place);
  return all;
}

// A mark for a place: its name with '-' for '/'.
std::string mark_of(const std::string &place) {
  std::string mark = place.empty() ? "plain" : place;
  for (char &c : mark)
    if (c == '/') c = '-';
  return mark.size() > 21 ? mark.substr(mark.size() - 21) : mark;
}

// Where copies of a library lie, by their places in a folder.
struct Layout {
  const char *what;
  std::vector<std::string> places;
};

// The copies the loader may choose from, in its subfolders of a folder: the legacy ones, the
// levels of processors it searches, and one it does not know.
const Layout kLayouts[] = {
    {"the folder itself alone", {""}},
    {"beside a legacy folder", {"", "x86_64"}},
    {"beside tls and the platform's folder in it", {"", "tls", "tls/x86_64"}},
    {"beside every processor level's folder and a legacy one",
     {"", "x86_64", "glibc-hwcaps/x86-64-v2", "glibc-hwcaps/x86-64-v3", "glibc-hwcaps/x86-64-v4",
      "glibc-hwcaps/x86-64-v9"}},
};

// The places the checker searches in a folder, and its default folders, are the loader's own:
// those the loader prints (LD_DEBUG=libs) for a module's run path and for its last resort.
TEST_F(CheckerLoadTest, TheSearchIsTheLoadersOwn) {
  install(ZCHK_TEST_NEEDS_EXIT);
  const std::string deps = (inst.install() / "lib/deps").string();
  const Outcome outcome = check_and_load(module, true);
  EXPECT_FALSE(outcome.real_loaded) << outcome.real;
  const std::vector<std::string> by_run_path = searched(outcome.real, "(RUNPATH from file " + module + ")");
  ASSERT_FALSE(by_run_path.empty()) << outcome.real;
  EXPECT_EQ(by_run_path, with_places({deps}));
  EXPECT_EQ(searched(outcome.real, "(system search path)"), with_places(loader_default_folders())) << outcome.real;
}

// Among copies of the library in the subfolders of the folder its run path names, the checker
// checks and loads the one the loader takes.
TEST_F(CheckerLoadTest, TheLibraryTheLoaderTakesIsTheOneCheckedAndLoaded) {
  const fs::path deps = inst.install() / "lib/deps";
  const uid_t nobody = tsxr_test::nobody_uid();
  for (const Layout &layout : kLayouts) {
    SCOPED_TRACE(layout.what);
    fs::remove(witness);
    fs::remove_all(deps);
    install(ZCHK_TEST_NEEDS_EXIT);
    for (const std::string &place : layout.places)
      ASSERT_NO_FATAL_FAILURE(
          place_library(ZCHK_TEST_LIBRARY, deps / place / "libzchk_test_library.so", mark_of(place)));
    const Outcome outcome = check_and_load(module);
    EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
    EXPECT_TRUE(outcome.real_loaded) << outcome.real;
    const std::vector<std::string> taken = marks_run_as(0);
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(marks_run_as(nobody), taken) << outcome.real;
  }
}

// Among the entries of the loader's cache for the library (copies in the subfolders of a folder
// the cache was made of), the checker checks and loads the one the loader takes; when that one
// is gone, the loader takes no other, and neither does the checker.
TEST_F(CheckerLoadTest, TheCacheEntryTheLoaderTakesIsTheOneCheckedAndLoaded) {
  const fs::path cached = inst.dir() / "cached";
  const uid_t nobody = tsxr_test::nobody_uid();
  struct Case {
    Layout layout;
    bool remove_taken;
  } cases[] = {
      {kLayouts[0], false},
      {{"beside tls", {"", "tls"}}, false},
      {kLayouts[3], false},
      {{"the entry taken gone", {"", "tls"}}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout.what);
    fs::remove(witness);
    fs::remove_all(cached);
    install(ZCHK_TEST_NEEDS_CACHED_EXIT);
    for (const std::string &place : c.layout.places)
      ASSERT_NO_FATAL_FAILURE(
          place_library(ZCHK_TEST_LIBRARY, cached / place / "libzchk_test_library.so", mark_of(place)));
    const std::optional<std::string> text = with_loader_cache({cached}, [&] {
      // The first copy the cache lists for the processor, as the loader's own search prints it.
      if (c.remove_taken) fs::remove(cached / "tls/libzchk_test_library.so");
      return encoded(check_and_load(module));
    });
    if (!text) GTEST_SKIP() << "no mount namespace may be made here";
    const Outcome outcome = decoded(*text);
    const std::vector<std::string> taken = marks_run_as(0);
    if (c.remove_taken) {
      EXPECT_FALSE(outcome.real_loaded) << outcome.real;
      EXPECT_EQ(outcome.result, ZchkLoad::not_loaded);
      EXPECT_TRUE(outcome.error.ends_with("'libzchk_test_library.so' that " + module +
                                          " needs is not found where the loader looks for it"))
          << outcome.error;
      EXPECT_TRUE(taken.empty());
    } else {
      EXPECT_TRUE(outcome.real_loaded) << outcome.real;
      EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
      EXPECT_EQ(taken.size(), 1u);
    }
    EXPECT_EQ(marks_run_as(nobody), taken) << outcome.real;
  }
}

// Two libraries that need each other beside each other load as the loader loads them: each
// once, the copies the checker checked; the helper's loader looks for neither anywhere else, not
// even in the cache, where another user's copy of the first is listed.
TEST_F(CheckerLoadTest, LibrariesThatNeedEachOtherLoadAsTheLoaderLoadsThem) {
  const fs::path deps = inst.install() / "lib/deps", planted = inst.dir() / "planted";
  const uid_t nobody = tsxr_test::nobody_uid();
  for (const bool with_planted_copy : {false, true}) {
    SCOPED_TRACE(with_planted_copy ? "another user's copy of the first in the cache" : "no cache entry");
    fs::remove(witness);
    fs::remove_all(deps);
    fs::remove_all(planted);
    install(ZCHK_TEST_CYCLE_EXIT);
    ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_CYCLE_A, deps / "libzchk_test_cycle_a.so", "first"));
    ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_CYCLE_B, deps / "libzchk_test_cycle_b.so", "second"));
    Outcome outcome;
    if (with_planted_copy) {
      ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_CYCLE_A, planted / "libzchk_test_cycle_a.so", "planted"));
      ASSERT_EQ(chown(planted.c_str(), nobody, static_cast<gid_t>(-1)), 0);
      ASSERT_EQ(chown((planted / "libzchk_test_cycle_a.so").c_str(), nobody, static_cast<gid_t>(-1)), 0);
      const std::optional<std::string> text =
          with_loader_cache({planted}, [&] { return encoded(check_and_load(module)); });
      if (!text) GTEST_SKIP() << "no mount namespace may be made here";
      outcome = decoded(*text);
    } else {
      outcome = check_and_load(module);
    }
    EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
    EXPECT_TRUE(outcome.real_loaded) << outcome.real;
    std::vector<std::string> taken = marks_run_as(0), checked = marks_run_as(nobody);
    std::sort(taken.begin(), taken.end());
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(checked, taken);
  }
}

// A module named through a link of root's is checked and loaded at the link's end, its $ORIGIN
// the link's folder, as the loader takes it; a link another user may change, or that leads into
// another user's folder, is refused, naming it; a link to nothing is a missing module.
TEST_F(CheckerLoadTest, AModuleNamedThroughALinkIsCheckedAtItsEnd) {
  const fs::path modules = inst.dir() / "modules", target = modules / "kiro_axe.so";
  const fs::path by_link = inst.install() / "lib/deps", by_target = modules / "deps";
  const uid_t nobody = tsxr_test::nobody_uid();
  struct Case {
    const char *what;
    std::function<void()> change;
    std::string refusal;  // empty: loads
  } cases[] = {
      {"a link of root's", [] {}, ""},
      {"a link of another user's", [&] { ASSERT_EQ(lchown(module.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       "the module was not loaded: " + module + " belongs to user " + std::to_string(nobody)},
      {"a link into another user's folder",
       [&] { ASSERT_EQ(chown(modules.c_str(), nobody, static_cast<gid_t>(-1)), 0); },
       "the module was not loaded: " + modules.string() + " belongs to user " + std::to_string(nobody)},
      {"a link to nothing", [&] { fs::remove(target); }, "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    fs::remove_all(modules);
    fs::remove_all(by_link);
    fs::remove(module);
    fs::create_directories(modules);
    fs::copy_file(ZCHK_TEST_NEEDS_EXIT, target);
    fs::permissions(target, fs::perms(0755));
    fs::create_symlink(target, module);
    ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_LIBRARY, by_link / "libzchk_test_library.so", "beside-the-link"));
    ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_LIBRARY, by_target / "libzchk_test_library.so", "beside-the-end"));
    c.change();
    const Outcome outcome = check_and_load(module);
    if (!c.refusal.empty()) {
      EXPECT_EQ(outcome.result, ZchkLoad::not_loaded);
      EXPECT_EQ(outcome.error, c.refusal);
      EXPECT_TRUE(marks_run_as(nobody).empty());
      continue;
    }
    EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
    EXPECT_TRUE(outcome.real_loaded) << outcome.real;
    EXPECT_EQ(marks_run_as(0), std::vector<std::string>{"beside-the-link"});
    EXPECT_EQ(marks_run_as(nobody), marks_run_as(0));
  }
}

// A module marked DF_1_NODEFLIB takes a library through a cache entry outside the system's
// folders, as the loader does; one whose library the cache lists only in a system folder loads
// neither with the loader nor in the check.
TEST_F(CheckerLoadTest, ANoDefaultLibraryModuleSkipsOnlyWhatTheLoaderSkips) {
  const fs::path cached = inst.dir() / "cached";
  const uid_t nobody = tsxr_test::nobody_uid();
  ASSERT_NO_FATAL_FAILURE(place_library(ZCHK_TEST_LIBRARY, cached / "libzchk_test_library.so", "cached"));
  struct Case {
    const char *what;
    const char *source;
    std::string refusal;  // empty: loads
  } cases[] = {
      {"its library listed outside the system's folders", ZCHK_TEST_NODEFLIB_EXIT, ""},
      {"its library listed in a system folder only", ZCHK_TEST_NODEFLIB_SYSTEM_EXIT,
       "the module was not loaded: the library 'libanl.so.1' that " + module +
           " needs is not found where the loader looks for it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    install(c.source);
    const std::optional<std::string> text =
        with_loader_cache({cached}, [&] { return encoded(check_and_load(module)); });
    if (!text) GTEST_SKIP() << "no mount namespace may be made here";
    const Outcome outcome = decoded(*text);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
      EXPECT_TRUE(outcome.real_loaded) << outcome.real;
      EXPECT_EQ(marks_run_as(0), std::vector<std::string>{"cached"});
      EXPECT_EQ(marks_run_as(nobody), marks_run_as(0));
    } else {
      EXPECT_EQ(outcome.result, ZchkLoad::not_loaded);
      EXPECT_EQ(outcome.error, c.refusal);
      EXPECT_FALSE(outcome.real_loaded) << outcome.real;
    }
  }
}

// Run paths and needed names with the loader's tokens ($ORIGIN, $PLATFORM, $LIB, with braces or
// without; one it does not know stays as written) are expanded as the loader expands them: each
// module loads in the check as it loads with dlopen in a program of root's, the very copies the
// loader takes, each under the name the loader asks for; where the expanded folder is another
// user's, the module is refused, naming it, though dlopen loads it.
TEST_F(CheckerLoadTest, TheLoadersTokensAreExpandedAsTheLoaderExpandsThem) {
  const fs::path lib = inst.install() / "lib";
  const std::string platform = loader_processor().platform_name, library = "libzchk_test_library.so";
  const std::string of_nobody = " belongs to user " + std::to_string(tsxr_test::nobody_uid());
  ASSERT_FALSE(platform.empty());
  struct Case {
    const char *what;
    std::string run_path, needed;
    std::vector<Copy> copies;
    std::vector<std::string> runs;  // the marks of the copies dlopen runs, in order
    std::string nobodys;            // a folder below lib made another user's
    std::string refusal;            // empty: loads
  } cases[] = {
      {"run path $ORIGIN/$PLATFORM",
       "$ORIGIN/$PLATFORM",
       library,
       {{platform + "/" + library, "platform"}},
       {"platform"}},
      {"run path ${ORIGIN}/${LIB}",
       "${ORIGIN}/${LIB}",
       library,
       {{loader_lib_token() + "/" + library, "lib"}, {"lib/" + library, "not-lib"}},
       {"lib"}},
      {"needed lib$PLATFORM.so beside it",
       "$ORIGIN",
       "lib$PLATFORM.so",
       {{"lib" + platform + ".so", "beside"}, {"lib$PLATFORM.so", "as-written"}},
       {"beside"}},
      {"needed $ORIGIN/name",
       "$ORIGIN",
       "$ORIGIN/deps/" + library,
       {{"deps/" + library, "by-origin"}, {library, "beside"}},
       {"by-origin"}},
      {"a token the loader does not know",
       "$ORIGIN/$PLATFORMS",
       library,
       {{"$PLATFORMS/" + library, "as-written"}},
       {"as-written"}},
      {"needed $ORIGIN/name by libraries of two folders, each its own",
       "$ORIGIN",
       "$ORIGIN/deps/libq.so",
       {{"deps/libq.so", "first", "$ORIGIN/deps/libq.so"}, {"deps/deps/libq.so", "second"}},
       {"second", "first"}},
      {"run path $ORIGIN/$PLATFORM, another user's",
       "$ORIGIN/$PLATFORM",
       library,
       {{platform + "/" + library, "platform"}},
       {"platform"},
       platform,
       "the run path entry '$ORIGIN/$PLATFORM' of " + module + " is not safe: " + (lib / platform).string() +
           of_nobody},
      {"needed $ORIGIN/deps/lib$PLATFORM.so, another user's folder",
       "$ORIGIN",
       "$ORIGIN/deps/lib$PLATFORM.so",
       {{"deps/lib" + platform + ".so", "platform"}},
       {"platform"},
       "deps",
       "the library '$ORIGIN/deps/lib$PLATFORM.so' ('" + (lib / "deps/lib").string() + platform + ".so') that " +
           module + " needs is not safe: " + (lib / "deps").string() + of_nobody},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    fs::remove_all(lib);
    fs::create_directories(lib);
    install_with_tokens(c.run_path, c.needed);
    ASSERT_NO_FATAL_FAILURE(place_copies(lib, c.copies));
    if (!c.nobodys.empty()) {
      ASSERT_EQ(chown((lib / c.nobodys).c_str(), tsxr_test::nobody_uid(), static_cast<gid_t>(-1)), 0);
    }
    const Outcome outcome = check_and_load(module);
    EXPECT_TRUE(outcome.real_loaded) << outcome.real;
    const std::vector<std::string> by_dlopen = marks_run_as(0);
    EXPECT_EQ(by_dlopen, c.runs);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
      EXPECT_EQ(marks_run_as(tsxr_test::nobody_uid()), by_dlopen);
    } else {
      EXPECT_EQ(outcome.result, ZchkLoad::not_loaded);
      EXPECT_EQ(outcome.error, "the module was not loaded: " + c.refusal);
      EXPECT_TRUE(marks_run_as(tsxr_test::nobody_uid()).empty());
    }
  }
}

// The folders of LD_LIBRARY_PATH are searched where the loader searches them, before the folders
// of a library's DT_RUNPATH (entries split at ':' and ';', tokens expanded): with the variable
// naming folders of root's, the module loads in the check as it loads with dlopen in a program of
// root's with that environment, the very copy the loader takes; a folder of another user's there,
// or one below it the loader looks in, or the working folder, refuses the module, naming the
// variable, though dlopen loads it.
TEST_F(CheckerLoadTest, TheLibraryPathOfTheEnvironmentIsSearchedAndGuarded) {
  const fs::path lib = inst.install() / "lib", named = inst.dir() / "library-path", empty = inst.dir() / "empty";
  const std::string platform = loader_processor().platform_name, library = "libzchk_test_library.so";
  const uid_t nobody = tsxr_test::nobody_uid();
  const std::string of_nobody = " belongs to user " + std::to_string(nobody);
  struct Case {
    const char *what;
    std::string value;
    std::vector<Copy> copies;  // in the folder the variable names
    std::vector<std::string> runs;
    std::string nobodys;  // a folder below it made another user's
    std::string refusal;  // empty: loads; else how the reason ends
  };
  std::vector<Case> cases = {
      {"a folder of root's", named.string(), {{library, "library-path"}}, {"library-path"}},
      {"a folder of root's without the library", named.string(), {}, {"run-path"}},
      {"folders split at ';' and ':', with a token and a closing slash",
       empty.string() + ";" + named.string() + "/$PLATFORM:" + empty.string() + "/",
       {{platform + "/" + library, "library-path"}},
       {"library-path"}},
      {"a folder of another user's",
       named.string(),
       {{library, "library-path"}},
       {"library-path"},
       ".",
       "the entry '" + named.string() + "' of LD_LIBRARY_PATH is not safe: " + named.string() + of_nobody},
      {"the working folder",
       named.string() + ":",
       {{library, "library-path"}},
       {"library-path"},
       "",
       "the entry '' of LD_LIBRARY_PATH cannot be checked: it names a folder by the working folder of the program"},
  };
  const std::vector<std::string> &levels = loader_processor().levels;
  if (!levels.empty())
    cases.push_back({"a processor level's folder of another user's in it",
                     named.string(),
                     {{library, "library-path"}},
                     {"library-path"},
                     "glibc-hwcaps/" + levels.back(),
                     // Whichever library the loader would look for first there (in a build that adds some).
                     "' that " + module + " needs would be looked for in a folder that is not safe: " +
                         (named / "glibc-hwcaps" / levels.back()).string() + of_nobody + " (in " + named.string() +
                         ", a folder of LD_LIBRARY_PATH)"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(witness);
    for (const fs::path &folder : {lib, named, empty}) {
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    install_with_tokens("$ORIGIN/deps", library);
    ASSERT_NO_FATAL_FAILURE(place_copies(lib, {{"deps/" + library, "run-path"}}));
    ASSERT_NO_FATAL_FAILURE(place_copies(named, c.copies));
    if (!c.nobodys.empty()) {
      fs::create_directories(named / c.nobodys);
      ASSERT_EQ(chown((named / c.nobodys).c_str(), nobody, static_cast<gid_t>(-1)), 0);
    }
    setenv("LD_LIBRARY_PATH", c.value.c_str(), 1);
    const Outcome outcome = check_and_load(module);
    unsetenv("LD_LIBRARY_PATH");
    EXPECT_TRUE(outcome.real_loaded) << outcome.real;
    const std::vector<std::string> by_dlopen = marks_run_as(0);
    EXPECT_EQ(by_dlopen, c.runs);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.result, ZchkLoad::loaded) << outcome.error;
      EXPECT_EQ(marks_run_as(nobody), by_dlopen);
    } else {
      EXPECT_EQ(outcome.result, ZchkLoad::not_loaded);
      EXPECT_EQ(outcome.error.rfind("the module was not loaded: the ", 0), 0u) << outcome.error;
      EXPECT_TRUE(outcome.error.ends_with(c.refusal)) << outcome.error;
      EXPECT_TRUE(marks_run_as(nobody).empty());
    }
  }
}

// The library path of the processes the queue manager runs in (a program of the middleware's
// that has its server library mapped, as root) is searched and guarded too: a folder of another
// user's there refuses the module, naming the variable and the process; folders of root's let it
// load.
TEST_F(CheckerLoadTest, TheLibraryPathOfTheQueueManagersProcessesIsGuarded) {
  const fs::path middleware = inst.dir() / "middleware", named = inst.dir() / "library-path";
  const fs::path input = inst.dir() / "input", server_library = middleware / "lib/libxrm.so.1";
  const std::vector<std::vector<std::string>> set_up = {{ZCHK_XRMADMIN, "install", middleware.string()},
                                                        {ZCHK_XRMADMIN, "create-qm", "QM1", "--default"},
                                                        {ZCHK_STRXRM, "QM1"},
                                                        {ZCHK_XRMADMIN, "define", "QM1", "APP.Q"}};
  for (const std::vector<std::string> &command : set_up)
    ASSERT_EQ(tsxr_test::run_process(command), 0) << command[0] << " " << command[1];
  ASSERT_TRUE(fs::is_regular_file(server_library));
  const uid_t nobody = tsxr_test::nobody_uid();
  const std::string library = "libzchk_test_library.so", program = fs::canonical(ZCHK_XRSPUT).string();
  install_with_tokens("$ORIGIN/deps", library);
  ASSERT_NO_FATAL_FAILURE(place_copies(inst.install() / "lib", {{"deps/" + library, "run-path"}}));
  for (const bool nobodys : {false, true}) {
    SCOPED_TRACE(nobodys ? "a folder of another user's" : "folders of root's");
    fs::remove_all(named);
    ASSERT_NO_FATAL_FAILURE(place_copies(named, {{library, "library-path"}}));
    if (nobodys) {
      ASSERT_EQ(chown(named.c_str(), nobody, static_cast<gid_t>(-1)), 0);
    }
    // An application of the middleware's, which waits for its input once it has connected.
    fs::remove(input);
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    const int writer = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    setenv("LD_LIBRARY_PATH", (named.string() + ":" + (middleware / "lib").string()).c_str(), 1);
    const pid_t application = tsxr_test::start_process({ZCHK_XRSPUT, "APP.Q", "QM1"}, {input.string(), "/dev/null"});
    unsetenv("LD_LIBRARY_PATH");
    ASSERT_GT(application, 0);
    bool mapped = false;
    for (int wait = 0; wait < 3000 && !mapped; ++wait) {
      std::vector<pid_t> users;
      mapped = cfg_module_users(server_library.c_str(), &users) &&
               std::find(users.begin(), users.end(), application) != users.end();
      if (!mapped) usleep(10000);
    }
    std::string error;
    const ZchkLoad result = checker_try_load_exit(module.c_str(), "kiro_axe_init", &error);
    close(writer);
    EXPECT_EQ(tsxr_test::wait_process(application), 0);
    ASSERT_TRUE(mapped) << "the application did not map " << server_library;
    if (!nobodys) {
      EXPECT_EQ(result, ZchkLoad::loaded) << error;
    } else {
      EXPECT_EQ(result, ZchkLoad::not_loaded);
      EXPECT_EQ(error, "the module was not loaded: the entry '" + named.string() + "' of LD_LIBRARY_PATH of process " +
                           std::to_string(application) + " (" + program + ") is not safe: " + named.string() +
                           " belongs to user " + std::to_string(nobody));
    }
  }
}

// A shared object of a few bytes more than its needed names: count DT_NEEDED entries, all naming
// one name of length bytes.
std::string module_needing(size_t count, size_t length) {
  using Ehdr = Elf64_Ehdr;
  using Phdr = Elf64_Phdr;
  using Dyn = Elf64_Dyn;
  std::vector<Dyn> dynamic;
  dynamic.push_back({DT_STRTAB, {0}});
  dynamic.push_back({DT_STRSZ, {length + 2}});
  for (size_t i = 0; i < count; ++i) dynamic.push_back({DT_NEEDED, {1}});
  dynamic.push_back({DT_NULL, {0}});
  const size_t dynamic_at = sizeof(Ehdr) + 2 * sizeof(Phdr), strings_at = dynamic_at + dynamic.size() * sizeof(Dyn);
  const std::string strings = '\0' + std::string(length, 'n') + '\0';
  dynamic[0].d_un.d_ptr = strings_at;
  const size_t size = strings_at + strings.size();
  Ehdr header{};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_DYN;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Ehdr);
  header.e_ehsize = sizeof(Ehdr);
  header.e_phentsize = sizeof(Phdr);
  header.e_phnum = 2;
  const Phdr headers[2] = {{PT_LOAD, PF_R | PF_W, 0, 0, 0, size, size, 0x1000},
                           {PT_DYNAMIC, PF_R | PF_W, dynamic_at, dynamic_at, dynamic_at, dynamic.size() * sizeof(Dyn),
                            dynamic.size() * sizeof(Dyn), 8}};
  std::string bytes(reinterpret_cast<const char *>(&header), sizeof header);
  bytes.append(reinterpret_cast<const char *>(headers), sizeof headers);
  bytes.append(reinterpret_cast<const char *>(dynamic.data()), dynamic.size() * sizeof(Dyn));
  return bytes + strings;
}

// The peak of this process's resident memory, from when it was last reset, in bytes.
long peak_memory() {
  for (const std::string &line : split(tsxr_test::read_file("/proc/self/status"), '\n'))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  return -1;
}

// A module of 129 KB that needs one name of 65,000 bytes 4,000 times is refused: the checker
// reads the name once, and no further than a path may be long, and its report quotes at most
// 2,047 characters of why.
TEST_F(CheckerLoadTest, AModuleThatNeedsAHugeNameThousandsOfTimesIsRefusedWithinBounds) {
  const std::string bytes = module_needing(4000, 65000);
  ASSERT_GT(bytes.size(), 129000u);
  tsxr_test::write_file(module, bytes);
  fs::permissions(module, fs::perms(0755));
  zchk_test::add_global_exit("tsxr", product());
  int status = 0;
  const std::string text = in_child(
      [&] {
        Console console(true);
        inst.use_paths();
        tsxr_test::write_file("/proc/self/clear_refs", "5");  // the peak starts from here
        const long before = peak_memory();
        checker_check_api_exits();
        return std::to_string(peak_memory() - before) + "\n" + console.text();
      },
      &status);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const size_t newline = text.find('\n');
  EXPECT_LT(std::stol(text.substr(0, newline)), 64l << 20) << "bytes more at the peak";
  const std::string said = "The error message from the dynamic loader was '", end = "'. This might cause";
  const size_t from = text.find(said), to = text.find(end);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << text.substr(0, 4096);
  const std::string quoted = text.substr(from + said.size(), to - from - said.size());
  ASSERT_LE(quoted.size(), kCheckerTextMax) << quoted.substr(0, 300);
  EXPECT_EQ(quoted, module + ": the module was not loaded: " + module +
                        ": it needs a library by a name that cannot be read or is longer than a path may be");
}

}  // namespace
