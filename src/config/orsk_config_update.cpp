#include "orsk_config_update.h"

extern "C" {
tsxr_u32 orsk_config_update_time = 0;
}
