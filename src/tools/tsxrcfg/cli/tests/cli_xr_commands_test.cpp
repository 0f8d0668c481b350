// The middleware commands the configurators run for queue managers, against the middleware's
// own commands: the codes that mean "already so" count as success.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "qm_admin.h"
#include "tools/tsxrcfg/cli/common/clicommon.h"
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

TEST_F(CliXrCommands, AWatchedLibraryNobodyHoldsLetsTheStopSucceed) {
  fs::create_directories(dir_ / "xr/lib");
  std::ofstream(run_.watched_library) << "not loaded by anyone";
  EXPECT_EQ(cli_stop_all_qmgrs(run_), 0u);
}

}  // namespace
