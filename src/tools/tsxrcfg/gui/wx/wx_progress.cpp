#include "tools/tsxrcfg/gui/wx/wx_progress.h"

#include <wx/stattext.h>

#include "tools/tsxrcfg/gui/wx/wx_templates.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"

ProgressDlg::ProgressDlg(wxWindow *parent, ProgressSession *session)
    : wxDialog(parent, 105, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED), session_(session) {
  wx_set_client_dlu(this, kProgressWidth, kProgressHeight);
  const Dlu at{7, 12, kProgressWidth - 14, 16};
  new wxStaticText(this, ID_PROGRESS_TEXT, wx_str(session->text()), wx_dlu_pos(this, at), wx_dlu_size(this, at),
                   wxALIGN_CENTRE_HORIZONTAL);
  Centre();
  // Enter, Esc and the close box do nothing while the tool runs.
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent &e) {
    if (session_->may_close()) e.Skip();
  });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent &e) {
    if (!session_->may_close()) e.Veto();
  });
  // Once the modal loop runs, the report (which may have come already) ends it.
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent &e) {
    e.Skip();
    CallAfter([this] { session_->shown([this] { EndModal(1); }); });
  });
}
