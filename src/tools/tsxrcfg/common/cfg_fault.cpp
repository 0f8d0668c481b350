/*
 * Rereads the environment at each point and counts, process-wide, those passed while armed, until
 * the count matches.
 */
#include "tools/tsxrcfg/common/cfg_fault.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "trace/tsxr_svc.h"

namespace {

// The point number at which this process ends; 0 when none.
long armed_point() {
  const char *spec = getenv(CFG_FAULT_ENV);
  if (!spec) return 0;
  const char *colon = strrchr(spec, ':');
  // The last colon splits the text, so "a:b:3" means program "a:b", point 3.
  if (!colon || std::string(spec, colon) != program_invocation_short_name) return 0;
  char *end = nullptr;
  long n = strtol(colon + 1, &end, 10);
  // Trailing text, as in "3x", disarms it.
  return *end == '\0' && n > 0 ? n : 0;
}

}  // namespace

void cfg_fault_point(const char *what) {
  static long passed = 0;
  const long armed = armed_point();
  if (armed == 0) return;
  ++passed;
  TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "fault point %ld: %s", passed, what);
  // Raised after the trace, which thus names the fatal point.
  if (passed == armed) raise(SIGKILL);
}
