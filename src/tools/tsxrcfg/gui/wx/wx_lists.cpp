/*
 * Builds the list dialog and two read-only text viewers, all of which close through EndModal. In
 * the list dialog the model owns the names and the selection: reload copies both into the list
 * box, on_select copies the selection back, and step runs Update, Remove or Add between the two.
 * order_ ties each shown line to its index in the model, so after the names change reload has to
 * run before on_select does. The log viewer fetches new text when its window is activated, while
 * the help viewer takes its text once, in the constructor.
 */
#include "tools/tsxrcfg/gui/wx/wx_lists.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "tools/tsxrcfg/gui/wx/wx_util.h"

namespace {

constexpr int kMargin = 7;
constexpr int kButtonWidth = 50, kButtonHeight = 14, kButtonGap = 4;

// Left to right as shown. The constructor's centring counts on exactly four entries: 4 * 50 + 3 *
// 4 = 212 units.
const std::vector<PageButton> kListButtons{
    {ID_BACK, kTextBack}, {ID_FINISH, kTextFinish}, {ID_CANCEL, kTextCancel}, {ID_HELP, kTextHelp}};

}  // namespace

// The template is kept by reference and the model by pointer, so both must outlive the dialog.
// Only steps.update may be empty; the other three are called without a test.
NamesDlg::NamesDlg(wxWindow *parent, const ListTemplate &t, SelectableNames *names, Steps steps)
    : wxDialog(parent, t.template_id, wx_text(t.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
      t_(t),
      names_(names),
      steps_(std::move(steps)) {
  wx_set_client_dlu(this, t.width, t.height);
  const int inner = t.width - 2 * kMargin;
  const int bottom = t.height - kMargin - kButtonHeight;  // the row of Back, Finish, Cancel, Help
  const Dlu intro{kMargin, kMargin, inner, 16};
  new wxStaticText(this, t.intro_id, wx_text(t.intro_text), wx_dlu_pos(this, intro), wx_dlu_size(this, intro));
  // Ends 6 units above the button row.
  const Dlu group{kMargin, 26, inner, bottom - 26 - 6};
  new wxStaticBox(this, ID_LIST_GROUP, wx_text(t.group_text), wx_dlu_pos(this, group), wx_dlu_size(this, group));
  const int side = 60;  // the column of Update, Remove and Add
  const Dlu label{kMargin + 6, 38, inner - 12 - side, 9};
  new wxStaticText(this, ID_LIST_LABEL, wx_text(t.label_text), wx_dlu_pos(this, label), wx_dlu_size(this, label));
  // The list ends 6 units above the group's lower edge and 12 units left of the side buttons.
  const Dlu list{kMargin + 6, 48, inner - 18 - side, group.y + group.h - 54};
  list_ = new wxListBox(this, t.list_id, wx_dlu_pos(this, list), wx_dlu_size(this, list), 0, nullptr,
                        wxLB_MULTIPLE | wxLB_NEEDED_SB | (t.horizontal_scroll ? wxLB_HSCROLL : 0));
  int y = 48;
  // Each call places a button and moves y down by 18: with Update the three stand at 48, 66 and
  // 84, without it Remove moves up to 48 and Add to 66.
  const auto side_button = [&](int id, tsxr_u32 text) {
    const Dlu at{kMargin + inner - 6 - side + 6, y, side - 6, kButtonHeight};
    new wxButton(this, id, wx_text(text), wx_dlu_pos(this, at), wx_dlu_size(this, at));
    y += kButtonHeight + 4;
  };
  if (steps_.update) side_button(ID_LIST_UPDATE, kTextUpdate);
  side_button(ID_LIST_REMOVE, kTextRemove);
  side_button(ID_LIST_ADD, kTextAdd);
  int x = (t.width - 4 * kButtonWidth - 3 * kButtonGap) / 2;
  for (const PageButton &b : kListButtons) {
    auto *button = new wxButton(this, b.id, wx_text(b.text), wx_dlu_pos(this, {x, bottom, 0, 0}),
                                wx_dlu_size(this, {0, 0, kButtonWidth, kButtonHeight}));
    if (b.id == ID_FINISH) button->SetDefault();
    x += kButtonWidth + kButtonGap;
  }
  SetEscapeId(ID_CANCEL);
  reload();

  list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent &) { on_select(); });
  // Focus reaching the list also brings the model and the buttons up to date, without a click.
  // Skip leaves the control its own focus handling.
  list_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent &e) {
    e.Skip();
    on_select();
  });
  if (steps_.update)
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent &) { step(steps_.update); }, ID_LIST_UPDATE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { step(steps_.remove); }, ID_LIST_REMOVE);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { step(steps_.add); }, ID_LIST_ADD);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_FINISH); }, ID_FINISH);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_BACK); }, ID_BACK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_CANCEL); }, ID_CANCEL);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { steps_.help(t_.help); }, ID_HELP);
}

void NamesDlg::reload() {
  const auto &names = names_->names();
  order_.resize(names.size());
  std::iota(order_.begin(), order_.end(), size_t{0});
  // The list shows the names sorted.
  std::stable_sort(order_.begin(), order_.end(), [&names](size_t a, size_t b) { return names[a] < names[b]; });
  // Clearing drops the list box's own selection too, so it is set again from the model once all
  // lines are in.
  list_->Clear();
  for (size_t i : order_) list_->Append(wx_str(names[i]));
  for (size_t line = 0; line < order_.size(); ++line)
    if (names_->selected()[order_[line]]) list_->SetSelection(static_cast<int>(line));
}

// Writes every line's state to the model, unselected ones included. It relies on order_ matching
// both the shown lines and the model's present names.
void NamesDlg::on_select() {
  for (size_t line = 0; line < order_.size(); ++line)
    names_->select(order_[line], list_->IsSelected(static_cast<int>(line)));
  const bool any = names_->any_selected();
  // Update is absent when its step is empty; Remove is created in every case and needs no test.
  if (wxWindow *update = FindWindow(ID_LIST_UPDATE)) update->Enable(any);
  FindWindow(ID_LIST_REMOVE)->Enable(any);
}

void NamesDlg::step(const std::function<void()> &run) {
  // The step works on the model's selection, so the list's state goes there first.
  on_select();
  // The dialog takes no input while the step runs its tools.
  Disable();
  run();
  // Input comes back before SetFocus below, since a disabled window cannot take the focus.
  Enable();
  reload();
  // Filling the list does not set the buttons; this enables or disables them for the selection
  // that is left.
  on_select();
  list_->SetFocus();
}

// Any result other than Finish or Back counts as Cancel.
GuiButton NamesDlg::run() {
  switch (ShowModal()) {
    case ID_FINISH:
      return GuiButton::finish;
    case ID_BACK:
      return GuiButton::back;
    default:
      return GuiButton::cancel;
  }
}

// The viewer is kept by pointer and read again on activation, so it must outlive the dialog.
ShowLogDlg::ShowLogDlg(wxWindow *parent, LogViewer *viewer)
    : wxDialog(parent, 122, wx_text(GUI_TEXT_LOG_CAPTION), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX),
      viewer_(viewer) {
  wx_set_client_dlu(this, kLogWidth, kLogHeight);
  edit_ = new wxTextCtrl(this, ID_LOG_EDIT, wxString(), wxDefaultPosition, wxDefaultSize,
                         wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_DONTWRAP | wxBORDER_SUNKEN);
  // The edit fills the client area, also after a resize.
  auto *sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(edit_, 1, wxEXPAND);
  SetSizer(sizer);
  show_text();
  // Coming to the front shows what was logged meanwhile.
  Bind(wxEVT_ACTIVATE, [this](wxActivateEvent &e) {
    e.Skip();
    // The text is replaced only when refresh reports a change; otherwise the reader's caret and
    // scroll position stay where they are.
    if (e.GetActive() && viewer_->refresh()) show_text();
  });
  // Enter is OK (closes); Esc and the close box close. The viewer has no Cancel button for
  // the dialog's own Esc handling to press: Esc ends it here.
  SetEscapeId(wxID_NONE);
  // The dialog gets this event before the focused edit gets the key, so Enter and Esc work while
  // the caret is in the text. Skip passes other keys on, such as those that scroll.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
    if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER)
      EndModal(ID_OK);
    else if (e.GetKeyCode() == WXK_ESCAPE)
      EndModal(wxID_CANCEL);
    else
      e.Skip();
  });
}

// ChangeValue sends no text event, unlike SetValue. The caret and the view then go to the end,
// where the text was last added to.
void ShowLogDlg::show_text() {
  edit_->ChangeValue(wx_lines(viewer_->text()));
  edit_->SetInsertionPointEnd();
  edit_->ShowPosition(edit_->GetLastPosition());
}

ShowHelpDlg::ShowHelpDlg(wxWindow *parent, const HelpView &help)
    : wxDialog(parent, 147, wx_str(help.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER) {
  wx_set_client_dlu(this, kHelpWidth, kHelpHeight);
  // The three margins lie above the text, between text and button, and below the button.
  const Dlu text_at{kMargin, kMargin, kHelpWidth - 2 * kMargin, kHelpHeight - 3 * kMargin - kButtonHeight};
  edit_ = new wxTextCtrl(this, ID_HELP_EDIT, wx_lines(help.text), wx_dlu_pos(this, text_at), wx_dlu_size(this, text_at),
                         wxTE_MULTILINE | wxTE_READONLY | wxVSCROLL | wxBORDER_SUNKEN);
  const Dlu ok_at{(kHelpWidth - kButtonWidth) / 2, kHelpHeight - kMargin - kButtonHeight, kButtonWidth, kButtonHeight};
  auto *ok = new wxButton(this, ID_OK, wx_str(help.ok), wx_dlu_pos(this, ok_at), wx_dlu_size(this, ok_at));
  ok->SetDefault();
  // Esc and the close box act as a press of OK, the only button here.
  SetEscapeId(ID_OK);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(ID_OK); }, ID_OK);
}
