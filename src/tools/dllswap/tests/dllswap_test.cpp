// dllswap against a sandbox installation whose middleware and interceptor libraries are two
// small test libraries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr.h"
#include "tsxr_test_faults.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_users.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// An installation with its libraries in place and nothing swapped.
class SwapSandbox {
 public:
  void create() {
    ASSERT_NO_FATAL_FAILURE(box_.create("dllswap"));
    tsxr_test::write_file(box_.install() / "etc/tsxr_routing", "# the tools' routing\n");
    ASSERT_NO_FATAL_FAILURE(
        tsxr_test::set_string("SOFTWARE\\Norvane\\Dravix\\CurrentVersion", "FilePath", xr().string()));
    fs::create_directories(xr() / "lib");
    fs::create_directories(box_.install() / "lib");
    for (const char *name : {"libxrm.so.1", "libxric32.so.1"}) fs::copy_file(SWAP_MIDDLEWARE, xr() / "lib" / name);
    for (const char *name : {"libsecxrm.so.1", "libsecxric32.so.1"})
      fs::copy_file(SWAP_INTERCEPTOR, box_.install() / "lib" / name);
    for (const char *value : {"enabled", "cclient"})
      ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(TSXR_PRODUCT_KEY, value, "no"));
  }

  struct Result {
    int rc = -1;
    std::string out;
  };
  Result run(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {DLLSWAP};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path out = box_.dir() / "out";
    Result r;
    r.rc = tsxr_test::run_process(argv, {"/dev/null", out.string()});
    r.out = tsxr_test::read_file(out);
    return r;
  }

  fs::path xr() const { return box_.dir() / "xr"; }
  fs::path lib(const char *name) const { return xr() / "lib" / name; }
  // Which of the two test libraries the file is: "middleware", "interceptor", "missing" or "other".
  static std::string which(const fs::path &file) {
    if (!fs::exists(file)) return "missing";
    std::string bytes = tsxr_test::read_file(file);
    if (bytes == tsxr_test::read_file(SWAP_MIDDLEWARE)) return "middleware";
    if (bytes == tsxr_test::read_file(SWAP_INTERCEPTOR)) return "interceptor";
    return "other";
  }
  static std::string state(const char *value) {
    return tsxr_test::get_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, value);
  }
  // Files left in the library folder besides the four libraries (temporary copies).
  std::vector<std::string> strays() const {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(xr() / "lib")) {
      std::string name = e.path().filename();
      if (name != "libxrm.so.1" && name != "libxric32.so.1" && name != "liborigxrm.so.1" &&
          name != "liborigxric32.so.1")
        out.push_back(name);
    }
    return out;
  }

  fs::path dir() const { return box_.dir(); }
  fs::path install() const { return box_.install(); }

 private:
  tsxr_test::InstallSandbox box_;
};

class Dllswap : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(box_.create()); }
  SwapSandbox box_;
};

TEST_F(Dllswap, ClientSwapInAndBack) {
  auto r = box_.run({"-config", "cclient"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "Norvane Kestova Tessaral for Verolune interceptor was enabled successfully.\n");
  EXPECT_EQ(box_.which(box_.lib("libxric32.so.1")), "interceptor");
  EXPECT_EQ(box_.which(box_.lib("liborigxric32.so.1")), "middleware");
  EXPECT_EQ(box_.state("cclient"), "yes");
  EXPECT_EQ(box_.state("enabled"), "no");
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "middleware");
  EXPECT_EQ(fs::status(box_.lib("libxric32.so.1")).permissions(), fs::status(SWAP_INTERCEPTOR).permissions());

  // A second swap is refused and never saves the interceptor over the kept library.
  r = box_.run({"-config", "cclient"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.out,
            "Norvane Kestova Tessaral for Verolune is configured.\nKLXDT2217E   Configuration failed to set "
            "Norvane Kestova Tessaral for Verolune interceptor as enabled.\n");
  EXPECT_EQ(box_.which(box_.lib("liborigxric32.so.1")), "middleware");

  r = box_.run({"-unconfig", "cclient"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out, "Norvane Kestova Tessaral for Verolune Interceptor was disabled successfully.\n");
  EXPECT_EQ(box_.which(box_.lib("libxric32.so.1")), "middleware");
  EXPECT_EQ(box_.which(box_.lib("liborigxric32.so.1")), "middleware");
  EXPECT_EQ(box_.state("cclient"), "no");

  r = box_.run({"-unconfig", "cclient"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2201I")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2219E")) << r.out;
  EXPECT_TRUE(box_.strays().empty()) << testing::PrintToString(box_.strays());
}

TEST(DllswapCases, CommandLinesAndRefusals) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::function<void(SwapSandbox &)> arrange;
    int rc;
    std::vector<std::string> out;                // texts the output holds
    std::string server_library, client_library;  // what is in place afterwards
    std::string enabled;                         // the server's registry value afterwards
  };
  const Case cases[] = {
      {"no argument",
       {},
       [](SwapSandbox &) {},
       1,
       {"Usage: dllswap [-config|-unconfig|?]"},
       "middleware",
       "middleware",
       "no"},
      {"question mark", {"?", "server"}, [](SwapSandbox &) {}, 1, {"Usage: dllswap"}, "middleware", "middleware", "no"},
      {"one argument", {"-config"}, [](SwapSandbox &) {}, 1, {"Usage: dllswap"}, "middleware", "middleware", "no"},
      {"only the exact word selects the client",
       {"-config", "CCLIENT"},
       [](SwapSandbox &) {},
       0,
       {"enabled successfully"},
       "interceptor",
       "middleware",
       "yes"},
      {"another action builds the paths and does nothing",
       {"-status", "server"},
       [](SwapSandbox &) {},
       0,
       {},
       "middleware",
       "middleware",
       "no"},
      {"interceptor missing",
       {"-config", "server"},
       [](SwapSandbox &b) { fs::remove(b.install() / "lib/libsecxrm.so.1"); },
       1,
       {"KLXDT2207E", "KLXDT2217E"},
       "middleware",
       "middleware",
       "no"},
      {"middleware library missing",
       {"-config", "server"},
       [](SwapSandbox &b) { fs::remove(b.lib("libxrm.so.1")); },
       1,
       {"KLXDT2205E   Check whether Dravix shared library ", "/xr/lib/libxrm.so.1 exists", "KLXDT2217E"},
       "missing",
       "middleware",
       "no"},
      {"state value absent",
       {"-config", "server"},
       [](SwapSandbox &) {
         xreg_key *key = nullptr;
         xreg_open_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, XREG_ACCESS_ALL, &key);
         xreg_delete_value(key, "enabled");
         xreg_close_key(key);
       },
       1,
       {"KLXDT2220E", "KLXDT2217E"},
       "middleware",
       "middleware",
       "absent"},
      {"middleware path absent",
       {"-config", "server"},
       [](SwapSandbox &) { xreg_delete_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Dravix\\CurrentVersion"); },
       1,
       {"KLXDT2222E   Cannot get Dravix install path from registry path SOFTWARE\\Norvane\\Dravix\\CurrentVersion",
        "KLXDT2221E"},
       "middleware",
       "middleware",
       "no"},
      {"an interceptor library without the mark is never swapped in",
       {"-config", "server"},
       [](SwapSandbox &b) {
         fs::copy_file(SWAP_MIDDLEWARE, b.install() / "lib/libsecxrm.so.1", fs::copy_options::overwrite_existing);
       },
       1,
       {"KLXDT2227E", "/lib/libsecxrm.so.1 is not a Norvane Kestova Tessaral for Verolune interceptor library.",
        "KLXDT2217E"},
       "middleware",
       "middleware",
       "no"},
      {"an interceptor kept as the saved copy is never recorded as the swap",
       {"-config", "server"},
       [](SwapSandbox &b) {
         for (const char *name : {"libxrm.so.1", "liborigxrm.so.1"})
           fs::copy_file(SWAP_INTERCEPTOR, b.lib(name), fs::copy_options::overwrite_existing);
       },
       1,
       {"KLXDT2226E", "/xr/lib/liborigxrm.so.1 is an interceptor library, not the Dravix shared library.",
        "KLXDT2217E"},
       "interceptor",
       "middleware",
       "no"},
      {"nor put back in the library's place",
       {"-unconfig", "server"},
       [](SwapSandbox &b) {
         for (const char *name : {"libxrm.so.1", "liborigxrm.so.1"})
           fs::copy_file(SWAP_INTERCEPTOR, b.lib(name), fs::copy_options::overwrite_existing);
         tsxr_test::set_string(TSXR_PRODUCT_KEY, "enabled", "yes");
       },
       1,
       {"KLXDT2226E", "KLXDT2219E"},
       "interceptor",
       "middleware",
       "yes"},
      {"no saved copy to put back",
       {"-unconfig", "server"},
       [](SwapSandbox &b) {
         fs::copy_file(SWAP_INTERCEPTOR, b.lib("libxrm.so.1"), fs::copy_options::overwrite_existing);
         tsxr_test::set_string(TSXR_PRODUCT_KEY, "enabled", "yes");
       },
       1,
       {"KLXDT2212E   The saved copy ", "/xr/lib/liborigxrm.so.1 of the Dravix shared library does not exist.",
        "KLXDT2219E"},
       "interceptor",
       "middleware",
       "yes"},
      {"unconfigure of a library not swapped in",
       {"-unconfig", "server"},
       [](SwapSandbox &) {},
       1,
       {"KLXDT2201I", "KLXDT2219E"},
       "middleware",
       "middleware",
       "no"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SwapSandbox box_;
    ASSERT_NO_FATAL_FAILURE(box_.create());
    c.arrange(box_);
    auto r = box_.run(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    for (const auto &text : c.out) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), c.server_library);
    EXPECT_EQ(box_.which(box_.lib("libxric32.so.1")), c.client_library);
    EXPECT_EQ(box_.state("enabled"), c.enabled);
  }
}

TEST_F(Dllswap, AFailedRegistryWriteRollsTheSwapBack) {
  // Writers lock a file beside the store; a folder in its place makes every write fail
  // while reads go on.
  const fs::path lock = box_.dir() / "registry/machine.lock";
  auto break_writes = [&] {
    fs::remove(lock);
    fs::create_directory(lock);
  };
  break_writes();
  auto r = box_.run({"-config", "server"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2210E   Configuration failed to set the registry value enabled")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2217E")) << r.out;
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "middleware");
  EXPECT_EQ(box_.state("enabled"), "no");

  // The swap back the same way: the interceptor stays in place, as the registry says.
  fs::remove(lock);
  ASSERT_EQ(box_.run({"-config", "server"}).rc, 0);
  break_writes();
  r = box_.run({"-unconfig", "server"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2210E")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2219E")) << r.out;
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "interceptor");
  EXPECT_EQ(box_.which(box_.lib("liborigxrm.so.1")), "middleware");
  EXPECT_EQ(box_.state("enabled"), "yes");

  // With the registry writable again the swap back goes through.
  fs::remove(lock);
  EXPECT_EQ(box_.run({"-unconfig", "server"}).rc, 0);
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "middleware");
  EXPECT_TRUE(box_.strays().empty()) << testing::PrintToString(box_.strays());
}

// The swap killed at each of its steps, then run again: in the same direction it is finished,
// in the other undone, and the middleware's library is never lost.
TEST(DllswapInterrupted, ARunAfterAKillAtAnyStepFinishesOrUndoesTheSwap) {
  struct Direction {
    const char *action;
    const char *library, *record;  // what is in place and recorded once it is done
  };
  static const Direction in{"-config", "interceptor", "yes"}, out{"-unconfig", "middleware", "no"};
  auto expect_done = [](SwapSandbox &box, const Direction &d) {
    EXPECT_EQ(box.which(box.lib("libxrm.so.1")), d.library);
    // The saved copy, when there is one, is the middleware's library; with the interceptor in
    // place it must be there.
    const std::string saved = box.which(box.lib("liborigxrm.so.1"));
    EXPECT_TRUE(saved == "middleware" || (saved == "missing" && std::string(d.library) == "middleware")) << saved;
    EXPECT_EQ(box.state("enabled"), d.record);
    EXPECT_TRUE(box.strays().empty()) << testing::PrintToString(box.strays());
  };
  for (const auto &[killed, rerun] : {std::pair{in, in}, {in, out}, {out, out}, {out, in}}) {
    int points = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(killed.action) + " killed at point " + std::to_string(n) + ", then " + rerun.action);
      SwapSandbox box;
      ASSERT_NO_FATAL_FAILURE(box.create());
      if (std::string(killed.action) == out.action) {
        ASSERT_EQ(box.run({"-config", "server"}).rc, 0);
      }
      int rc;
      {
        tsxr_test::FaultAt fault("dllswap", n);
        rc = box.run({killed.action, "server"}).rc;
      }
      if (rc != -1) {
        // Past the last point: the run went through.
        EXPECT_EQ(rc, 0);
        expect_done(box, killed);
        break;
      }
      ++points;
      // Done by the rerun, or found done already (and said so).
      auto r = box.run({rerun.action, "server"});
      if (r.rc != 0) {
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(contains(r.out, std::string(rerun.action) == in.action ? "is configured." : "is not enabled."))
            << r.out;
      }
      expect_done(box, rerun);
      // And back again, as a later configure or unconfigure would.
      const Direction &back = std::string(rerun.action) == in.action ? out : in;
      r = box.run({back.action, "server"});
      EXPECT_EQ(r.rc, 0) << r.out;
      expect_done(box, back);
    }
    EXPECT_GE(points, 3) << killed.action;
  }
}

TEST_F(Dllswap, RunsTakeTurns) {
  // A run waits while another holds the lock, and changes nothing meanwhile.
  const fs::path lock = box_.install() / ".configure/dllswap.lock";
  fs::create_directories(lock.parent_path());
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  fs::path out = box_.dir() / "waiting.out";
  pid_t waiting = tsxr_test::start_process({DLLSWAP, "-config", "server"}, {"/dev/null", out.string()});
  ASSERT_GT(waiting, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(waitpid(waiting, nullptr, WNOHANG), 0) << "the run did not wait";
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "middleware");
  close(fd);
  EXPECT_EQ(tsxr_test::wait_process(waiting), 0) << tsxr_test::read_file(out);
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "interceptor");

  // Two runs started together: one swaps, the other finds it done; the original is kept.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const char *action = round % 2 == 0 ? "-unconfig" : "-config";
    pid_t a = tsxr_test::start_process({DLLSWAP, action, "server"});
    pid_t b = tsxr_test::start_process({DLLSWAP, action, "server"});
    int ra = tsxr_test::wait_process(a), rb = tsxr_test::wait_process(b);
    EXPECT_EQ(std::min(ra, rb), 0);
    EXPECT_EQ(std::max(ra, rb), 1);
    EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), round % 2 == 0 ? "middleware" : "interceptor");
    EXPECT_EQ(box_.which(box_.lib("liborigxrm.so.1")), "middleware");
  }
  EXPECT_TRUE(box_.strays().empty()) << testing::PrintToString(box_.strays());
}

TEST_F(Dllswap, AProgramKeepsTheLibraryItMappedAcrossTheSwap) {
  fs::path out = box_.dir() / "child.out";
  pid_t child = tsxr_test::start_process({SWAP_CHILD, box_.lib("libxrm.so.1").string(), out.string()});
  ASSERT_GT(child, 0);
  for (int i = 0; i < 500 && tsxr_test::read_file(out).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(tsxr_test::read_file(out), "middleware\n");

  auto r = box_.run({"-config", "server"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(box_.which(box_.lib("libxrm.so.1")), "interceptor");
  // A program started now gets the interceptor ...
  fs::path fresh = box_.dir() / "fresh.out";
  pid_t second = tsxr_test::start_process({SWAP_CHILD, box_.lib("libxrm.so.1").string(), fresh.string()});
  for (int i = 0; i < 500 && tsxr_test::read_file(fresh).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tsxr_test::read_file(fresh), "interceptor\n");
  kill(second, SIGUSR1);
  EXPECT_EQ(tsxr_test::wait_process(second), 0);
  // ... while the running one goes on with the code it mapped.
  kill(child, SIGUSR1);
  EXPECT_EQ(tsxr_test::wait_process(child), 0);
  EXPECT_EQ(tsxr_test::read_file(out), "middleware\nmiddleware\n");
}

// dllswap as root, bounded: what it writes is capped at 64 MiB and a run that has not ended after
// 30 s is killed (tsxr_test::run_bounded).
int run_bounded(const std::vector<std::string> &args, const fs::path &out) {
  std::vector<std::string> argv = {DLLSWAP};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  for (auto &a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return tsxr_test::run_bounded(
      [&] {
        execv(pointers[0], pointers.data());
        return 127;
      },
      out, 64 << 20, std::chrono::seconds(30));
}

// What a service account that owns the library folder exchanges the saved copy with, as
// nobody: its name and how it is made at path (secret: a file only root may read).
struct SavedCopyDecoy {
  const char *name;
  int (*plant)(const char *path, const char *secret);
};
void PrintTo(const SavedCopyDecoy &d, std::ostream *os) { *os << d.name; }

const SavedCopyDecoy kSavedCopyDecoys[] = {
    {"LinkToARootOnlyFile", [](const char *path, const char *secret) { return symlink(secret, path); }},
    {"Fifo", [](const char *path, const char *) { return mkfifo(path, 0666); }},
    {"LinkToDevZero", [](const char *path, const char *) { return symlink("/dev/zero", path); }},
};

class DllswapSavedCopy : public ::testing::TestWithParam<SavedCopyDecoy> {};

// The saved copy is judged and copied through one descriptor. With the library folder in a
// service account's hands (nobody here, the folder set-group-id), that account exchanges the
// saved copy, again and again, with a decoy while root swaps the client library back: each run
// refuses with an error id, the interceptor staying in place, or puts the middleware's own
// library back; never anything else, and it never hangs.
TEST_P(DllswapSavedCopy, ExchangedInALoopWhileTheSwapGoesBackIsRefusedOrRestoredWhole) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the service account's loop needs root";
  const SavedCopyDecoy &c = GetParam();
  constexpr int kTries = 24;
  const std::string secret_text = "root's secret, never to be copied\n";
  {
    SwapSandbox box;
    ASSERT_NO_FATAL_FAILURE(box.create());
    const fs::path lib = box.xr() / "lib", saved = box.lib("liborigxric32.so.1"), decoy = lib / ".decoy";
    const fs::path secret = box.dir() / "secret";
    tsxr_test::write_file(secret, secret_text);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    for (const fs::path &folder : {box.dir(), box.xr()}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(lib.c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
    ASSERT_EQ(chmod(lib.c_str(), 02775), 0);
    ASSERT_EQ(tsxr_test::run_as_nobody([&] { return c.plant(decoy.c_str(), secret.c_str()) == 0 ? 0 : 1; }), 0);

    int restored = 0, refused = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
      SCOPED_TRACE("try " + std::to_string(attempt));
      // The saved copy back at its name, and the interceptor in place.
      struct stat st {};
      if (lstat(saved.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        ASSERT_EQ(renameat2(AT_FDCWD, saved.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
      }
      if (box.state("cclient") != "yes") {
        auto r = box.run({"-config", "cclient"});
        ASSERT_EQ(r.rc, 0) << r.out;
      }
      ASSERT_EQ(box.which(box.lib("libxric32.so.1")), "interceptor");
      ASSERT_EQ(box.which(saved), "middleware");

      const pid_t loop = tsxr_test::start_as("nobody", [&] {
        for (;;) renameat2(AT_FDCWD, saved.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
        return 0;
      });
      ASSERT_GT(loop, 0);
      const fs::path out = box.dir() / "out";
      const int rc = run_bounded({"-unconfig", "cclient"}, out);
      kill(loop, SIGKILL);
      waitpid(loop, nullptr, 0);
      const std::string said = tsxr_test::read_file(out);

      ASSERT_NE(rc, -2) << "dllswap hung";
      ASSERT_TRUE(rc == 0 || rc == 1) << rc << "\n" << said;
      const std::string library = box.which(box.lib("libxric32.so.1"));
      EXPECT_NE(tsxr_test::read_file(box.lib("libxric32.so.1")), secret_text);
      if (rc == 0) {
        ++restored;
        EXPECT_EQ(library, "middleware") << said;
        EXPECT_EQ(box.state("cclient"), "no");
      } else {
        ++refused;
        EXPECT_EQ(library, "interceptor") << said;
        EXPECT_TRUE(contains(said, "KLXDT2228E   The file " + saved.string() + " is not used: ")) << said;
        EXPECT_TRUE(contains(said, "KLXDT2219E")) << said;
        EXPECT_EQ(box.state("cclient"), "yes");
      }
      if (HasFailure()) break;
    }
    EXPECT_EQ(tsxr_test::read_file(secret), secret_text);
    EXPECT_EQ(restored + refused, kTries);
    RecordProperty("restored", restored);
    RecordProperty("refused", refused);
  }
}

INSTANTIATE_TEST_SUITE_P(Decoys, DllswapSavedCopy, ::testing::ValuesIn(kSavedCopyDecoys),
                         [](const ::testing::TestParamInfo<SavedCopyDecoy> &info) { return info.param.name; });

// What a folder holds: each name with its inode and its bytes.
std::string listing(const fs::path &dir) {
  std::string out;
  for (const auto &e : fs::directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    out += e.path().filename().string() + " " + std::to_string(st.st_ino) + " " + tsxr_test::read_file(e.path()) + "\n";
  }
  return out;
}

// One swap run while the library's folder is exchanged with a link out of the middleware's
// folder.
struct FolderExchange {
  const char *name;
  const char *action;  // -config or -unconfig
  const char *word;
  const char *library, *saved;
  const char *record;  // the registry value of the swap
};
void PrintTo(const FolderExchange &c, std::ostream *os) { *os << c.name; }

class DllswapLibraryFolder : public ::testing::TestWithParam<FolderExchange> {};

// The service account that owns the middleware's folder (nobody here) exchanges its lib folder,
// again and again, with a link to another folder of root's that is ready for the same swap: the
// library to swap, its saved copy, what a cut run left beside them. Each run of root's dllswap
// either swaps in the real lib folder or refuses the way out (KLXDT2124E, naming the real path),
// the library and its record as they were; that other folder is never changed.
TEST_P(DllswapLibraryFolder, ExchangedInALoopWithALinkOutIsSwappedInPlaceOrRefused) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the service account's loop needs root";
  const FolderExchange &c = GetParam();
  const bool config = c.action == std::string("-config");
  constexpr int kTries = 40;
  SwapSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  const fs::path lib = box.xr() / "lib", decoy = box.xr() / ".decoy", library = lib / c.library;
  const fs::path elsewhere = box.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(config ? SWAP_MIDDLEWARE : SWAP_INTERCEPTOR, elsewhere / c.library);
  fs::copy_file(SWAP_MIDDLEWARE, elsewhere / c.saved);
  for (const std::string name : {c.library, c.saved})
    tsxr_test::write_file(elsewhere / ("." + name + ".Xq7Lm2.new"), "left by a run cut short\n");
  const std::string elsewhere_before = listing(elsewhere);
  for (const fs::path &folder : {box.dir(), box.xr(), elsewhere}) ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chown(box.xr().c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
  ASSERT_EQ(tsxr_test::run_as_nobody([&] { return symlink(elsewhere.c_str(), decoy.c_str()); }), 0);
  auto lib_back = [&] {
    if (fs::is_symlink(lib)) {
      ASSERT_EQ(renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
    }
  };

  const char *before = config ? "no" : "yes", *after = config ? "yes" : "no";
  const std::string in_place = config ? "middleware" : "interceptor", swapped = config ? "interceptor" : "middleware";
  int swapped_here = 0, refused = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    if (box.state(c.record) != before) {
      auto r = box.run({config ? "-unconfig" : "-config", c.word});
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    ASSERT_EQ(box.which(library), in_place);

    const pid_t loop = tsxr_test::start_as("nobody", [&] {
      for (;;) renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
      return 0;
    });
    ASSERT_GT(loop, 0);
    const fs::path out = box.dir() / "out";
    const int rc = run_bounded({c.action, c.word}, out);
    kill(loop, SIGKILL);
    waitpid(loop, nullptr, 0);
    ASSERT_NO_FATAL_FAILURE(lib_back());
    const std::string said = tsxr_test::read_file(out);

    ASSERT_TRUE(rc == 0 || rc == 1) << rc << "\n" << said;
    EXPECT_EQ(listing(elsewhere), elsewhere_before) << said;
    EXPECT_FALSE(contains(said, "/proc/")) << said;
    if (rc == 0) {
      ++swapped_here;
      EXPECT_EQ(box.which(library), swapped) << said;
      EXPECT_EQ(box.which(lib / c.saved), "middleware") << said;
      EXPECT_EQ(box.state(c.record), after) << said;
    } else {
      ++refused;
      EXPECT_TRUE(contains(said, "KLXDT2124E   " + library.string() + " does not lead to a file")) << said;
      EXPECT_EQ(box.which(library), in_place) << said;
      EXPECT_EQ(box.state(c.record), before) << said;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(swapped_here + refused, kTries);
  EXPECT_TRUE(box.strays().empty()) << testing::PrintToString(box.strays());
  RecordProperty("swapped", swapped_here);
  RecordProperty("refused", refused);
}

INSTANTIATE_TEST_SUITE_P(
    Decoys, DllswapLibraryFolder,
    ::testing::Values(
        FolderExchange{"ServerConfig", "-config", "server", "libxrm.so.1", "liborigxrm.so.1", "enabled"},
        FolderExchange{"ServerUnconfig", "-unconfig", "server", "libxrm.so.1", "liborigxrm.so.1", "enabled"},
        FolderExchange{"ClientConfig", "-config", "cclient", "libxric32.so.1", "liborigxric32.so.1", "cclient"},
        FolderExchange{"ClientUnconfig", "-unconfig", "cclient", "libxric32.so.1", "liborigxric32.so.1", "cclient"}),
    [](const ::testing::TestParamInfo<FolderExchange> &info) { return info.param.name; });

}  // namespace
