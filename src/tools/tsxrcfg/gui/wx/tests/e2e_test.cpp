// The configuration GUI end to end: the program's windows over a sandbox installation with
// the real configurators (cli_sandbox.h), driven as a user would (pointer clicks, the modal
// windows met through the modal-dialog hook); a second start of the real tsxrcfg brings the
// first forward.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tools/tsxrcfg/gui/core/gui_log.h"
#include "tools/tsxrcfg/gui/core/gui_startup.h"
#include "tools/tsxrcfg/gui/wx/tests/wx_test_support.h"
#include "tools/tsxrcfg/gui/wx/wx_program.h"
#include "tools/tsxrcfg/gui/wx/wx_templates.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"

namespace fs = std::filesystem;

namespace {

class GuiEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create());
    // The wizards' defaults come from the runtime's settings.
    tsxr_test::write_file(box_.ts_conf_path(), tsxr_test::read_file(box_.ts_conf_path()) +
                                                   "[ssl]\nssl-local-domain = Default\n[manager]\n"
                                                   "master-host = ps1\nmaster-port = 7135\n");
    // The single instance's folder: private to this test, and the same for the second start.
    fs::create_directories(box_.dir() / "run");
    chmod((box_.dir() / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (box_.dir() / "run").c_str(), 1);
    cfg_state = CfgState();
  }

  fs::path state_file() const { return box_.state_file(); }
  std::string log_text() const { return tsxr_test::read_file(box_.dir() / "gui-logs" / GUI_LOG_FILE); }

  GuiAppFacts facts() const {
    GuiAppFacts f;
    f.log_dir = (box_.dir() / "gui-logs").string();
    fs::create_directories(f.log_dir);
    return f;
  }

  // Selects the server row and clicks Configure; the pages are answered by the hook: the
  // defaults of the first page kept, the administrator and password typed on the second.
  void configure_server(WxProgram *program, wx_test::BoxHook *hook, const std::string &password) {
    ConfigDlg *main = program->main_window();
    wxRect r;
    ASSERT_TRUE(main->list()->GetItemRect(0, r));
    wxUIActionSimulator sim;
    sim.MouseMove(main->list()->ClientToScreen(r.GetPosition() + r.GetSize() / 2));
    wx_test::pump(50);
    sim.MouseClick();
    ASSERT_TRUE(wx_test::pump_until([main] { return main->button(ID_MAIN_CONFIGURE)->IsEnabled(); }));
    hook->on_dialog = [this, password](wxDialog *d) {
      pages_.push_back(d->GetId());
      wx_test::pump(100);
      if (d->GetId() == 141) {
        wx_test::save_picture(d, "e2e_server_port");
        wx_test::click(d->FindWindow(ID_NEXT));
      } else if (d->GetId() == 131) {
        // Typed into the edits (simulated keys would wait for this very handler to end).
        dynamic_cast<wxTextCtrl *>(d->FindWindow(1006))->WriteText(wxString::FromUTF8(box_.slapd().admin_id.c_str()));
        dynamic_cast<wxTextCtrl *>(d->FindWindow(1005))->WriteText(wxString::FromUTF8(password.c_str()));
        wx_test::save_picture(d, "e2e_express_config");
        wx_test::click(d->FindWindow(ID_FINISH));
      }
    };
    wx_test::click(main->button(ID_MAIN_CONFIGURE));
    // The run ends with a message either way.
    ASSERT_TRUE(wx_test::pump_until([hook] { return !hook->boxes.empty(); }));
  }

  cli_test::ConfiguratorSandbox box_;
  std::vector<int> pages_;
};

TEST_F(GuiEndToEndTest, ServerWizardConfiguresThroughTheConfiguratorAndTheLogShowsTheMask) {
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  wx_test::save_picture(program.main_window(), "e2e_main");
  wx_test::BoxHook hook;
  ASSERT_NO_FATAL_FAILURE(configure_server(&program, &hook, box_.slapd().admin_pwd));

  EXPECT_EQ(pages_, (std::vector<int>{141, 131, 105}));
  // The configurator took the password from the hand-over and registered the machine.
  const std::string logged = log_text();
  EXPECT_NE(logged.find("/bin/tsxrsvrcfg -config -admin_id " + box_.slapd().admin_id +
                        " -admin_pwd ******** -policysvr ps1:7135 -domain Default"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("SSL configuration finished successfully."), std::string::npos) << logged;
  EXPECT_EQ(logged.find(box_.slapd().admin_pwd), std::string::npos) << logged;
  EXPECT_EQ(box_.state("server"), "enabled");
  // From 5.30 the product is an API exit: the information that more is to be done.
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].caption, "Information");
  EXPECT_EQ(hook.boxes[0].text.rfind("KLXDT2527I", 0), 0u) << hook.boxes[0].text;
}

TEST_F(GuiEndToEndTest, AConfiguratorThatFailsBringsUpTheServerConfigurationError) {
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  wx_test::BoxHook hook;
  ASSERT_NO_FATAL_FAILURE(configure_server(&program, &hook, "not-" + box_.slapd().admin_pwd));
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].caption, "Error");
  EXPECT_EQ(hook.boxes[0].text.rfind("KLXDT2808E", 0), 0u) << hook.boxes[0].text;
  EXPECT_TRUE(hook.boxes[0].style & wxICON_ERROR);
  EXPECT_NE(box_.state("tlsenroll"), "config");
}

TEST_F(GuiEndToEndTest, ASecondStartBringsTheFirstForwardAndEndsWithoutAWindow) {
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  program.main_window()->Iconize(true);
  wx_test::pump();
  const std::string out = (box_.dir() / "second.out").string();
  const pid_t second = tsxr_test::start_process({TSXRCFG}, {"/dev/null", out});
  ASSERT_GT(second, 0);
  bool ended = false;
  int status = 0;
  ASSERT_TRUE(wx_test::pump_until([&] {
    if (!ended) ended = waitpid(second, &status, WNOHANG) == second;
    return ended && program.main_window()->raised() == 1;
  })) << tsxr_test::read_file(out);
  // Its part done, the second start ends as a success.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << tsxr_test::read_file(out);
  EXPECT_FALSE(program.main_window()->IsIconized());
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
