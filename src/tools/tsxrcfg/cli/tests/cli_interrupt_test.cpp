// The configurators killed at each step of configure, enable, disable and unconfigure (the
// tools' fault points), then run again: the rerun ends in a true state and reports it truly.
// One case a step: each starts from a sandbox of its own.
// A true state: the state file, the library in place, its registry record and the daemon's
// service agree; the saved copy is the middleware's library; nothing a killed run wrote is left.
#include <algorithm>
#include <string>
#include <vector>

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

// One action cut at each of its points: the table's rows.
struct Scenario {
  const char *name;
  const Component *component;
  bool configured_first;  // the component is configured once before the cut runs
  const char *action;
  Goal goal;
  bool in_dllswap;                 // the points are dllswap's within the configurator's run, else its own
  const char *prepare;             // brings the component where each cut run starts
  const char *opposite = nullptr;  // when given: after the cut and the rerun, cut again and run this
  Goal opposite_goal = Goal::enabled;
  int first = 1, last = 1;  // the points cut; the run past the last one goes through
};

// One case: the scenario cut at one point, or (past its last point) run through.
struct Cut {
  const Scenario *scenario;
  int point;
};
void PrintTo(const Cut &c, std::ostream *os) { *os << c.scenario->name << " at point " << c.point; }

class Interrupted : public ::testing::TestWithParam<Cut> {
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

// The configure action's first points lie in the SSL registration (the mapping file's copy,
// the settings file's five edits, the enrolment), the same for every configurator: the
// client's cases start after them.
constexpr int kRegistrationPoints = 7;

// Each action of each component, cut at each of its points. The last point of each row is
// exact: the case past it fails when a point is added, so that the new point gets its case.
const Scenario kScenarios[] = {
    {"ServerEnable", &kServer, true, "-enable", Goal::enabled, false, "-disable", "-disable", Goal::disabled, 1, 3},
    // dllswap cut within the configurator's run (dllswap's own test runs the other way round).
    {"ServerEnableInDllswap", &kServer, true, "-enable", Goal::enabled, true, "-disable", nullptr, Goal::enabled, 1, 6},
    {"ServerDisable", &kServer, true, "-disable", Goal::disabled, false, "-enable", "-enable", Goal::enabled, 1, 3},
    {"ServerDisableInDllswap", &kServer, true, "-disable", Goal::disabled, true, "-enable", nullptr, Goal::enabled, 1,
     4},
    {"ServerConfigure", &kServer, false, "-config", Goal::enabled, false, "-unconfig", nullptr, Goal::enabled, 1, 16},
    {"ServerUnconfigure", &kServer, false, "-unconfig", Goal::unconfigured, false, "-config", nullptr, Goal::enabled, 1,
     8},
    // The client's own steps; the registration and dllswap's points are those of the server's rows.
    {"ClientDisable", &kClient, true, "-disable", Goal::disabled, false, "-enable", "-enable", Goal::enabled, 1, 3},
    {"ClientEnable", &kClient, true, "-enable", Goal::enabled, false, "-disable", "-disable", Goal::disabled, 1, 3},
    {"ClientConfigure", &kClient, false, "-config", Goal::enabled, false, "-unconfig", nullptr, Goal::enabled,
     kRegistrationPoints + 1, 14},
    {"ClientUnconfigure", &kClient, false, "-unconfig", Goal::unconfigured, false, "-config", nullptr, Goal::enabled, 1,
     6},
};

std::vector<Cut> all_cuts() {
  std::vector<Cut> cuts;
  for (const Scenario &s : kScenarios)
    for (int n = s.first; n <= s.last + 1; ++n) cuts.push_back({&s, n});
  return cuts;
}

std::string cut_name(const testing::TestParamInfo<Cut> &info) {
  const Scenario &s = *info.param.scenario;
  return std::string(s.name) +
         (info.param.point > s.last ? "_past_the_last_point" : "_at_" + std::to_string(info.param.point));
}

// The run cut at its point, then run again; then (when the row says so) cut again and the
// opposite action run. Past the last point the run goes through.
TEST_P(Interrupted, TheRerunEndsInATrueState) {
  const Scenario &s = *GetParam().scenario;
  const int n = GetParam().point;
  ASSERT_NO_FATAL_FAILURE(start(*s.component));
  if (s.configured_first) {
    ASSERT_EQ(run("-config").rc, 0);
  }
  const std::string program = s.in_dllswap ? "dllswap" : c_->program;
  SCOPED_TRACE(std::string(s.action) + " cut at point " + std::to_string(n) + " of " + program);
  ASSERT_NO_FATAL_FAILURE(prepare(s.prepare));
  if (n > s.last) {
    EXPECT_FALSE(cut(s.action, program, n)) << "the run has more points than the table says";
    expect_true_state(s.goal);
    return;
  }
  ASSERT_TRUE(cut(s.action, program, n)) << "the run went through before this point";
  rerun(s.action, s.goal);
  if (!s.opposite) return;
  // Cut again, and the other way round: the opposite action starts from the true state.
  ASSERT_NO_FATAL_FAILURE(prepare(s.prepare));
  ASSERT_TRUE(cut(s.action, program, n)) << "the second run was not cut where the first was";
  SCOPED_TRACE(std::string("then ") + s.opposite);
  rerun(s.opposite, s.opposite_goal);
}

INSTANTIATE_TEST_SUITE_P(EachPoint, Interrupted, testing::ValuesIn(all_cuts()), cut_name);

}  // namespace
