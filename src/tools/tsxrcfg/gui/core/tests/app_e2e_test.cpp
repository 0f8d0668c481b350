// The application object end to end through the real configurators: the wizards' command lines
// reach tsxrsvrcfg, tsxrclientcfg, tsxrjmscfg and xr2ts, which configure a sandbox installation
// against the test directory server and a real queue manager: configure, unconfigure, the
// switches, the queue-manager wizard (add, update, remove) and the JRE wizard (add, remove).
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tools/tsxrcfg/gui/core/gui_app.h"
#include "tools/tsxrcfg/gui/core/gui_jres.h"
#include "tools/tsxrcfg/gui/core/gui_startup.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "trace/tsxr_svc.h"
#include "xrm_test_queues.h"

namespace fs = std::filesystem;

namespace {

using Names = std::vector<std::string>;

// Each test gets a fresh sandbox and drives one GuiApp through a FakeShell, whose scripted steps
// answer the pages as a user would. The application turns those answers into runs of the
// configurators, and the test then looks at what the runs left: the messages held by the shell,
// the sandbox's state and policy, and the GUI log. The sandbox has to exist before anything else
// is written into it, and the serviceability start has to come before any application object.
// Messages pile up in the shell across steps, so an expected error is cleared before the next
// step.
class GuiThroughTheConfigurators : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion inside a helper only leaves that helper. The wrapper ends SetUp as well,
    // and the test body is then skipped.
    ASSERT_NO_FATAL_FAILURE(box_.create());
    ASSERT_NO_FATAL_FAILURE(box_.add_queue_manager("QM1", true));
    ASSERT_NO_FATAL_FAILURE(xrm_test::define_queue("QM1", "APP.Q"));
    // The JMS row: the product's Java runtime, the configuration classes, a Java runtime the
    // access-management runtime allows.
    char real[PATH_MAX];
    // Links are resolved first, so that two steps up from the program give the runtime's real
    // home: /usr/lib/jvm/jre/bin/java gives /usr/lib/jvm/jre.
    ASSERT_NE(realpath(JAVA_PROGRAM, real), nullptr) << JAVA_PROGRAM;
    jre_ = fs::path(real).parent_path().parent_path().string();
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(GUI_JAVA_RUNTIME_KEY, TSXR_INSTALL_PATH_VALUE, jre_));
    fs::create_directories(box_.install() / "classes");
    fs::copy_file(KIRO_JAR, box_.install() / "classes/kiro.jar");
    // The same resolved path goes into the registry value, this list and the JMS page's answer, so
    // the three agree to the letter.
    tsxr_test::write_file(box_.runtime() / "etc/tsjrte_paths", jre_ + "\n");
    // The wizards' defaults come from the runtime's settings.
    tsxr_test::write_file(box_.ts_conf_path(), tsxr_test::read_file(box_.ts_conf_path()) +
                                                   "[ssl]\nssl-local-domain = Default\n[manager]\n"
                                                   "master-host = policy.example\nmaster-port = 7135\n");
    // The state is a global that outlives a test, so what an earlier test in the same process
    // loaded has to be dropped.
    cfg_state = CfgState();
    // The program's start-up, as tsxrcfg's main runs it first.
    ASSERT_EQ(cfg_init_serviceability(), 0);
  }
  // GoogleTest calls this even when SetUp failed, and the next test's SetUp registers again in the
  // same process.
  void TearDown() override { tsxr_svc_unregister_all(); }

  // Overrides just these facts and leaves the others at their defaults. It creates the log
  // directory too, so it can be called only once the sandbox exists.
  GuiAppFacts facts() {
    GuiAppFacts f;
    f.xr_level_5300 = [] { return true; };
    f.log_dir = (box_.dir() / "gui-logs").string();
    fs::create_directories(f.log_dir);
    // With the instance check off, start() cannot end as another_instance because of a GUI that is
    // already running.
    f.single_instance = false;
    return f;
  }
  // Reads the whole file at each call, so lines of earlier steps in the same test are found as
  // well.
  std::string gui_log() const { return tsxr_test::read_file(box_.dir() / "gui-logs" / GUI_LOG_FILE); }

  // The answers of a configure wizard: the policy server, then the second page.
  void configure_pages(FakeShell *shell, GuiPage second, const std::string &password) {
    shell->steps = {{GuiPage::server_port,
                     [](PageFields *f) {
                       f->host = "policy.example";
                       f->port = "7135";
                     },
                     GuiButton::finish},
                    {second,
                     [this, password](PageFields *f) {
                       f->domain = "Default";
                       f->admin_id = box_.slapd().admin_id;
                       f->password = password;
                       f->jre_path = jre_;
                     },
                     GuiButton::finish}};
  }
  void unconfigure_pages(FakeShell *shell) { unconfigure_pages(shell, box_.slapd().admin_pwd); }
  // The first page has no answer function, so it is finished with the values the wizard put there.
  // Just the administrator and the password are typed.
  void unconfigure_pages(FakeShell *shell, const std::string &password) {
    shell->steps = {{GuiPage::server_port, nullptr, GuiButton::finish},
                    {GuiPage::express_unconfig,
                     [this, password](PageFields *f) {
                       f->admin_id = box_.slapd().admin_id;
                       f->password = password;
                     },
                     GuiButton::finish}};
  }

  // Keeps the numbers and drops the arguments. Comparing the full list makes a surplus, missing or
  // reordered message fail, not just a wrong one.
  static std::vector<tsxr_u32> ids(const std::vector<GuiMessage> &messages) {
    std::vector<tsxr_u32> out;
    for (const GuiMessage &m : messages) out.push_back(m.id);
    return out;
  }

  // What a run leaves in the GUI log: the command with the mask, never the password.
  void expect_masked(const char *tool) {
    const std::string log = gui_log();
    EXPECT_NE(log.find(std::string("/bin/") + tool), std::string::npos) << log;
    EXPECT_NE(log.find("-admin_pwd ********"), std::string::npos) << log;
    EXPECT_EQ(log.find(box_.slapd().admin_pwd), std::string::npos) << log;
  }

  cli_test::ConfiguratorSandbox box_;
  // Home of the Java runtime, set in SetUp; also the line expected in the JRE list file.
  std::string jre_;
};

// One application and one shell live through the whole test, and each step starts from what the
// step before it left in the sandbox.
TEST_F(GuiThroughTheConfigurators, ServerConfigureQueueManagersAndUnconfigure) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run) << testing::PrintToString(ids(shell.errors));

  // A wrong password: the configurator's failure, nothing configured.
  app.select(GuiRow::server);
  // Putting a prefix on the real password guarantees a different one, whatever the sandbox chose.
  configure_pages(&shell, GuiPage::express_config, "not-" + box_.slapd().admin_pwd);
  app.configure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{TSXR_XRT(2808)});
  // The failed run must not have recorded the enrolment, or the next attempt would start from a
  // half-configured state.
  EXPECT_NE(box_.state("tlsenroll"), "config");

  shell.errors.clear();
  configure_pages(&shell, GuiPage::express_config, box_.slapd().admin_pwd);
  app.configure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_EQ(ids(shell.infos), std::vector<tsxr_u32>{TSXR_XRT(2527)});
  EXPECT_EQ(box_.state("server"), "enabled");
  // Index 0 is the server's row. The value comes from refresh(), so the GUI's view is checked
  // beside the state file.
  EXPECT_EQ(app.refresh().configured[0], GUI_TEXT_YES) << gui_log();
  expect_masked("tsxrsvrcfg -config -admin_id");

  // The queue-manager wizard with a wrong password: the query's failed login, no list.
  shell.steps = {{GuiPage::qmgrs_sec,
                  [this](PageFields *f) {
                    f->admin_id = box_.slapd().admin_id;
                    f->password = "not-" + box_.slapd().admin_pwd;
                  },
                  GuiButton::finish}};
  app.select(GuiRow::server);
  app.third_task();
  // The list must not open at all, since without a login its content could not be known.
  EXPECT_EQ(shell.lists_shown, 0);
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{TSXR_XRT(2400)});
  shell.errors.clear();

  // The queue-manager wizard: QM1 is not registered yet; it is added, updated after a new
  // queue, and removed.
  shell.steps = {{GuiPage::qmgrs_sec,
                  [this](PageFields *f) {
                    f->admin_id = box_.slapd().admin_id;
                    f->password = box_.slapd().admin_pwd;
                    f->domain = "";
                  },
                  GuiButton::finish},
                 {GuiPage::qmgr_add,
                  [](PageFields *f) {
                    f->qmgr = "QM1";
                    f->error_queue = "TSXR.ERRORS";
                  },
                  GuiButton::finish}};
  // Plays the user at the open list. Each action has finished its run when it returns, so the
  // policy can be checked on the next line.
  shell.on_list = [this](QmgrList *list) {
    EXPECT_EQ(list->names(), Names{});
    list->add();
    EXPECT_EQ(list->names(), Names{"QM1"});
    // The test defined APP.Q alone; the error queue named on the page is created by the add, as
    // the next check confirms.
    EXPECT_EQ(box_.policy_children("/TSXR/Queue/QM1"), (Names{"APP.Q", "TSXR.ERRORS"}));
    EXPECT_TRUE(xrm_test::queue_exists("QM1", "TSXR.ERRORS"));
    // Defined after the add, so only the update can bring it into the policy.
    xrm_test::define_queue("QM1", "NEW.Q");
    // This one selection serves both the update and the removal: it has to survive the update.
    list->select(0, true);
    list->update_selected();
    EXPECT_EQ(box_.policy_children("/TSXR/Queue/QM1"), (Names{"APP.Q", "NEW.Q", "TSXR.ERRORS"}));
    list->remove_selected();
    EXPECT_EQ(list->names(), Names{});
    EXPECT_EQ(box_.policy_children("/TSXR/Queue"), Names{"<none>"});
    return GuiButton::finish;
  };
  app.select(GuiRow::server);
  app.third_task();
  EXPECT_EQ(shell.lists_shown, 1);
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  // An empty script proves that both pages were really opened.
  EXPECT_TRUE(shell.steps.empty());

  // A second pass of the wizard finds QM1 registered through the synchroniser's query.
  {
    // Registered from outside the GUI, so the wizard can learn of it only by asking.
    auto r = box_.run_admin("tsxrsvrcfg", {"-add", "-qm", "QM1"});
    ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrsvrcfg"));
  }
  shell.steps = {{GuiPage::qmgrs_sec,
                  [this](PageFields *f) {
                    f->admin_id = box_.slapd().admin_id;
                    f->password = box_.slapd().admin_pwd;
                  },
                  GuiButton::finish}};
  // Cancelling leaves QM1 registered for the unconfigure steps below.
  shell.on_list = [](QmgrList *list) {
    EXPECT_EQ(list->names(), Names{"QM1"});
    return GuiButton::cancel;
  };
  app.third_task();
  EXPECT_EQ(shell.lists_shown, 2);
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_NE(gui_log().find("/bin/xr2ts -existsqm -admin " + box_.slapd().admin_id + " -password ******** -qm QM1"),
            std::string::npos)
      << gui_log();

  // The unconfigure wizard with a mistyped password: the configurator's failure, and the
  // server interceptor still enabled with its service running.
  app.select(GuiRow::server);
  // Taken before the failing run and compared after it, so any change the run made shows up, not
  // just a changed state entry.
  const std::string before = box_.snapshot();
  ASSERT_EQ(cli_test::ConfiguratorSandbox::service_running(), 1);
  unconfigure_pages(&shell, "not-" + box_.slapd().admin_pwd);
  app.unconfigure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{TSXR_XRT(2809)});
  EXPECT_EQ(box_.snapshot(), before);
  shell.errors.clear();

  // The switch and the unconfigure wizard.
  app.select(GuiRow::server);
  // Disabling turns "enabled" back into "config": the server stays configured but is no longer
  // active.
  app.toggle();
  EXPECT_EQ(box_.state("server"), "config");
  unconfigure_pages(&shell);
  // QM1 is still registered at this point, so the unconfigure has to cope with a remaining queue
  // manager.
  app.unconfigure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  // The server was the only component configured, so the state file goes with it.
  EXPECT_FALSE(fs::exists(box_.state_file()));
  EXPECT_EQ(app.refresh().configured[0], GUI_TEXT_NO);
}

// The library at the middleware's path shows which code applications would load, so it is checked
// beside the recorded state after each switch.
TEST_F(GuiThroughTheConfigurators, ClientConfigureSwitchAndUnconfigure) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run) << testing::PrintToString(ids(shell.errors));
  const fs::path library = box_.xr() / "lib/libxric32.so.1";

  app.select(GuiRow::client);
  configure_pages(&shell, GuiPage::express_config, box_.slapd().admin_pwd);
  app.configure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_EQ(box_.state("cclient"), "enabled");
  EXPECT_EQ(cli_test::ConfiguratorSandbox::which(library), "interceptor");
  expect_masked("tsxrclientcfg -config -admin_id");

  // The same call works in both directions, following the current state: first it disables, then
  // it enables again.
  app.toggle();
  EXPECT_EQ(box_.state("cclient"), "config");
  EXPECT_EQ(cli_test::ConfiguratorSandbox::which(library), "middleware");
  app.toggle();
  EXPECT_EQ(box_.state("cclient"), "enabled");
  EXPECT_EQ(cli_test::ConfiguratorSandbox::which(library), "interceptor");

  // The client may be unconfigured while enabled, and the middleware's own library must then be
  // back in place.
  unconfigure_pages(&shell);
  app.unconfigure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_FALSE(fs::exists(box_.state_file()));
  EXPECT_EQ(cli_test::ConfiguratorSandbox::which(library), "middleware");
}

// Follows the JRE list file through its life: written by the configuration, deleted and rewritten
// by the wizard, gone after the unconfigure.
TEST_F(GuiThroughTheConfigurators, JmsConfigureTheJreWizardAndUnconfigure) {
  FakeShell shell;
  GuiApp app(&shell, facts());
  ASSERT_EQ(app.start(), GuiStartResult::run) << testing::PrintToString(ids(shell.errors));
  const fs::path list_file = box_.install() / "etc" / GUI_JRE_LIST_FILE;

  app.select(GuiRow::jms);
  configure_pages(&shell, GuiPage::express_config_jms, box_.slapd().admin_pwd);
  app.configure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_EQ(ids(shell.infos), std::vector<tsxr_u32>{TSXR_XRT(2705)});
  EXPECT_EQ(box_.state("jclient"), "enabled");
  EXPECT_EQ(tsxr_test::read_file(list_file), jre_ + "\n");
  expect_masked("tsxrjmscfg -config -java_home");

  // The JRE wizard removes the runtime and adds it again, each through the configurator.
  shell.steps = {{GuiPage::jre_add, [this](PageFields *f) { f->jre_path = jre_; }, GuiButton::finish}};
  shell.on_jre_list = [&](JreList *list) {
    EXPECT_EQ(list->names(), Names{jre_});
    list->select(0, true);
    list->remove_selected();
    EXPECT_EQ(list->names(), Names{});
    // Removing the last runtime deletes the file; it is not left empty.
    EXPECT_FALSE(fs::exists(list_file));
    list->add();
    EXPECT_EQ(list->names(), Names{jre_});
    EXPECT_EQ(tsxr_test::read_file(list_file), jre_ + "\n");
    return GuiButton::finish;
  };
  app.select(GuiRow::jms);
  app.third_task();
  EXPECT_EQ(shell.jre_lists_shown, 1);
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  const std::string log = gui_log();
  // Both lines are searched in the log read after the wizard ended. Their order is not checked
  // here; the list file checks above show it.
  for (const std::string &line :
       {"/bin/tsxrjmscfg -remjre -java_home " + jre_, "/bin/tsxrjmscfg -addjre -java_home " + jre_})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Disabled first, then unconfigured with all its JREs.
  app.toggle();
  EXPECT_EQ(box_.state("jclient"), "config");
  unconfigure_pages(&shell);
  app.unconfigure();
  EXPECT_EQ(ids(shell.errors), std::vector<tsxr_u32>{}) << gui_log();
  EXPECT_FALSE(fs::exists(box_.state_file()));
  // The unconfigure command names "all" as its Java home, which takes the list file away together
  // with the state.
  EXPECT_FALSE(fs::exists(list_file));
}

}  // namespace
