// The run's log "msg__<program>.log" in a log folder that others may write: whatever a user
// without rights planted under its name is neither followed, nor blocked on, nor written, and
// gives way to the log of a run as root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tsxr_test_plant.h"
#include "tsxr_test_tempdir.h"

namespace {

namespace fs = std::filesystem;

TEST(CliLog, WhatNobodyPlantedUnderTheLogsNameGivesWayToRootsLog) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "planting as nobody needs root";
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("cli-log"));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const fs::path shared = dir.path() / "log", target = dir.path() / "root-only";
  ASSERT_NO_FATAL_FAILURE(tsxr_test::make_shared_folder(shared));
  tsxr_test::write_file(target, "root's");
  const fs::path log = shared / "msg__tsxrjmscfg.log";
  for (const auto &c : tsxr_test::kPlantCases) {
    SCOPED_TRACE(c.what);
    fs::remove(log);
    ASSERT_NO_FATAL_FAILURE(tsxr_test::plant_as_nobody(log, c.kind, target));
    CliRun run;
    testing::internal::CaptureStderr();
    cli_open_log_file(run, log.string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(run.log_fd, 0);
    cli_log_line(run, "-addjre -admin_id chiefadm");
    cli_close_log_file(run);
    ASSERT_NO_FATAL_FAILURE(tsxr_test::expect_taken_back(log, target, "root's"));
    EXPECT_NE(tsxr_test::read_file(log).find("-addjre -admin_id chiefadm\n"), std::string::npos);
  }
  // Nothing planted: the run's log is written.
  fs::remove(log);
  CliRun run;
  cli_open_log_file(run, log.string());
  cli_log_line(run, "-addjre -admin_id chiefadm");
  cli_close_log_file(run);
  EXPECT_NE(tsxr_test::read_file(log).find("-addjre -admin_id chiefadm\n"), std::string::npos);
}

}  // namespace
