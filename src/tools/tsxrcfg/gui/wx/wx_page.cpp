/*
 * Builds one input page from its template and runs it as a modal dialog. The caller's PageFields
 * supply the first contents of the edits and receive what was typed: Finish and Next copy all
 * edits back, then ask the check. A refusal shows its message and keeps the page open, while
 * acceptance ends it, and run turns the ending code into a GuiButton.
 */
#include "tools/tsxrcfg/gui/wx/wx_page.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <utility>

#include "tools/tsxrcfg/gui/core/gui_validate.h"
#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"

namespace {

// Placement inside a page, in dialog units: the intro on top, each field a label over its
// edit, the buttons in a row at the bottom.
constexpr int kMargin = 7;
constexpr int kIntroHeight = 24;
// Label 9, gap 1 and edit 12 leave 6 units before the next field. The first label stands at 7 + 24
// + 4 = 35, the second at 63.
constexpr int kFieldPitch = 28;
constexpr int kLabelHeight = 9;
constexpr int kEditHeight = 12;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4;

// Only host, port and domain can be locked.
bool is_locked(const PageFields &f, GuiField field) {
  switch (field) {
    case GuiField::host:
      return f.lock_host;
    case GuiField::port:
      return f.lock_port;
    case GuiField::domain:
      return f.lock_domain;
    default:
      return false;
  }
}

}  // namespace

// Returns a pointer into f, so that one mapping serves both filling the edits and storing them. It
// is never null: a value outside the enumeration yields host.
std::string *wx_page_field(PageFields *f, GuiField field) {
  switch (field) {
    case GuiField::host:
      return &f->host;
    case GuiField::port:
      return &f->port;
    case GuiField::domain:
      return &f->domain;
    case GuiField::admin_id:
      return &f->admin_id;
    case GuiField::password:
      return &f->password;
    case GuiField::jre_path:
      return &f->jre_path;
    case GuiField::qmgr:
      return &f->qmgr;
    case GuiField::error_queue:
      return &f->error_queue;
  }
  return &f->host;
}

// The fields must outlive the dialog, which writes to them. An empty check accepts everything, but
// on_help must be set.
PageDlg::PageDlg(wxWindow *parent, const PageTemplate &t, PageFields *fields, PageCheck check,
                 std::function<void(tsxr_u32)> on_help)
    : wxDialog(parent, t.template_id, wx_text(t.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER),
      t_(t),
      fields_(fields),
      check_(std::move(check)),
      on_help_(std::move(on_help)) {
  wx_set_client_dlu(this, t.width, t.height);
  const int inner = t.width - 2 * kMargin;
  new wxStaticText(this, t.intro_id, wx_text(t.intro_text), wx_dlu_pos(this, {kMargin, kMargin, 0, 0}),
                   wx_dlu_size(this, {0, 0, inner, kIntroHeight}));
  int y = kMargin + kIntroHeight + 4;
  for (const PageField &f : t.fields) {
    new wxStaticText(this, f.label_id, wx_text(f.label_text), wx_dlu_pos(this, {kMargin, y, 0, 0}),
                     wx_dlu_size(this, {0, 0, inner, kLabelHeight}));
    long style = f.password ? wxTE_PASSWORD : 0;
    // Without this style the edit sends no wxEVT_TEXT_ENTER, which the handler below needs on a
    // page that has no default button.
    if (t.default_button == 0) style |= wxTE_PROCESS_ENTER;  // Enter reaches Finish
    auto *e = new wxTextCtrl(this, f.edit_id, wx_str(*wx_page_field(fields, f.field)),
                             wx_dlu_pos(this, {kMargin, y + kLabelHeight + 1, 0, 0}),
                             wx_dlu_size(this, {0, 0, inner, kEditHeight}), style);
    // A maximum of 0 leaves the length unlimited.
    if (const size_t max = gui_field_max(t.page, f.field)) e->SetMaxLength(max);
    if (is_locked(*fields, f.field)) e->Disable();
    if (t.default_button == 0) e->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { on_finish(ID_FINISH); });
    edits_.emplace_back(f.field, e);
    y += kFieldPitch;
  }
  const int n = static_cast<int>(t.buttons.size());
  // Centres the row for any number of buttons: three take 3 * 50 + 2 * 4 = 158 units, so on a page
  // 200 wide the first starts at 21.
  int x = (t.width - n * kButtonWidth - (n - 1) * kButtonGap) / 2;
  for (const PageButton &b : t.buttons) {
    auto *button =
        new wxButton(this, b.id, wx_text(b.text), wx_dlu_pos(this, {x, t.height - kMargin - kButtonHeight, 0, 0}),
                     wx_dlu_size(this, {0, 0, kButtonWidth, kButtonHeight}));
    if (b.id == t.default_button) button->SetDefault();
    x += kButtonWidth + kButtonGap;
  }
  SetEscapeId(ID_CANCEL);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { on_finish(ID_FINISH); }, ID_FINISH);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { on_finish(ID_NEXT); }, ID_NEXT);
  // Where the template says that Back cancels, run reports cancel instead of back.
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(t_.back_cancels ? ID_CANCEL : ID_BACK); }, ID_BACK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_CANCEL); }, ID_CANCEL);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { on_help_(gui_page_help(t_.page)); }, ID_HELP);
  // Starts at the field the last refusal named, if this page has it, else at the first edit.
  wxTextCtrl *first = fields->focus ? edit(*fields->focus) : nullptr;
  if (!first && !edits_.empty()) first = edits_.front().second;
  if (first) first->SetFocus();
}

wxTextCtrl *PageDlg::edit(GuiField f) const {
  for (const auto &[field, e] : edits_)
    if (field == f) return e;
  return nullptr;
}

void PageDlg::on_finish(int id) {
  // Stored before the check, which reads the fields and not the edits. The typed values therefore
  // stay in the fields even when the page is refused and then cancelled.
  for (const auto &[field, e] : edits_) *wx_page_field(fields_, field) = wx_std(e->GetValue());
  if (const std::optional<PageRefusal> refusal = check_ ? check_(*fields_) : std::nullopt) {
    wx_error_box(this, wx_text(refusal->message));
    // Kept with the fields, so that a page opened on them later starts there too; a refusal that
    // names no field clears it.
    fields_->focus = refusal->focus;
    if (wxTextCtrl *e = refusal->focus ? edit(*refusal->focus) : nullptr) e->SetFocus();
    return;
  }
  EndModal(id);
}

GuiButton PageDlg::run() {
  switch (ShowModal()) {
    // Both mean that the check accepted the page, so the caller sees one answer.
    case ID_FINISH:
    case ID_NEXT:
      return GuiButton::finish;
    case ID_BACK:
      return GuiButton::back;
    default:
      return GuiButton::cancel;
  }
}
