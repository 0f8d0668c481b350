// The policy-server defaults the wizard pages show: the domain, host and port, each from
// the SSL registration's settings file when the registration is in place and the file has
// the entry (then the page locks its field), else from the runtime's ts.conf.
#pragma once

#include <string>

#include "tools/tsxrcfg/gui/core/gui_message.h"

struct GuiDefault {
  std::string value;
  bool registered = false;  // came from the registration's settings file
};

struct GuiDefaults {
  GuiDefault domain;  // [ssl] ssl-local-domain
  GuiDefault host;    // [manager] master-host
  GuiDefault port;    // [manager] master-port
};

// Reads the defaults into *d, in the order domain, host, port. azn_conf is read only when
// registered is set. On failure *message is KLXDT2415W (a file cannot be opened; nothing
// changed) or KLXDT2416I (an entry is in neither file; the values read before it are
// replaced, the others keep theirs) and the result is false.
bool gui_read_defaults(bool registered, const std::string &azn_conf, const std::string &ts_conf, GuiDefaults *d,
                       GuiMessage *message);
