// The progress window and the tool runner of the windows: the tool runs on a worker thread
// while the progress window is shown modally; the worker reports back on the GUI thread.
#pragma once

#include <wx/dialog.h>

#include <functional>

#include "gui_runner.h"

class ProgressDlg : public wxDialog {
 public:
  ProgressDlg(wxWindow *parent, const wxString &text);
  // The worker's report: ends the modal loop, or makes it end as soon as it begins.
  void finish();

 private:
  bool done_ = false;
};

class WxToolRunner : public ToolRunner {
 public:
  // parent gives the window that owns the progress window (the main window).
  WxToolRunner(ConfigLog *log, std::function<wxWindow *()> parent);
  tsxr_u32 run(const ToolRun &run) override;

 private:
  ConfigLog *log_;
  std::function<wxWindow *()> parent_;
};
