// The last-update time that request 0x2001 sets and the caches revalidate against, and the
// policy generation the daemon publishes to the interceptors.
#pragma once

#include <stdint.h>

#include <string>

#include "common/tsxr.h"

// Seconds since 1970 of the latest update request (the daemon's command handlers set it),
// 0 until one arrives; written and read atomically without a lock.
extern "C" tsxr_u32 orsk_config_update_time;

inline int64_t orsk_config_last_update() {
  return static_cast<int64_t>(__atomic_load_n(&orsk_config_update_time, __ATOMIC_ACQUIRE));
}

// What the daemon answers may have changed (an update request, a change of the policy
// store): moves the last-update time to now, and always past its last value so that two
// changes within one second are both seen, then raises the policy generation. Every cached
// item is checked again at its next use.
void orsk_config_note_update();

// The generation file of a running daemon (see tsxr_policy_generation.h): published from its
// start, raised by orsk_config_policy_changed, raised a last time at its stop. False when the
// file cannot be used; the interceptors then keep no answers.
bool orsk_config_publish_generation(const std::string &path);
void orsk_config_stop_publishing();
// What the daemon answers may have changed: an update request, or a newer policy replica.
void orsk_config_policy_changed();
