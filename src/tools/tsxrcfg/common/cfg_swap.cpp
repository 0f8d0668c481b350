/*
 * Tells a swap's state by setting the library file's own mark against the "yes" in the product
 * key: where they disagree, a swap was interrupted. The saved copy's path follows from the
 * library's path alone. Taking a turn locks first, then clears leftovers at both paths.
 */
#include "tools/tsxrcfg/common/cfg_swap.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/getregval.h"
#include "common/tsxr.h"
#include "common/tsxr_interposer_mark.h"

int cfg_is_interceptor_library(const std::string &path) { return tsxr_library_interposer(path.c_str(), nullptr, 0); }

CfgSwapState cfg_swap_state(const std::string &library_path, const char *registry_value) {
  int interceptor = cfg_is_interceptor_library(library_path);
  if (interceptor < 0) return CfgSwapState::unknown;
  char *value = tsxr_reg_get_string(TSXR_PRODUCT_KEY, registry_value);
  // A missing value counts as not recorded, so an unmarked library without one is not_in_place.
  bool recorded = value && strcmp(value, "yes") == 0;
  free(value);
  if (interceptor == 1) return recorded ? CfgSwapState::in_place : CfgSwapState::interrupted;
  return recorded ? CfgSwapState::interrupted : CfgSwapState::not_in_place;
}

std::string cfg_swap_saved_path(const std::string &library_path) {
  size_t slash = library_path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : library_path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? library_path : library_path.substr(slash + 1);
  // /a/libx.so gives /a/liborigx.so; a bare y.so gives liborigy.so.
  return folder + "liborig" + (name.rfind("lib", 0) == 0 ? name.substr(3) : name);
}

// A swap holds the lock for a few file operations; a wait this long means it is stuck.
constexpr int kSwapLockWaitMs = 120000;

bool cfg_swap_take_turn(const std::string &install_path, const CfgLibraryFolder &folder,
                        const std::string &library_path, CfgFileLock *lock) {
  const std::string path = install_path + "/" CFG_SWAP_LOCK_FILE;
  // Fails harmlessly when the folder exists; it makes one level only, so install_path must exist
  // already.
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
  if (lock->acquire(path, kSwapLockWaitMs) != CfgFileLock::Result::ok) return false;
  // Only under the lock, or a running swap's files could be taken for stale ones.
  for (const std::string &target : {library_path, cfg_swap_saved_path(library_path)})
    if (const std::string in_folder = folder.at(target); !in_folder.empty()) cfg_remove_stale_replacements(in_folder);
  return true;
}
