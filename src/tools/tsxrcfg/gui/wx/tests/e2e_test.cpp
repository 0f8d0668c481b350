// The configuration GUI end to end: the program's windows over a sandbox install whose
// tools are stand-ins that record what they receive, driven as a user would (pointer
// clicks, the modal windows met through the modal-dialog hook); a second
// start of the real tsxrcfg brings the first forward.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <string>

#include "cfg_state.h"
#include "gui_log.h"
#include "gui_startup.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_stub_tools.h"
#include "wx_program.h"
#include "wx_templates.h"
#include "wx_test_support.h"

namespace fs = std::filesystem;

namespace {

class GuiEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tsxr_test::InstallOptions options;
    options.ts_conf = "[ssl]\nssl-local-domain = dom1\n[manager]\nmaster-host = ps1\nmaster-port = 7135\n";
    ASSERT_NO_FATAL_FAILURE(sandbox_.create("wx-e2e", options));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(GUI_XR_KEY, "FilePath", (sandbox_.dir() / "middleware").string()));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(GUI_XR_KEY, "XRServerVersion", 6));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(GUI_XR_KEY, "XRServerRelease", 0));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(GUI_XR_COMPONENTS_KEY, "Server", "Installed"));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::install_stub_tools(sandbox_.install() / "bin", STUB_TOOL,
                                                          {"tsxrsvrcfg", "tsxrclientcfg", "tsxrjmscfg", "xr2ts"}));
    fs::create_directories(sandbox_.install() / ".configure");
    fs::create_directories(sandbox_.install() / "etc");
    // The single instance's folder: private to this test, and the same for the second start.
    fs::create_directories(sandbox_.dir() / "run");
    chmod((sandbox_.dir() / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (sandbox_.dir() / "run").c_str(), 1);
    setenv("TSXR_STUB_RECORD", record().c_str(), 1);
    unsetenv("TSXR_STUB_EXIT");
    cfg_state = CfgState();
  }

  std::string record() const { return (sandbox_.dir() / "tools.record").string(); }
  fs::path state_file() const { return sandbox_.install() / ".configure" / CFG_STATE_FILE_NAME; }
  std::string log_text() const { return tsxr_test::read_file(sandbox_.dir() / "logs" / GUI_LOG_FILE); }

  GuiAppFacts facts() const {
    GuiAppFacts f;
    f.log_dir = (sandbox_.dir() / "logs").string();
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
        dynamic_cast<wxTextCtrl *>(d->FindWindow(1006))->WriteText("sec_master");
        dynamic_cast<wxTextCtrl *>(d->FindWindow(1005))->WriteText(wxString::FromUTF8(password.c_str()));
        wx_test::save_picture(d, "e2e_express_config");
        wx_test::click(d->FindWindow(ID_FINISH));
      }
    };
    wx_test::click(main->button(ID_MAIN_CONFIGURE));
    // The run ends with a message either way.
    ASSERT_TRUE(wx_test::pump_until([hook] { return !hook->boxes.empty(); }));
  }

  tsxr_test::InstallSandbox sandbox_;
  std::vector<int> pages_;
};

TEST_F(GuiEndToEndTest, ServerWizardHandsThePasswordOverAndTheLogShowsTheMask) {
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  wx_test::save_picture(program.main_window(), "e2e_main");
  wx_test::BoxHook hook;
  ASSERT_NO_FATAL_FAILURE(configure_server(&program, &hook, "pa ss;w0rd"));

  EXPECT_EQ(pages_, (std::vector<int>{141, 131, 105}));
  const std::string got = tsxr_test::read_file(record());
  EXPECT_NE(
      got.find("tool tsxrsvrcfg\nargv [-config] [-admin_id] [sec_master] [-policysvr] [ps1:7135] [-domain] [dom1]\n"),
      std::string::npos)
      << got;
  // The password came over the hand-over pipe, never on the argument vector.
  EXPECT_NE(got.find("secret -admin_pwd|pa ss;w0rd|"), std::string::npos) << got;
  EXPECT_EQ(got.find("w0rd]"), std::string::npos) << got;
  const std::string logged = log_text();
  EXPECT_NE(logged.find("-admin_pwd ******** -policysvr ps1:7135"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("w0rd"), std::string::npos) << logged;
  EXPECT_NE(logged.find("tsxrsvrcfg: stand-in ran"), std::string::npos) << logged;
  // Version 6 takes the product as an API exit: the information that more is to be done.
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].caption, "Information");
  EXPECT_EQ(hook.boxes[0].text.rfind("KLXDT2527I", 0), 0u) << hook.boxes[0].text;
  EXPECT_FALSE(fs::exists(state_file()));  // the GUI reads the state file, never creates it
}

TEST_F(GuiEndToEndTest, AToolExitingOneBringsUpTheServerConfigurationError) {
  setenv("TSXR_STUB_EXIT", "1", 1);
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  wx_test::BoxHook hook;
  ASSERT_NO_FATAL_FAILURE(configure_server(&program, &hook, "pw"));
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].caption, "Error");
  EXPECT_EQ(hook.boxes[0].text.rfind("KLXDT2808E", 0), 0u) << hook.boxes[0].text;
  EXPECT_TRUE(hook.boxes[0].style & wxICON_ERROR);
  EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(GuiEndToEndTest, ASecondStartBringsTheFirstForwardAndEndsWithoutAWindow) {
  WxProgram program(facts());
  ASSERT_EQ(program.start(), GuiStartResult::run);
  program.main_window()->Iconize(true);
  wx_test::pump();
  const std::string out = (sandbox_.dir() / "second.out").string();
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
