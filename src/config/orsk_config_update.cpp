/*
 * Noting an update moves the atomic time first and raises the policy generation after, so the new
 * time is in place when the generation moves.
 */
#include "config/orsk_config_update.h"

#include <time.h>

#include "common/tsxr_policy_generation.h"

extern "C" {
tsxr_u32 orsk_config_update_time = 0;
}

namespace {
PolicyGenerationWriter &generation() {
  // Never destroyed: connection threads may still raise it while the process ends.
  static auto *writer = new PolicyGenerationWriter;
  return *writer;
}
}  // namespace

bool orsk_config_publish_generation(const std::string &path) { return generation().attach(path); }

void orsk_config_stop_publishing() { generation().detach(); }

void orsk_config_policy_changed() { generation().raise(); }

void orsk_config_note_update() {
  tsxr_u32 seen = __atomic_load_n(&orsk_config_update_time, __ATOMIC_RELAXED);
  for (;;) {
    tsxr_u32 now = static_cast<tsxr_u32>(time(nullptr));
    // With seen at 100, a clock at 100 or set back to 90 gives 101.
    tsxr_u32 next = now > seen ? now : seen + 1;
    // A lost race reloads seen, and next is worked out again.
    if (__atomic_compare_exchange_n(&orsk_config_update_time, &seen, next, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED))
      break;
  }
  orsk_config_policy_changed();
}
