// tsxrcfg: the configuration GUI.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <memory>

#include "cfg_tool.h"
#include "wx_program.h"

namespace {

class TsxrcfgApp : public wxApp {
 public:
  bool OnInit() override {
    if (cfg_init_serviceability() != 0) {
      wxMessageDialog box(nullptr, GUI_TEXT_NO_SERVICEABILITY, GUI_TEXT_NO_SERVICEABILITY_CAPTION,
                          wxOK | wxICON_ERROR | wxSTAY_ON_TOP);
      box.ShowModal();
      return false;
    }
    program_ = std::make_unique<WxProgram>();
    // Another instance was brought forward, or start-up showed why it failed.
    if (program_->start() != GuiStartResult::run) return false;
    SetTopWindow(program_->main_window());
    return true;
  }
  int OnExit() override {
    program_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<WxProgram> program_;
};

}  // namespace

wxIMPLEMENT_APP(TsxrcfgApp);
