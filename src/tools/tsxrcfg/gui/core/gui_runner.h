// Running one tool of the GUI: the run is logged between banners (the progress text, the
// command with its passwords masked), the tool writes its output into the log, and only
// its exit code comes back.
#pragma once

#include <functional>
#include <string>

#include "tools/tsxrcfg/common/tool_exit.h"
#include "tools/tsxrcfg/gui/core/gui_command.h"
#include "tools/tsxrcfg/gui/core/gui_log.h"

// The message of a program the GUI could not start: KLXDT2092E with its path.
#define GUI_MSG_NOT_STARTED TSXR_XRT(2092)

// What shows a failed run that has no message of its own: the catalog text of the tool's
// code, or KLXDT2092E naming the program that did not start.
GuiMessage gui_run_failure(const ToolRun &run, tsxr_u32 code);

// The tools' runner as the tasks see it; tests put a fake in its place.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // The tool's exit code (ToolExitCode), TOOL_EXIT_NOT_STARTED when it could not be run.
  virtual tsxr_u32 run(const ToolRun &run) = 0;
};

// A runner whose run has a start (GUI thread) and a blocking rest (any thread).
class StagedToolRunner : public ToolRunner {
 public:
  // Logs the start of the run; the progress text to show. GUI thread.
  virtual std::string begin(const ToolRun &run) = 0;
  // Runs the tool to its end and logs the end; its exit code. Any thread.
  virtual tsxr_u32 finish(const ToolRun &run) = 0;
  // Ends a begun run whose tool was never started (logs the end). GUI thread.
  virtual void abandon(const ToolRun &run) = 0;

  tsxr_u32 run(const ToolRun &run) override {
    begin(run);
    return finish(run);
  }
};

// Runs the tool as a child process and waits for it.
class ProcessToolRunner : public StagedToolRunner {
 public:
  using TextOf = std::function<std::string(const GuiMessage &)>;

  ProcessToolRunner(ConfigLog *log, TextOf text_of = gui_message_text);
  std::string begin(const ToolRun &run) override;
  tsxr_u32 finish(const ToolRun &run) override;
  void abandon(const ToolRun &run) override;

 private:
  ConfigLog *log_;
  TextOf text_of_;
};
