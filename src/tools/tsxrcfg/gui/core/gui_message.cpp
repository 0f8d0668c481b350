/*
 * Turns a message id and its arguments into display text, from a built-in text for one id and
 * through ts_sprintf for the others.
 */
#include "tools/tsxrcfg/gui/core/gui_message.h"

#include "tools/tsxrcfg/common/cfg_tool.h"
#include "tools/tsxrcfg/gui/core/gui_validate.h"
#include "ts_svc.h"

std::string gui_message_text(const GuiMessage &m) {
  if (m.id == GUI_MSG_TOO_LONG) {
    std::string text = GUI_TEXT_TOO_LONG;
    // The built-in text must contain %s: without it find() gives npos and replace() throws.
    text.replace(text.find("%s"), 2, m.args.empty() ? std::string() : m.args[0]);
    return text;
  }
  int status = 0;
  char *text = nullptr;
  const auto arg = [&m](size_t i) { return m.args[i].c_str(); };
  switch (m.args.size()) {
    case 0:
      text = ts_sprintf(m.id, &status, "");
      break;
    case 1:
      text = ts_sprintf(m.id, &status, "%s", arg(0));
      break;
    case 2:
      text = ts_sprintf(m.id, &status, "%s%s", arg(0), arg(1));
      break;
    default:
      // Three or more arguments land here; a fourth would be ignored.
      text = ts_sprintf(m.id, &status, "%s%s%s", arg(0), arg(1), arg(2));
      break;
  }
  if (!text) return cfg_msg_text(m.id);
  std::string result = text;
  ts_free(text);
  return result;
}
