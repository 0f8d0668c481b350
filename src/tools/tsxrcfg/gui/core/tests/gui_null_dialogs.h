// A set of windows that shows nothing: pages and list dialogs end with Cancel, messages
// are recorded. Fakes derive from it and script what a test needs.
#pragma once

#include <string>
#include <vector>

#include "gui_dialogs.h"
#include "gui_progress.h"

class NullDialogs : public GuiDialogs {
 public:
  std::vector<GuiMessage> errors, infos;
  std::vector<std::string> debug_notes;

  GuiButton show_page(GuiPage, PageFields *) override { return GuiButton::cancel; }
  void show_error(const GuiMessage &m) override { errors.push_back(m); }
  void show_info(const GuiMessage &m) override { infos.push_back(m); }
  void show_debug(const std::string &text) override { debug_notes.push_back(text); }
  GuiButton show_qmgr_list(QmgrList *) override { return GuiButton::cancel; }
  GuiButton show_jre_list(JreList *) override { return GuiButton::cancel; }
  void show_log(LogViewer *) override {}
  void show_help(const HelpView &) override {}
  // The window is up at once and waits for nothing: the caller joins its worker.
  void show_progress(ProgressSession *session) override { session->shown([] {}); }
};
