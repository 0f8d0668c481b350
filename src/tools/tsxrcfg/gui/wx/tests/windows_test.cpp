// The main window over a state file, the progress window, the list dialogs and the viewers,
// each in its states, with a picture of each saved into the build folder.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tools/tsxrcfg/gui/wx/tests/wx_test_support.h"
#include "tools/tsxrcfg/gui/wx/wx_lists.h"
#include "tools/tsxrcfg/gui/wx/wx_main_dialog.h"
#include "tools/tsxrcfg/gui/wx/wx_progress.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "tsxr_test_tempdir.h"

namespace {

// GetLabel keeps the '&' that marks a button's shortcut letter, so expected labels are written
// with it, as in "Co&nfigure...".
std::string text(wxWindow *w) { return std::string(w->GetLabel().utf8_str()); }

using wx_test::click;

// The main window's actions over a real main model; the tasks are only counted.
class ModelActions : public MainActions {
 public:
  // The model is built from the startup facts here, so a test that wants a part missing changes
  // startup_ before it creates this object.
  explicit ModelActions(const GuiStartup &startup) : model(startup) {}
  // Refreshing, selecting and clearing go through to the real model, so rows and button states in
  // the tests come from its rules. The task actions below leave the model and the state file
  // alone: after "unconfigure" the row still counts as configured until a test rewrites the file.
  const MainView &refresh() override { return model.refresh(); }
  const MainView &select(GuiRow row) override { return model.select(row); }
  void clear_selection() override { model.clear_selection(); }
  void configure() override { calls.push_back("configure"); }
  void unconfigure() override { calls.push_back("unconfigure"); }
  void toggle() override { calls.push_back("toggle"); }
  void third_task() override { calls.push_back("third"); }
  void view_log() override { calls.push_back("log"); }
  // The id is recorded in decimal, so a test builds its expected entry with std::to_string as
  // well.
  void help(tsxr_u32 id) override { calls.push_back("help " + std::to_string(id)); }
  void close() override { calls.push_back("close"); }

  MainModel model;
  // Entries add up in click order over the whole test and are not cleared between steps, so a
  // later check has to list the earlier clicks too.
  std::vector<std::string> calls;
};

// Gives each test its own folder with a state file path in it, startup facts that say all three
// components are installed, and helpers that drive the window by mouse and read back what it
// shows.
class MainWindowTest : public ::testing::Test {
 protected:
  // The .configure folder has to exist before write_state can create the file in it. The state
  // path and cfg_state are global to the process, so both are set anew here to keep one test's
  // state out of the next. No file is written yet: a test that skips write_state runs without one.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dir_.create("wx-main"));
    std::filesystem::create_directories(dir_.path() / ".configure");
    path_ = dir_.file(".configure/" CFG_STATE_FILE_NAME);
    cfg_state_set_path(path_);
    cfg_state = CfgState();
    startup_.server_installed = true;
    startup_.jms_installed = true;
    startup_.client_installed = true;
    startup_.java_runtime_path = "/opt/jre";
  }
  // Puts a state on disk as another process would. The writer takes just a path and saves the
  // global cfg_state, so the wanted state is swapped in for the write and the former one put back.
  // Memory and file then differ, and the window can show the new values only by reading the file.
  void write_state(CfgCompState server, CfgCompState jms, CfgCompState client) {
    CfgState s;
    s.tlsenroll = 1;
    s.server = server;
    s.jclient = jms;
    s.cclient = client;
    CfgState mine = cfg_state;
    cfg_state = s;
    ASSERT_EQ(cfg_state_write_file(path_), 0u);
    cfg_state = mine;
  }
  // Selects a row as a click on it does.
  void select_row(ConfigDlg *dlg, long row) {
    // The item's rectangle is relative to the list, while the simulator moves the pointer in
    // screen coordinates. A rectangle at (0,20) of size 100x20 gives the centre (50,30), which
    // ClientToScreen then shifts by the list's place on the display.
    wxRect r;
    ASSERT_TRUE(dlg->list()->GetItemRect(row, r));
    const wxPoint centre = dlg->list()->ClientToScreen(r.GetPosition() + r.GetSize() / 2);
    wxUIActionSimulator sim;
    sim.MouseMove(centre);
    // Lets the pointer's move be handled before the click; the longer wait after the click gives
    // the list time to deliver its selection event before the result is checked.
    wx_test::pump(50);
    sim.MouseClick();
    wx_test::pump(150);
    // A search from -1 returns the first selected row, so this fails if the click missed or if a
    // row above is still selected.
    ASSERT_EQ(dlg->list()->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), row);
  }
  // The order is Configure, Unconfigure, the third task, the toggle: {false, true, true, true}
  // means that all but Configure can be pressed.
  std::vector<bool> task_buttons(ConfigDlg *dlg) {
    return {dlg->button(ID_MAIN_CONFIGURE)->IsEnabled(), dlg->button(ID_MAIN_UNCONFIGURE)->IsEnabled(),
            dlg->button(ID_MAIN_THIRD)->IsEnabled(), dlg->button(ID_MAIN_TOGGLE)->IsEnabled()};
  }
  // Reads the text from the list control rather than from the model, so the filling of the list is
  // tested too.
  std::string cell(ConfigDlg *dlg, long row, int column) {
    return std::string(dlg->list()->GetItemText(row, column).utf8_str());
  }

  tsxr_test::TempDir dir_;
  std::string path_;
  GuiStartup startup_;
};

// With no state file and no explicit refresh() call, the rows must already be filled by the
// opening itself, with "No" in both state columns.
TEST_F(MainWindowTest, OpensWithNoRowSelectedAndEveryTaskButtonDisabled) {
  ModelActions actions(startup_);
  ConfigDlg dlg(&actions);
  dlg.Show();
  wx_test::pump();
  EXPECT_EQ(dlg.GetId(), 114);
  EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Norvane Kestova Tessaral for Verolune 5.1 Configuration");
  // Expected sizes and places are in dialog units, which the window converts by its own font, so
  // the checks do not depend on the pixel size of the font in use.
  EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(407, 179)));
  EXPECT_EQ(text(dlg.FindWindow(ID_MAIN_INTRO)), "Highlight a component and select the task to perform.");
  EXPECT_EQ(dlg.list()->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(5, 35)));
  EXPECT_EQ(dlg.button(ID_MAIN_CONFIGURE)->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(249, 34)));
  EXPECT_EQ(dlg.button(ID_CLOSE)->GetSize(), dlg.ConvertDialogToPixels(wxSize(85, 14)));
  const std::vector<std::pair<int, std::string>> labels{{ID_MAIN_CONFIGURE, "Co&nfigure..."},
                                                        {ID_MAIN_UNCONFIGURE, "&Unconfigure..."},
                                                        {ID_MAIN_THIRD, "&Queue Managers..."},
                                                        {ID_MAIN_TOGGLE, "Enable &Interceptor"},
                                                        {ID_MAIN_VIEW_LOG, "&View Log..."},
                                                        {ID_CLOSE, "&Close"},
                                                        {ID_HELP, "&Help"}};
  for (const auto &[id, label] : labels) EXPECT_EQ(text(dlg.button(id)), label) << id;
  ASSERT_EQ(dlg.list()->GetColumnCount(), 3);
  wxListItem column;
  // GetColumn fills in just the fields named in the mask; without this the text would come back
  // unset.
  column.SetMask(wxLIST_MASK_TEXT);
  const char *columns[] = {"Component", "Configured", "Enabled"};
  for (int c = 0; c < 3; ++c) {
    ASSERT_TRUE(dlg.list()->GetColumn(c, column));
    EXPECT_EQ(std::string(column.GetText().utf8_str()), columns[c]);
    EXPECT_EQ(dlg.list()->GetColumnWidth(c), 170);
  }
  const char *rows[] = {"Server Interceptor", "JMS Interceptor", "C Client Interceptor"};
  for (long r = 0; r < 3; ++r) {
    EXPECT_EQ(cell(&dlg, r, 0), rows[r]);
    EXPECT_EQ(cell(&dlg, r, 1), "No");
    EXPECT_EQ(cell(&dlg, r, 2), "No");
  }
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{false, false, false, false}));
  // Without a row the task buttons do nothing.
  EXPECT_TRUE(actions.calls.empty());
  wx_test::save_picture(&dlg, "main_opening");
}

TEST_F(MainWindowTest, SelectedRowsFollowTheStateFile) {
  // The arguments are server, JMS, C client. CONFIG shows as Yes/No in the Configured and Enabled
  // columns, ENABLED as Yes/Yes, UNCONFIG as No/No.
  ASSERT_NO_FATAL_FAILURE(write_state(CFG_STATE_CONFIG, CFG_STATE_ENABLED, CFG_STATE_UNCONFIG));
  ModelActions actions(startup_);
  ConfigDlg dlg(&actions);
  dlg.Show();
  dlg.refresh();
  wx_test::pump();
  EXPECT_EQ(cell(&dlg, 0, 1), "Yes");
  EXPECT_EQ(cell(&dlg, 0, 2), "No");
  EXPECT_EQ(cell(&dlg, 1, 2), "Yes");
  EXPECT_EQ(cell(&dlg, 2, 1), "No");

  // Server, configured, not enabled: Unconfigure (with the focus), Queue Managers, Enable.
  ASSERT_NO_FATAL_FAILURE(select_row(&dlg, 0));
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(wxWindow::FindFocus(), dlg.button(ID_MAIN_UNCONFIGURE));
  EXPECT_EQ(text(dlg.button(ID_MAIN_TOGGLE)), "Enable &Interceptor");
  wx_test::save_picture(&dlg, "main_server_configured");
  click(dlg.button(ID_MAIN_UNCONFIGURE));
  // Selecting a row must not start a task: the click on Unconfigure is the sole entry so far.
  EXPECT_EQ(actions.calls, std::vector<std::string>{"unconfigure"});

  // JMS, configured and enabled: it must be disabled before it can be unconfigured.
  ASSERT_NO_FATAL_FAILURE(select_row(&dlg, 1));
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(text(dlg.button(ID_MAIN_THIRD)), "&Add/Remove JRE...");
  EXPECT_EQ(text(dlg.button(ID_MAIN_TOGGLE)), "Dis&able Interceptor");
  wx_test::save_picture(&dlg, "main_jms_enabled");

  // A configurator disables it meanwhile: the next refresh shows it.
  ASSERT_NO_FATAL_FAILURE(write_state(CFG_STATE_CONFIG, CFG_STATE_CONFIG, CFG_STATE_UNCONFIG));
  // The JMS row stays selected through the refresh, so its buttons follow the file without another
  // click: Unconfigure goes from disabled to enabled and the toggle offers Enable again.
  dlg.refresh();
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{false, true, true, true}));
  EXPECT_EQ(text(dlg.button(ID_MAIN_TOGGLE)), "Enable &Interceptor");
  EXPECT_EQ(cell(&dlg, 1, 2), "No");

  // C client, not configured: Configure only; the third button keeps its text, disabled.
  ASSERT_NO_FATAL_FAILURE(select_row(&dlg, 2));
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(text(dlg.button(ID_MAIN_THIRD)), "&Add/Remove JRE...");
  EXPECT_EQ(wxWindow::FindFocus(), dlg.button(ID_MAIN_CONFIGURE));
  wx_test::save_picture(&dlg, "main_client_unconfigured");
  click(dlg.button(ID_HELP));
  click(dlg.button(ID_MAIN_VIEW_LOG));
  click(dlg.button(ID_CLOSE));
  // The leading "unconfigure" is from the first row's click. "close" is merely recorded by the
  // test's actions, so the window is still there after it.
  EXPECT_EQ(actions.calls,
            (std::vector<std::string>{"unconfigure", "help " + std::to_string(TSXR_XRT(2845)), "log", "close"}));
}

TEST_F(MainWindowTest, AMissingPartIsReportedOncePerSelection) {
  // Must come before ModelActions is built, since the model takes its facts from startup_ at
  // construction.
  startup_.client_installed = false;
  ModelActions actions(startup_);
  ConfigDlg dlg(&actions);
  dlg.Show();
  dlg.refresh();
  // The hook has to be in place before the row is selected, because the message box appears during
  // that selection and would otherwise wait for a user.
  wx_test::BoxHook hook;
  ASSERT_NO_FATAL_FAILURE(select_row(&dlg, 2));
  EXPECT_EQ(task_buttons(&dlg), (std::vector<bool>{false, false, false, false}));
  // This is wxWindow's Refresh, which asks for a repaint, not the dialog's own refresh(), which
  // rereads the state. The box count below must still be 1 after it.
  dlg.Refresh();
  wx_test::pump(300);  // repaints refresh without the message
  ASSERT_EQ(hook.boxes.size(), 1u);
  EXPECT_EQ(hook.boxes[0].caption, "Error");
  EXPECT_NE(hook.boxes[0].text.find("KLXDT2611W"), std::string::npos) << hook.boxes[0].text;
  EXPECT_TRUE(hook.boxes[0].style & wxICON_ERROR);
  wx_test::save_picture(&dlg, "main_client_missing");
}

// Covers both orders of events: a report that arrives while the window is open, and one that
// arrives before its modal loop starts. Each session is declared before its window, which holds a
// pointer to it, and so outlives it.
TEST(ProgressTest, OnlyTheReportClosesTheWindowEvenWhenItCameFirst) {
  ProgressSession session("The program is configuring the Server Interceptor.");
  ProgressDlg progress(nullptr, &session);
  EXPECT_EQ(progress.GetId(), 105);
  EXPECT_EQ(progress.GetClientSize(), progress.ConvertDialogToPixels(wxSize(297, 38)));
  EXPECT_EQ(text(progress.FindWindow(ID_PROGRESS_TEXT)), "The program is configuring the Server Interceptor.");
  wx_test::BoxHook hook;
  bool still_open = false;
  // Runs inside ShowModal's loop. Esc, Enter and a close request are tried first, and still_open
  // is read before report(), since the report is what ends the loop.
  hook.on_dialog = [&](wxDialog *d) {
    wx_test::save_picture(d, "progress");
    wx_test::press(d, WXK_ESCAPE);
    wx_test::press(d, WXK_RETURN);
    d->Close();
    wx_test::pump(100);
    still_open = d->IsModal();
    session.report();
  };
  EXPECT_EQ(progress.ShowModal(), 1);
  EXPECT_TRUE(still_open);

  // The window that the report ends at once is left alone: its picture would be of nothing.
  hook.on_dialog = nullptr;
  ProgressSession early("early");
  early.report();  // the report before the window's loop
  ProgressDlg window(nullptr, &early);
  // The session has to remember the early report: if it were lost, nothing would end this loop and
  // the test would hang.
  EXPECT_EQ(window.ShowModal(), 1);
}

class ListDialogTest : public ::testing::Test {
 protected:
  std::vector<std::string> calls;
  // Builds the dialog's callbacks, each of which adds a line to calls. Without update that
  // callback stays empty, as for the JRE list, which has no Update button. The callbacks keep the
  // names pointer, so the names must outlive the dialog.
  NamesDlg::Steps steps(SelectableNames *names, bool update) {
    NamesDlg::Steps s;
    // The inner function reads the selection when the button is clicked, not when the steps are
    // built. With QM/A selected, Remove records "remove QM/A"; with nothing selected it would
    // record just "remove".
    const auto record = [this, names](const char *what) {
      return [this, names, what] {
        std::string line = what;
        for (size_t i = 0; i < names->names().size(); ++i)
          if (names->selected()[i]) line += " " + names->names()[i];
        calls.push_back(line);
      };
    };
    if (update) s.update = record("update");
    s.remove = record("remove");
    s.add = record("add");
    s.help = [this](tsxr_u32 id) { calls.push_back("help " + std::to_string(id)); };
    return s;
  }
};

TEST_F(ListDialogTest, QueueManagersShowSortedWithUpdateRemoveAndAdd) {
  SelectableNames names({"QM.B", "QM/A", "QM.C"});
  NamesDlg dlg(nullptr, wx_qmgrs_template(), &names, steps(&names, true));
  dlg.Show();
  wx_test::pump();
  EXPECT_EQ(dlg.GetId(), 138);
  EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Queue Manager");
  EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(255, 189)));
  EXPECT_EQ(text(dlg.FindWindow(1029)), "Add, Remove, Update Queue Managers in the protected object space.");
  EXPECT_EQ(text(dlg.FindWindow(1033)), "Queue Managers in the Object Space.");
  EXPECT_EQ(text(dlg.FindWindow(1034)), "List of added Queue Managers");
  EXPECT_EQ(dlg.list()->GetId(), 1025);
  ASSERT_EQ(dlg.list()->GetCount(), 3u);
  EXPECT_EQ(std::string(dlg.list()->GetString(0).utf8_str()), "QM.B");
  EXPECT_EQ(std::string(dlg.list()->GetString(2).utf8_str()), "QM/A");
  EXPECT_TRUE(dlg.list()->HasMultipleSelection());
  // Update and Remove are offered at opening, whatever is selected.
  EXPECT_TRUE(dlg.FindWindow(1066)->IsEnabled());
  EXPECT_TRUE(dlg.FindWindow(1089)->IsEnabled());
  EXPECT_EQ(text(dlg.FindWindow(1090)), "&Add...");
  EXPECT_EQ(dlg.GetDefaultItem(), dlg.FindWindow(ID_FINISH));
  wx_test::save_picture(&dlg, "list_qmgrs");

  // Selecting the third shown line selects QM/A in the model; nothing selected disables.
  dlg.list()->SetFocus();
  EXPECT_TRUE(wx_test::pump_until([&] { return !dlg.FindWindow(1089)->IsEnabled(); }));
  dlg.list()->SetSelection(2);
  // SetSelection changes the list without sending an event, so the test sends the one a user's
  // click would cause; the dialog needs it to pass the selection to the model.
  wxCommandEvent select(wxEVT_LISTBOX, dlg.list()->GetId());
  select.SetEventObject(dlg.list());
  dlg.list()->GetEventHandler()->ProcessEvent(select);
  EXPECT_TRUE(dlg.FindWindow(1066)->IsEnabled());
  wx_test::save_picture(&dlg, "list_qmgrs_selected");
  click(dlg.FindWindow(1089));
  click(dlg.FindWindow(1066));
  click(dlg.FindWindow(1090));
  click(dlg.FindWindow(9));
  EXPECT_EQ(calls, (std::vector<std::string>{"remove QM/A", "update QM/A", "add QM/A",
                                             "help " + std::to_string(TSXR_XRT(2852))}));
}

TEST_F(ListDialogTest, ListDialogButtonsEndWithTheirResults) {
  for (const auto &[button, expected] : std::vector<std::pair<int, GuiButton>>{
           {ID_FINISH, GuiButton::finish}, {ID_BACK, GuiButton::back}, {ID_CANCEL, GuiButton::cancel}}) {
    SelectableNames names({"/opt/jre"});
    NamesDlg dlg(nullptr, wx_jres_template(), &names, steps(&names, false));
    wx_test::BoxHook hook;
    // The button is copied into id because a C++17 lambda cannot capture a structured binding
    // directly.
    hook.on_dialog = [&, id = button](wxDialog *d) {
      wx_test::pump(100);
      click(d->FindWindow(id));
      // If the button did not end the dialog, this does, so the test fails on the result instead
      // of hanging in run().
      if (d->IsModal()) d->EndModal(-1);
    };
    EXPECT_EQ(dlg.run(), expected) << button;
  }
}

TEST_F(ListDialogTest, JresShowTheirPathsWithRemoveAndAdd) {
  SelectableNames names({"/usr/lib/jvm/java-17/jre", "/opt/jre", ""});
  NamesDlg dlg(nullptr, wx_jres_template(), &names, steps(&names, false));
  dlg.Show();
  wx_test::pump();
  EXPECT_EQ(dlg.GetId(), 145);
  EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Add, Remove Java Runtime Environment(JRE)");
  EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(255, 171)));
  EXPECT_EQ(text(dlg.FindWindow(1053)), "Add, Remove configured JREs.");
  EXPECT_EQ(text(dlg.FindWindow(1033)), "List of configured JREs");
  EXPECT_EQ(text(dlg.FindWindow(1034)), "JREs");
  EXPECT_EQ(dlg.list()->GetId(), 1055);
  EXPECT_EQ(dlg.list()->GetCount(), 3u);  // the empty line is an entry
  // The steps were built without update, and the button is then absent altogether, not just
  // disabled.
  EXPECT_EQ(dlg.FindWindow(1066), nullptr);
  EXPECT_TRUE(dlg.FindWindow(1089)->IsEnabled());
  wx_test::save_picture(&dlg, "list_jres");
}

TEST(ViewerTest, LogViewerShowsTheWholeLogAndFillsTheWindow) {
  std::string log;
  for (int i = 0; i < 200; ++i) log += "line " + std::to_string(i) + " -admin_pwd ********\n";
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("wx-log"));
  ConfigLog config_log;
  ASSERT_TRUE(config_log.open(dir.path().string()));
  config_log.write_text(log);
  LogViewer viewer(&config_log);
  ShowLogDlg dlg(nullptr, &viewer);
  dlg.Show();
  wx_test::pump();
  EXPECT_EQ(dlg.GetId(), 122);
  EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Configuration wizard log");
  EXPECT_EQ(dlg.edit()->GetId(), 1020);
  EXPECT_EQ(std::string(dlg.edit()->GetValue().utf8_str()), log);
  EXPECT_FALSE(dlg.edit()->IsEditable());
  // The caret stands at the end of the text, so the viewer opens at the newest lines of a log of
  // 200.
  EXPECT_EQ(dlg.edit()->GetInsertionPoint(), dlg.edit()->GetLastPosition());
  EXPECT_EQ(dlg.edit()->GetSize(), dlg.GetClientSize());
  wx_test::save_picture(&dlg, "viewer_log");
  // Enlarges the window to check that the edit follows its client area; the pump lets the size
  // event be handled before the sizes are compared.
  dlg.SetClientSize(dlg.GetClientSize() + wxSize(120, 80));
  wx_test::pump();
  EXPECT_EQ(dlg.edit()->GetSize(), dlg.GetClientSize());
}

TEST(ViewerTest, EscEnterAndTheCloseBoxCloseTheLogViewer) {
  tsxr_test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(dir.create("wx-log"));
  ConfigLog config_log;
  ASSERT_TRUE(config_log.open(dir.path().string()));
  config_log.write_text("one run\n");
  LogViewer viewer(&config_log);
  const std::function<void(wxDialog *)> closers[] = {
      [](wxDialog *d) { wx_test::press(d, WXK_ESCAPE); },
      [](wxDialog *d) { wx_test::press(d, WXK_RETURN); },
      [](wxDialog *d) { d->Close(); },
  };
  for (size_t i = 0; i < std::size(closers); ++i) {
    ShowLogDlg dlg(nullptr, &viewer);
    wx_test::BoxHook hook;
    bool closed = false;
    hook.on_dialog = [&](wxDialog *d) {
      wx_test::pump(100);
      closers[i](d);
      wx_test::pump(100);
      // Read before the fallback EndModal(-1), so a closer that had no effect is recorded as a
      // failure and the loop still ends. ShowModal returning -1 means that the fallback was used.
      closed = !d->IsModal();
      if (d->IsModal()) d->EndModal(-1);
    };
    EXPECT_NE(dlg.ShowModal(), -1) << i;
    EXPECT_TRUE(closed) << i;
  }
}

TEST(ViewerTest, HelpViewerShowsTheTextWithOk) {
  // The viewer gets its text through a lookup from message id to text, here the real message
  // catalogue, so the checks below run on the actual help text.
  ShowHelpDlg dlg(nullptr, gui_help_view(GUI_HELP_MAIN, [](tsxr_u32 id) { return std::string(cfg_msg_text(id)); }));
  EXPECT_EQ(dlg.GetId(), 147);
  EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Help");
  EXPECT_EQ(dlg.edit()->GetId(), 1057);
  EXPECT_TRUE(dlg.edit()->GetValue().StartsWith("Norvane Kestova Tessaral for Verolune configuration main panel.\n"));
  // The text must reach the edit with plain '\n' line ends, with no carriage return left in it.
  EXPECT_EQ(dlg.edit()->GetValue().Find('\r'), wxNOT_FOUND);
  EXPECT_FALSE(dlg.edit()->IsEditable());
  EXPECT_EQ(text(dlg.FindWindow(ID_OK)), "&OK");
  EXPECT_EQ(dlg.GetDefaultItem(), dlg.FindWindow(ID_OK));
  wx_test::BoxHook hook;
  hook.on_dialog = [&](wxDialog *d) {
    wx_test::save_picture(d, "viewer_help");
    click(d->FindWindow(ID_OK));
    if (d->IsModal()) d->EndModal(-1);
  };
  EXPECT_EQ(dlg.ShowModal(), ID_OK);
}

}  // namespace
