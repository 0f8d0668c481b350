// A wizard page built from its template: the intro text, a label and an edit per field, and
// the buttons. It edits the fields it is given; the tasks check them after it ended.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>

#include "wx_templates.h"

class PageDlg : public wxDialog {
 public:
  // on_help shows a help text (the help task).
  PageDlg(wxWindow *parent, const PageTemplate &t, PageFields *fields, std::function<void(tsxr_u32)> on_help);

  // Shows the page modally: Finish or Next, Back, or Cancel (also Esc, the close box, and
  // Back on a first page).
  GuiButton run();
  wxTextCtrl *edit(PageMember m) const;
  const PageTemplate &page_template() const { return t_; }

 private:
  void on_finish(int id);
  // The edits into the fields; false, after the length message, when one is too long.
  bool transfer();

  const PageTemplate &t_;
  PageFields *fields_;
  std::function<void(tsxr_u32)> on_help_;
  std::vector<std::pair<PageMember, wxTextCtrl *>> edits_;
};

// The field of fields that a page member names.
std::string *wx_page_member(PageFields *fields, PageMember m);
