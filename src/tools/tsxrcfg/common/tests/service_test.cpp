// Stopping and starting the daemon's service through the service layer, against a program
// that holds a pid file.
#include "tools/tsxrcfg/common/cfg_service.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/common/tests/cfg_test_logs.h"
#include "tsxr_test_install.h"
#include "xsvc.h"

namespace fs = std::filesystem;

namespace {

// Drives the start, stop and running steps against two registered services that run the same
// holder program. The first is created disabled and stops when asked; Stubborn gets an extra
// argument and a stop limit of 300 ms, so its failing stop is seen quickly. Tests change state
// mostly through the cfg_ functions and read it back through the xsvc_ queries.
class DaemonService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("cfgsvc"));
    XsvcConfig c;
    c.program = XSVC_HOLDER;
    pid_file_ = (box_.dir() / "holder.pid").string();
    c.args = {pid_file_};
    c.pid_file = pid_file_;
    c.start_type = XSVC_START_DISABLED;
    ASSERT_EQ(xsvc_create(CFG_DAEMON_SERVICE, c), XSVC_OK);
    // The same config is reused, so both services name one pid file; each test therefore starts
    // only one of them.
    c.args.push_back("stubborn");
    c.start_type = XSVC_START_DEMAND;
    c.stop_timeout_ms = 300;
    ASSERT_EQ(xsvc_create("Stubborn", c), XSVC_OK);
  }
  void TearDown() override {
    for (const char *name : {CFG_DAEMON_SERVICE, "Stubborn"}) {
      pid_t pid = 0;
      // SIGKILL also ends the holder that does not stop when asked. The check for a positive pid
      // matters, because kill with 0 would signal the test's own process group.
      if (xsvc_query_status(name, nullptr, &pid) == XSVC_OK && pid > 0) kill(pid, SIGKILL);
    }
  }
  uint32_t start_type(const char *name = CFG_DAEMON_SERVICE) {
    XsvcConfig c;
    EXPECT_EQ(xsvc_query_config(name, &c), XSVC_OK);
    return c.start_type;
  }
  int running(const char *name = CFG_DAEMON_SERVICE) {
    int r = -1;
    EXPECT_EQ(xsvc_query_status(name, &r, nullptr), XSVC_OK);
    return r;
  }

  tsxr_test::InstallSandbox box_;
  std::string pid_file_;
};

TEST_F(DaemonService, StartEnablesAndStopDisables) {
  // Stopping a stopped service still disables it.
  ASSERT_EQ(xsvc_set_start_type(CFG_DAEMON_SERVICE, XSVC_START_DEMAND), XSVC_OK);
  EXPECT_EQ(cfg_stop_daemon_service(), 0u);
  EXPECT_EQ(start_type(), XSVC_START_DISABLED);

  EXPECT_EQ(cfg_daemon_service_running(), 0);
  EXPECT_EQ(cfg_start_daemon_service(), 0u);
  EXPECT_EQ(start_type(), XSVC_START_AUTO);
  EXPECT_EQ(running(), 1);
  EXPECT_EQ(cfg_daemon_service_running(), 1);
  // A service that runs already is what a start is for; a disabled start type is set again.
  ASSERT_EQ(xsvc_set_start_type(CFG_DAEMON_SERVICE, XSVC_START_DISABLED), XSVC_OK);
  EXPECT_EQ(cfg_start_daemon_service(), 0u);
  EXPECT_EQ(running(), 1);
  EXPECT_EQ(start_type(), XSVC_START_AUTO);

  EXPECT_EQ(cfg_stop_daemon_service(), 0u);
  EXPECT_EQ(running(), 0);
  EXPECT_FALSE(fs::exists(pid_file_));
  EXPECT_EQ(start_type(), XSVC_START_DISABLED);
}

TEST_F(DaemonService, ServiceThatDoesNotStopIsAFailure) {
  // Stubborn was created with a demand start, and that must outlast both this start and the failed
  // stop; only the disabled service is expected to become automatic.
  ASSERT_EQ(cfg_start_daemon_service("Stubborn"), 0u);
  EXPECT_EQ(cfg_stop_daemon_service("Stubborn"), CFG_SERVICE_STOP_FAILED);
  EXPECT_EQ(running("Stubborn"), 1);
  EXPECT_EQ(start_type("Stubborn"), XSVC_START_DEMAND);  // not disabled while it runs
  EXPECT_EQ(cfg_stop_daemon_service("Nobody"), CFG_SERVICE_STOP_FAILED);
  EXPECT_EQ(cfg_start_daemon_service("Nobody"), CFG_SERVICE_START_FAILED);
  // For an unknown name the answer is -1, which keeps it apart from 0 for a service that is
  // stopped.
  EXPECT_EQ(cfg_daemon_service_running("Nobody"), -1);
}

}  // namespace
