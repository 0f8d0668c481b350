// The log viewer and the help viewer: what they show and where it comes from.
#pragma once

#include <functional>
#include <string>

#include "common/tsxr.h"
#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_log.h"

// Captions and the help viewer's button (catalog ids).
constexpr tsxr_u32 GUI_TEXT_LOG_CAPTION = TSXR_XRT(2111);   // "Configuration wizard log"
constexpr tsxr_u32 GUI_TEXT_HELP_CAPTION = TSXR_XRT(2844);  // "Help"
constexpr tsxr_u32 GUI_TEXT_OK = TSXR_XRT(2053);            // "&OK"

// Help texts (catalog ids) of the main window and the list dialogs.
constexpr tsxr_u32 GUI_HELP_MAIN = TSXR_XRT(2845);
constexpr tsxr_u32 GUI_HELP_QMGR_LIST = TSXR_XRT(2852);
constexpr tsxr_u32 GUI_HELP_JRE_LIST = TSXR_XRT(2850);

// The help text of a page.
tsxr_u32 gui_page_help(GuiPage page);

// The whole GUI log as one text, however long it is; read when the viewer opens and again
// on refresh. The viewer shows it read-only, with the caret at its end.
class LogViewer {
 public:
  explicit LogViewer(const ConfigLog *log) : log_(log) { refresh(); }

  const std::string &text() const { return text_; }
  // Reads the log again; true when its text changed.
  bool refresh();

 private:
  const ConfigLog *log_;
  std::string text_;
};

// What the help viewer shows.
struct HelpView {
  std::string caption;
  std::string text;
  std::string ok;  // the button's text
};

// The help viewer for a catalog help text; text_of resolves catalog ids (GUI thread).
HelpView gui_help_view(tsxr_u32 help_id, const std::function<std::string(tsxr_u32)> &text_of);
