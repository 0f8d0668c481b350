// The Java runtimes the JMS interceptor is configured for: the list file the JMS
// configurator keeps, and the add and remove steps of the JRE dialog.
#pragma once

#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_tasks.h"

#define GUI_JRE_LIST_FILE "tsxrjms_paths"

// Reads the list file, one path a line (an empty line is an empty entry). 0 read, 2 the
// file cannot be opened (an empty list, no message).
int gui_read_jre_list(const std::string &path, std::vector<std::string> *jres);

class JreList : public SelectableNames {
 public:
  JreList(GuiTasks *tasks, std::vector<std::string> jres);

  // Removes the selected paths one after another, stopping at the first failure.
  void remove_selected();
  // Runs the add page and configures the JRE it names, unless it is listed already.
  void add();

 private:
  GuiTasks *tasks_;
};
