// The server and client actions: their transitions through the state file at both middleware
// levels, the library swap, the daemon service, the queue-manager actions; each with the real
// programs it starts.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tsxr_test_namespace.h"
#include "tsxr_test_users.h"
#include "xrm_test_queues.h"

namespace {

using cli_test::ConfiguratorSandbox;
using cli_test::contains;
using ActionSandbox = ConfiguratorSandbox;
namespace fs = std::filesystem;

// True when the process has ended (it is reaped here).
bool ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void stop(pid_t pid) {
  kill(pid, SIGKILL);
  tsxr_test::wait_process(pid);
}

// A sandbox at level 5.21 with the queue manager QM1 running, the server configured: the
// interceptor is in the library's place. Call through ASSERT_NO_FATAL_FAILURE.
void configure_swapped_server(ActionSandbox &box) {
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", 21}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  const auto r = box.run_admin("tsxrsvrcfg", {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_EQ(ActionSandbox::which(box.xr() / "lib/libxrm.so.1"), "interceptor");
  ASSERT_EQ(box.state("server"), "enabled");
}

TEST(ServerActions, ApiExitLevelChangesTheStateAlone) {
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  // A program of the middleware may hold the library: the queue managers load the exit.
  pid_t holder = box.hold(box.xr() / "lib/libxrm.so.1");

  auto r = box.run_admin("tsxrsvrcfg", {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL configuration finished successfully.")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2527I")) << r.out;
  EXPECT_TRUE(contains(r.out, "service started successfully.")) << r.out;
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_EQ(box.state("tlsenroll"), "config");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 1);
  EXPECT_EQ(ActionSandbox::which(box.xr() / "lib/libxrm.so.1"), "middleware");
  EXPECT_FALSE(contains(box.commands(), "endxrm")) << box.commands();
  EXPECT_FALSE(ended(holder));

  struct Step {
    std::vector<std::string> args;
    int rc;
    const char *says;
    const char *server;  // the state afterwards
    int service;         // 1 running
  };
  const Step steps[] = {
      {{"-config"}, 1, "KLXDT2006W", "enabled", 1}, {{"-enable"}, 0, "KLXDT2035W", "enabled", 1},
      {{"-disable"}, 0, "KLXDT2528I", "config", 0}, {{"-action", "disable"}, 0, "KLXDT2036I", "config", 0},
      {{"-config"}, 1, "KLXDT2029E", "config", 0},  {{"-enable"}, 0, "KLXDT2527I", "enabled", 1},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::PrintToString(s.args));
    r = s.args[0] == "-config" ? box.run_admin("tsxrsvrcfg", s.args) : box.run("tsxrsvrcfg", s.args);
    EXPECT_EQ(r.rc, s.rc) << r.out;
    EXPECT_TRUE(contains(r.out, s.says)) << r.out;
    EXPECT_EQ(box.state("server"), s.server);
    EXPECT_EQ(ConfiguratorSandbox::service_running(), s.service);
  }

  // A service that runs already when the interceptor is enabled is what the enable wants.
  ASSERT_EQ(box.run("tsxrsvrcfg", {"-disable"}).rc, 0);
  ASSERT_EQ(xsvc_set_start_type(CFG_DAEMON_SERVICE, XSVC_START_DEMAND), XSVC_OK);
  ASSERT_EQ(xsvc_start(CFG_DAEMON_SERVICE), XSVC_OK);
  r = box.run("tsxrsvrcfg", {"-enable"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2524I   The Norvane Kestova Tessaral for Verolune service is already running."))
      << r.out;
  EXPECT_EQ(box.state("server"), "enabled");

  // The last unconfigure disables, removes the registration and the state file.
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  for (const char *text : {"KLXDT2528I", "service is stopped.", "server SSL unconfigured successfully.",
                           "Server Interceptor is unconfigured successfully."})
    EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
  EXPECT_FALSE(fs::exists(box.state_file()));
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 0);
  EXPECT_EQ(ActionSandbox::registry("enabled"), "no");
  EXPECT_FALSE(contains(box.commands(), "endxrm")) << box.commands();
  stop(holder);
}

TEST(ServerActions, BelowApiExitLevelTheLibraryIsSwapped) {
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", 21}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  const fs::path library = box.xr() / "lib/libxrm.so.1";

  // A configure whose swap fails leaves the server configured, not enabled.
  fs::rename(box.install() / "lib/libsecxrm.so.1", box.dir() / "libsecxrm.so.1");
  auto r = box.run_admin("tsxrsvrcfg", {"-config"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2026E")) << r.out;
  EXPECT_EQ(box.state("server"), "config");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 0);
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  fs::rename(box.dir() / "libsecxrm.so.1", box.install() / "lib/libsecxrm.so.1");

  // Enable refuses while a program holds the library, and ends nothing.
  pid_t holder = box.hold(library);
  r = box.run("tsxrsvrcfg", {"-enable"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2101W")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2026E")) << r.out;
  EXPECT_EQ(box.state("server"), "config");
  EXPECT_FALSE(ended(holder));
  stop(holder);

  r = box.run("tsxrsvrcfg", {"-enable"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "The Norvane Kestova Tessaral for Verolune Server Interceptor is enabled.")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  EXPECT_EQ(ActionSandbox::which(box.xr() / "lib/liborigxrm.so.1"), "middleware");
  EXPECT_EQ(ActionSandbox::registry("enabled"), "yes");
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 1);

  // Disable refuses the same way; a failed swap back leaves the server enabled.
  holder = box.hold(library);
  r = box.run("tsxrsvrcfg", {"-disable"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2101W")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2028E")) << r.out;
  EXPECT_EQ(box.state("server"), "enabled");
  stop(holder);
  fs::rename(box.xr() / "lib/liborigxrm.so.1", box.dir() / "liborigxrm.so.1");
  r = box.run("tsxrsvrcfg", {"-disable"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2028E")) << r.out;
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  fs::rename(box.dir() / "liborigxrm.so.1", box.xr() / "lib/liborigxrm.so.1");

  // Unconfigure ends the queue managers and every program that holds the library, swaps it
  // back and, as the last component, removes the state file.
  holder = box.hold(library);
  box.clear_commands();
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(ended(holder));
  // Each process ended is named on the console and in the log.
  const std::string ended_text = "KLXDT2117W   Process " + std::to_string(holder) + " (" +
                                 fs::canonical(SWAP_CHILD).string() + ", user root) was ended because it uses " +
                                 library.string() + ".";
  EXPECT_TRUE(contains(r.out, ended_text)) << r.out;
  EXPECT_TRUE(contains(tsxr_test::read_file(box.log("tsxrsvrcfg")), ended_text));
  EXPECT_TRUE(contains(box.commands(), "endxrcsv QM1\nendxrm -z -i QM1\n")) << box.commands();
  EXPECT_TRUE(contains(r.out, "The Norvane Kestova Tessaral for Verolune Server Interceptor is disabled.")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ActionSandbox::registry("enabled"), "no");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 0);
  EXPECT_FALSE(fs::exists(box.state_file()));

  // Configure refuses while a program holds the library, before anything changes.
  holder = box.hold(library);
  r = box.run_admin("tsxrsvrcfg", {"-config"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2101W   Some Selvane XR Process is using XRM.dll.")) << r.out;
  EXPECT_FALSE(ended(holder));
  EXPECT_FALSE(fs::exists(box.state_file()));
  stop(holder);
  r = box.run_admin("tsxrsvrcfg", {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_TRUE(contains(tsxr_test::read_file(box.log("tsxrsvrcfg")), "/bin/dllswap -config server")) << r.out;

  // A queue manager that does not stop fails the unconfigure before the swap: one the
  // middleware lists but does not hold, or one whose end fails.
  box.add_ghost_queue_manager("GHOST");
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2115E")) << r.out;
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  xreg_delete_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Status\\QueueManager\\GHOST");
  box.set_exit("endxrm-z", 1);
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2116E")) << r.out;
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
}

// The server library swapped in below the API-exit level stays in place through a middleware
// upgrade; from that level disable and unconfigure put the middleware's own library back
// (disable refuses while a program uses it, naming the library), so that no queue manager
// loads the exit and the swapped library both.
TEST(ServerActions, ALibrarySwappedBelowTheApiExitLevelIsTakenOutAfterAnUpgrade) {
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(configure_swapped_server(box));
  const fs::path library = box.xr() / "lib/libxrm.so.1";
  ASSERT_TRUE(xrm::set_level(5, 30));

  // Disable refuses while a program uses the library, and changes nothing.
  pid_t holder = box.hold(library);
  auto r = box.run("tsxrsvrcfg", {"-disable"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2120E   The server library " + library.string() + " is the server interceptor"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "tsxrsvrcfg -unconfig")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  EXPECT_EQ(box.state("server"), "enabled");
  EXPECT_FALSE(ended(holder));
  stop(holder);

  r = box.run("tsxrsvrcfg", {"-disable"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2121I")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2528I")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ActionSandbox::registry("enabled"), "no");
  EXPECT_EQ(box.state("server"), "config");

  // Enabled again at this level: the exit's state alone, no swap.
  r = box.run("tsxrsvrcfg", {"-enable"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2527I")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");

  // A swap done by hand meanwhile: unconfigure ends the library's users, puts the
  // middleware's library back and unconfigures.
  ASSERT_EQ(tsxr_test::run_process({(box.install() / "bin/dllswap").string(), "-config", "server"}), 0);
  ASSERT_EQ(ActionSandbox::which(library), "interceptor");
  holder = box.hold(library);
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(ended(holder));
  EXPECT_TRUE(contains(r.out, "KLXDT2121I")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ActionSandbox::registry("enabled"), "no");
  EXPECT_FALSE(fs::exists(box.state_file()));

  // Nothing configured, the library swapped once more: unconfigure still takes it out.
  ASSERT_EQ(tsxr_test::run_process({(box.install() / "bin/dllswap").string(), "-config", "server"}), 0);
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  EXPECT_TRUE(contains(r.out, "KLXDT2121I")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2500W")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ActionSandbox::registry("enabled"), "no");
}

// The middleware's folder belongs to a local user, who makes its lib a way out of what root may
// act on: a link into /proc/<pid>/root of a namespace of the user's own, where the library's
// name shows another file bound over it, or a link to another folder of root's (KLXDT2124E); or
// a folder of the user's own with a link at the library's name into that other folder
// (KLXDT2122E). That folder holds the component's library and a saved copy beside it, and a
// process of root's maps the library. Each action says the refusal alone, before it ends,
// writes or removes anything: no process is ended or looked for (no in-use message), no queue
// manager ended, no dllswap run, the state and that folder unchanged.
enum class WayOut { other_namespace, other_root_folder, link_at_its_name };

struct RefusedPath {
  const char *name;
  const char *program;
  const char *key;      // the component's key in the state file
  const char *library;  // under <FilePath>/lib
  const char *saved;
  WayOut way;
  const char *action;
  bool configured;  // configured (and enabled) before the link is made
};
void PrintTo(const RefusedPath &c, std::ostream *os) { *os << c.name; }

class LibraryPathRefused : public ::testing::TestWithParam<RefusedPath> {
 public:
  // What a folder holds: each name with its inode and which test library it is.
  static std::string listing(const fs::path &dir) {
    std::string out;
    for (const auto &e : fs::directory_iterator(dir)) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      out +=
          e.path().filename().string() + " " + std::to_string(st.st_ino) + " " + ActionSandbox::which(e.path()) + "\n";
    }
    return out;
  }

 protected:
  ActionSandbox box_;
};

TEST_P(LibraryPathRefused, SaysTheRefusalAloneAndActsOnNothing) {
  const RefusedPath &c = GetParam();
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_NO_FATAL_FAILURE(box_.create({"LDAP", 21}));
  ASSERT_NO_FATAL_FAILURE(box_.add_queue_manager("QM1", true));
  if (c.configured) {
    const auto r = box_.run_admin(c.program, {"-config"});
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_EQ(box_.state(c.key), "enabled");
  }
  const std::string state_before = box_.state(c.key);
  const fs::path lib = box_.xr() / "lib", library = lib / c.library;
  // Root's other folder: the interceptor where the library's name is, the middleware's library
  // as its saved copy, a root process that maps the first.
  const fs::path victim = box_.dir() / "victim";
  fs::create_directories(victim);
  fs::copy_file(SWAP_INTERCEPTOR, victim / c.library);
  fs::copy_file(SWAP_MIDDLEWARE, victim / c.saved);
  const pid_t holder = box_.hold(victim / c.library);
  for (const fs::path &dir : {box_.dir(), victim}) fs::permissions(dir, fs::perms(0755));
  ASSERT_EQ(chown(box_.xr().c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
  const fs::path own_lib = box_.xr() / "lib.own";
  ASSERT_EQ(tsxr_test::run_as_nobody([&] { return rename(lib.c_str(), own_lib.c_str()); }), 0);
  fs::path lib_link = victim;
  tsxr_test::ForeignBindMount view;
  if (c.way == WayOut::other_namespace) {
    std::string why;
    if (!view.start(victim / c.library, own_lib / c.library, &why)) {
      stop(holder);
      GTEST_SKIP() << why;
    }
    lib_link = view.seen_through_proc(own_lib);
  }
  if (c.way == WayOut::link_at_its_name) {
    ASSERT_EQ(tsxr_test::run_as_nobody([&] {
                return mkdir(lib.c_str(), 0755) == 0 ? symlink((victim / c.library).c_str(), library.c_str()) : -1;
              }),
              0);
  } else {
    ASSERT_EQ(tsxr_test::run_as_nobody([&] { return symlink(lib_link.c_str(), lib.c_str()); }), 0);
  }
  const std::string victim_before = listing(victim);
  box_.clear_commands();
  const size_t logged_before = tsxr_test::read_file(box_.log(c.program)).size();

  const auto r =
      c.action == std::string("-disable") ? box_.run(c.program, {c.action}) : box_.run_admin(c.program, {c.action});
  EXPECT_EQ(r.rc, 1) << r.out;
  const std::string refusal = c.way == WayOut::link_at_its_name
                                  ? "KLXDT2122E   " + library.string() + " is a symbolic link"
                                  : "KLXDT2124E   " + library.string() +
                                        " does not lead to a file of this system's own view of the file system";
  EXPECT_TRUE(contains(r.out, refusal)) << r.out;
  const std::string logged = tsxr_test::read_file(box_.log(c.program)).substr(logged_before);
  EXPECT_TRUE(contains(logged, refusal)) << logged;
  for (const char *said : {"KLXDT2117W", "KLXDT2101W", "KLXDT2613W"}) EXPECT_FALSE(contains(r.out, said)) << r.out;
  EXPECT_FALSE(ended(holder));
  EXPECT_FALSE(contains(box_.commands(), "endxrm")) << box_.commands();
  EXPECT_FALSE(contains(logged, "/bin/dllswap ")) << logged;
  EXPECT_EQ(box_.state(c.key), state_before);
  EXPECT_EQ(listing(victim), victim_before);
  stop(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, LibraryPathRefused,
    testing::Values(RefusedPath{"ServerUnconfigureThroughAnotherNamespace", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::other_namespace, "-unconfig", true},
                    RefusedPath{"ServerDisableThroughAnotherNamespace", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::other_namespace, "-disable", true},
                    RefusedPath{"ServerConfigureThroughAnotherNamespace", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::other_namespace, "-config", false},
                    RefusedPath{"ServerUnconfigureThroughALinkToAnotherRootFolder", "tsxrsvrcfg", "server",
                                "libxrm.so.1", "liborigxrm.so.1", WayOut::other_root_folder, "-unconfig", true},
                    RefusedPath{"ServerDisableThroughALinkToAnotherRootFolder", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::other_root_folder, "-disable", true},
                    RefusedPath{"ServerConfigureThroughALinkToAnotherRootFolder", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::other_root_folder, "-config", false},
                    RefusedPath{"ClientUnconfigureThroughALinkToAnotherRootFolder", "tsxrclientcfg", "cclient",
                                "libxric32.so.1", "liborigxric32.so.1", WayOut::other_root_folder, "-unconfig", true},
                    RefusedPath{"ClientDisableThroughALinkToAnotherRootFolder", "tsxrclientcfg", "cclient",
                                "libxric32.so.1", "liborigxric32.so.1", WayOut::other_root_folder, "-disable", true},
                    RefusedPath{"ClientConfigureThroughALinkToAnotherRootFolder", "tsxrclientcfg", "cclient",
                                "libxric32.so.1", "liborigxric32.so.1", WayOut::other_root_folder, "-config", false},
                    RefusedPath{"ServerDisableThroughALinkAtItsName", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::link_at_its_name, "-disable", true},
                    RefusedPath{"ServerConfigureThroughALinkAtItsName", "tsxrsvrcfg", "server", "libxrm.so.1",
                                "liborigxrm.so.1", WayOut::link_at_its_name, "-config", false},
                    RefusedPath{"ClientDisableThroughALinkAtItsName", "tsxrclientcfg", "cclient", "libxric32.so.1",
                                "liborigxric32.so.1", WayOut::link_at_its_name, "-disable", true}),
    [](const testing::TestParamInfo<RefusedPath> &info) { return std::string(info.param.name); });

// The owner of <FilePath> (nobody here) exchanges its lib folder, again and again, with a link
// to another folder of root's like the one above (the interceptor at the library's name, the
// middleware's library saved beside it, a root process mapping the first, and what a cut run
// left beside both), while root takes the component away from enabled and back to it, action
// after action. Each run either works in the real lib folder (the library, its record and the
// state agree with what it says) or refuses the way out, KLXDT2124E naming the real path (the
// configurator's own refusal, or dllswap's in the log), the library and its record as they
// were; that other folder and its process are never touched.
struct ExchangedFolder {
  const char *name;
  const char *program;
  const char *key;  // the component's key in the state file
  const char *library, *saved;
  const char *record;                     // dllswap's registry value
  const char *away, *towards;             // the actions away from enabled and back
};
void PrintTo(const ExchangedFolder &c, std::ostream *os) { *os << c.name; }

class LibraryFolderExchanged : public ::testing::TestWithParam<ExchangedFolder> {};

TEST_P(LibraryFolderExchanged, EachRunWorksInTheRealFolderOrRefuses) {
  const ExchangedFolder &c = GetParam();
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  constexpr int kRuns = 24;
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", 21}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  auto run = [&](const char *action) {
    return action == std::string("-disable") || action == std::string("-enable") ? box.run(c.program, {action})
                                                                                  : box.run_admin(c.program, {action});
  };
  {
    const auto r = run("-config");
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  const fs::path lib = box.xr() / "lib", decoy = box.xr() / ".decoy", library = lib / c.library;
  const fs::path elsewhere = box.dir() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::copy_file(SWAP_INTERCEPTOR, elsewhere / c.library);
  fs::copy_file(SWAP_MIDDLEWARE, elsewhere / c.saved);
  for (const std::string name : {c.library, c.saved})
    tsxr_test::write_file(elsewhere / ("." + name + ".Xq7Lm2.new"), "left by a run cut short\n");
  const pid_t holder = box.hold(elsewhere / c.library);
  for (const fs::path &dir : {box.dir(), elsewhere}) fs::permissions(dir, fs::perms(0755));
  ASSERT_EQ(chown(box.xr().c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
  ASSERT_EQ(tsxr_test::run_as_nobody([&] { return symlink(elsewhere.c_str(), decoy.c_str()); }), 0);
  const std::string elsewhere_before = LibraryPathRefused::listing(elsewhere);

  int worked = 0, refused = 0;
  for (int attempt = 0; attempt < kRuns; ++attempt) {
    const bool towards = box.state(c.key) != "enabled";
    const char *action = towards ? c.towards : c.away;
    SCOPED_TRACE(std::string("run ") + std::to_string(attempt) + " " + action);
    const std::string library_before = ActionSandbox::which(library), record_before = ActionSandbox::registry(c.record);
    const size_t logged_before = tsxr_test::read_file(box.log(c.program)).size();

    const pid_t loop = tsxr_test::start_as("nobody", [&] {
      for (;;) renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
      return 0;
    });
    ASSERT_GT(loop, 0);
    const auto r = run(action);
    stop(loop);
    if (fs::is_symlink(lib)) {
      ASSERT_EQ(renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE), 0);
    }
    const std::string said = r.out + tsxr_test::read_file(box.log(c.program)).substr(logged_before);

    EXPECT_EQ(LibraryPathRefused::listing(elsewhere), elsewhere_before) << said;
    EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the process of root's that maps that library lives\n" << said;
    EXPECT_FALSE(contains(said, "/proc/")) << said;
    if (r.rc == 0) {
      ++worked;
      EXPECT_EQ(ActionSandbox::which(library), towards ? "interceptor" : "middleware") << said;
      EXPECT_EQ(ActionSandbox::registry(c.record), towards ? "yes" : "no") << said;
      EXPECT_EQ(box.state(c.key) == "enabled", towards) << said;
    } else {
      ++refused;
      EXPECT_EQ(r.rc, 1) << said;
      EXPECT_TRUE(contains(said, "KLXDT2124E   " + library.string() + " does not lead to a file")) << said;
      EXPECT_EQ(ActionSandbox::which(library), library_before) << said;
      EXPECT_EQ(ActionSandbox::registry(c.record), record_before) << said;
      EXPECT_EQ(box.state(c.key) == "enabled", !towards) << said;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(worked + refused, kRuns);
  RecordProperty("worked", worked);
  RecordProperty("refused", refused);
  stop(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, LibraryFolderExchanged,
    testing::Values(ExchangedFolder{"ClientDisableAndEnable", "tsxrclientcfg", "cclient", "libxric32.so.1",
                                    "liborigxric32.so.1", "cclient", "-disable", "-enable"},
                    ExchangedFolder{"ServerDisableAndEnable", "tsxrsvrcfg", "server", "libxrm.so.1",
                                    "liborigxrm.so.1", "enabled", "-disable", "-enable"},
                    ExchangedFolder{"ServerUnconfigureAndConfigure", "tsxrsvrcfg", "server", "libxrm.so.1",
                                    "liborigxrm.so.1", "enabled", "-unconfig", "-config"}),
    [](const testing::TestParamInfo<ExchangedFolder> &info) { return std::string(info.param.name); });

TEST(ClientActions, SwapAndTheSharedRegistration) {
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  const fs::path library = box.xr() / "lib/libxric32.so.1";

  pid_t holder = box.hold(library);
  auto r = box.run_admin("tsxrclientcfg", {"-config"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2613W")) << r.out;
  EXPECT_EQ(box.state("cclient"), "");
  stop(holder);

  r = box.run_admin("tsxrclientcfg", {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2602I")) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  EXPECT_EQ(ActionSandbox::registry("cclient"), "yes");
  EXPECT_EQ(box.state("cclient"), "enabled");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 1);

  struct Step {
    const char *action;
    bool hold;
    int rc;
    std::vector<const char *> says;
    const char *cclient;
    const char *library;
  };
  const Step steps[] = {
      {"-enable", false, 0, {"KLXDT2609W"}, "enabled", "interceptor"},
      {"-disable", true, 1, {"KLXDT2613W", "KLXDT2605E"}, "enabled", "interceptor"},
      {"-disable", false, 0, {"KLXDT2604I", "service is stopped."}, "config", "middleware"},
      {"-disable", false, 0, {"KLXDT2610I"}, "config", "middleware"},
      {"-enable", true, 1, {"KLXDT2613W"}, "config", "middleware"},
      {"-enable", false, 0, {"KLXDT2602I", "service started successfully."}, "enabled", "interceptor"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(std::string(s.action) + (s.hold ? " held" : ""));
    pid_t h = s.hold ? box.hold(library) : 0;
    r = box.run("tsxrclientcfg", {s.action});
    EXPECT_EQ(r.rc, s.rc) << r.out;
    for (const char *text : s.says) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    EXPECT_EQ(box.state("cclient"), s.cclient);
    EXPECT_EQ(ActionSandbox::which(library), s.library);
    if (h) {
      EXPECT_FALSE(ended(h));
      stop(h);
    }
  }

  // With the server configured too, unconfiguring the client keeps the registration.
  ASSERT_EQ(box.run_admin("tsxrsvrcfg", {"-config"}).rc, 0);
  r = box.run_admin("tsxrclientcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL unconfiguration is not performed.")) << r.out;
  EXPECT_EQ(box.state("cclient"), "unconfig");
  EXPECT_EQ(box.state("tlsenroll"), "config");
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 1);  // the server is still enabled
  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_FALSE(fs::exists(box.state_file()));
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 0);
}

// What root copies while it configures and unconfigures the client: the middleware's library to
// its saved copy and back, the interceptor over it, the settings files from their templates.
// Each row gives those sources another account's mode; the copies are root's, never set-id and
// writable by no one else, and hold what their sources hold. Or it makes them links to such
// files (a link at the library's own name is refused, so the saved copy becomes one, as the
// owner of <FilePath> may make it): a link is never followed, so nothing is copied from what it
// leads to; the configure finds no templates, and the unconfigure leaves the interceptor in
// place.
struct CopiedSources {
  const char *name;
  mode_t mode;
  bool links;
};
void PrintTo(const CopiedSources &c, std::ostream *os) { *os << c.name; }

class RootsCopies : public ::testing::TestWithParam<CopiedSources> {
 protected:
  // A file of the account nobody with the row's mode at at, holding what from holds.
  fs::path others_file(const fs::path &at, const fs::path &from) {
    if (at != from) {
      fs::create_directories(at.parent_path());
      fs::copy_file(from, at, fs::copy_options::overwrite_existing);
    }
    EXPECT_EQ(chown(at.c_str(), tsxr_test::nobody_uid(), tsxr_test::nobody_gid()), 0);
    EXPECT_EQ(chmod(at.c_str(), GetParam().mode), 0);  // after chown, which clears set-id bits
    return at;
  }
  // The source at path becomes another account's: the file itself, or a link to such a file.
  void give_away(const fs::path &path) {
    if (!GetParam().links) {
      others_file(path, path);
      return;
    }
    const fs::path target = others_file(box_.dir() / "elsewhere" / path.filename(), path);
    fs::remove(path);
    fs::create_symlink(target, path);
  }
  // The file at path is root's own, neither set-id nor sticky nor writable by another.
  static void expect_roots(const fs::path &path) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH), 0u)
        << path << " has mode " << std::oct << (st.st_mode & 07777);
  }
  // No file in the library folder is set-id or writable by others (links are the owner's).
  void expect_no_loose_library() {
    for (const auto &e : fs::directory_iterator(box_.xr() / "lib"))
      if (!e.is_symlink()) expect_roots(e.path());
  }

  ActionSandbox box_;
};

TEST_P(RootsCopies, AreRootsWithoutSetIdOrWriteForOthers) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  ASSERT_NO_FATAL_FAILURE(box_.create());
  const fs::path lib = box_.xr() / "lib", library = lib / "libxric32.so.1", saved = lib / "liborigxric32.so.1";
  const fs::path etc = box_.install() / "etc";
  const std::string map_template = tsxr_test::read_file(etc / "map.conf.template");
  const std::string azn_template = tsxr_test::read_file(etc / "tsxrazn.conf.template");
  give_away(etc / "map.conf.template");
  give_away(etc / "tsxrazn.conf.template");
  if (!GetParam().links) others_file(library, library);

  auto r = box_.run_admin("tsxrclientcfg", {"-config"});
  if (GetParam().links) {
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "KLXDT2015E")) << r.out;
    for (const char *made : {"map.conf", "tsxrazn.conf"}) EXPECT_FALSE(fs::exists(fs::symlink_status(etc / made)));
    EXPECT_EQ(ActionSandbox::which(library), "middleware");
    // Templates of root's again: the configure goes through.
    for (const auto &[name, text] :
         {std::pair{"map.conf.template", map_template}, {"tsxrazn.conf.template", azn_template}}) {
      fs::remove(etc / name);
      tsxr_test::write_file(etc / name, text);
    }
    r = box_.run_admin("tsxrclientcfg", {"-config"});
  }
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "interceptor");
  EXPECT_EQ(ActionSandbox::which(saved), "middleware");
  EXPECT_EQ(tsxr_test::read_file(etc / "map.conf"), map_template);
  for (const fs::path &copy : {library, saved, etc / "map.conf", etc / "tsxrazn.conf"}) expect_roots(copy);
  expect_no_loose_library();

  if (GetParam().links) {
    give_away(saved);
    r = box_.run_admin("tsxrclientcfg", {"-unconfig"});
    EXPECT_EQ(r.rc, 1) << r.out;
    const std::string log = tsxr_test::read_file(box_.log("tsxrclientcfg"));
    EXPECT_TRUE(contains(log, "KLXDT2228E   The file " + saved.string() + " is not used: it is a symbolic link."))
        << log;
    EXPECT_EQ(ActionSandbox::which(library), "interceptor");
    EXPECT_TRUE(fs::is_symlink(saved));
    expect_roots(library);
    expect_no_loose_library();
    return;
  }
  r = box_.run_admin("tsxrclientcfg", {"-unconfig"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(ActionSandbox::which(library), "middleware");
  EXPECT_EQ(ActionSandbox::which(saved), "middleware");
  expect_roots(library);
  expect_no_loose_library();
}

INSTANTIATE_TEST_SUITE_P(ClientActions, RootsCopies,
                         testing::Values(CopiedSources{"SetUserId", 04755, false},
                                         CopiedSources{"SetGroupId", 02755, false},
                                         CopiedSources{"GroupWritable", 0775, false},
                                         CopiedSources{"LinksToSetIdFiles", 06777, true}),
                         [](const testing::TestParamInfo<CopiedSources> &info) { return info.param.name; });

// The queue-manager actions, one case a row: each in a sandbox of its own with QM1 running and
// QM.2 stopped (its queue APP.Q defined), after the runs the row names.
struct QmgrCase {
  const char *name;
  std::vector<std::vector<std::string>> given;  // runs before the row's own, each succeeding
  std::vector<std::string> args;
  std::vector<std::pair<const char *, int>> exits;  // codes the wrapped programs report instead
  int rc;
  std::vector<std::string> says;
  std::vector<std::string> never;              // texts the output must not hold
  std::vector<std::string> ran;                // command lines that ran (each a line of the log)
  std::function<void(ActionSandbox &)> check;  // what the policy store and the queue managers hold then
  bool wrong_password = false;
  std::function<void(ActionSandbox &)> before;  // made in the middleware before the row's run
};

using Names = std::vector<std::string>;
const std::vector<std::string> kAddQm2 = {"-add", "-qm", "QM.2", "-errorq", "ERR.Q"};
const std::vector<std::string> kAddQm1 = {"-add", "-qm", "QM1"};

std::vector<QmgrCase> qmgr_cases(const std::string &admin) {
  return {
      {"UnknownQueueManager",
       {},
       {"-add", "-qm", "NOPE"},
       {},
       1,
       {"KLXDT2010I   /TSXR/Queue was configured for domain Default", "KLXDT2103W   Queue Manager NOPE does not exist"},
       {"KLXDT2020I"},
       {"tsxrcfg0 -config -admin " + admin + "\n"},
       [](ActionSandbox &box) { EXPECT_EQ(box.policy_children("/TSXR/Queue"), Names{}); }},
      {"LoginRefused",
       {},
       {"-add", "-qm", "QM1"},
       {},
       1,
       {"KLXDT2400E   The Norvane Kestova Tessaral login failed for the domain Default."},
       {"KLXDT2010I"},
       {},
       nullptr,
       true},
      {"BaseObjectsFail", {}, {"-add", "-qm", "QM1"}, {{"tsxrcfg0-config", 1}}, 1, {"KLXDT2011E"}, {"KLXDT2020I"}, {}},
      {"UpdateOfOneNotAdded", {kAddQm2}, {"-update", "-qm", "QM1"}, {}, 1, {"KLXDT2508E"}, {}, {}},
      {"DeleteOfOneNotRegistered",
       {kAddQm2},
       {"-delete", "-qm", "QM1"},
       {},
       1,
       {"The queue manager QM1 for domain Default is not in the Norvane Kestova Tessaral protected object space."},
       {},
       {}},
      {"Added",
       {},
       {"-add", "-qm", "QM.2", "-errorq", "ERR.Q"},
       {},
       0,
       {"KLXDT2020I   All the queues have been added to the protected object space for queue manager QM.2 in "
        "domain Default."},
       {},
       {"strxrm QM.2\n", "strxrcsv QM.2\n", "xr2ts -existsqm -admin " + admin + " -qm QM.2\n",
        "xr2ts -config -admin " + admin + " -qm QM.2 -errorq ERR.Q -create\n"},
       [](ActionSandbox &box) {
         EXPECT_EQ(box.policy_children("/TSXR/Queue"), Names{"QM.2"});
         EXPECT_EQ(box.policy_children("/TSXR/Queue/QM.2"), (Names{"APP.Q", "ERR.Q"}));
         EXPECT_TRUE(xrm_test::queue_exists("QM.2", "ERR.Q"));
         // The state lists what was added; the log shows the password masked.
         EXPECT_TRUE(contains(tsxr_test::read_file(box.state_file()), "\nQM.2 = config\n"))
             << tsxr_test::read_file(box.state_file());
         const std::string log = tsxr_test::read_file(box.log("tsxrsvrcfg"));
         EXPECT_TRUE(contains(log, "-qm QM.2 -password *****")) << log;
       }},
      {"RegisteredAlready",
       {kAddQm2},
       {"-add", "-qm", "QM.2"},
       {},
       1,
       {"KLXDT2104W   The queue manager QM.2 already exists for domain Default"},
       {},
       {}},
      // A wrong password is a failed login, not a queue manager that is not there.
      {"WrongPasswordIsAFailedLogin",
       {kAddQm2},
       {"-update", "-qm", "QM.2"},
       {},
       1,
       {"KLXDT2400E   The Norvane Kestova Tessaral login failed for the domain Default."},
       {"KLXDT2508E"},
       {},
       nullptr,
       true},
      {"Updated",
       {kAddQm2},
       {"-update", "-qm", "QM.2"},
       {},
       0,
       {"KLXDT2023I"},
       {},
       {"xr2ts -config -admin " + admin + " -qm QM.2\n"},
       [](ActionSandbox &box) {
         EXPECT_EQ(box.policy_children("/TSXR/Queue/QM.2"), (Names{"APP.Q", "ERR.Q", "NEW.Q"}));
       },
       false,
       [](ActionSandbox &) { ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue("QM.2", "NEW.Q")); }},
      {"UpdateFails",
       {kAddQm2},
       {"-update", "-qm", "QM.2"},
       {{"xr2ts-config", 1}},
       1,
       {"KLXDT2021E"},
       {"KLXDT2023I"},
       {}},
      {"CommandServerDoesNotStart",
       {kAddQm2},
       {"-update", "-qm", "QM.2"},
       {{"strxrcsvQM.2", 1}},
       1,
       {"KLXDT2019E   Error starting Command server for Queue Manager QM.2."},
       {},
       {}},
      {"RemovalFails",
       {kAddQm2},
       {"-delete", "-qm", "QM.2"},
       {{"xr2ts-unconfig", 1}},
       1,
       {"KLXDT2526E   An error occurred when deleting the Norvane Selvane XR queue manager QM.2"},
       {"All the queues have been removed", "/TSXR/Queue for domain Default is unconfigured"},
       {}},
      {"Deleted",
       {kAddQm2},
       {"-delete", "-qm", "QM.2"},
       {},
       0,
       {"All the queues have been removed from the protected object space for queue manager QM.2 in domain Default.",
        "/TSXR/Queue for domain Default is unconfigured successfully."},
       {},
       {"xr2ts -unconfig -admin " + admin + " -qm QM.2\n", "tsxrcfg0 -unconfig -admin " + admin + "\n"},
       [](ActionSandbox &box) { EXPECT_EQ(box.policy_children("/TSXR"), Names{"<none>"}); }},
      // Added without an error queue named: the default one.
      {"AddedWithTheDefaultErrorQueue",
       {},
       {"-add", "-qm", "QM1"},
       {},
       0,
       {"KLXDT2020I"},
       {},
       {"xr2ts -config -admin " + admin + " -qm QM1 -errorq DEAD.QUEUE -create\n"},
       [](ActionSandbox &box) {
         EXPECT_EQ(box.policy_children("/TSXR/Queue/QM1"), Names{"DEAD.QUEUE"});
         EXPECT_TRUE(xrm_test::queue_exists("QM1", "DEAD.QUEUE"));
       }},
      // Deleted: it stays listed in the state.
      {"DeletedStaysListed",
       {kAddQm1},
       {"-delete", "-qm", "QM1"},
       {},
       0,
       {"All the queues have been removed from the protected object space for queue manager QM1"},
       {},
       {},
       [](ActionSandbox &box) { EXPECT_TRUE(contains(tsxr_test::read_file(box.state_file()), "\nQM1 = config\n")); }},
      {"AddedAgainIsListedOnce",
       {kAddQm1, {"-delete", "-qm", "QM1"}},
       {"-add", "-qm", "QM1"},
       {},
       0,
       {"KLXDT2020I"},
       {},
       {},
       [](ActionSandbox &box) {
         const std::string state = tsxr_test::read_file(box.state_file());
         EXPECT_EQ(state.find("\nQM1 = config\n"), state.rfind("\nQM1 = config\n")) << state;
         EXPECT_TRUE(contains(state, "\nQM1 = config\n")) << state;
       }},
  };
}

class QueueManagerActions : public ::testing::TestWithParam<size_t> {};

TEST_P(QueueManagerActions, Row) {
  ActionSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM.2", false));
  ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue("QM.2", "APP.Q"));
  const QmgrCase c = qmgr_cases(box.slapd().admin_id)[GetParam()];
  for (const auto &args : c.given) {
    auto r = box.run_admin("tsxrsvrcfg", args);
    ASSERT_EQ(r.rc, 0) << testing::PrintToString(args) << "\n" << r.out;
  }
  if (c.before) {
    ASSERT_NO_FATAL_FAILURE(c.before(box));
  }
  box.clear_commands();
  for (const auto &[name, code] : c.exits) box.set_exit(name, code);
  auto r = c.wrong_password ? box.run("tsxrsvrcfg", box.admin(c.args), "not-" + box.password())
                            : box.run_admin("tsxrsvrcfg", c.args);
  for (const auto &[name, code] : c.exits) box.clear_exit(name);
  EXPECT_EQ(r.rc, c.rc) << r.out << tsxr_test::read_file(box.log("tsxrsvrcfg"));
  for (const auto &text : c.says) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
  for (const auto &text : c.never) EXPECT_FALSE(contains(r.out, text)) << text << "\n" << r.out;
  for (const auto &line : c.ran) EXPECT_TRUE(contains(box.commands(), line)) << line << "\n" << box.commands();
  if (c.check) c.check(box);
  // The password went over the pipe: it is in no log and on no command line.
  for (const std::string &text : {tsxr_test::read_file(box.log("tsxrsvrcfg")), box.commands()})
    EXPECT_FALSE(contains(text, box.slapd().admin_pwd));
}

INSTANTIATE_TEST_SUITE_P(ServerActions, QueueManagerActions, testing::Range<size_t>(0, qmgr_cases("").size()),
                         [](const testing::TestParamInfo<size_t> &info) { return qmgr_cases("")[info.param].name; });

}  // namespace
