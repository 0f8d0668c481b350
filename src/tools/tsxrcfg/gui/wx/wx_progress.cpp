#include "wx_progress.h"

#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <system_error>
#include <thread>
#include <utility>

#include "wx_templates.h"
#include "wx_util.h"

ProgressDlg::ProgressDlg(wxWindow *parent, const wxString &text)
    : wxDialog(parent, 105, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED) {
  wx_set_client_dlu(this, kProgressWidth, kProgressHeight);
  const Dlu at{7, 12, kProgressWidth - 14, 16};
  new wxStaticText(this, ID_PROGRESS_TEXT, text, wx_dlu_pos(this, at), wx_dlu_size(this, at), wxALIGN_CENTRE_HORIZONTAL);
  Centre();
  // Only the worker's report closes the window: Enter, Esc and the close box do nothing.
  Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent &) {});
  Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent &e) { e.Veto(); });
  Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent &e) {
    e.Skip();
    if (done_) CallAfter([this] { finish(); });
  });
}

void ProgressDlg::finish() {
  done_ = true;
  if (IsModal()) EndModal(1);
}

WxToolRunner::WxToolRunner(ConfigLog *log, std::function<wxWindow *()> parent)
    : log_(log), parent_(std::move(parent)) {}

tsxr_u32 WxToolRunner::run(const ToolRun &run) {
  // The catalog is read on this thread; the worker gets the finished text.
  const std::string text = gui_message_text(run.progress);
  ProcessToolRunner runner(log_, [text](const GuiMessage &) { return text; });
  ProgressDlg progress(parent_(), wx_str(text));
  wxBusyCursor busy;
  tsxr_u32 code = TOOL_EXIT_NOT_STARTED;
  std::thread worker;
  try {
    worker = std::thread([&] {
      code = runner.run(run);
      wxTheApp->CallAfter([&progress] { progress.finish(); });
    });
  } catch (const std::system_error &) {
    return TOOL_EXIT_NOT_STARTED;  // no worker: nothing to wait for
  }
  progress.ShowModal();
  worker.join();
  return code;
}
