// Tool start-up and the small helpers every configuration tool uses first.
#pragma once

#include <cstdio>

#include "common/tsxr.h"

// Texts written when the install path is missing, per tool.
#define CFG_TEXT_NO_INSTALL_PATH "can't find Tessaral for Verolune install path\n"
#define CFG_TEXT_NO_INSTALL_PATH_DLLSWAP "can't find Tessaral for Verolune instll path\n"
#define CFG_TEXT_NO_INSTALL_PATH_ZCHK                                                 \
  "Program tsxrzchk can't find Norvane Kestova Tessaral for Verolune install path.\n" \
  "Initialization for program tsxrzchk failed.\n"

// Text of cfg_msg_text when the catalog has none for an id.
#define CFG_TEXT_NO_MESSAGE "Program cannot get message from catalog."

// Tool start-up: reads the install path (missing: writes missing_text to stream, result 1),
// sets TSXRDIR in this process's environment so that programs started later inherit it,
// points TSXR_AM_CONFIG at the runtime's ts.conf when it names nothing, and starts
// serviceability with <install>/etc/tsxr_routing. 0 ready, 1 failure.
// Call once, first, from the program's own main; a library must never call it.
int cfg_init_serviceability(const char *missing_text = CFG_TEXT_NO_INSTALL_PATH, FILE *stream = stderr);

// The install path read by the start-up; "" before it (or after a failed one).
const char *cfg_install_path();

// The routing file handed to serviceability by the start-up; "" before it.
const char *cfg_routing_path();

// 1 when the caller has administrator rights (effective user id 0), else 0.
int cfg_is_admin();

// The catalog text of id, or CFG_TEXT_NO_MESSAGE. Valid until the next call; one thread
// at a time.
const char *cfg_msg_text(tsxr_u32 id);
