/*
 * Runs the application's start-up first and builds the main window only when that answers run;
 * after any other result main_window() stays null.
 */
#include "tools/tsxrcfg/gui/wx/wx_program.h"

#include <utility>

WxProgram::WxProgram(GuiAppFacts facts) : app_(std::make_unique<GuiApp>(&shell_, std::move(facts))) {
  shell_.set_app(app_.get());
}

WxProgram::~WxProgram() {
  // The shell must stop using the window before it is deleted.
  shell_.set_main(nullptr);
  delete main_;
}

GuiStartResult WxProgram::start() {
  const GuiStartResult result = app_->start();
  if (result != GuiStartResult::run) return result;
  actions_ = std::make_unique<AppActions>(app_.get());
  main_ = new ConfigDlg(actions_.get());
  shell_.set_main(main_);
  main_->refresh(ConfigDlg::Focus::keep);
  main_->Show();
  return result;
}
