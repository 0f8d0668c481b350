#include "orsk_config_update.h"

#include "tsxr_policy_generation.h"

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
