// The queue-manager and JRE list dialogs over their models, and the log and help viewers.
#pragma once

#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <functional>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_tasks.h"
#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tools/tsxrcfg/gui/wx/wx_templates.h"

// A list dialog: the names of a model in a sorted multiple-selection list, with Update (the
// queue managers only), Remove and Add, and Back, Finish, Cancel and Help.
class NamesDlg : public wxDialog {
 public:
  struct Steps {
    std::function<void()> update;  // empty: no Update button
    std::function<void()> remove;
    std::function<void()> add;
    std::function<void(tsxr_u32)> help;
  };
  NamesDlg(wxWindow *parent, const ListTemplate &t, SelectableNames *names, Steps steps);

  // Finish, Back, or Cancel (also Esc and the close box).
  GuiButton run();
  wxListBox *list() const { return list_; }
  // Shows the model's names and selection again.
  void reload();

 private:
  void on_select();
  void step(const std::function<void()> &run);

  const ListTemplate &t_;
  SelectableNames *names_;
  Steps steps_;
  wxListBox *list_ = nullptr;
  std::vector<size_t> order_;  // model index of each shown line
};

// The configuration log, resizable, the edit filling the window, the caret at the end.
class ShowLogDlg : public wxDialog {
 public:
  ShowLogDlg(wxWindow *parent, LogViewer *viewer);
  wxTextCtrl *edit() const { return edit_; }

 private:
  void show_text();

  LogViewer *viewer_;
  wxTextCtrl *edit_;
};

// One help text with an OK button.
class ShowHelpDlg : public wxDialog {
 public:
  ShowHelpDlg(wxWindow *parent, const HelpView &help);
  wxTextCtrl *edit() const { return edit_; }

 private:
  wxTextCtrl *edit_;
};
