// tsxrcfg: the configuration GUI.
#include <wx/app.h>
#include <wx/msgdlg.h>

#include <memory>

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/wx/wx_program.h"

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
    switch (program_->start()) {
      case GuiStartResult::run:
        SetTopWindow(program_->main_window());
        return true;
      case GuiStartResult::another_instance:
        // The running one was brought forward: this start has done its part and ends as a
        // success, without a window.
        forwarded_ = true;
        return true;
      case GuiStartResult::failed:  // start-up showed why
        break;
    }
    return false;
  }
  int OnRun() override { return forwarded_ ? 0 : wxApp::OnRun(); }
  int OnExit() override {
    program_.reset();
    return wxApp::OnExit();
  }

 private:
  std::unique_ptr<WxProgram> program_;
  bool forwarded_ = false;
};

}  // namespace

wxIMPLEMENT_APP(TsxrcfgApp);
