// The daemon as the service TSXRDService in a sandbox install: xsvctool and the tools' own
// steps start "tsxrd -service" and stop it with its pid and port files gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tools/tsxrcfg/common/cfg_service.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_slapd.h"

namespace fs = std::filesystem;
using tsxr_test::read_file;
using tsxr_test::write_file;

namespace {

class TsxrdService : public ::testing::Test {
 protected:
  void SetUp() override {
    tsxr_test::SlapdFixture slapd;
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    ASSERT_NO_FATAL_FAILURE(box_.create("cfgtsxrd"));
    fs::path install = box_.install();
    write_file(install / "etc/tsxrazn.conf",
               "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " + std::to_string(slapd.port) +
                   "\nssl-enabled = nossl\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " + slapd.manager_pwd +
                   "\n[ssl]\nssl-local-domain = Default\n[tsxr]\ntsxr_port = " + tsxr_test::free_port_range() +
                   "\n[aznapi-configuration]\ndb-file = " + (box_.dir() / "policy.db").string() + "\nauditlog = no\n");
    write_file(install / "etc/map.conf", "");
    fs::create_directories(install / "ipc");
    fs::create_directories(install / "log");
    pid_file_ = install / "ipc" / "TSXRdaemon.pid";
    port_file_ = install / "ipc" / "TSXRdaemon.port";
  }
  void TearDown() override { tool({"stop"}); }

  // Runs xsvctool with the command and the service's name, then the rest.
  int tool(std::vector<std::string> args) {
    args.insert(args.begin() + 1, CFG_DAEMON_SERVICE);
    args.insert(args.begin(), XSVCTOOL);
    return tsxr_test::run_process(args, {"/dev/null", (box_.dir() / "tool.out").string()});
  }

  tsxr_test::InstallSandbox box_;
  fs::path pid_file_, port_file_;
};

TEST_F(TsxrdService, StartsAndStopsThroughTheServiceLayer) {
  ASSERT_EQ(tool({"create", "-pidfile", pid_file_.string(), "--", TSXRD_PROGRAM, "-service"}), 0);
  ASSERT_EQ(tool({"start"}), 0) << read_file(box_.dir() / "tool.out");
  EXPECT_EQ(tool({"status"}), 0);
  std::string pid = read_file(pid_file_);
  EXPECT_NE(read_file(box_.dir() / "tool.out").find("running, pid " + pid), std::string::npos);
  EXPECT_EQ(tool({"start"}), 1);  // it runs already

  EXPECT_EQ(tool({"stop"}), 0) << read_file(box_.dir() / "tool.out");
  EXPECT_EQ(tool({"status"}), 3);
  EXPECT_FALSE(fs::exists(pid_file_));
  EXPECT_FALSE(fs::exists(port_file_));

  // The configurators' steps: a disabled service is made automatic, started, stopped and
  // disabled again.
  ASSERT_EQ(tool({"setstart", "4"}), 0);
  ASSERT_EQ(cfg_start_daemon_service(), 0u);
  EXPECT_FALSE(read_file(pid_file_).empty());
  EXPECT_EQ(cfg_stop_daemon_service(), 0u);
  EXPECT_FALSE(fs::exists(pid_file_));
  EXPECT_FALSE(fs::exists(port_file_));
  EXPECT_EQ(tool({"config"}), 0);
  EXPECT_NE(read_file(box_.dir() / "tool.out").find("start: 4\n"), std::string::npos);
}

// True once process pid has ended (gone, or a zombie no one has reaped yet), within a minute.
bool ends(pid_t pid) {
  for (int i = 0; i < 1200; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || text.compare(paren, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// After an unclean stop, a lock another process holds on the pid file left behind is no
// running daemon: the service starts again.
TEST_F(TsxrdService, StartsAgainAfterAnUncleanStopWhateverHoldsTheOldPidFile) {
  ASSERT_EQ(tool({"create", "-pidfile", pid_file_.string(), "--", TSXRD_PROGRAM, "-service"}), 0);
  ASSERT_EQ(tool({"start"}), 0) << read_file(box_.dir() / "tool.out");
  const std::string old_pid = read_file(pid_file_);
  ASSERT_EQ(kill(std::stoi(old_pid), SIGKILL), 0);
  ASSERT_TRUE(ends(std::stoi(old_pid)));
  int held = open(pid_file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  EXPECT_EQ(tool({"status"}), 3) << read_file(box_.dir() / "tool.out");
  ASSERT_EQ(tool({"start"}), 0) << read_file(box_.dir() / "tool.out");
  EXPECT_EQ(tool({"status"}), 0);
  const std::string pid = read_file(pid_file_);
  EXPECT_NE(pid, old_pid);
  EXPECT_NE(read_file(box_.dir() / "tool.out").find("running, pid " + pid), std::string::npos);
  close(held);
}

}  // namespace
