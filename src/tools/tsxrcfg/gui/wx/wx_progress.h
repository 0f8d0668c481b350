// The progress window: the progress text, no buttons, shown modally while a tool runs on a
// worker thread; only the worker's report, through the session, closes it.
#pragma once

#include <wx/dialog.h>

#include "tools/tsxrcfg/gui/core/gui_progress.h"

class ProgressDlg : public wxDialog {
 public:
  ProgressDlg(wxWindow *parent, ProgressSession *session);

 private:
  ProgressSession *session_;
};
