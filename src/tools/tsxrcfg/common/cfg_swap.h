// The library swap of the server and client interceptors as the installation shows it: an
// interceptor library in the place of the middleware's library (the library's own mark tells
// it), and dllswap's record of the swap in the product key.
#pragma once

#include <string>

#include "tools/tsxrcfg/common/cfg_lock.h"
#include "tools/tsxrcfg/common/cfg_process.h"

// The product key's values in which dllswap records the swap: "yes" while the interceptor is in
// place, "no" after it was taken out.
#define CFG_SWAP_SERVER_VALUE "enabled"
#define CFG_SWAP_CLIENT_VALUE "cclient"

enum class CfgSwapState {
  in_place,      // the interceptor is in the library's place, and recorded so
  not_in_place,  // the middleware's library is in place, and the record says so
  interrupted,   // the library and the record disagree: a swap was cut short
  unknown,       // the library cannot be read (missing, say)
};

// 1 when the file is an interceptor library (it carries the interposer mark), 0 when it is a
// library without it (the middleware's own), -1 when it cannot be read as a library.
int cfg_is_interceptor_library(const std::string &path);

// The swap of the library at library_path, recorded under registry_value.
CfgSwapState cfg_swap_state(const std::string &library_path, const char *registry_value);

// The lock file, under the product's install path, by which swaps of libraries take turns.
#define CFG_SWAP_LOCK_FILE ".configure/dllswap.lock"

// Where the middleware's library at library_path is kept while an interceptor stands in its
// place: beside it, lib<name> as liborig<name>.
std::string cfg_swap_saved_path(const std::string &library_path);

// Takes the swaps' lock (waiting up to two minutes for a swap that runs) and removes what
// swaps killed part-way left beside the library at library_path and its saved copy, in folder,
// the library's folder opened beneath the middleware's (nothing when it is not open). The lock
// lasts until lock is released. false when the lock cannot be had.
bool cfg_swap_take_turn(const std::string &install_path, const CfgLibraryFolder &folder,
                        const std::string &library_path, CfgFileLock *lock);
