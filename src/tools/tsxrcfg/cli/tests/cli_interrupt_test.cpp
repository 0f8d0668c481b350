// The configurators killed at each step of configure, enable, disable and unconfigure (the
// tools' fault points), then run again: the rerun ends in a true state and reports it truly.
// A true state: the state file, the library in place, its registry record and the daemon's
// service agree; the saved copy is the middleware's library; nothing a killed run wrote is left.
#include <algorithm>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tsxr_test_faults.h"

namespace {

using cli_test::ConfiguratorSandbox;
using cli_test::contains;
namespace fs = std::filesystem;

// A component whose library is swapped.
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
};
const Component kServer{"tsxrsvrcfg", "server",     "libxrm.so.1", "liborigxrm.so.1", "enabled",
                        21,           "KLXDT2029E", "KLXDT2006W",  "KLXDT2500W"};
const Component kClient{"tsxrclientcfg", "cclient",    "libxric32.so.1", "liborigxric32.so.1", "cclient", 30,
                        "KLXDT2606E",    "KLXDT2607W", "KLXDT2614W"};

enum class Goal { enabled, disabled, unconfigured };

class Interrupted : public ::testing::Test {
 protected:
  void start(const Component &c) {
    c_ = &c;
    ASSERT_NO_FATAL_FAILURE(box_.create({"LDAP", c.xr_release}));
    ASSERT_NO_FATAL_FAILURE(box_.add_queue_manager("QM1", true));
  }

  cli_test::RunResult run(const std::string &action) {
    return action == "-config" || action == "-unconfig" ? box_.run_admin(c_->program, {action})
                                                        : box_.run(c_->program, {action});
  }

  // Runs action with the fault armed at point n of program: true when the run was cut there
  // (the configurator killed, or the program it started).
  bool cut(const std::string &action, const std::string &program, int n) {
    tsxr_test::FaultAt fault(program, n);
    cli_test::RunResult r = run(action);
    if (program == c_->program) return r.rc == -1;
    // A program it started was killed: the configurator reports a failure.
    return r.rc == 1;
  }

  void expect_true_state(Goal goal) {
    const fs::path lib = box_.xr() / "lib";
    const bool enabled = goal == Goal::enabled;
    EXPECT_EQ(box_.state(c_->key), goal == Goal::unconfigured ? "" : enabled ? "enabled" : "config");
    EXPECT_EQ(fs::exists(box_.state_file()), goal != Goal::unconfigured);
    EXPECT_EQ(ConfiguratorSandbox::which(lib / c_->library), enabled ? "interceptor" : "middleware");
    EXPECT_EQ(ConfiguratorSandbox::registry(c_->record), enabled ? "yes" : "no");
    EXPECT_EQ(ConfiguratorSandbox::service_running(), enabled ? 1 : 0);
    if (fs::exists(lib / c_->saved)) {
      EXPECT_EQ(ConfiguratorSandbox::which(lib / c_->saved), "middleware");
    }
    // Nothing a killed run wrote is left beside the state file, the settings files or the
    // libraries.
    for (const fs::path &dir : {box_.install() / ".configure", box_.install() / "etc", lib})
      for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.rfind('.', 0) == std::string::npos && name.find(".tmp") == std::string::npos) << e.path();
      }
  }

  // The rerun of action after the cut, and what it must end in. A rerun may find the work
  // done and say so: configure refuses a configured component (and, when it is not enabled
  // yet, enabling finishes it), unconfigure one that is not configured.
  void rerun(const std::string &action, Goal goal) {
    cli_test::RunResult r = run(action);
    if (action == "-config" && r.rc == 1 && contains(r.out, c_->configured_not_enabled)) r = run("-enable");
    const bool said_done = r.rc == 1 && ((action == "-config" && contains(r.out, c_->configured_enabled)) ||
                                         (action == "-unconfig" && contains(r.out, c_->not_configured)));
    EXPECT_TRUE(r.rc == 0 || said_done) << r.out << tsxr_test::read_file(box_.log(c_->program));
    expect_true_state(goal);
  }

  // Brings the component to the goal from wherever it stands.
  void reach(Goal goal) {
    cli_test::RunResult r = run(goal == Goal::unconfigured ? "-unconfig" : "-config");
    const bool there = contains(r.out, goal == Goal::unconfigured ? c_->not_configured : c_->configured_enabled);
    ASSERT_TRUE(r.rc == 0 || there) << r.out;
  }

  // Runs of one action cut at one point after another.
  struct Cuts {
    std::string action;
    Goal goal;
    std::string program;            // whose points: the configurator's, or dllswap's within it
    std::function<void()> prepare;  // the state each run starts from
    std::string opposite = "";      // when given: after each cut and rerun, cut again and run this
    Goal opposite_goal = Goal::enabled;
    int first = 1, last = 1000;  // the points, a range of them for a long action
  };

  // For each point n: the run cut at n, then run again, and then (when given) the opposite
  // action run. The number of points at which runs were cut.
  int each_point(const Cuts &c) {
    int points = 0;
    for (int n = c.first; n <= c.last; ++n) {
      SCOPED_TRACE(c.action + " cut at point " + std::to_string(n) + " of " + c.program);
      c.prepare();
      if (!cut(c.action, c.program, n)) {
        expect_true_state(c.goal);
        return points;
      }
      ++points;
      rerun(c.action, c.goal);
      if (c.opposite.empty()) continue;
      // Cut again, and the other way round: the opposite action starts from the true state.
      c.prepare();
      if (!cut(c.action, c.program, n)) {
        ADD_FAILURE() << "the second run was not cut where the first was";
        return points;
      }
      SCOPED_TRACE("then " + c.opposite);
      rerun(c.opposite, c.opposite_goal);
    }
    return points;
  }

  std::function<void()> from(const char *action) {
    return [this, action] { ASSERT_EQ(run(action).rc, 0); };
  }

  const Component *c_ = nullptr;
  ConfiguratorSandbox box_;
};

// The configure action's first points lie in the SSL registration (the settings file's
// edits); they are cut in a case of their own, so that each case stays short.
constexpr int kRegistrationPoints = 7;

TEST_F(Interrupted, ServerEnable) {
  ASSERT_NO_FATAL_FAILURE(start(kServer));
  ASSERT_EQ(run("-config").rc, 0);
  EXPECT_GE(each_point({"-enable", Goal::enabled, c_->program, from("-disable"), "-disable", Goal::disabled}), 3);
  // dllswap cut within the configurator's run (dllswap's own test runs the other way round).
  EXPECT_GE(each_point({"-enable", Goal::enabled, "dllswap", from("-disable")}), 4);
}

TEST_F(Interrupted, ServerDisable) {
  ASSERT_NO_FATAL_FAILURE(start(kServer));
  ASSERT_EQ(run("-config").rc, 0);
  EXPECT_GE(each_point({"-disable", Goal::disabled, c_->program, from("-enable"), "-enable", Goal::enabled}), 3);
  EXPECT_GE(each_point({"-disable", Goal::disabled, "dllswap", from("-enable")}), 4);
}

TEST_F(Interrupted, ServerConfigureRegistration) {
  ASSERT_NO_FATAL_FAILURE(start(kServer));
  Cuts cuts{"-config", Goal::enabled, c_->program, [this] { reach(Goal::unconfigured); }};
  cuts.last = kRegistrationPoints;
  EXPECT_EQ(each_point(cuts), kRegistrationPoints);
}

TEST_F(Interrupted, ServerConfigureAfterTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(start(kServer));
  Cuts cuts{"-config", Goal::enabled, c_->program, [this] { reach(Goal::unconfigured); }};
  cuts.first = kRegistrationPoints + 1;
  EXPECT_GE(each_point(cuts), 5);
}

TEST_F(Interrupted, ServerUnconfigure) {
  ASSERT_NO_FATAL_FAILURE(start(kServer));
  EXPECT_GE(each_point({"-unconfig", Goal::unconfigured, c_->program, [this] { reach(Goal::enabled); }}), 6);
}

// The client's own steps; the registration and dllswap's points are those of the server's cases.
TEST_F(Interrupted, ClientEnableAndDisable) {
  ASSERT_NO_FATAL_FAILURE(start(kClient));
  ASSERT_EQ(run("-config").rc, 0);
  EXPECT_GE(each_point({"-disable", Goal::disabled, c_->program, from("-enable"), "-enable", Goal::enabled}), 3);
  EXPECT_GE(each_point({"-enable", Goal::enabled, c_->program, from("-disable"), "-disable", Goal::disabled}), 3);
}

TEST_F(Interrupted, ClientConfigureAfterTheRegistration) {
  ASSERT_NO_FATAL_FAILURE(start(kClient));
  Cuts cuts{"-config", Goal::enabled, c_->program, [this] { reach(Goal::unconfigured); }};
  cuts.first = kRegistrationPoints + 1;
  EXPECT_GE(each_point(cuts), 4);
}

TEST_F(Interrupted, ClientUnconfigure) {
  ASSERT_NO_FATAL_FAILURE(start(kClient));
  EXPECT_GE(each_point({"-unconfig", Goal::unconfigured, c_->program, [this] { reach(Goal::enabled); }}), 5);
}

}  // namespace
