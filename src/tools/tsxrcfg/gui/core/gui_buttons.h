// The main window's rules: which task buttons a selected row allows, and what its cells
// and the button texts read. A pure function of the state, so that the window only
// renders it.
#pragma once

#include "common/tsxr.h"

// The rows of the component list, in display order.
enum class GuiRow { server = 0, jms = 1, client = 2 };

// What a row's rules depend on.
struct RowFacts {
  bool installed = false;     // the middleware part of the component is installed
  bool java_runtime = false;  // the product's Java runtime is installed (JMS row only)
  bool configured = false;    // cfg_state_is_configured
  bool enabled = false;       // cfg_state_is_enabled is exactly 1
};

enum class GuiFocus { none, configure, unconfigure };

struct RowButtons {
  bool configure = false;
  bool unconfigure = false;
  bool third = false;        // Queue Managers (server), Add/Remove JRE (JMS)
  bool toggle = false;       // Enable / Disable
  tsxr_u32 third_text = 0;   // catalog id of the third button's text; 0 keeps the text it has
  tsxr_u32 toggle_text = 0;  // catalog id; 0 keeps the text it has
  GuiFocus focus = GuiFocus::none;
  // Shown when the row becomes selected, never on a later refresh; 0 for none.
  tsxr_u32 unavailable_message = 0;
};

// Catalog ids of the texts that change with the state.
constexpr tsxr_u32 GUI_TEXT_QUEUE_MANAGERS = TSXR_XRT(2049);
constexpr tsxr_u32 GUI_TEXT_ADD_REMOVE_JRE = TSXR_XRT(2802);
constexpr tsxr_u32 GUI_TEXT_ENABLE = TSXR_XRT(2050);
constexpr tsxr_u32 GUI_TEXT_DISABLE = TSXR_XRT(2051);
constexpr tsxr_u32 GUI_TEXT_YES = TSXR_XRT(2037);
constexpr tsxr_u32 GUI_TEXT_NO = TSXR_XRT(2038);

RowButtons gui_row_buttons(GuiRow row, const RowFacts &facts);

// The "Configured" and "Enabled" cells of a row: GUI_TEXT_YES or GUI_TEXT_NO.
inline tsxr_u32 gui_yes_no(bool value) { return value ? GUI_TEXT_YES : GUI_TEXT_NO; }
