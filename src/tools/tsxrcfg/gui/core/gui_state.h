// The GUI's view of the configuration state file: read, never written or created, and
// read again only when the file has changed since the last read.
#pragma once

#include <sys/stat.h>

#include "tools/tsxrcfg/nstate/cfg_state.h"

class StateWatcher {
 public:
  // Loads the state into cfg_state when the file is new, changed or gone since the last
  // call (the first call always loads). *reloaded tells whether it did. 0, or the status
  // of cfg_state_load.
  tsxr_u32 refresh(bool *reloaded = nullptr);

 private:
  bool loaded_ = false;
  bool existed_ = false;
  struct stat seen_ {};
};
