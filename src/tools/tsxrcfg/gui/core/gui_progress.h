// A tool run behind the progress window: the tool runs on a worker thread while the GUI
// thread waits in the modal progress window, and the worker's report comes back to the
// GUI thread through the poster, which ends the window. Nothing here knows a widget
// library; the window layer implements GuiPoster and GuiDialogs::show_progress.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_runner.h"

// Hands work to the GUI thread.
class GuiPoster {
 public:
  virtual ~GuiPoster() = default;
  // Calls fn on the GUI thread soon, after the events already queued. Any thread may call
  // it; fn must not be lost while the GUI runs.
  virtual void post(std::function<void()> fn) = 0;
};

// The progress window's model; GUI thread only.
//
// The window closes only through the worker's report: Enter, Esc and the close box do not
// close it while the tool runs (may_close). A report that arrives before the window's modal
// loop has begun ends the loop as soon as it begins.
class ProgressSession {
 public:
  explicit ProgressSession(std::string text) : text_(std::move(text)) {}

  const std::string &text() const { return text_; }
  // The window layer calls it once the modal loop runs, with what ends that loop; end is
  // called at once when the report came already, else when it comes.
  void shown(std::function<void()> end);
  // Enter, Esc and the close box are refused while this is false.
  bool may_close() const { return reported_; }
  bool reported() const { return reported_; }
  // The worker's report, delivered through the poster.
  void report();

 private:
  std::string text_;
  bool reported_ = false;
  bool ended_ = false;
  std::function<void()> end_;
};

// Starts fn on a new thread.
inline std::thread gui_start_thread(std::function<void()> fn) { return std::thread(std::move(fn)); }

// Runs each tool on a worker thread behind the progress window. The run's start is logged
// on the GUI thread (it resolves the progress text), the tool and the end of the log on the
// worker. A worker that cannot be started gives TOOL_EXIT_NOT_STARTED without showing the
// window; the worker is always joined before run returns.
class BackgroundToolRunner : public ToolRunner {
 public:
  // Starts fn on a new thread; throws std::system_error when it cannot (tests replace it).
  using StartWorker = std::function<std::thread(std::function<void()>)>;

  BackgroundToolRunner(StagedToolRunner *inner, GuiDialogs *dialogs, GuiPoster *poster,
                       StartWorker start = gui_start_thread);

  // GUI thread. Runs never overlap: a run asked for while one is going is refused with
  // TOOL_EXIT_NOT_STARTED.
  tsxr_u32 run(const ToolRun &run) override;
  // A tool is running: the main window's Close waits.
  bool busy() const { return busy_; }

 private:
  StagedToolRunner *inner_;
  GuiDialogs *dialogs_;
  GuiPoster *poster_;
  StartWorker start_;
  bool busy_ = false;
};
