#include "wx_page.h"

#include <wx/button.h>
#include <wx/stattext.h>

#include <utility>

#include "wx_util.h"

namespace {

// Placement inside a page, in dialog units: the intro on top, each field a label over its
// edit, the buttons in a row at the bottom.
constexpr int kMargin = 7;
constexpr int kIntroHeight = 24;
constexpr int kFieldPitch = 28;
constexpr int kLabelHeight = 9;
constexpr int kEditHeight = 12;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4;

bool is_locked(const PageFields &f, PageMember m) {
  switch (m) {
    case PageMember::host: return f.lock_host;
    case PageMember::port: return f.lock_port;
    case PageMember::domain: return f.lock_domain;
    default: return false;
  }
}

}  // namespace

std::string *wx_page_member(PageFields *f, PageMember m) {
  switch (m) {
    case PageMember::host: return &f->host;
    case PageMember::port: return &f->port;
    case PageMember::domain: return &f->domain;
    case PageMember::admin_id: return &f->admin_id;
    case PageMember::password: return &f->password;
    case PageMember::jre_path: return &f->jre_path;
    case PageMember::qmgr: return &f->qmgr;
    case PageMember::error_queue: return &f->error_queue;
  }
  return &f->host;
}

PageDlg::PageDlg(wxWindow *parent, const PageTemplate &t, PageFields *fields, std::function<void(tsxr_u32)> on_help)
    : wxDialog(parent, t.template_id, wx_text(t.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER),
      t_(t),
      fields_(fields),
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
    if (t.default_button == 0) style |= wxTE_PROCESS_ENTER;  // Enter reaches Finish
    auto *e = new wxTextCtrl(this, f.edit_id, wx_str(*wx_page_member(fields, f.member)),
                             wx_dlu_pos(this, {kMargin, y + kLabelHeight + 1, 0, 0}),
                             wx_dlu_size(this, {0, 0, inner, kEditHeight}), style);
    if (f.max_length) e->SetMaxLength(f.max_length + 1);  // one more, so that the check below sees it
    if (is_locked(*fields, f.member)) e->Disable();
    if (t.default_button == 0) e->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent &) { on_finish(ID_FINISH); });
    edits_.emplace_back(f.member, e);
    y += kFieldPitch;
  }
  const int n = static_cast<int>(t.buttons.size());
  int x = (t.width - n * kButtonWidth - (n - 1) * kButtonGap) / 2;
  for (const PageButton &b : t.buttons) {
    auto *button = new wxButton(this, b.id, wx_text(b.text),
                                wx_dlu_pos(this, {x, t.height - kMargin - kButtonHeight, 0, 0}),
                                wx_dlu_size(this, {0, 0, kButtonWidth, kButtonHeight}));
    if (b.id == t.default_button) button->SetDefault();
    x += kButtonWidth + kButtonGap;
  }
  SetEscapeId(ID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { on_finish(ID_FINISH); }, ID_FINISH);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { on_finish(ID_NEXT); }, ID_NEXT);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(t_.back_cancels ? ID_CANCEL : ID_BACK); }, ID_BACK);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_CANCEL); }, ID_CANCEL);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { on_help_(t_.help); }, ID_HELP);
  if (!edits_.empty()) edits_.front().second->SetFocus();
}

wxTextCtrl *PageDlg::edit(PageMember m) const {
  for (const auto &[member, e] : edits_)
    if (member == m) return e;
  return nullptr;
}

bool PageDlg::transfer() {
  for (const PageField &f : t_.fields) {
    wxTextCtrl *e = edit(f.member);
    const std::string text = wx_std(e->GetValue());
    if (f.max_length && text.size() > f.max_length) {
      wx_error_box(this, wxString::Format("Please enter no more than %zu characters.", f.max_length));
      e->SetFocus();
      return false;
    }
    *wx_page_member(fields_, f.member) = text;
  }
  return true;
}

void PageDlg::on_finish(int id) {
  if (transfer()) EndModal(id);
}

GuiButton PageDlg::run() {
  switch (ShowModal()) {
    case ID_FINISH:
    case ID_NEXT: return GuiButton::finish;
    case ID_BACK: return GuiButton::back;
    default: return GuiButton::cancel;
  }
}
