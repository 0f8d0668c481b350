/*
 * Adds and removes JREs by running one tool per path, and the list takes a new path only after its
 * tool has succeeded. Both steps get their values, runner and dialogs from the shared tasks
 * object.
 */
#include "tools/tsxrcfg/gui/core/gui_jres.h"

#include <strings.h>

#include <utility>

#include "tools/tsxrcfg/common/cfg_files.h"

int gui_read_jre_list(const std::string &path, std::vector<std::string> *jres) { return cfg_read_lines(path, jres); }

JreList::JreList(GuiTasks *tasks, std::vector<std::string> jres) : SelectableNames(std::move(jres)), tasks_(tasks) {}

void JreList::remove_selected() {
  for_selected(AfterStep::remove, [this](const std::string &jre) {
    const ToolRun run = gui_jms_remjre(*tasks_->values(), jre);
    tsxr_u32 code = tasks_->runner()->run(run);
    if (code == TOOL_EXIT_SUCCESS) return true;
    // Only the general failure code has its own message here; gui_run_failure words the others,
    // including a tool that never started.
    tasks_->dialogs()->show_error(code == TOOL_EXIT_FAILURE ? GuiMessage{TSXR_XRT(2830), {}}
                                                            : gui_run_failure(run, code));
    return false;
  });
}

void JreList::add() {
  PageFields f;
  if (tasks_->run_page(GuiPage::jre_add, &f) != GuiButton::finish) return;
  const std::string &jre = f.jre_path;
  for (const std::string &listed : names()) {
    // The comparison ignores case, so with /opt/jre listed, /opt/JRE is refused before a tool
    // runs.
    if (strcasecmp(listed.c_str(), jre.c_str()) == 0) {
      tasks_->dialogs()->show_error({TSXR_XRT(2716), {jre}});
      return;
    }
  }
  const ToolRun run = gui_jms_addjre(*tasks_->values(), jre);
  tsxr_u32 code = tasks_->runner()->run(run);
  if (code != TOOL_EXIT_SUCCESS) {
    tasks_->dialogs()->show_error(code == TOOL_EXIT_FAILURE ? GuiMessage{TSXR_XRT(2836), {jre}}
                                                            : gui_run_failure(run, code));
    return;
  }
  // Every failure has returned by now, so a refused path never enters the list.
  append(jre);
  tasks_->env().refresh_main();
}
