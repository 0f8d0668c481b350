// The daemon's last-update time for tests that run without the daemon; they move it as
// request 0x2001 would.
#include "tsxr.h"

extern "C" {
tsxr_u32 orsk_config_update_time = 0;
}
