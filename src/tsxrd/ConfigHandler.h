// Configuration queries (component 0x800): codes 0x801 to 0x80E answered from the
// configuration cache, the settings and the PKI directory.
#pragma once

#include "tsxrd/daemon_proto.h"

tsxr_u32 zorsk_config_handler(const Frame &frame, ReplyBuffer *reply);
