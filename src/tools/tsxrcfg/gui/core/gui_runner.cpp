/*
 * Runs a tool as a child process between two log banners. begin() writes the opening one, and
 * either finish() or abandon() writes the closing one, so each begin() needs exactly one of them
 * after it.
 */
#include "tools/tsxrcfg/gui/core/gui_runner.h"

#include <errno.h>
#include <string.h>

#include <utility>

#include "tools/tsxrcfg/common/cfg_process.h"

GuiMessage gui_run_failure(const ToolRun &run, tsxr_u32 code) {
  if (code != TOOL_EXIT_NOT_STARTED) return {code, {}};
  const auto &argv = run.command.argv();
  return {GUI_MSG_NOT_STARTED, {argv.empty() ? std::string() : argv[0]}};
}

ProcessToolRunner::ProcessToolRunner(ConfigLog *log, TextOf text_of) : log_(log), text_of_(std::move(text_of)) {}

std::string ProcessToolRunner::begin(const ToolRun &run) {
  std::string text = text_of_(run.progress);
  log_->write_start_banner();
  log_->write_line(text);
  log_->write_text(run.command.logged() + "\n");
  return text;
}

tsxr_u32 ProcessToolRunner::finish(const ToolRun &run) {
  const int fd = log_->fd();
  CfgRunIo io;
  // io points at the local fd, which lives until the blocking call returns; with the log closed
  // both pointers keep their defaults.
  if (fd >= 0) io.output = io.error = &fd;
  int status = 0;
  tsxr_u32 code = TOOL_EXIT_NOT_STARTED;
  if (cfg_run_and_wait(run.command.argv(), &status, io, run.command.secrets())) {
    code = cfg_tool_exit_code(status);
  } else {
    // Nothing of the tool's own reaches the log: say which program and why.
    const std::string reason = strerror(errno);
    // errno was copied into reason first, because resolving the text and writing the log can
    // change it.
    log_->write_line(text_of_(gui_run_failure(run, code)) + " (" + reason + ")");
  }
  log_->write_end_banner();
  return code;
}

void ProcessToolRunner::abandon(const ToolRun &) { log_->write_end_banner(); }
