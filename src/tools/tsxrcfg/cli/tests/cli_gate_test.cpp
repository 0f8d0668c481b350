// The middleware gates of the three configurators at the levels around 5.21 and 5.30.
#include <gtest/gtest.h>

#include <string>

#include "tools/tsxrcfg/cli/cli_programs.h"
#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"

namespace {

// Calls the version gates of the server, client and JMS configurators directly, as functions,
// against registry values the tests write. SetUp records an installation path and three installed
// components but no level, so each test sets the level it needs, or leaves it out to see the gate
// stop. Each gate then goes through run_gate, which returns its answer and can hand back its
// printed text. The run state of the latest gate stays in the fixture until the next call replaces
// it.
class CliGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("cli-gate"));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_KEY, "FilePath", (box_.dir() / "xr").string()));
    for (const char *component : {"Server", "Local Clients\\Windows NT Client", "JavaMsg"})
      ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_COMPONENTS_KEY, component, "Installed"));
  }

  void level(uint32_t version, uint32_t release) {
    tsxr_test::set_dword(CLI_XR_KEY, "XRServerVersion", version);
    tsxr_test::set_dword(CLI_XR_KEY, "XRServerRelease", release);
  }

  // The gate's answer (0 go on, 1 stop) and what it printed.
  int run_gate(CliStep gate, std::string *out = nullptr) {
    // A fresh run for each gate, so that a mode set by an earlier gate cannot pass for the work of
    // this one.
    run_ = CliRun();
    testing::internal::CaptureStdout();
    int rc = gate(run_);
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return rc;
  }

  tsxr_test::InstallSandbox box_;
  CliRun run_;
};

TEST_F(CliGate, LevelsAroundTheSupportedOnes) {
  struct Case {
    uint32_t version, release;
    bool passes, api_exits;
  };
  // The version outranks the release: 6.0 passes although its release is below 21, and 4.99 stops
  // although its release is above it. 5.29 and 5.30 both pass, but only 5.30 turns on the API-exit
  // mode.
  const Case cases[] = {
      {5, 20, false, false}, {5, 21, true, false}, {5, 29, true, false},
      {5, 30, true, true},   {6, 0, true, true},   {4, 99, false, false},
  };
  // Before 5.30 the Java client is an extension package of its own.
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_JAVA_EXTENSION_KEY, "Name", "QX41"));
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + "." + std::to_string(c.release));
    ASSERT_NO_FATAL_FAILURE(level(c.version, c.release));
    std::string out;
    EXPECT_EQ(run_gate(cli_svr_check_xr_version, &out), c.passes ? 0 : 1);
    // Read before the client gate is called, since that call replaces run_.
    EXPECT_EQ(run_.api_exit_mode, c.passes && c.api_exits);
    if (!c.passes) {
      EXPECT_EQ(out, cli_text(CLI_MSG_NO_XR_SERVER) + "\n");
    }
    EXPECT_EQ(run_gate(cli_client_check_xr_version, &out), c.passes ? 0 : 1);
    if (!c.passes) {
      EXPECT_NE(out.find("KLXDT2611W"), std::string::npos);
    }
    EXPECT_EQ(run_gate(cli_jms_check_xr_version, &out), c.passes ? 0 : 1);
    if (!c.passes) {
      EXPECT_NE(out.find("KLXDT2724W"), std::string::npos);
    }
  }
}

TEST_F(CliGate, ComponentsDecide) {
  // The fixture's JavaMsg component is already "Installed" here, yet the JMS gate stops: at 5.21
  // that value does not stand in for the extension package.
  ASSERT_NO_FATAL_FAILURE(level(5, 21));
  // 5.21 without the Java extension package, and a server that is not installed.
  EXPECT_EQ(run_gate(cli_jms_check_xr_version), 1);
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_COMPONENTS_KEY, "Server", "Removed"));
  EXPECT_EQ(run_gate(cli_svr_check_xr_version), 1);
  // From 5.30 the Java client is a component; its value is compared without regard to case.
  ASSERT_NO_FATAL_FAILURE(level(5, 30));
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_COMPONENTS_KEY, "JavaMsg", "INSTALLED"));
  EXPECT_EQ(run_gate(cli_jms_check_xr_version), 0);
  ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_XR_COMPONENTS_KEY, "JavaMsg", "no"));
  EXPECT_EQ(run_gate(cli_jms_check_xr_version), 1);
}

TEST_F(CliGate, MissingLevelOrInstallationStops) {
  // No level values at all, then no FilePath.
  EXPECT_EQ(run_gate(cli_client_check_xr_version), 1);
  ASSERT_NO_FATAL_FAILURE(level(5, 30));
  // This pass shows that the stop below comes from the missing FilePath alone.
  EXPECT_EQ(run_gate(cli_client_check_xr_version), 0);
  xreg_key *k = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, CLI_XR_KEY, XREG_ACCESS_ALL, &k), XREG_OK);
  ASSERT_EQ(xreg_delete_value(k, "FilePath"), XREG_OK);
  xreg_close_key(k);
  EXPECT_EQ(run_gate(cli_client_check_xr_version), 1);
}

TEST_F(CliGate, JmsDomainDefaultFollowsTheRuntimeVersion) {
  // The flag turns on between 5.0 and 5.1; a bare "5" counts like "5.0", and a bare "6" is already
  // above the limit.
  const std::pair<const char *, bool> cases[] = {{"5", false}, {"5.0", false}, {"5.1", true}, {"6", true}};
  for (const auto &[major, flag] : cases) {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(CLI_TS_RUNTIME_KEY, "MajorVersion", major));
    CliRun run;
    cli_jms_check_runtime_version(run);
    EXPECT_EQ(run.domain_default, flag) << major;
  }
}

}  // namespace
