// A catalog message of the GUI with its text arguments, resolved to its text only where it
// is shown or logged.
#pragma once

#include <string>
#include <vector>

#include "common/tsxr.h"

struct GuiMessage {
  tsxr_u32 id = 0;
  std::vector<std::string> args;  // the %s values, in order (at most three)

  bool operator==(const GuiMessage &) const = default;
};

// The catalog text of the message with its arguments; the fallback text of cfg_msg_text
// when the catalog has no entry for it.
std::string gui_message_text(const GuiMessage &m);
