// The application object without windows: start-up over a sandbox install, the tasks and
// their runs on a worker thread (here of tools that are not installed; app_e2e_test runs the
// real configurators), the viewers, the administrator gate and the single instance.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/gui/core/gui_app.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace fs = std::filesystem;

namespace {

// Every test starts from a temporary install tree whose bin directory is empty, so a run gets as
// far as starting its tool and then fails with the wizard's message. The facts given to GuiApp
// replace its questions to the machine with fixed answers, and the paths among them lead into the
// temporary tree. A FakeShell supplies the page answers and records the pages, messages and
// windows, which the tests compare with the log and the files. The start-up result and the
// administrator flag are read when asked for, so a test can set them after the fixture is ready.
class GuiAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("gui-app"));
    install_ = tmp_.file("install");
    fs::create_directories(install_ + "/bin");
    fs::create_directories(install_ + "/etc");
    fs::create_directories(install_ + "/.configure");
    fs::create_directories(tmp_.file("logs"));
    tsxr_test::write_file(tmp_.file("runtime/etc/ts.conf"),
                          "[ssl]\nssl-local-domain = dom1\n[manager]\nmaster-host = ps1\nmaster-port = 7135\n");
    // Clears the global state left by an earlier test, so that whatever the application knows
    // comes from this sandbox's files.
    cfg_state = CfgState();
  }

  // The functions hold a pointer to the fixture, so the application must not outlive it; the tests
  // keep it local to their body. The key separates instances that share one directory.
  GuiAppFacts facts(const std::string &key = "k") {
    GuiAppFacts f;
    // Fills in every field even when a failure is to be returned. Zero means success.
    f.read_startup = [this](GuiStartup *s) {
      s->middleware_path = "/opt/xr";
      s->runtime_path = tmp_.file("runtime");
      s->install_path = install_;
      s->java_runtime_path = "/opt/jre";
      s->server_installed = s->client_installed = s->jms_installed = true;
      return startup_failure_;
    };
    f.is_admin = [this] { return admin_; };
    f.xr_level_5300 = [] { return true; };
    f.module_in_use = [](const char *) { return 0u; };
    f.local_qmgrs = [](std::vector<LocalQmgr> *q) {
      q->clear();
      return 0u;
    };
    // Makes the text out of the message number, so a test can predict it: message 7 gives "text
    // 7".
    f.text_of = [](const GuiMessage &m) { return "text " + std::to_string(m.id); };
    f.clock = [] { return std::time_t{0}; };
    f.log_dir = tmp_.file("logs");
    // Kept in the temporary tree, so instances of other tests or of a real GUI are never met.
    f.instance_dir = tmp_.file("run");
    f.instance_key = key;
    return f;
  }

  std::string state_path() const { return install_ + "/.configure/" CFG_STATE_FILE_NAME; }
  std::string gui_log() const { return tsxr_test::read_file(tmp_.file("logs/" GUI_LOG_FILE)); }

  static std::vector<tsxr_u32> ids(const std::vector<GuiMessage> &messages) {
    std::vector<tsxr_u32> out;
    for (const GuiMessage &m : messages) out.push_back(m.id);
    return out;
  }

  tsxr_test::TempDir tmp_;
  std::string install_;
  // The result read_startup returns; a message number makes start() fail.
  tsxr_u32 startup_failure_ = 0;
  // Read at each administrator check, not copied into the facts.
  bool admin_ = true;
};

// Follows one configure run from the defaults on the pages to the masked line in the log.
TEST_F(GuiAppTest, ConfigureServerShowsTheDefaultsRunsBehindTheProgressWindowAndLogsTheMask) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  EXPECT_FALSE(fs::exists(state_path()));  // read, never created

  ASSERT_TRUE(app.select(GuiRow::server).buttons.configure);
  shell.steps = {{GuiPage::server_port, nullptr, GuiButton::finish},
                 {GuiPage::express_config, [](PageFields *f) { f->admin_id = "sec master", f->password = "s3cr3t pw"; },
                  GuiButton::finish}};
  // Starts as true, so the test also fails if the progress window never appears and the hook never
  // runs.
  bool closable_while_running = true;
  // The hook runs while the progress window is up, when closing the program has to be refused.
  shell.while_shown = [&](ProgressSession *) { closable_while_running = app.may_close(); };
  app.configure();

  // The defaults came from the runtime's ts.conf.
  ASSERT_EQ(shell.opened_with.size(), 2u);
  EXPECT_EQ(shell.opened_with[0].host, "ps1");
  EXPECT_EQ(shell.opened_with[0].port, "7135");
  EXPECT_EQ(shell.opened_with[1].domain, "dom1");
  EXPECT_EQ(shell.windows, 1);
  EXPECT_FALSE(closable_while_running);
  EXPECT_TRUE(app.may_close());
  // The tool is not installed here: 999, and the wizard's message.
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{TSXR_XRT(2808)});
  EXPECT_GE(shell.redraws, 1);

  const std::string logged = gui_log();
  // Searching for the first word alone also finds a password that was cut at its blank.
  EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << logged;
  // The log line joins the arguments with blanks and without quotes, so "sec master" appears as
  // two words. Host ps1 and port 7135 are joined into ps1:7135.
  EXPECT_NE(logged.find("/bin/tsxrsvrcfg -config -admin_id sec master -admin_pwd ******** -policysvr ps1:7135"),
            std::string::npos)
      << logged;
  // A run that failed must leave no state behind.
  EXPECT_FALSE(fs::exists(state_path()));

  // The log viewer shows the same text.
  app.view_log();
  ASSERT_EQ(shell.logs_shown.size(), 1u);
  EXPECT_EQ(shell.logs_shown[0], logged);
}

// The client's configure failure has its own message number, 2810, where the server's is 2808.
// After the failure the program can be closed again.
TEST_F(GuiAppTest, AToolThatCannotStartShowsTheWizardsMessage) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  app.select(GuiRow::client);
  shell.steps = {
      {GuiPage::server_port, nullptr, GuiButton::finish},
      {GuiPage::express_config, [](PageFields *f) { f->admin_id = "a", f->password = "p"; }, GuiButton::finish}};
  app.configure();
  EXPECT_EQ(ids(shell.errors), (std::vector<tsxr_u32>{TSXR_XRT(2810)}));
  EXPECT_TRUE(app.may_close());
}

TEST_F(GuiAppTest, TheToggleFollowsTheStateAConfiguratorWrote) {
  // With the SSL registration in place its settings file is read as well.
  tsxr_test::write_file(install_ + "/etc/tsxrazn.conf", "[manager]\nmaster-host = registered\n");
  CfgState written;
  // Marks the registration as done, which makes the application read the settings file above.
  written.tlsenroll = 1;
  written.server = CFG_STATE_ENABLED;
  cfg_state = written;
  ASSERT_EQ(cfg_state_write_file(state_path()), 0u);
  // The writer takes its values from the global, so the global is cleared once the file exists.
  // The application can then know the state only by reading it.
  cfg_state = CfgState();

  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  const MainView &v = app.select(GuiRow::server);
  EXPECT_EQ(v.buttons.toggle_text, GUI_TEXT_DISABLE);
  app.toggle();
  // The line break in the search text proves that -disable is the last argument.
  EXPECT_NE(gui_log().find("/bin/tsxrsvrcfg -disable\n"), std::string::npos) << gui_log();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{TSXR_XRT(2028)});  // not installed here
  shell.errors.clear();

  // The registered host is fixed on the configure wizard's first page, the port is not.
  app.select(GuiRow::client);
  // Cancelling on the first page ends the wizard, so one page is recorded and no tool runs.
  shell.steps = {{GuiPage::server_port, nullptr, GuiButton::cancel}};
  app.configure();
  ASSERT_EQ(shell.opened_with.size(), 1u);
  EXPECT_EQ(shell.opened_with[0].host, "registered");
  EXPECT_TRUE(shell.opened_with[0].lock_host);
  EXPECT_FALSE(shell.opened_with[0].lock_port);
}

// The defaults are read again when the page opens. A failed read is reported, but the page still
// opens.
TEST_F(GuiAppTest, APageWhoseDefaultsCannotBeReadKeepsTheEarlierOnes) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  // Removed after start(), which needs the file and has taken ps1 and 7135 from it.
  fs::remove(tmp_.file("runtime/etc/ts.conf"));
  app.select(GuiRow::server);
  shell.steps = {{GuiPage::server_port, nullptr, GuiButton::cancel}};
  app.configure();
  ASSERT_EQ(shell.errors.size(), 1u);
  // Compares the argument as well, so the message has to name the file that could not be read.
  EXPECT_EQ(shell.errors[0], (GuiMessage{TSXR_XRT(2415), {tmp_.file("runtime/etc/ts.conf")}}));
  ASSERT_EQ(shell.opened_with.size(), 1u);
  EXPECT_EQ(shell.opened_with[0].host, "ps1");
  EXPECT_EQ(shell.opened_with[0].port, "7135");
}

// No select() is called, so the four tasks have no row to act on: no page, no message and no
// command in the log.
TEST_F(GuiAppTest, WithoutASelectedRowTheButtonsDoNothing) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  app.configure();
  app.unconfigure();
  app.toggle();
  app.third_task();
  EXPECT_TRUE(shell.shown.empty());
  EXPECT_TRUE(shell.errors.empty());
  EXPECT_EQ(gui_log().find("/bin/"), std::string::npos) << gui_log();
}

// Start-up itself succeeds; the refusal comes at each button.
TEST_F(GuiAppTest, ANonAdministratorGetsKLXDT2510EFromEveryButton) {
  admin_ = false;
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  // A row is selected so that the refusal is due to the administrator check, not to a missing
  // selection.
  app.select(GuiRow::server);
  app.configure();
  app.unconfigure();
  app.toggle();
  app.third_task();
  app.view_log();
  app.help(GUI_HELP_MAIN);
  // Six calls, six messages: each button reports once.
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>(6, TSXR_XRT(2510)));
  EXPECT_TRUE(shell.shown.empty());
  EXPECT_TRUE(shell.logs_shown.empty());
  EXPECT_TRUE(shell.helps_shown.empty());
  EXPECT_EQ(gui_log().find("/bin/"), std::string::npos) << gui_log();
}

// The count of JRE lists shown goes from 0 to 1 for the JMS row and stays at 1 for the client.
TEST_F(GuiAppTest, HelpAndTheJreList) {
  tsxr_test::write_file(install_ + "/etc/tsxrjms_paths", "/opt/jre1\n/opt/jre2\n");
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run);
  app.help(GUI_HELP_MAIN);
  ASSERT_EQ(shell.helps_shown.size(), 1u);
  EXPECT_EQ(shell.helps_shown[0].text, "text " + std::to_string(GUI_HELP_MAIN));
  app.select(GuiRow::jms);
  app.third_task();
  EXPECT_EQ(shell.jre_lists_shown, 1);
  app.select(GuiRow::client);  // no third task there
  app.third_task();
  EXPECT_EQ(shell.jre_lists_shown, 1);
}

TEST_F(GuiAppTest, StartUpFailuresEndTheProgramWithTheirMessage) {
  struct Case {
    const char *name;
    // Spoils one thing in an otherwise good sandbox.
    std::function<void()> arrange;
    std::vector<tsxr_u32> shown;
  };
  const std::vector<Case> cases = {
      {"middleware level", [this] { startup_failure_ = TSXR_XRT(2090); }, {TSXR_XRT(2090)}},
      // the runtime that is not found goes to the serviceability log only
      {"no runtime", [this] { startup_failure_ = TSXR_XRT(2401); }, {}},
      {"state file without its stanza",
       [this] { tsxr_test::write_file(state_path(), "[other]\nx = 1\n"); },
       {CFG_STATE_NO_STANZA}},
      {"entry in neither file",
       [this] { tsxr_test::write_file(tmp_.file("runtime/etc/ts.conf"), "[ssl]\nssl-local-domain = d\n"); },
       {TSXR_XRT(2416)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Failure code, state file and settings are put back before each case, so a case cannot fail
    // because of the one before. Removing a state file that does not exist is no error.
    startup_failure_ = 0;
    fs::remove(state_path());
    tsxr_test::write_file(tmp_.file("runtime/etc/ts.conf"),
                          "[ssl]\nssl-local-domain = dom1\n[manager]\nmaster-host = ps1\nmaster-port = 7135\n");
    c.arrange();
    FakeShell shell;
    GuiApp app(&shell, facts());
    EXPECT_EQ(app.start(), GuiStartResult::failed);
    EXPECT_EQ(ids(shell.errors), c.shown);
  }
}

// The first application has to stay alive throughout, since it holds the instance the second one
// finds.
TEST_F(GuiAppTest, ASecondStartBringsTheFirstForwardAndEnds) {
  FakeShell first_shell, second_shell;
  GuiApp first(&first_shell, facts());
  ASSERT_EQ(first.start(), GuiStartResult::run);
  {
    // The inner block destroys the second application before the first handles the request, as
    // when a second process has already ended.
    GuiApp second(&second_shell, facts());
    EXPECT_EQ(second.start(), GuiStartResult::another_instance);
  }
  // The request reaches the first on its GUI thread, through its poster.
  EXPECT_EQ(first_shell.run_posted(2000), 1);
  EXPECT_EQ(first_shell.forward, 1);
  EXPECT_EQ(second_shell.forward, 0);
  EXPECT_TRUE(second_shell.errors.empty());

  // Another display has its own instance.
  FakeShell other_shell;
  // Same directory, different key: the key alone decides whether two starts collide.
  GuiApp other(&other_shell, facts("other-display"));
  EXPECT_EQ(other.start(), GuiStartResult::run);
}

}  // namespace
