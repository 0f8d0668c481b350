// The configurators killed at each step of configure, enable, disable and unconfigure (the
// tools' fault points), then run again: the rerun ends in a true state and reports it truly.
// One case a step: each starts from a sandbox of its own.
// A true state: the state file, the library in place, its registry record, the SSL
// registration and the daemon's service agree; the saved copy is the middleware's library;
// nothing a killed run wrote is left.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tsxr_test_faults.h"

namespace {

using cli_test::ConfiguratorSandbox;
using cli_test::contains;
namespace fs = std::filesystem;

// A component whose library is swapped (below the API-exit level, for the server).
struct Component {
  const char *program;
  const char *key;                     // its key in the state file
  const char *library;                 // under <FilePath>/lib
  const char *saved;                   // the saved copy beside it
  const char *record;                  // dllswap's registry value
  unsigned xr_release;                 // a level at which the library is swapped
  const char *configured_not_enabled;  // what configure says of a configured component
  const char *configured_enabled;
  const char *not_configured;  // what unconfigure says of one that is not configured
  // What is in the library's place, and recorded, while the component is enabled.
  const char *enabled_library = "interceptor";
  const char *enabled_record = "yes";
  // What enable and disable say when they enabled or disabled the component, and when they
  // found it so.
  const char *enabled = "Server Interceptor is enabled.";
  const char *disabled = "Server Interceptor is disabled.";
  const char *already_enabled = "KLXDT2035W";
  const char *already_disabled = "KLXDT2036I";
  const char *enable_failed = "KLXDT2026E";
};
const Component kServer{"tsxrsvrcfg", "server",     "libxrm.so.1", "liborigxrm.so.1", "enabled",
                        21,           "KLXDT2029E", "KLXDT2006W",  "KLXDT2500W"};
const Component kClient{"tsxrclientcfg", "cclient",    "libxric32.so.1", "liborigxric32.so.1", "cclient", 30,
                        "KLXDT2606E",    "KLXDT2607W", "KLXDT2614W",     "interceptor",        "yes",     "KLXDT2602I",
                        "KLXDT2604I",    "KLXDT2609W", "KLXDT2610I",     "KLXDT2603E"};
// The server at the API-exit level: enabled, it is the queue managers' exit, and the
// middleware's own library stays in place.
const Component kServerExit{"tsxrsvrcfg", "server",     "libxrm.so.1", "liborigxrm.so.1", "enabled",
                            30,           "KLXDT2029E", "KLXDT2006W",  "KLXDT2500W",      "middleware",
                            "no",         "KLXDT2527I", "KLXDT2528I"};

enum class Goal { enabled, disabled, unconfigured };

// Where a scenario starts: a fresh installation; the component configured once; or the server
// configured (its library swapped) below the API-exit level and the middleware upgraded to it.
enum class Start { fresh, configured, upgraded };

// Whose points are cut: the configurator's own; dllswap's within the configurator's run; or
// those of dllswap run by hand ("-config server"), after which the configurator's action runs.
enum class Cutting { configurator, dllswap_within, dllswap_by_hand };

// One action cut at each of its points: the table's rows.
struct Scenario {
  const char *name;
  const Component *component;
  Start start;
  const char *action;
  Goal goal;
  Cutting cutting;
  const char *prepare;             // brings the component where each cut run starts
  const char *opposite = nullptr;  // when given: the cut run is also followed by this, in a case of its own
  Goal opposite_goal = Goal::enabled;
  int first = 1, last = 1;  // the points cut; the run past the last one goes through
};

// One case: the scenario cut at one point and followed by its action again or by the opposite
// one, or (past its last point) run through.
struct Cut {
  const Scenario *scenario;
  int point;
  bool then_opposite = false;
};
void PrintTo(const Cut &c, std::ostream *os) {
  *os << c.scenario->name << " at point " << c.point << (c.then_opposite ? " then the opposite" : "");
}

class Interrupted : public ::testing::TestWithParam<Cut> {
 protected:
  void start(const Component &c, Start start) {
    c_ = &c;
    ASSERT_NO_FATAL_FAILURE(box_.create({"LDAP", start == Start::upgraded ? 21 : c.xr_release}));
    ASSERT_NO_FATAL_FAILURE(box_.add_queue_manager("QM1", true));
    if (start == Start::fresh) return;
    ASSERT_EQ(run("-config").rc, 0);
    if (start != Start::upgraded) return;
    ASSERT_EQ(ConfiguratorSandbox::which(box_.xr() / "lib" / c.library), "interceptor");
    ASSERT_TRUE(xrm::set_level(5, c.xr_release));
  }

  cli_test::RunResult run(const std::string &action) {
    return action == "-config" || action == "-unconfig" ? box_.run_admin(c_->program, {action})
                                                        : box_.run(c_->program, {action});
  }

  // Runs action (or, cut by hand, dllswap) with the fault armed at point n: true when the run
  // was cut there.
  bool cut(const std::string &action, Cutting cutting, int n) {
    tsxr_test::FaultAt fault(cutting == Cutting::configurator ? c_->program : "dllswap", n);
    if (cutting == Cutting::dllswap_by_hand)
      return tsxr_test::run_process({(box_.install() / "bin/dllswap").string(), "-config", "server"}) == -1;
    cli_test::RunResult r = run(action);
    if (cutting == Cutting::configurator) return r.rc == -1;
    // A program it started was killed: the configurator reports a failure.
    return r.rc == 1;
  }

  void expect_true_state(Goal goal) {
    const fs::path lib = box_.xr() / "lib";
    const bool enabled = goal == Goal::enabled;
    EXPECT_EQ(box_.state(c_->key), goal == Goal::unconfigured ? "" : enabled ? "enabled" : "config");
    EXPECT_EQ(fs::exists(box_.state_file()), goal != Goal::unconfigured);
    EXPECT_EQ(ConfiguratorSandbox::which(lib / c_->library), enabled ? c_->enabled_library : "middleware");
    EXPECT_EQ(ConfiguratorSandbox::registry(c_->record), enabled ? c_->enabled_record : "no");
    EXPECT_EQ(ConfiguratorSandbox::service_running(), enabled ? 1 : 0);
    // The SSL registration: its key database and stash, and the entries naming them in the
    // settings file, all there while the component is configured, none once it is not.
    const bool registered = goal != Goal::unconfigured;
    EXPECT_EQ(box_.state("tlsenroll"), registered ? "config" : "");
    EXPECT_EQ(fs::exists(box_.kdb()), registered);
    EXPECT_EQ(fs::exists(box_.stash()), registered);
    const std::string conf = tsxr_test::read_file(box_.azn_conf());
    EXPECT_EQ(contains(conf, "ssl-keyfile = " + box_.kdb().string()), registered) << conf;
    EXPECT_EQ(contains(conf, "ssl-keyfile-stash = " + box_.stash().string()), registered) << conf;
    if (fs::exists(lib / c_->saved)) {
      EXPECT_EQ(ConfiguratorSandbox::which(lib / c_->saved), "middleware");
    }
    // Nothing a killed run wrote is left beside the state file, the settings files or the
    // libraries; beside the state file only the locks stay.
    for (const fs::path &dir : {box_.install() / ".configure", box_.install() / "etc", lib})
      for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.rfind('.', 0) == std::string::npos && name.find(".tmp") == std::string::npos) << e.path();
        if (dir == box_.install() / ".configure") {
          EXPECT_TRUE(e.path() == box_.state_file() || e.path().extension() == ".lock") << e.path();
        }
      }
  }

  // The rerun of the cut action, or the opposite action run after the cut, and what it must end
  // in. A rerun of configure finishes what the cut run began. Otherwise a run may find the work
  // done and say so: configure refuses a configured component (and, when it is not enabled yet,
  // enabling finishes it), unconfigure one that is not configured. An enable or disable that
  // records the component enabled or disabled says what it did, not that it found it so.
  void rerun(const std::string &action, Goal goal, bool after_its_own_cut) {
    const std::string recorded = box_.state(c_->key);
    cli_test::RunResult r = run(action);
    if ((action == "-enable" || action == "-disable") && box_.state(c_->key) != recorded) {
      const bool enable = action == "-enable";
      EXPECT_TRUE(contains(r.out, enable ? c_->enabled : c_->disabled)) << recorded << "\n" << r.out;
      EXPECT_FALSE(contains(r.out, enable ? c_->already_enabled : c_->already_disabled)) << r.out;
    }
    const bool finishes = action == "-config" && after_its_own_cut;
    if (!finishes && action == "-config" && r.rc == 1 && contains(r.out, c_->configured_not_enabled))
      r = run("-enable");
    const bool said_done = !finishes && r.rc == 1 &&
                           ((action == "-config" && contains(r.out, c_->configured_enabled)) ||
                            (action == "-unconfig" && contains(r.out, c_->not_configured)));
    EXPECT_TRUE(r.rc == 0 || said_done) << r.out << tsxr_test::read_file(box_.log(c_->program));
    expect_true_state(goal);
  }

  // Brings the component where a cut run starts: enable and disable must succeed (or find
  // their work done); configure and unconfigure may also find the component where they lead.
  void prepare(const std::string &action) {
    cli_test::RunResult r = run(action);
    if (action == "-config" || action == "-unconfig") {
      const bool there = contains(r.out, action == "-unconfig" ? c_->not_configured : c_->configured_enabled);
      ASSERT_TRUE(r.rc == 0 || there) << r.out;
    } else {
      ASSERT_EQ(r.rc, 0) << r.out;
    }
  }

  const Component *c_ = nullptr;
  ConfiguratorSandbox box_;
};

// The configure action's first points lie in the SSL registration (the copies of the mapping
// file and the settings file, the settings file's five edits, the enrolment), the same for
// every configurator: the client's cases start after them.
constexpr int kRegistrationPoints = 8;

// Each action of each component, cut at each of its points. The last point of each row is
// exact: the case past it fails when a point is added, so that the new point gets its case.
const Scenario kScenarios[] = {
    {"ServerEnable", &kServer, Start::configured, "-enable", Goal::enabled, Cutting::configurator, "-disable",
     "-disable", Goal::disabled, 1, 3},
    // dllswap cut within the configurator's run (dllswap's own test runs the other way round).
    {"ServerEnableInDllswap", &kServer, Start::configured, "-enable", Goal::enabled, Cutting::dllswap_within,
     "-disable", nullptr, Goal::enabled, 1, 6},
    {"ServerDisable", &kServer, Start::configured, "-disable", Goal::disabled, Cutting::configurator, "-enable",
     "-enable", Goal::enabled, 1, 3},
    {"ServerDisableInDllswap", &kServer, Start::configured, "-disable", Goal::disabled, Cutting::dllswap_within,
     "-enable", nullptr, Goal::enabled, 1, 4},
    // Configure cut and run again: it ends enabled. Configure cut and unconfigure run: nothing
    // of the registration is left behind.
    {"ServerConfigure", &kServer, Start::fresh, "-config", Goal::enabled, Cutting::configurator, "-unconfig",
     "-unconfig", Goal::unconfigured, 1, 19},
    {"ServerConfigureInDllswap", &kServer, Start::fresh, "-config", Goal::enabled, Cutting::dllswap_within, "-unconfig",
     "-unconfig", Goal::unconfigured, 1, 6},
    // Unconfigure cut and configure run: the registration is whole again.
    {"ServerUnconfigure", &kServer, Start::fresh, "-unconfig", Goal::unconfigured, Cutting::configurator, "-config",
     "-config", Goal::enabled, 1, 8},
    // The client's own steps; the registration and dllswap's points are those of the server's rows.
    {"ClientDisable", &kClient, Start::configured, "-disable", Goal::disabled, Cutting::configurator, "-enable",
     "-enable", Goal::enabled, 1, 3},
    {"ClientEnable", &kClient, Start::configured, "-enable", Goal::enabled, Cutting::configurator, "-disable",
     "-disable", Goal::disabled, 1, 3},
    {"ClientConfigure", &kClient, Start::fresh, "-config", Goal::enabled, Cutting::configurator, "-unconfig",
     "-unconfig", Goal::unconfigured, kRegistrationPoints + 1, 17},
    {"ClientUnconfigure", &kClient, Start::fresh, "-unconfig", Goal::unconfigured, Cutting::configurator, "-config",
     "-config", Goal::enabled, 1, 6},
    // At the API-exit level, a server library swapped in below it goes back through dllswap,
    // which is cut; a rerun puts the library and dllswap's record right.
    {"UpgradedServerDisableInDllswap", &kServerExit, Start::upgraded, "-disable", Goal::disabled,
     Cutting::dllswap_within, "-enable", nullptr, Goal::enabled, 1, 4},
    {"UpgradedServerUnconfigureInDllswap", &kServerExit, Start::upgraded, "-unconfig", Goal::unconfigured,
     Cutting::dllswap_within, "-config", nullptr, Goal::enabled, 1, 4},
    // At that level, a swap by hand cut short: disable and unconfigure leave neither the
    // interceptor, nor its record, nor what the swap was writing.
    {"ServerDisableAfterAHandSwapCut", &kServerExit, Start::configured, "-disable", Goal::disabled,
     Cutting::dllswap_by_hand, "-enable", nullptr, Goal::enabled, 1, 6},
    {"ServerUnconfigureAfterAHandSwapCut", &kServerExit, Start::fresh, "-unconfig", Goal::unconfigured,
     Cutting::dllswap_by_hand, "-config", nullptr, Goal::enabled, 1, 6},
};

std::vector<Cut> all_cuts() {
  std::vector<Cut> cuts;
  for (const Scenario &s : kScenarios)
    for (int n = s.first; n <= s.last + 1; ++n) {
      cuts.push_back({&s, n});
      if (s.opposite && n <= s.last) cuts.push_back({&s, n, true});
    }
  return cuts;
}

std::string cut_name(const testing::TestParamInfo<Cut> &info) {
  const Scenario &s = *info.param.scenario;
  if (info.param.point > s.last) return std::string(s.name) + "_past_the_last_point";
  return std::string(s.name) + "_at_" + std::to_string(info.param.point) +
         (info.param.then_opposite ? std::string("_then_") + (s.opposite + 1) : "");
}

// The run cut at its point, then run again, or (in a case of its own) followed by the opposite
// action, which starts from what the cut left. Past the last point the run goes through.
TEST_P(Interrupted, TheRerunEndsInATrueState) {
  const Scenario &s = *GetParam().scenario;
  const int n = GetParam().point;
  ASSERT_NO_FATAL_FAILURE(start(*s.component, s.start));
  const bool by_hand = s.cutting == Cutting::dllswap_by_hand;
  SCOPED_TRACE(std::string(by_hand ? "dllswap -config server" : s.action) + " cut at point " + std::to_string(n) +
               (s.cutting == Cutting::dllswap_within ? " of dllswap" : ""));
  ASSERT_NO_FATAL_FAILURE(prepare(s.prepare));
  if (n > s.last) {
    EXPECT_FALSE(cut(s.action, s.cutting, n)) << "the run has more points than the table says";
    if (by_hand)
      rerun(s.action, s.goal, false);
    else
      expect_true_state(s.goal);
    return;
  }
  ASSERT_TRUE(cut(s.action, s.cutting, n)) << "the run went through before this point";
  if (!GetParam().then_opposite) {
    rerun(s.action, s.goal, !by_hand);
    return;
  }
  SCOPED_TRACE(std::string("then ") + s.opposite);
  rerun(s.opposite, s.opposite_goal, false);
}

INSTANTIATE_TEST_SUITE_P(EachPoint, Interrupted, testing::ValuesIn(all_cuts()), cut_name);

// A configure cut short and then disabled is a component configured and disabled: a later
// configure refuses it as such and changes nothing; only an enable enables it.
TEST(InterruptedConfigure, DisabledAfterTheCutStaysDisabled) {
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", kServer.xr_release}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  {
    tsxr_test::FaultAt fault("dllswap", 4);
    ASSERT_EQ(box.run_admin("tsxrsvrcfg", {"-config"}).rc, 1);
  }
  ASSERT_EQ(ConfiguratorSandbox::which(box.xr() / "lib/libxrm.so.1"), "interceptor");
  cli_test::RunResult r = box.run("tsxrsvrcfg", {"-disable"});
  ASSERT_EQ(r.rc, 0) << r.out;
  const std::string before = box.snapshot();
  r = box.run_admin("tsxrsvrcfg", {"-config"});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2029E")) << r.out;
  EXPECT_EQ(box.snapshot(), before);
  EXPECT_EQ(box.state("server"), "config");
  EXPECT_EQ(ConfiguratorSandbox::which(box.xr() / "lib/libxrm.so.1"), "middleware");
}

// An enable cut in dllswap once the interceptor is in the library's place but before dllswap
// recorded the swap (its points 4 and 5): the library and its record disagree, and the state
// says the component is configured, not enabled. The checker names the disagreement and
// changes nothing. Then any configurator run, here a configure of the same component (which
// refuses it as configured) or of the other one, first puts the cut swap right as the state
// says: the middleware's library back and recorded, the service as the state wants it.
struct CutEnable {
  const Component *component;
  const Component *other;
  int point;
  bool other_configures;  // the rerun is the other component's configure
};
void PrintTo(const CutEnable &c, std::ostream *os) {
  *os << c.component->program << " -enable cut at dllswap's point " << c.point << ", then "
      << (c.other_configures ? c.other->program : c.component->program) << " -config";
}

class ACutEnable : public ::testing::TestWithParam<CutEnable> {
 protected:
  // The checker's finding on the component's library, in the middleware's place: holds
  // (the interceptor, or the middleware's own library) while its record says recorded.
  std::string disagreement(const Component &c, const char *holds, const char *recorded) {
    return "KLXDZ3827E   The library " + (box_.xr() / "lib" / c.library).string() + " in the middleware's place is " +
           holds + ", while the record of its swap, the registry value " + c.record + ", says '" + recorded + "'";
  }

  ConfiguratorSandbox box_;
};

TEST_P(ACutEnable, IsPutRightByTheNextConfiguratorRunAsTheStateSays) {
  const Component &c = *GetParam().component, &other = *GetParam().other;
  ASSERT_NO_FATAL_FAILURE(box_.create({"LDAP", kServer.xr_release}));
  ASSERT_NO_FATAL_FAILURE(box_.add_queue_manager("QM1", true));
  const fs::path lib = box_.xr() / "lib";
  cli_test::RunResult r = box_.run_admin(c.program, {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  r = box_.run(c.program, {"-disable"});
  ASSERT_EQ(r.rc, 0) << r.out;
  {
    tsxr_test::FaultAt fault("dllswap", GetParam().point);
    r = box_.run(c.program, {"-enable"});
  }
  ASSERT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, c.enable_failed)) << r.out;
  ASSERT_EQ(ConfiguratorSandbox::which(lib / c.library), "interceptor");
  ASSERT_EQ(ConfiguratorSandbox::registry(c.record), "no");
  ASSERT_EQ(box_.state(c.key), "config");
  ASSERT_EQ(ConfiguratorSandbox::service_running(), 0);

  const std::string before = box_.snapshot();
  r = box_.check();
  EXPECT_TRUE(contains(r.out, disagreement(c, "the interceptor", "no"))) << r.out;
  EXPECT_EQ(box_.snapshot(), before) << "the checker changes nothing";

  if (GetParam().other_configures) {
    r = box_.run_admin(other.program, {"-config"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(box_.state(other.key), "enabled");
    EXPECT_EQ(ConfiguratorSandbox::which(lib / other.library), "interceptor");
    EXPECT_EQ(ConfiguratorSandbox::registry(other.record), "yes");
  } else {
    r = box_.run_admin(c.program, {"-config"});
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contains(r.out, c.configured_not_enabled)) << r.out;
  }
  SCOPED_TRACE(r.out + tsxr_test::read_file(box_.log(c.program)));
  EXPECT_EQ(ConfiguratorSandbox::which(lib / c.library), "middleware");
  EXPECT_EQ(ConfiguratorSandbox::registry(c.record), "no");
  EXPECT_EQ(ConfiguratorSandbox::which(lib / c.saved), "middleware");
  EXPECT_EQ(box_.state(c.key), "config");
  EXPECT_EQ(ConfiguratorSandbox::service_running(), GetParam().other_configures ? 1 : 0);
  for (const auto &e : fs::directory_iterator(lib))
    EXPECT_NE(e.path().filename().string().rfind('.', 0), 0u) << e.path();
  r = box_.check();
  EXPECT_FALSE(contains(r.out, "KLXDZ3827E")) << r.out;
}

std::vector<CutEnable> cut_enables() {
  std::vector<CutEnable> cases;
  for (const auto &[component, other] : {std::pair{&kServer, &kClient}, std::pair{&kClient, &kServer}})
    for (int point : {4, 5})
      for (bool other_configures : {false, true}) cases.push_back({component, other, point, other_configures});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(InDllswap, ACutEnable, testing::ValuesIn(cut_enables()),
                         [](const testing::TestParamInfo<CutEnable> &info) {
                           const CutEnable &c = info.param;
                           return std::string(c.component->key) + "_at_" + std::to_string(c.point) + "_then_" +
                                  (c.other_configures ? c.other->key : c.component->key) + "_configure";
                         });

// A cut enable of the server left the interceptor in place, and a program has mapped it since.
// A run that puts the swap right without ending anyone (the client's configure) refuses, naming
// the library in use, and leaves the server as it found it; the server's unconfigure ends that
// program, as it does before its own swap, puts the middleware's library back and unconfigures.
TEST(ACutEnableHeld, IsPutRightByTheUnconfigureThatEndsTheLibrarysUsers) {
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"LDAP", kServer.xr_release}));
  ASSERT_NO_FATAL_FAILURE(box.add_queue_manager("QM1", true));
  const fs::path library = box.xr() / "lib/libxrm.so.1";
  ASSERT_EQ(box.run_admin("tsxrsvrcfg", {"-config"}).rc, 0);
  ASSERT_EQ(box.run("tsxrsvrcfg", {"-disable"}).rc, 0);
  {
    tsxr_test::FaultAt fault("dllswap", 4);
    ASSERT_EQ(box.run("tsxrsvrcfg", {"-enable"}).rc, 1);
  }
  ASSERT_EQ(ConfiguratorSandbox::which(library), "interceptor");
  const pid_t holder = box.hold(library);

  cli_test::RunResult r = box.run_admin("tsxrclientcfg", {"-config"});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2101W")) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2028E")) << r.out;
  EXPECT_EQ(ConfiguratorSandbox::which(library), "interceptor");
  EXPECT_EQ(ConfiguratorSandbox::registry("enabled"), "no");
  EXPECT_EQ(box.state("server"), "config");
  EXPECT_NE(box.state("cclient"), "enabled");
  EXPECT_EQ(waitpid(holder, nullptr, WNOHANG), 0) << "the program that maps the library lives";

  r = box.run_admin("tsxrsvrcfg", {"-unconfig"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2117W   Process " + std::to_string(holder))) << r.out;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = waitpid(holder, nullptr, WNOHANG) == holder;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended) << "the unconfigure ended the program that maps the library";
  EXPECT_EQ(ConfiguratorSandbox::which(library), "middleware");
  EXPECT_EQ(ConfiguratorSandbox::registry("enabled"), "no");
  EXPECT_FALSE(fs::exists(box.state_file()));
  EXPECT_EQ(ConfiguratorSandbox::service_running(), 0);
}

}  // namespace
