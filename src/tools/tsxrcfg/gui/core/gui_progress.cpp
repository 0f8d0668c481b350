#include "tools/tsxrcfg/gui/core/gui_progress.h"

#include <memory>
#include <system_error>
#include <utility>

void ProgressSession::shown(std::function<void()> end) {
  end_ = std::move(end);
  if (reported_ && !ended_) {
    ended_ = true;
    end_();
  }
}

void ProgressSession::report() {
  reported_ = true;
  if (end_ && !ended_) {
    ended_ = true;
    end_();
  }
}

BackgroundToolRunner::BackgroundToolRunner(StagedToolRunner *inner, GuiDialogs *dialogs, GuiPoster *poster,
                                           StartWorker start)
    : inner_(inner), dialogs_(dialogs), poster_(poster), start_(std::move(start)) {}

tsxr_u32 BackgroundToolRunner::run(const ToolRun &run) {
  if (busy_) return TOOL_EXIT_NOT_STARTED;
  busy_ = true;
  // The session outlives this call when a report is still queued after the window ended.
  auto session = std::make_shared<ProgressSession>(inner_->begin(run));
  tsxr_u32 code = TOOL_EXIT_NOT_STARTED;
  std::thread worker;
  try {
    worker = start_([this, &run, &code, session] {
      code = inner_->finish(run);
      poster_->post([session] { session->report(); });
    });
  } catch (const std::system_error &) {
    // No worker, so no report would ever come: do not show the window.
    inner_->abandon(run);
    busy_ = false;
    return TOOL_EXIT_NOT_STARTED;
  }
  dialogs_->show_progress(session.get());
  // The code is read only after the worker has ended, whatever ended the window.
  if (worker.joinable()) worker.join();
  busy_ = false;
  return code;
}
