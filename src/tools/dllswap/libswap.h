// The library swapper: puts an interceptor library in the place of the middleware's library
// (keeping the middleware's own under its saved name, where the interceptor loads it from)
// and back, and records which one is in place in the product's registry.
//
// What is in place is read from the files themselves: an interceptor library carries the
// interposer mark, the middleware's library does not. So the swapper never saves an
// interceptor as the middleware's library, and a run after one that was killed at any step
// finishes or undoes the swap. Runs take turns through a lock file.
#pragma once

#include <string>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tools/tsxrcfg/common/cfg_swap.h"

// Catalog ids dllswap prints.
#define LIBSWAP_MSG_USAGE TSXR_XRT(2200)
#define LIBSWAP_MSG_NOT_ENABLED TSXR_XRT(2201)  // KLXDT2201I
#define LIBSWAP_MSG_ALREADY_SWAPPED TSXR_XRT(2202)
#define LIBSWAP_MSG_ENABLED TSXR_XRT(2203)
#define LIBSWAP_MSG_NOT_WRITABLE TSXR_XRT(2205)  // KLXDT2205E
#define LIBSWAP_MSG_DISABLED TSXR_XRT(2206)
#define LIBSWAP_MSG_NO_INTERCEPTOR TSXR_XRT(2207)        // KLXDT2207E
#define LIBSWAP_MSG_STATE_NOT_SET TSXR_XRT(2210)         // KLXDT2210E
#define LIBSWAP_MSG_ENABLE_FAILED TSXR_XRT(2217)         // KLXDT2217E
#define LIBSWAP_MSG_DISABLE_FAILED TSXR_XRT(2219)        // KLXDT2219E
#define LIBSWAP_MSG_NOT_INSTALLED TSXR_XRT(2220)         // KLXDT2220E
#define LIBSWAP_MSG_NO_INSTALLATION TSXR_XRT(2221)       // KLXDT2221E
#define LIBSWAP_MSG_NO_XR_PATH TSXR_XRT(2222)            // KLXDT2222E
#define LIBSWAP_MSG_SAVE_FAILED TSXR_XRT(2223)           // KLXDT2223E
#define LIBSWAP_MSG_SWAP_IN_FAILED TSXR_XRT(2224)        // KLXDT2224E
#define LIBSWAP_MSG_SWAP_BACK_FAILED TSXR_XRT(2225)      // KLXDT2225E
#define LIBSWAP_MSG_NO_SAVED_COPY TSXR_XRT(2212)         // KLXDT2212E
#define LIBSWAP_MSG_SAVED_IS_INTERCEPTOR TSXR_XRT(2226)  // KLXDT2226E
#define LIBSWAP_MSG_NOT_AN_INTERCEPTOR TSXR_XRT(2227)    // KLXDT2227E
#define LIBSWAP_MSG_NOT_USED TSXR_XRT(2228)              // KLXDT2228E
#define LIBSWAP_MSG_LOCK_FAILED TSXR_XRT(2414)           // KLXDT2414E

// One library the swapper handles and its files.
struct LibswapTarget {
  const char *state_value;       // CFG_SWAP_CLIENT_VALUE or CFG_SWAP_SERVER_VALUE
  const char *library;           // file name of the middleware's library
  const char *interceptor;       // file name of the interceptor library under <install>/lib
  std::string library_path;      // <FilePath>/lib/<library>
  std::string saved_path;        // its saved copy beside it (cfg_swap_saved_path)
  std::string interceptor_path;  // <InstallPath>/lib/<interceptor>
  std::string install_path;      // <InstallPath>
  std::string xr_path;           // <FilePath>, the middleware's folder, in which the library must lie
};

// The client library (word "cclient") or the server library (any other word).
LibswapTarget libswap_target(const char *word);

// Fills the paths. 1 ok; 0 after printing why (KLXDT2220E or KLXDT2222E, then
// KLXDT2221E).
int libswap_build_paths(LibswapTarget *target);

// The target's registry value: -1 absent, 1 "yes", 0 anything else.
int libswap_read_state(const LibswapTarget &target);

// The two below work in folder, the library's folder opened beneath <FilePath> (open, not
// refused): the library and its saved copy are read, written and replaced there, whatever
// stands at the folder's path meanwhile; messages name them by their paths.

// -config: saves the middleware's library and puts the interceptor in its place, then
// records "yes". An interceptor found in place already (a run cut short before its record)
// is recorded. 1 ok; 0 after printing why, with the library in place as it was. Called with
// the lock held.
int libswap_install(const LibswapTarget &target, const CfgLibraryFolder &folder);

// -unconfig: puts the saved library back, then records "no". The middleware's library found
// in place already with the record saying "yes" (a run cut short) gets its record. 1 ok; 0
// after printing why, with the library in place as it was. Called with the lock held.
int libswap_restore(const LibswapTarget &target, const CfgLibraryFolder &folder);

// What a command line asks: the usage (fewer than two arguments, or "?" first), -config,
// -unconfig, or another word (which does nothing). Words are compared exactly.
enum class LibswapAction { usage, config, unconfig, other };
LibswapAction libswap_action(int argc, const char *const *argv);

// The program: dllswap -config|-unconfig <library word>, or ?. Its exit status.
int libswap_main(int argc, char **argv);
