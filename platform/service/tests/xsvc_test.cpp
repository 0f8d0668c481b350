// The service layer against a program that holds a pid file: entries, start, status, stop,
// and the refusals (disabled, running, not running, a stubborn or failing program, a pid
// file that names a process which does not hold it).
#include "xsvc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "xreg_sandbox.h"

namespace fs = std::filesystem;
using tsxr_test::read_file;

namespace {

// Runs the real service calls against the holder program, with the registry entry, pid file and
// report inside a sandbox. Tests write an entry named Holder through create(), drive it with
// xsvc_start and xsvc_stop, and compare the status codes with what the pid file and report show.
// The base SetUp must run before the paths are built from sandbox_, and TearDown must look up the
// service before the base class clears up.
class Services : public RegistrySandbox {
 protected:
  void SetUp() override {
    RegistrySandbox::SetUp();
    pid_file_ = (sandbox_ / "holder.pid").string();
    report_ = (sandbox_ / "report").string();
  }
  void TearDown() override {
    // Whatever a test left running goes.
    pid_t pid = 0;
    int running = 0;
    // Needs the entry and the pid file to find the process, hence before the base TearDown.
    // SIGKILL also ends a holder that ignores SIGTERM.
    if (xsvc_query_status("Holder", &running, &pid) == XSVC_OK && running && pid > 0) kill(pid, SIGKILL);
    RegistrySandbox::TearDown();
  }
  int create(std::vector<std::string> args, uint32_t start_type = XSVC_START_DEMAND, uint32_t start_ms = 20000,
             uint32_t stop_ms = 20000) {
    XsvcConfig c;
    c.program = XSVC_HOLDER;
    c.args = std::move(args);
    // The holder expects its pid file as first argument, so the arguments a test gives begin at
    // its second.
    c.args.insert(c.args.begin(), pid_file_);
    c.start_type = start_type;
    c.pid_file = pid_file_;
    c.start_timeout_ms = start_ms;
    c.stop_timeout_ms = stop_ms;
    return xsvc_create("Holder", c);
  }
  int running() {
    // Starts at -1 so that a failed query cannot pass for running or stopped.
    int r = -1;
    EXPECT_EQ(xsvc_query_status("Holder", &r, nullptr), XSVC_OK);
    return r;
  }

  std::string pid_file_, report_;
};

TEST_F(Services, EntryKeepsEveryArgument) {
  ASSERT_EQ(create({"a b", "", "-x"}, XSVC_START_AUTO), XSVC_OK);
  XsvcConfig c;
  ASSERT_EQ(xsvc_query_config("Holder", &c), XSVC_OK);
  EXPECT_EQ(c.program, XSVC_HOLDER);
  // The empty argument and the one with a space show that the packed form keeps boundaries; the
  // pid file in front was added by create().
  EXPECT_EQ(c.args, (std::vector<std::string>{pid_file_, "a b", "", "-x"}));
  EXPECT_EQ(c.start_type, XSVC_START_AUTO);
  EXPECT_EQ(c.pid_file, pid_file_);
  ASSERT_EQ(xsvc_set_start_type("Holder", XSVC_START_DISABLED), XSVC_OK);
  ASSERT_EQ(xsvc_query_config("Holder", &c), XSVC_OK);
  EXPECT_EQ(c.start_type, XSVC_START_DISABLED);
  // 5 lies just outside the accepted start types, and the entry is left as it was.
  EXPECT_EQ(xsvc_set_start_type("Holder", 5), XSVC_ERR_INVALID);
  EXPECT_EQ(xsvc_delete("Holder"), XSVC_OK);
  EXPECT_EQ(xsvc_query_config("Holder", &c), XSVC_ERR_NO_SERVICE);
  for (const char *bad : {"", "a\\b", "tab\there"}) EXPECT_EQ(xsvc_query_config(bad, &c), XSVC_ERR_INVALID) << bad;
  c.program = "relative/program";
  EXPECT_EQ(xsvc_create("Holder", c), XSVC_ERR_INVALID);
}

TEST_F(Services, StartsDetachedAndStopsWithItsPidFileGone) {
  ASSERT_EQ(create({"report", report_}), XSVC_OK);
  int stray = open("/dev/null", O_RDONLY);  // inheritable: must not reach the service
  ASSERT_EQ(xsvc_start("Holder"), XSVC_OK);
  close(stray);
  EXPECT_EQ(running(), 1);
  pid_t pid = 0;
  ASSERT_EQ(xsvc_query_status("Holder", nullptr, &pid), XSVC_OK);
  EXPECT_EQ(read_file(pid_file_), std::to_string(pid) + "\n");
  // The pid file's own descriptor besides the standard three.
  std::string report = read_file(report_);
  EXPECT_EQ(report, "0 1 2 3 \nsession leader\n/dev/null\n");

  EXPECT_EQ(xsvc_start("Holder"), XSVC_ERR_ALREADY_RUNNING);
  EXPECT_EQ(xsvc_stop("Holder"), XSVC_OK);
  EXPECT_EQ(running(), 0);
  EXPECT_FALSE(fs::exists(pid_file_));
  // The file is gone by now, so the probe finds no lock and stop refuses before it waits.
  EXPECT_EQ(xsvc_stop("Holder"), XSVC_ERR_NOT_ACTIVE);
}

TEST_F(Services, RefusalsAndFailures) {
  // The limits differ by what ends the start: quit is noticed as soon as the child is reaped, so
  // its 20000 ms are not used up, while never runs through its whole 300 ms and is kept short.
  const struct {
    std::vector<std::string> args;
    uint32_t start_type;
    uint32_t timeout_ms;
    int start;
  } cases[] = {
      {{}, XSVC_START_DISABLED, 5000, XSVC_ERR_DISABLED},
      {{"quit"}, XSVC_START_DEMAND, 20000, XSVC_ERR_DIED},
      {{"never"}, XSVC_START_DEMAND, 300, XSVC_ERR_TIMEOUT},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(create(c.args, c.start_type, c.timeout_ms), XSVC_OK);
    EXPECT_EQ(xsvc_start("Holder"), c.start) << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(running(), 0);
  }
  // The program that never took its pid file is not left behind.
  EXPECT_EQ(tsxr_test::run_process({"/usr/bin/pgrep", "-f", pid_file_ + " never"}), 1);
  EXPECT_EQ(xsvc_start("Nobody"), XSVC_ERR_NO_SERVICE);
  EXPECT_EQ(xsvc_stop("Nobody"), XSVC_ERR_NO_SERVICE);
  XsvcConfig c;
  c.program = (sandbox_ / "no-such-program").string();
  c.pid_file = pid_file_;
  // The path is absolute and so passes the configuration check; the failure appears only when the
  // program is spawned.
  ASSERT_EQ(xsvc_create("Missing", c), XSVC_OK);
  EXPECT_EQ(xsvc_start("Missing"), XSVC_ERR_SPAWN);
}

TEST_F(Services, StubbornProgramMakesTheStopTimeOut) {
  ASSERT_EQ(create({"stubborn"}, XSVC_START_DEMAND, 20000, 300), XSVC_OK);
  ASSERT_EQ(xsvc_start("Holder"), XSVC_OK);
  // The spawn resets SIGTERM to its default, but the holder then ignores it itself. The lock
  // outlasts the 300 ms, and stop does not go on to SIGKILL.
  EXPECT_EQ(xsvc_stop("Holder"), XSVC_ERR_TIMEOUT);
  EXPECT_EQ(running(), 1);
}

TEST_F(Services, PidFileOfAProcessThatDoesNotHoldItIsNotSignalled) {
  // The file is locked, by this test, but names process 1 and then this test's parent.
  ASSERT_EQ(create({}, XSVC_START_DEMAND, 20000, 300), XSVC_OK);
  int fd = open(pid_file_.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // An flock belongs to the open file description, so the probe's own open of the file conflicts
  // with this lock although both are in one process.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // The two take different paths to the same refusal. 1 is not accepted as a number, so stop waits
  // its 300 ms for a better one; the parent's pid is accepted, but that process does not have the
  // file open.
  for (pid_t named : {pid_t(1), getppid()}) {
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_GT(pwrite(fd, (std::to_string(named) + "\n").c_str(), std::to_string(named).size() + 1, 0), 0);
    EXPECT_EQ(xsvc_stop("Holder"), XSVC_ERR_NOT_OWNER) << named;
  }
  close(fd);
}

}  // namespace
