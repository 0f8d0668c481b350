// The last-update time that request 0x2001 sets and the caches revalidate against.
#pragma once

#include <stdint.h>

#include "tsxr.h"

// Seconds since 1970 of the latest update request (the daemon's command handlers set it),
// 0 until one arrives; written and read atomically without a lock.
extern "C" tsxr_u32 orsk_config_update_time;

inline int64_t orsk_config_last_update() {
  return static_cast<int64_t>(__atomic_load_n(&orsk_config_update_time, __ATOMIC_RELAXED));
}
