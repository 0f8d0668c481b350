// The configuration GUI as one object: the application over the windows, its start-up,
// and the main window once start-up passed. The program tsxrcfg holds one; tests too.
#pragma once

#include <memory>

#include "tools/tsxrcfg/gui/core/gui_app.h"
#include "tools/tsxrcfg/gui/wx/wx_main_dialog.h"
#include "tools/tsxrcfg/gui/wx/wx_shell.h"

class WxProgram {
 public:
  explicit WxProgram(GuiAppFacts facts = {});
  ~WxProgram();
  WxProgram(const WxProgram &) = delete;
  WxProgram &operator=(const WxProgram &) = delete;

  // Start-up; with GuiStartResult::run the main window is shown.
  GuiStartResult start();
  ConfigDlg *main_window() const { return main_; }
  GuiApp &app() { return *app_; }

 private:
  WxShell shell_;
  std::unique_ptr<GuiApp> app_;
  std::unique_ptr<AppActions> actions_;
  ConfigDlg *main_ = nullptr;
};
