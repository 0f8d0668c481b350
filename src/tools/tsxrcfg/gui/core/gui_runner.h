// Running one tool of the GUI: the run is logged between banners (the progress text, the
// command with its passwords masked), the tool writes its output into the log, and only
// its exit code comes back.
#pragma once

#include <functional>

#include "gui_command.h"
#include "gui_log.h"
#include "tool_exit.h"

// The tools' runner as the tasks see it; tests put a fake in its place.
class ToolRunner {
 public:
  virtual ~ToolRunner() = default;
  // The tool's exit code (ToolExitCode), TOOL_EXIT_NOT_STARTED when it could not be run.
  virtual tsxr_u32 run(const ToolRun &run) = 0;
};

// Runs the tool as a child process and waits for it. The window layer calls it from its
// worker thread while the progress dialog is shown.
class ProcessToolRunner : public ToolRunner {
 public:
  using TextOf = std::function<std::string(const GuiMessage &)>;

  ProcessToolRunner(ConfigLog *log, TextOf text_of = gui_message_text);
  tsxr_u32 run(const ToolRun &run) override;

 private:
  ConfigLog *log_;
  TextOf text_of_;
};
