// Where a registry root lives on disk, and its locked, atomic updates.
#pragma once

#include "xreg.h"
#include "xreg_tree.h"

#include <functional>
#include <memory>
#include <string>

namespace xreg {

struct Store {
  std::string dir;   // folder of the file
  std::string file;  // the root's file
  std::string lock;  // flock target beside it
  bool per_user = false;
  std::string squatted;  // per-user: the folder others made first, every candidate taken
};

// Finds the files of a root from TSXR_REGISTRY_ROOT and the effective user id.
int locate(xreg_root root, Store &store);

// The root's current contents; a store never written is empty.
int load(const Store &store, std::shared_ptr<const Key> &tree);

// Read-modify-write under the root's exclusive lock. The file is replaced only when
// change returns XREG_OK and altered something. A lock held by another process for the
// whole wait gives XREG_ERR_TIMEOUT, said on standard error with the lock's path.
int modify(const Store &store, const std::function<int(Key &)> &change);

// The longest wait for a root's lock, 30 seconds unless a test shortens it.
void set_lock_wait_ms(int ms);

}  // namespace xreg
