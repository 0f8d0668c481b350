// Starts the common runtime like a run-time program, logs catalog message
// KLXDM1000E and one debug record of klx at level 1, and tells where they went.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "trace/tsxr_svc.h"

int main() {
  const char *program = program_invocation_short_name;
  int status = 0;
  tsxr_svc_init_program("tsxr_routing", program, &status);
  if (status != 0) {
    std::fprintf(stderr, "%s: the common runtime did not start (status %d)\n", program, status);
    return 1;
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
  TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "%s: debug record at level 1", program);

  // The plain FILE routing writes file index 1.
  const char *install = tsxr_install_path;
  const char *log_dir = tsxr_svc_log_dir();
  std::string message_log =
      (log_dir ? std::string(log_dir) : std::string(install) + "/log") + "/msg__" + program + "-1.log";
  std::string trace_log = std::string(install) + "/log/trace__" + program + "-1.log";
  if (access(message_log.c_str(), F_OK) != 0) {
    std::fprintf(stderr, "%s: no message log at %s\n", program, message_log.c_str());
    return 1;
  }
  unsigned level = ts_svc__debug_fillin2(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG);
  std::printf("Messages: %s\n", message_log.c_str());
  std::printf("Trace:    %s (klx:debug level %u%s)\n", trace_log.c_str(), level,
              level >= 1 ? "" : ", so no debug record was written");
  return 0;
}
