#include "tools/tsxrcfg/gui/core/gui_buttons.h"

namespace {

// The message of a row whose component cannot be used; 0 when it can.
tsxr_u32 unavailable(GuiRow row, const RowFacts &f) {
  switch (row) {
    case GuiRow::server:
      return f.installed ? 0 : TSXR_XRT(2090);
    case GuiRow::client:
      return f.installed ? 0 : TSXR_XRT(2611);
    case GuiRow::jms:
      if (!f.installed) return TSXR_XRT(2724);
      return f.java_runtime ? 0 : TSXR_XRT(2855);
  }
  return 0;
}

}  // namespace

RowButtons gui_row_buttons(GuiRow row, const RowFacts &f) {
  RowButtons b;
  b.unavailable_message = unavailable(row, f);
  if (b.unavailable_message != 0) return b;  // all four disabled, texts as they are

  b.toggle_text = f.enabled ? GUI_TEXT_DISABLE : GUI_TEXT_ENABLE;
  b.configure = !f.configured;
  b.toggle = f.configured;
  // A configured and enabled JMS interceptor must be disabled before it is unconfigured.
  b.unconfigure = f.configured && !(row == GuiRow::jms && f.enabled);
  b.focus = b.configure ? GuiFocus::configure : b.unconfigure ? GuiFocus::unconfigure : GuiFocus::none;
  switch (row) {
    case GuiRow::server:
      b.third_text = GUI_TEXT_QUEUE_MANAGERS;
      b.third = true;  // queue managers can be managed before the interceptor is configured
      break;
    case GuiRow::jms:
      b.third_text = GUI_TEXT_ADD_REMOVE_JRE;
      b.third = f.configured;
      break;
    case GuiRow::client:
      break;  // no third task; its text stays
  }
  return b;
}
