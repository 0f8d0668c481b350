// The main window: the three component rows with their state, and the task buttons of the
// selected row. It renders what the main model decides and hands each button to a task.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <optional>

#include "tools/tsxrcfg/gui/core/gui_main.h"

// What the main window shows and what its buttons start: the main model for the rows and
// the selected row's buttons, and the tasks, which act on the selected row.
class MainActions {
 public:
  virtual ~MainActions() = default;
  virtual const MainView &refresh() = 0;
  virtual const MainView &select(GuiRow row) = 0;
  virtual void clear_selection() = 0;
  virtual void configure() = 0;
  virtual void unconfigure() = 0;
  virtual void toggle() = 0;
  virtual void third_task() = 0;  // queue managers (server), JREs (JMS)
  virtual void view_log() = 0;
  virtual void help(tsxr_u32 help_id) = 0;
  // Close and Esc: ends the program unless a tool runs.
  virtual void close() = 0;
};

class ConfigDlg : public wxDialog {
 public:
  explicit ConfigDlg(MainActions *actions);

  // Whether applying a row's rules gives its Configure or Unconfigure button the keyboard
  // focus.
  enum class Focus { keep, to_task_button };

  // Rereads the state (when it changed) and applies the selected row's rules.
  void refresh(Focus focus = Focus::to_task_button);
  wxListCtrl *list() const { return list_; }
  wxButton *button(int id) const;
  // Counts the requests to come to the front (a second start), for the tests.
  int raised() const { return raised_; }
  void bring_forward();

 private:
  void on_item_selected(wxListEvent &e);
  void on_item_deselected(wxListEvent &e);
  void apply(const MainView &view, Focus focus);

  MainActions *actions_;
  bool selected_ = false;  // a row is selected: the buttons follow its rules
  wxListCtrl *list_ = nullptr;
  int raised_ = 0;
};
