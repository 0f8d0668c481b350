#include "tools/tsxrcfg/gui/wx/wx_main_dialog.h"

#include <wx/stattext.h>

#include "tools/tsxrcfg/gui/core/gui_viewers.h"
#include "tools/tsxrcfg/gui/wx/wx_templates.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"

namespace {

constexpr int kTaskButtons[] = {ID_MAIN_CONFIGURE, ID_MAIN_UNCONFIGURE, ID_MAIN_THIRD, ID_MAIN_TOGGLE};

// A new text only when it differs, so that a refresh from a repaint causes no other repaint.
void set_label(wxButton *b, tsxr_u32 text) {
  if (text && b->GetLabel() != wx_text(text)) b->SetLabel(wx_text(text));
}

}  // namespace

ConfigDlg::ConfigDlg(MainActions *actions)
    : wxDialog(nullptr, 114, wx_text(kMainCaption), wxDefaultPosition, wxDefaultSize, wxCAPTION | wxRESIZE_BORDER),
      actions_(actions) {
  wx_set_client_dlu(this, kMainWidth, kMainHeight);
  for (const MainControl &c : wx_main_controls()) {
    if (c.id == ID_MAIN_INTRO) {
      new wxStaticText(this, c.id, wx_text(c.text), wx_dlu_pos(this, c.at), wx_dlu_size(this, c.at));
      continue;
    }
    auto *b = new wxButton(this, c.id, wx_text(c.text), wx_dlu_pos(this, c.at), wx_dlu_size(this, c.at));
    for (int id : kTaskButtons)
      if (id == c.id) b->Disable();
  }
  list_ = new wxListCtrl(this, ID_MAIN_LIST, wx_dlu_pos(this, kMainListAt), wx_dlu_size(this, kMainListAt),
                         wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
  for (long c = 0; c < 3; ++c) list_->InsertColumn(c, wx_text(kMainColumns[c]), wxLIST_FORMAT_LEFT, kMainColumnWidth);
  const wxString no = wx_text(GUI_TEXT_NO);
  for (long r = 0; r < 3; ++r) {
    list_->InsertItem(r, wx_text(kMainRows[r]));
    list_->SetItem(r, 1, no);
    list_->SetItem(r, 2, no);
  }

  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &ConfigDlg::on_item_selected, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, &ConfigDlg::on_item_deselected, this);
  // The tasks act on the selected row, and do nothing without one.
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { actions_->configure(); }, ID_MAIN_CONFIGURE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { actions_->unconfigure(); }, ID_MAIN_UNCONFIGURE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { actions_->toggle(); }, ID_MAIN_TOGGLE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { actions_->third_task(); }, ID_MAIN_THIRD);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent &) {
        actions_->view_log();
        SetFocus();
      },
      ID_MAIN_VIEW_LOG);
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent &) {
        actions_->help(GUI_HELP_MAIN);
        SetFocus();
      },
      ID_HELP);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { actions_->close(); }, ID_CLOSE);
  // Esc and the window manager's close end the program as Close does.
  SetEscapeId(ID_CLOSE);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &) { actions_->close(); });
  // A repaint or coming to the front shows what the configurators changed meanwhile; the
  // state file is read again only when it changed.
  Bind(wxEVT_PAINT, [this](wxPaintEvent &e) {
    e.Skip();
    CallAfter([this] { refresh(Focus::keep); });
  });
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent &e) {
    e.Skip();
    if (e.GetActive()) CallAfter([this] { refresh(Focus::keep); });
  });
}

wxButton *ConfigDlg::button(int id) const { return dynamic_cast<wxButton *>(FindWindow(id)); }

void ConfigDlg::apply(const MainView &view, Focus focus) {
  for (long r = 0; r < 3; ++r) {
    const wxString configured = wx_text(view.configured[static_cast<size_t>(r)]);
    const wxString enabled = wx_text(view.enabled[static_cast<size_t>(r)]);
    if (list_->GetItemText(r, 1) != configured) list_->SetItem(r, 1, configured);
    if (list_->GetItemText(r, 2) != enabled) list_->SetItem(r, 2, enabled);
  }
  if (!selected_) return;  // the buttons keep the state of the last row
  const RowButtons &b = view.buttons;
  button(ID_MAIN_CONFIGURE)->Enable(b.configure);
  button(ID_MAIN_UNCONFIGURE)->Enable(b.unconfigure);
  button(ID_MAIN_THIRD)->Enable(b.third);
  button(ID_MAIN_TOGGLE)->Enable(b.toggle);
  set_label(button(ID_MAIN_THIRD), b.third_text);
  set_label(button(ID_MAIN_TOGGLE), b.toggle_text);
  if (focus == Focus::keep) return;
  if (b.focus == GuiFocus::configure) button(ID_MAIN_CONFIGURE)->SetFocus();
  if (b.focus == GuiFocus::unconfigure) button(ID_MAIN_UNCONFIGURE)->SetFocus();
}

void ConfigDlg::refresh(Focus focus) { apply(actions_->refresh(), focus); }

void ConfigDlg::on_item_selected(wxListEvent &e) {
  for (int id : kTaskButtons) button(id)->Disable();
  selected_ = true;
  const MainView &view = actions_->select(static_cast<GuiRow>(e.GetIndex()));
  apply(view, Focus::keep);
  const tsxr_u32 message = view.buttons.unavailable_message;
  // After the list has taken the click's focus: the button, or the message, comes next.
  CallAfter([this, message] {
    if (message)
      wx_error_box(this, wx_text(message));
    else
      refresh(Focus::to_task_button);
  });
}

void ConfigDlg::on_item_deselected(wxListEvent &) {
  selected_ = false;
  actions_->clear_selection();
}

void ConfigDlg::bring_forward() {
  ++raised_;
  if (IsIconized()) Iconize(false);
  Show();
  Raise();
  // An open modal window (a page, a list, a box) comes to the front instead.
  for (wxWindow *w : wxTopLevelWindows) {
    auto *dialog = dynamic_cast<wxDialog *>(w);
    if (dialog && dialog != this && dialog->IsModal()) dialog->Raise();
  }
}
