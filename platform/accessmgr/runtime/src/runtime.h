// Process-wide state of the authorization runtime, set up by azn_initialize.
#pragma once

#include <memory>
#include <string>

#include "am_settings.h"
#include "directory.h"
#include "policy_store.h"

namespace am {

struct Runtime {
  Settings settings;
  std::unique_ptr<PolicyStore> store;
  std::unique_ptr<Directory> directory;  // null when no directory is configured
};

// The initialised runtime, or null; callers keep the pointer for the length of one call,
// so a concurrent shutdown never pulls the store from under them.
std::shared_ptr<Runtime> current_runtime();

}  // namespace am
