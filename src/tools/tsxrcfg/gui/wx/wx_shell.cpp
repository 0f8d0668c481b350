/*
 * Turns the application's requests into windows: a dialog is built on the stack and run modally,
 * so the fields, list or session passed in need to live only as long as the call. Pages and list
 * dialogs return the button that ended them, and their Help buttons come back through help() to
 * the application.
 */
#include "tools/tsxrcfg/gui/wx/wx_shell.h"

#include <wx/app.h>
#include <wx/msgdlg.h>

#include <utility>

#include "tools/tsxrcfg/gui/core/gui_jres.h"
#include "tools/tsxrcfg/gui/wx/wx_lists.h"
#include "tools/tsxrcfg/gui/wx/wx_page.h"
#include "tools/tsxrcfg/gui/wx/wx_progress.h"
#include "tools/tsxrcfg/gui/wx/wx_util.h"

GuiButton WxShell::show_page(GuiPage page, PageFields *fields, const PageCheck &check) {
  PageDlg dlg(main_, wx_page_template(page), fields, check, [this](tsxr_u32 id) { help(id); });
  return dlg.run();
}

void WxShell::show_error(const GuiMessage &m) { wx_error_box(main_, wx_text(m)); }

void WxShell::show_info(const GuiMessage &m) { wx_info_box(main_, wx_text(m)); }

void WxShell::show_debug(const std::string &text) {
  wxMessageDialog box(nullptr, wx_str(text), "debug", wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
  box.ShowModal();
}

GuiButton WxShell::show_qmgr_list(QmgrList *list) {
  NamesDlg::Steps steps;
  steps.update = [list] { list->update_selected(); };
  steps.remove = [list] { list->remove_selected(); };
  steps.add = [list] { list->add(); };
  steps.help = [this](tsxr_u32 id) { help(id); };
  NamesDlg dlg(main_, wx_qmgrs_template(), list, std::move(steps));
  return dlg.run();
}

// steps.update is left unset here, unlike for the queue managers, so this dialog must not call it.
GuiButton WxShell::show_jre_list(JreList *list) {
  NamesDlg::Steps steps;
  steps.remove = [list] { list->remove_selected(); };
  steps.add = [list] { list->add(); };
  steps.help = [this](tsxr_u32 id) { help(id); };
  NamesDlg dlg(main_, wx_jres_template(), list, std::move(steps));
  return dlg.run();
}

void WxShell::show_log(LogViewer *viewer) {
  ShowLogDlg dlg(nullptr, viewer);
  dlg.ShowModal();
}

void WxShell::show_help(const HelpView &help) {
  ShowHelpDlg dlg(nullptr, help);
  dlg.ShowModal();
}

// Returns only once the session has ended the modal loop; the busy cursor lasts until then.
void WxShell::show_progress(ProgressSession *session) {
  ProgressDlg dlg(main_, session);
  wxBusyCursor busy;
  dlg.ShowModal();
}

// CallAfter queues fn for the GUI event loop and returns at once, so a worker thread may call
// this. Without an application object fn is dropped and never runs.
void WxShell::post(std::function<void()> fn) {
  if (wxTheApp) wxTheApp->CallAfter(std::move(fn));
}

void WxShell::bring_forward() {
  if (main_) main_->bring_forward();
}

void WxShell::main_changed() {
  if (main_) main_->refresh();
}

void WxShell::help(tsxr_u32 id) {
  if (app_) app_->help(id);
}

void AppActions::close() {
  // While a tool runs its progress window is modal; the window manager's close waits.
  if (!app_->may_close()) return;
  // Ends the event loop but leaves the main window alive; WxProgram's destructor deletes it.
  if (wxTheApp) wxTheApp->ExitMainLoop();
}
