// The middleware commands the configurators run for queue managers, against the middleware's
// own commands: the codes that mean "already so" count as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "qm_admin.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"
#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

namespace fs = std::filesystem;

class CliXrCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = 0;
    tsxr_svc_init(nullptr, &status);
    ASSERT_NO_FATAL_FAILURE(temp_.create("cli-xr"));
    dir_ = temp_.path();
    setenv("TSXR_REGISTRY_ROOT", (dir_ / "registry").c_str(), 1);
    std::string error;
    ASSERT_TRUE(xrm::install((dir_ / "xr").string(), 5, 30, CLI_BIN_DIR, &error)) << error;
    for (const char *qm : {"QM1", "QM.TWO/A"})
      ASSERT_EQ(xrm::create_qm(qm, false, 819, "", &error), xrm::kAdminOk) << error;
    run_.file_path = (dir_ / "xr").string();
    run_.watched_library = (dir_ / "xr/lib/libxrm.so.1").string();
    cli_open_log_file(run_, (dir_ / "cli.log").string());
  }
  void TearDown() override {
    cli_close_log_file(run_);
    tsxr_svc_unregister_all();
    unsetenv("TSXR_REGISTRY_ROOT");
  }

  tsxr_test::TempDir temp_;
  fs::path dir_;
  CliRun run_;
};

TEST_F(CliXrCommands, StartAndStopAcceptWhatIsAlreadySo) {
  EXPECT_EQ(cli_start_qmgr_and_cmd_server(run_, "QM1"), 0u);
  EXPECT_EQ(cfg_qmgr_is_running("QM1"), 1);
  // strxrm answers 5 and strxrcsv 20 the second time.
  EXPECT_EQ(cli_run_start_qmgr(run_, "QM1"), CLI_STRXRM_ALREADY_RUNNING);
  EXPECT_EQ(cli_start_qmgr_and_cmd_server(run_, "QM1"), 0u);
  EXPECT_EQ(cli_start_qmgr_and_cmd_server(run_, "NOSUCH"), CLI_MSG_QMGR_START_FAILED);
  EXPECT_EQ(cli_start_qmgr_and_cmd_server(run_, "QM.TWO/A"), 0u);

  // Every queue manager of the status key ends, its name taken back from the key form.
  EXPECT_EQ(cli_stop_all_qmgrs(run_), 0u);
  EXPECT_EQ(cfg_qmgr_is_running("QM1"), 0);
  EXPECT_EQ(cfg_qmgr_is_running("QM.TWO/A"), 0);
  // endxrcsv answers 20 and endxrm 40 for queue managers that do not run.
  EXPECT_EQ(cli_run_end_qmgr(run_, "QM1"), CLI_ENDXRM_NOT_RUNNING);
  EXPECT_EQ(cli_stop_all_qmgrs(run_), 0u);

  std::string log = tsxr_test::read_file(dir_ / "cli.log");
  for (const char *line :
       {"/bin/strxrm QM1\n", "/bin/strxrcsv QM1\n", "/bin/endxrcsv QM.TWO/A\n", "/bin/endxrm -z -i QM.TWO/A\n"})
    EXPECT_NE(log.find(run_.file_path + line), std::string::npos) << line << log;
}

// The owner of the middleware's lib folder points the library's name elsewhere: the stop
// ends none of the processes that map the file the link leads to, and says why it fails.
TEST_F(CliXrCommands, ALinkAtTheWatchedLibraryIsRefusedAndEndsNobody) {
  const fs::path elsewhere = dir_ / "elsewhere/libother.so";
  fs::create_directories(elsewhere.parent_path());
  fs::copy_file(CFG_TEST_MODULE, elsewhere);
  const std::string ready = (dir_ / "ready").string();
  const pid_t user = cfg_start_process({CFG_CHILD, "load", elsewhere.string(), ready});
  ASSERT_GT(user, 0);
  for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(ready));
  fs::create_directories(dir_ / "xr/lib");
  fs::create_symlink(elsewhere, run_.watched_library);

  // Both the stop and the check before a swap refuse, each saying it once.
  const std::string refusal = "KLXDT2122E   " + run_.watched_library + " is a symbolic link";
  testing::internal::CaptureStdout();
  EXPECT_EQ(cli_stop_all_qmgrs(run_), CLI_MSG_XR_STILL_ACTIVE);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.rfind(refusal), 0u) << said;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(cli_library_in_use(run_));
  said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.rfind(refusal), 0u) << said;
  EXPECT_NE(tsxr_test::read_file(dir_ / "cli.log").find(refusal), std::string::npos);
  EXPECT_EQ(waitpid(user, nullptr, WNOHANG), 0) << "the process that maps the file lives";

  kill(user, SIGKILL);
  waitpid(user, nullptr, 0);
}

TEST_F(CliXrCommands, AWatchedLibraryNobodyHoldsLetsTheStopSucceed) {
  fs::create_directories(dir_ / "xr/lib");
  std::ofstream(run_.watched_library) << "not loaded by anyone";
  EXPECT_EQ(cli_stop_all_qmgrs(run_), 0u);
}

}  // namespace
