/*
 * Chooses the help text for each page and prepares the texts that the log and help viewers show.
 */
#include "tools/tsxrcfg/gui/core/gui_viewers.h"

tsxr_u32 gui_page_help(GuiPage page) {
  switch (page) {
    case GuiPage::server_port:
      return TSXR_XRT(2854);
    case GuiPage::express_config:
      return TSXR_XRT(2846);
    case GuiPage::express_config_jms:
      return TSXR_XRT(2848);
    case GuiPage::express_unconfig:
      return TSXR_XRT(2847);
    case GuiPage::qmgrs_sec:
      return TSXR_XRT(2853);
    case GuiPage::qmgr_add:
      return TSXR_XRT(2851);
    case GuiPage::jre_add:
      return TSXR_XRT(2849);
  }
  // A page value outside the enum falls back to the main window's help.
  return GUI_HELP_MAIN;
}

bool LogViewer::refresh() {
  std::string now = log_->read_all();
  // The whole text is compared, so an unchanged log leaves text_ alone.
  if (now == text_) return false;
  text_ = std::move(now);
  return true;
}

HelpView gui_help_view(tsxr_u32 help_id, const std::function<std::string(tsxr_u32)> &text_of) {
  return {.caption = text_of(GUI_TEXT_HELP_CAPTION), .text = text_of(help_id), .ok = text_of(GUI_TEXT_OK)};
}
