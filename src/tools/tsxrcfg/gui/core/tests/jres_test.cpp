// The JRE list file and the JRE dialog's add and remove steps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_jres.h"
#include "tools/tsxrcfg/gui/core/tests/gui_test_windows.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Paths are fed to the JRE list through a page that types them and a runner that answers with
// prepared exit codes, so no configurator is started. JreList works on a GuiTasks, which the
// fixture wires to these fakes; the effects then show in the recorded errors, the recorded runs,
// the refresh count and the list's own names. The list file reader is tested apart from this, on a
// real file.
class ScriptedDialogs : public NullDialogs {
 public:
  std::string typed;
  GuiButton show_page(GuiPage page, PageFields *fields, const PageCheck &check) override {
    EXPECT_EQ(page, GuiPage::jre_add);
    fields->jre_path = typed;
    EXPECT_FALSE(check && check(*fields)) << "a typed path passes the page";
    return GuiButton::finish;
  }
};

// Records the last argument of each command and uses up one code per run. Calling front() on an
// empty vector is undefined, so a test must queue a code for every run it expects.
class CodeRunner : public ToolRunner {
 public:
  std::vector<tsxr_u32> codes;  // answered in order
  std::vector<std::string> jres;
  tsxr_u32 run(const ToolRun &run) override {
    jres.push_back(run.command.argv().back());
    tsxr_u32 code = codes.front();
    codes.erase(codes.begin());
    return code;
  }
};

TEST(GuiJres, ListFileHasNoLimitAndKeepsEmptyLines) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("gui-jres"));
  std::string text;
  // The extra newline after /jre3 adds an empty entry at index 4, so 30 paths give 31 entries and
  // /jre29 lands at index 30.
  for (int i = 0; i < 30; ++i) text += "/jre" + std::to_string(i) + (i == 3 ? "\n\n" : "\n");
  tsxr_test::write_file(dir.file(GUI_JRE_LIST_FILE), text);
  std::vector<std::string> jres;
  EXPECT_EQ(gui_read_jre_list(dir.file(GUI_JRE_LIST_FILE), &jres), 0);
  ASSERT_EQ(jres.size(), 31u);
  EXPECT_EQ(jres[4], "");
  EXPECT_EQ(jres[30], "/jre29");
  // The vector still holds the 31 entries from the read above; a failed read must empty it.
  EXPECT_EQ(gui_read_jre_list(dir.file("missing"), &jres), 2);
  EXPECT_TRUE(jres.empty());
}

class GuiJreListTest : public ::testing::Test {
 protected:
  GuiTasks tasks() {
    GuiEnvironment env;
    env.refresh_main = [this] { ++refreshed_; };
    return GuiTasks(&dialogs_, &runner_, &values_, env);
  }
  ScriptedDialogs dialogs_;
  CodeRunner runner_;
  GuiValues values_{"/opt/tsxr", "", "", "", "", "", ""};
  int refreshed_ = 0;
};

TEST_F(GuiJreListTest, AddRefusesAListedPathInAnyCaseAndReportsFailures) {
  GuiTasks t = tasks();
  JreList list(&t, {"/usr/JRE"});
  dialogs_.typed = "/usr/jre";
  list.add();
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2716), {"/usr/jre"}}}));
  EXPECT_TRUE(runner_.jres.empty());

  dialogs_.errors.clear();
  dialogs_.typed = "/opt/jre2";
  // One code for each of the next two adds of the same path: the first fails and leaves list and
  // main window alone, the second succeeds.
  runner_.codes = {1, 0};
  list.add();
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2836), {"/opt/jre2"}}}));
  EXPECT_EQ(refreshed_, 0);
  list.add();
  EXPECT_EQ(list.names(), (std::vector<std::string>{"/usr/JRE", "/opt/jre2"}));
  EXPECT_EQ(refreshed_, 1);
}

TEST_F(GuiJreListTest, RemoveStopsAtTheFirstFailure) {
  GuiTasks t = tasks();
  JreList list(&t, {"/a", "/b", "/c"});
  for (size_t i : {0, 1, 2}) list.select(i, true);
  // /a is removed, /b fails, and /c is not tried. Both remaining entries keep their selection, so
  // the user can repeat the step.
  runner_.codes = {0, 1};
  list.remove_selected();
  EXPECT_EQ(list.names(), (std::vector<std::string>{"/b", "/c"}));
  EXPECT_EQ(list.selected(), (std::vector<bool>{true, true}));
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{{TSXR_XRT(2830), {}}}));
  EXPECT_EQ(refreshed_, 0);  // removing does not refresh the main window
}

TEST_F(GuiJreListTest, AConfiguratorThatDidNotStartIsNamed) {
  GuiTasks t = tasks();
  JreList list(&t, {"/a"});
  list.select(0, true);
  // One code for the removal and one for the add. Both must give the message that names the
  // program, in place of the separate failure messages 2830 and 2836.
  runner_.codes = {TOOL_EXIT_NOT_STARTED, TOOL_EXIT_NOT_STARTED};
  list.remove_selected();
  dialogs_.typed = "/opt/jre2";
  list.add();
  const GuiMessage not_started{GUI_MSG_NOT_STARTED, {"/opt/tsxr/bin/tsxrjmscfg"}};
  EXPECT_EQ(dialogs_.errors, (std::vector<GuiMessage>{not_started, not_started}));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"/a"}));
}

}  // namespace
