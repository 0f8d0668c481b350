// A wizard page built from its template: the intro text, a label and an edit per field, and
// the buttons. It edits the fields it is given, and checks them at Finish or Next while it
// stays open.
#pragma once

#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <functional>

#include "tools/tsxrcfg/gui/wx/wx_templates.h"

class PageDlg : public wxDialog {
 public:
  // check runs at Finish and Next: a refusal shows its error box over the page, which stays
  // open with the focus on the field named. on_help shows the page's help text (the help
  // task). The edit named by fields->focus, else the first, gets the focus.
  PageDlg(wxWindow *parent, const PageTemplate &t, PageFields *fields, PageCheck check,
          std::function<void(tsxr_u32)> on_help);

  // Shows the page modally: Finish or Next, Back, or Cancel (also Esc, the close box, and
  // Back on a first page).
  GuiButton run();
  wxTextCtrl *edit(GuiField f) const;
  const PageTemplate &page_template() const { return t_; }

 private:
  // The edits into the fields, then the check; the page ends with id when it passed.
  void on_finish(int id);

  const PageTemplate &t_;
  PageFields *fields_;
  PageCheck check_;
  std::function<void(tsxr_u32)> on_help_;
  std::vector<std::pair<GuiField, wxTextCtrl *>> edits_;
};

// The text of a field.
std::string *wx_page_field(PageFields *fields, GuiField f);
