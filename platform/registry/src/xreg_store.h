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
};

// Finds the files of a root from TSXR_REGISTRY_ROOT and the effective user id.
int locate(xreg_root root, Store &store);

// The root's current contents; a store never written is empty.
int load(const Store &store, std::shared_ptr<const Key> &tree);

// Read-modify-write under the root's exclusive lock. The file is replaced only when
// change returns XREG_OK and altered something.
int modify(const Store &store, const std::function<int(Key &)> &change);

}  // namespace xreg
