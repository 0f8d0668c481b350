// The wizards and the queue-manager list against a fake set of windows and a fake runner.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_tasks.h"
#include "tools/tsxrcfg/gui/core/gui_validate.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"

namespace {

// Runs the wizards and the queue-manager list without real windows or processes. A test scripts
// the pages in dialogs_.steps, each with the typing to apply and the button that ends it, and sets
// the runner's answer to the exit code the tool should give. GuiTasks then takes the script
// through its pages, hands command lines to the runner and reports through the dialogs. Afterwards
// the test compares the recorded command lines, messages and page states. The fakes and the
// entered values live in the fixture, so loops over several cases must clear what they compare.
class FakeRunner : public ToolRunner {
 public:
  std::vector<std::vector<std::string>> runs;  // argv after the program path
  // Every run succeeds until a test replaces this. For the existence query 0 means registered and
  // 2 means not registered.
  std::function<tsxr_u32(const std::vector<std::string> &)> answer = [](const auto &) { return 0u; };

  tsxr_u32 run(const ToolRun &run) override {
    // The program path is dropped, so expectations hold only the arguments. This needs an argv
    // with at least one element.
    std::vector<std::string> args(run.command.argv().begin() + 1, run.command.argv().end());
    // Recorded before the answer is asked for, so failed runs are counted too.
    runs.push_back(args);
    return answer(args);
  }
};

// The returned function keeps the pointers, not copies of the texts, so callers must pass strings
// that outlive the steps, such as literals. Fields other than host and port stay as the page had
// them.
std::function<void(PageFields *)> server(const char *host, const char *port) {
  return [=](PageFields *f) { f->host = host, f->port = port; };
}
std::function<void(PageFields *)> admin(const char *domain, const char *id, const char *pwd) {
  return [=](PageFields *f) { f->domain = domain, f->admin_id = id, f->password = pwd; };
}

class GuiTasksTest : public ::testing::Test {
 protected:
  // Builds a new GuiTasks over the shared fakes. The API mode is copied here, so api_mode_ must be
  // set before the call, whereas defaults_ and local_ are read through this each time they are
  // asked for. The result must not outlive the fixture.
  GuiTasks tasks() {
    GuiEnvironment env;
    env.api_exit_mode = api_mode_;
    env.defaults = [this] { return defaults_; };
    env.local_qmgrs = [this](std::vector<LocalQmgr> *q) {
      *q = local_;
      return 0u;
    };
    env.refresh_main = [this] { ++refreshed_; };
    return GuiTasks(&dialogs_, &runner_, &values_, env);
  }

  FakeDialogs dialogs_;
  FakeRunner runner_;
  // Shared by pointer with every GuiTasks of a test, so what one wizard stores is still there for
  // the next. The first value is the directory from which the tool paths are built.
  GuiValues values_{"/opt/tsxr", "", "", "", "", "", ""};
  // Domain, host and port, each with a flag for whether it is registered. Only the host is
  // registered here, so a configure wizard locks the host and leaves the port open.
  GuiDefaults defaults_{{"Default", false}, {"ps-default", true}, {"7135", false}};
  std::vector<LocalQmgr> local_;
  bool api_mode_ = true;
  int refreshed_ = 0;
};

TEST_F(GuiTasksTest, BackOnTheSecondPageStartsAgainWithFreshDefaultsAndRunsOnce) {
  // The first round is given up by Back on the second page. Only the values of the last two steps
  // may reach the tool.
  dialogs_.steps = {
      {GuiPage::server_port, server("typed", "1"), GuiButton::finish},
      {GuiPage::express_config, admin("d", "a", "p"), GuiButton::back},
      {GuiPage::server_port, server("ps2", " 7136"), GuiButton::finish},
      {GuiPage::express_config, admin("dom1", "admin1", "pw1"), GuiButton::finish},
  };
  EXPECT_EQ(tasks().configure(GuiComponent::server), 0);
  EXPECT_TRUE(dialogs_.steps.empty());
  EXPECT_EQ(dialogs_.opened_with[2].host, "ps-default");  // the defaults, not what was typed
  EXPECT_TRUE(dialogs_.opened_with[2].lock_host);
  EXPECT_FALSE(dialogs_.opened_with[2].lock_port);
  ASSERT_EQ(runner_.runs.size(), 1u);
  // The blank in " 7136" is gone once host and port are joined. No password follows -admin_pwd:
  // the next argument is already -policysvr.
  EXPECT_EQ(runner_.runs[0], (std::vector<std::string>{"-config", "-admin_id", "admin1", "-admin_pwd", "-policysvr",
                                                       "ps2:7136", "-domain", "dom1"}));
  // The password is kept in the shared values even though the command line does not show it.
  EXPECT_EQ(values_.password, "pw1");
  EXPECT_EQ(dialogs_.infos, (std::vector<GuiMessage>{{TSXR_XRT(2527), {}}}));
}

TEST_F(GuiTasksTest, RefusedFieldsKeepThePageOpenWithTheTypedTexts) {
  // The second step changes only the port, so the host "ps" typed in the first step must still be
  // there. "12ab" is refused as a bad port, and the blank port and blank domain as required
  // fields; each time the next step goes on in the same page.
  dialogs_.steps = {
      {GuiPage::server_port, server("ps", "12ab"), GuiButton::finish},
      {GuiPage::server_port, [](PageFields *f) { f->port = "   "; }, GuiButton::finish},
      {GuiPage::server_port, server("ps", "7135"), GuiButton::finish},
      {GuiPage::express_config, admin("  ", "admin1", "pw1"), GuiButton::finish},
      {GuiPage::express_config, admin("dom1", "admin1", "pw1"), GuiButton::finish},
  };
  EXPECT_EQ(tasks().configure(GuiComponent::client), 0);
  EXPECT_EQ(dialogs_.errors,
            (std::vector<GuiMessage>{{GUI_MSG_BAD_PORT, {}}, {GUI_MSG_REQUIRED, {}}, {GUI_MSG_REQUIRED, {}}}));
  EXPECT_EQ(dialogs_.opened_with[1].port, "12ab");
  // opened_with has an entry for each step, not for each opening, so index 4 is the fifth step,
  // which sees the blanks refused in the fourth.
  EXPECT_EQ(dialogs_.opened_with[4].domain, "  ");
  // Each page opened once and stayed open under its messages.
  EXPECT_EQ(dialogs_.shown, (std::vector<GuiPage>{GuiPage::server_port, GuiPage::express_config}));
  EXPECT_EQ(runner_.runs.size(), 1u);
  EXPECT_TRUE(dialogs_.infos.empty());  // the client wizard shows nothing on success
}

TEST_F(GuiTasksTest, CancelOrBackOnTheFirstPageRunsNothing) {
  for (GuiButton b : {GuiButton::cancel, GuiButton::back}) {
    // A null function types nothing. Both buttons end the wizard with 0, since leaving it is not a
    // failure.
    dialogs_.steps = {{GuiPage::server_port, nullptr, b}};
    EXPECT_EQ(tasks().unconfigure(GuiComponent::jms), 0);
  }
  EXPECT_TRUE(runner_.runs.empty());
}

TEST_F(GuiTasksTest, AFailedRunShowsTheWizardsMessage) {
  struct Case {
    GuiComponent c;
    bool configure;
    GuiPage page;
    tsxr_u32 failure;
  };
  // The message depends on the component and the direction, not on the exit code, which is the
  // same for all three rows.
  const std::vector<Case> cases = {
      {GuiComponent::server, true, GuiPage::express_config, TSXR_XRT(2808)},
      {GuiComponent::jms, true, GuiPage::express_config_jms, TSXR_XRT(2842)},
      {GuiComponent::client, false, GuiPage::express_unconfig, TSXR_XRT(2811)},
  };
  // The cast gives the lambda the return type that answer expects.
  runner_.answer = [](const auto &) { return static_cast<tsxr_u32>(TOOL_EXIT_NOT_STARTED); };
  for (const Case &c : cases) {
    // The dialogs outlive each pass; without this, the errors of earlier cases would be compared
    // again.
    dialogs_.errors.clear();
    dialogs_.steps = {
        {GuiPage::server_port, server("ps", "7135"), GuiButton::finish},
        {c.page, [](PageFields *f) { f->domain = "d", f->admin_id = "a", f->password = "p", f->jre_path = "/j"; },
         GuiButton::finish}};
    GuiTasks t = tasks();
    EXPECT_EQ(c.configure ? t.configure(c.c) : t.unconfigure(c.c), 1);
    EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{c.failure, {}}}));
  }
  EXPECT_TRUE(dialogs_.infos.empty());
}

TEST_F(GuiTasksTest, UnconfigureNeverLocksTheServerFields) {
  // The host is already registered in the defaults. With the port registered too, a configure
  // wizard would lock both fields, so the two checks below show that unconfigure ignores the
  // flags.
  defaults_.port.registered = true;
  dialogs_.steps = {{GuiPage::server_port, nullptr, GuiButton::cancel}};
  tasks().unconfigure(GuiComponent::server);
  EXPECT_FALSE(dialogs_.opened_with[0].lock_host);
  EXPECT_FALSE(dialogs_.opened_with[0].lock_port);
}

TEST_F(GuiTasksTest, OnlyAnAdministratorPassesTheGate) {
  GuiEnvironment env;
  // The gate asks only this function; the rest of the environment stays at its defaults.
  env.is_admin = [] { return false; };
  GuiTasks refused(&dialogs_, &runner_, &values_, env);
  EXPECT_FALSE(refused.admin_gate());
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2510), {}}}));
  env.is_admin = [] { return true; };
  EXPECT_TRUE(GuiTasks(&dialogs_, &runner_, &values_, env).admin_gate());
  // Still the one message of the refusal: passing the gate shows nothing.
  EXPECT_EQ(dialogs_.errors.size(), 1u);
}

TEST_F(GuiTasksTest, ToggleDirectionAndMessages) {
  struct Case {
    GuiComponent c;
    bool enabled, api_mode;
    const char *action;
    std::vector<GuiMessage> infos;
  };
  // The flag is the current state, so false leads to -enable and true to -disable. The server
  // reports success only in API exit mode, jms reports it without that mode as well, and the
  // client shows nothing.
  const std::vector<Case> cases = {
      {GuiComponent::server, false, true, "-enable", {{TSXR_XRT(2527), {}}}},
      {GuiComponent::server, true, true, "-disable", {{TSXR_XRT(2528), {}}}},
      {GuiComponent::server, false, false, "-enable", {}},
      {GuiComponent::jms, true, false, "-disable", {{TSXR_XRT(2709), {}}}},
      {GuiComponent::client, false, true, "-enable", {}},
  };
  for (const Case &c : cases) {
    // Must come before tasks(), which copies the mode into the environment.
    api_mode_ = c.api_mode;
    dialogs_.infos.clear();
    runner_.runs.clear();
    EXPECT_EQ(tasks().toggle(c.c, c.enabled), 0);
    EXPECT_EQ(runner_.runs, (std::vector<std::vector<std::string>>{{c.action}}));
    EXPECT_EQ(dialogs_.infos, c.infos);
  }
  runner_.answer = [](const auto &) { return 1u; };
  EXPECT_EQ(tasks().toggle(GuiComponent::client, true), 1);
  // The loop never clears the errors, so this single entry also shows that none of the successful
  // toggles reported one.
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2605), {}}}));
}

// The queue-manager query's answer for the queue manager after -qm.
std::function<tsxr_u32(const std::vector<std::string> &)> by_qmgr(std::function<tsxr_u32(const std::string &)> f) {
  // Holds its own copy of f, so it may outlive the call that made it. The bound is written as i +
  // 1 < size because size() - 1 would wrap around for an empty list. A run without -qm succeeds.
  return [f](const std::vector<std::string> &args) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "-qm") return f(args[i + 1]);
    return 0u;
  };
}

TEST_F(GuiTasksTest, QueueManagerWizardListsTheRegisteredOnes) {
  // Each pair is the display name and the object name. They differ only for QM/B, which the runner
  // below must recognise as QM?B.
  local_ = {{"QM.A", "QM.A"}, {"QM/B", "QM?B"}, {"QM3", "QM3"}};
  runner_.answer = by_qmgr([](const std::string &q) { return q == "QM?B" ? 2u : 0u; });
  std::vector<std::string> listed;
  dialogs_.on_list = [&](QmgrList *list) {
    listed = list->names();
    return GuiButton::finish;
  };
  dialogs_.steps = {{GuiPage::qmgrs_sec, admin("", "admin1", "pw1"), GuiButton::finish}};
  tasks().queue_managers();
  // QM/B is left out because its query answered 2. That is an answer and not a failure, so the
  // wizard still goes on to QM3.
  EXPECT_EQ(listed, (std::vector<std::string>{"QM.A", "QM3"}));
  ASSERT_EQ(runner_.runs.size(), 3u);
  // The query uses the object form of the name. The domain was left empty, so no -domain is
  // passed.
  EXPECT_EQ(runner_.runs[1], (std::vector<std::string>{"-existsqm", "-admin", "admin1", "-qm", "QM?B"}));
}

TEST_F(GuiTasksTest, AFailedQueryEndsTheWizardWithoutTheList) {
  // A failed query, one that could not start, one whose login failed: none is taken for an
  // answer about the queue manager.
  const struct {
    tsxr_u32 answer;
    GuiMessage shown;
  } cases[] = {{1u, {TSXR_XRT(2858), {"QM.A", "default"}}},
               {TOOL_EXIT_NOT_STARTED, {TSXR_XRT(2858), {"QM.A", "default"}}},
               {TSXR_XRT(2400), {TSXR_XRT(2400), {"default"}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    // Two queue managers, so that the single run expected below shows the wizard stopping at the
    // first failure instead of asking about QM3.
    local_ = {{"QM.A", "QM.A"}, {"QM3", "QM3"}};
    runner_.runs.clear();
    dialogs_.errors.clear();
    runner_.answer = [&c](const auto &) { return c.answer; };
    // The typed "Default" appears in the messages as "default", the same word an empty domain
    // gets.
    dialogs_.steps = {{GuiPage::qmgrs_sec, admin("Default", "admin1", "pw1"), GuiButton::finish}};
    tasks().queue_managers();
    EXPECT_EQ(dialogs_.lists_shown, 0);
    EXPECT_EQ(runner_.runs.size(), 1u);
    EXPECT_EQ(dialogs_.errors, std::vector<GuiMessage>{c.shown});
  }
}

TEST_F(GuiTasksTest, BackInTheListStartsTheWizardAgain) {
  int lists = 0;
  // The first list answers Back and the second Cancel. If every list answered Back, the wizard
  // would keep starting again until the script ran out.
  dialogs_.on_list = [&](QmgrList *) { return ++lists == 1 ? GuiButton::back : GuiButton::cancel; };
  dialogs_.steps = {{GuiPage::qmgrs_sec, admin("", "a", "p"), GuiButton::finish},
                    {GuiPage::qmgrs_sec, admin("", "a", "p"), GuiButton::finish}};
  tasks().queue_managers();
  EXPECT_EQ(lists, 2);
  // Both security pages were used, so Back returned to the start of the wizard and not just to the
  // list.
  EXPECT_TRUE(dialogs_.steps.empty());
}

TEST_F(GuiTasksTest, ARemovalThatFailsPartWayKeepsTheRestSelected) {
  // The list is built directly here, so the values that the security page would have stored are
  // set by hand.
  values_.domain = "dom1";
  values_.admin_id = "a";
  GuiTasks t = tasks();
  // The list works through the pointer to t, so t must be declared first and outlive it.
  QmgrList list(&t, {"QM1", "QM2", "QM3", "QM4"});
  // Selects QM1, QM2 and QM4 and leaves QM3 out, so a selection that failed to move along with its
  // name would show.
  for (size_t i : {0, 1, 3}) list.select(i, true);
  runner_.answer = by_qmgr([](const std::string &q) { return q == "QM2" ? 1u : 0u; });
  list.remove_selected();
  // QM1 is removed, QM2 fails and QM4 is not tried, which makes two runs. The remaining flags move
  // up with their names: QM2 and QM4 stay selected, QM3 does not.
  EXPECT_EQ(list.names(), (std::vector<std::string>{"QM2", "QM3", "QM4"}));
  EXPECT_EQ(list.selected(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(runner_.runs.size(), 2u);
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2021), {"QM2", "dom1"}}}));

  // Another failure code shows its own catalog text; a configurator that did not start is
  // named.
  dialogs_.errors.clear();
  runner_.answer = [](const auto &) { return 2113u; };
  // Two names are still selected, yet each call adds only one error below: updating also stops at
  // the first failure.
  list.update_selected();
  runner_.answer = [](const auto &) { return static_cast<tsxr_u32>(TOOL_EXIT_NOT_STARTED); };
  list.update_selected();
  EXPECT_EQ(dialogs_.errors,
            (std::vector<GuiMessage>{{2113u, {}}, {GUI_MSG_NOT_STARTED, {"/opt/tsxr/bin/tsxrsvrcfg"}}}));
}

TEST_F(GuiTasksTest, AddChecksRegistrationAndSyntaxThenAdds) {
  GuiTasks t = tasks();
  QmgrList list(&t, {});
  // Registered already: the page stays open; then the user cancels.
  runner_.answer = [](const auto &) { return 0u; };
  // Exit code 0 means the name is taken. The refusal needs a second step, because the page waits
  // for another button.
  dialogs_.steps = {{GuiPage::qmgr_add, [](PageFields *f) { f->qmgr = "QM1"; }, GuiButton::finish},
                    {GuiPage::qmgr_add, nullptr, GuiButton::cancel}};
  list.add();
  EXPECT_EQ(dialogs_.opened_with[0].error_queue, "DEAD.QUEUE");
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2104), {"QM1", "default"}}}));
  EXPECT_EQ(dialogs_.shown, (std::vector<GuiPage>{GuiPage::qmgr_add}));
  // The refusal puts the focus on the field that has to change.
  EXPECT_EQ(dialogs_.opened_with[1].focus, GuiField::qmgr);
  EXPECT_TRUE(list.names().empty());

  // Not registered but a bad name: nothing added.
  dialogs_.errors.clear();
  runner_.runs.clear();
  runner_.answer = [](const auto &) { return 2u; };
  dialogs_.steps = {{GuiPage::qmgr_add, [](PageFields *f) { f->qmgr = "QM-1"; }, GuiButton::finish}};
  list.add();
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{GUI_MSG_BAD_QUEUE, {}}}));
  // The one run is the existence query. The syntax is checked after it, so the bad name never
  // reaches -add.
  EXPECT_EQ(runner_.runs.size(), 1u);

  // A good one: added, leading blanks not part of the name, main window refreshed.
  dialogs_.errors.clear();
  runner_.runs.clear();
  // The query must say 2, not registered, while the -add that follows must succeed, so the answer
  // depends on the first argument.
  runner_.answer = [](const std::vector<std::string> &args) { return args[0] == "-existsqm" ? 2u : 0u; };
  dialogs_.steps = {{GuiPage::qmgr_add, [](PageFields *f) { f->qmgr = "  QM.NEW"; }, GuiButton::finish}};
  list.add();
  EXPECT_TRUE(dialogs_.errors.empty());
  EXPECT_EQ(list.names(), (std::vector<std::string>{"QM.NEW"}));
  ASSERT_EQ(runner_.runs.size(), 2u);
  // No administrator was entered in this test, so -admin_id is followed by an empty argument, and
  // the empty domain is left out altogether.
  EXPECT_EQ(runner_.runs[1], (std::vector<std::string>{"-add", "-admin_id", "", "-admin_pwd", "-qm", "QM.NEW",
                                                       "-errorq", "DEAD.QUEUE"}));
  // Counted over the whole test: the two refused attempts before did not refresh the main window.
  EXPECT_EQ(refreshed_, 1);
}

TEST_F(GuiTasksTest, AFieldOverItsLimitKeepsThePageOpenWithTheFocusOnIt) {
  GuiTasks t = tasks();
  QmgrList list(&t, {});
  // 49 characters are one more than the limit of 48. The queue manager name is valid, so only the
  // error queue can be refused.
  dialogs_.steps = {{GuiPage::qmgr_add, [](PageFields *f) { f->qmgr = "QM1", f->error_queue = std::string(49, 'E'); },
                     GuiButton::finish},
                    {GuiPage::qmgr_add, nullptr, GuiButton::cancel}};
  list.add();
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{GUI_MSG_TOO_LONG, {"48"}}}));
  ASSERT_EQ(dialogs_.opened_with.size(), 2u);
  // A page opened for the first time asks for no particular focus; only a refusal sets one.
  EXPECT_FALSE(dialogs_.opened_with[0].focus.has_value());
  EXPECT_EQ(dialogs_.opened_with[1].focus, GuiField::error_queue);
  EXPECT_EQ(dialogs_.opened_with[1].error_queue, std::string(49, 'E'));  // as typed
  EXPECT_TRUE(runner_.runs.empty());                                     // no existence query for a refused page
}

}  // namespace
