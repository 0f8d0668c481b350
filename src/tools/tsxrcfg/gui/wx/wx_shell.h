// The windows of the configuration GUI as the application object asks for them: pages,
// message boxes, list dialogs, viewers and the progress window, each modal and owned by the
// main window; work handed to the GUI thread; the main window brought forward.
#pragma once

#include "tools/tsxrcfg/gui/core/gui_app.h"
#include "tools/tsxrcfg/gui/wx/wx_main_dialog.h"

class WxShell : public GuiShell {
 public:
  // The application whose help task the Help buttons call; set before anything is shown.
  void set_app(GuiApp *app) { app_ = app; }
  // The main window, the owner of the other windows; none before it exists.
  void set_main(ConfigDlg *main) { main_ = main; }

  GuiButton show_page(GuiPage page, PageFields *fields, const PageCheck &check) override;
  void show_error(const GuiMessage &m) override;
  void show_info(const GuiMessage &m) override;
  void show_debug(const std::string &text) override;
  GuiButton show_qmgr_list(QmgrList *list) override;
  GuiButton show_jre_list(JreList *list) override;
  void show_log(LogViewer *viewer) override;
  void show_help(const HelpView &help) override;
  void show_progress(ProgressSession *session) override;
  void post(std::function<void()> fn) override;
  void bring_forward() override;
  void main_changed() override;

 private:
  void help(tsxr_u32 id);

  GuiApp *app_ = nullptr;
  ConfigDlg *main_ = nullptr;
};

// The main window's events handed to the application.
class AppActions : public MainActions {
 public:
  explicit AppActions(GuiApp *app) : app_(app) {}
  const MainView &refresh() override { return app_->refresh(); }
  const MainView &select(GuiRow row) override { return app_->select(row); }
  void clear_selection() override { app_->clear_selection(); }
  void configure() override { app_->configure(); }
  void unconfigure() override { app_->unconfigure(); }
  void toggle() override { app_->toggle(); }
  void third_task() override { app_->third_task(); }
  void view_log() override { app_->view_log(); }
  void help(tsxr_u32 help_id) override { app_->help(help_id); }
  void close() override;

 private:
  GuiApp *app_;
};
