// Daemon client transport: one link per process, one exchange at a time.
#include "util/stubs/orsk_calls.h"

#include <pthread.h>
#include <stdlib.h>

#include "common/getregval.h"
#include "common/tsxr_port_file.h"
#include "trace/tsxr_svc.h"
#include "util/stubs/orsk_calls_testing.h"
#include "util/stubs/orsk_daemon_link.h"
#include "util/stubs/orsk_stubs_answers.h"

namespace {

#define LOG_XRM(sub, id, ...) TSXR_LOG(tsxr_svc_handle_xrm, (sub), TSXR_SEV_ERROR, (id), __VA_ARGS__)

// The entries are matched to the fields of DaemonLinkReports by position, so their order must
// follow that struct.
const DaemonLinkReports kReports = {
    [] { LOG_XRM(TSXR_XRM_SUB_XRINIT, ORSK_PORT_FILE_UNREADABLE, ""); },
    [](long port) { LOG_XRM(TSXR_XRM_SUB_XRINIT, ORSK_PORT_INVALID, "%d", (int)port); },
    [] { LOG_XRM(TSXR_XRM_SUB_UTILITY, ORSK_CONNECT_FAILED, ""); },
    [] { LOG_XRM(TSXR_XRM_SUB_UTILITY, ORSK_SEND_FAILED, ""); },
    [] { LOG_XRM(TSXR_XRM_SUB_UTILITY, ORSK_RECEIVE_FAILED, ""); },
    [] { LOG_XRM(TSXR_XRM_SUB_GENERAL, ORSK_NO_MEMORY, ""); },
    [](const char *line) { TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 1, "%s", line); },
};

// A daemon restarting gets ten seconds between attempts; one that stops answering holds a
// thread of the host for at most half a minute, never for ever.
DaemonLink &daemon_link() {
  // In order: three retries, resend when closed, then the pause, connect and reply limits in
  // milliseconds. Three retries allow up to four sends of one request.
  static DaemonLink the_link(kReports, DaemonLinkLimits{3, true, 10000, 5000, 30000});
  // The static initializer registers the fork handler once per process, however often this
  // function runs.
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { the_link.after_fork_in_child(); });
    return true;
  }();
  (void)forks_noticed;
  return the_link;
}

}  // namespace

// Success, ORSK_NO_MEMORY and ORSK_CONNECTION_CHANGED all give 0, so 0 alone does not mean that an
// answer arrived.
int orsk_not_asked(tsxr_u32 status) {
  switch (status) {
    case ORSK_PORT_FILE_UNREADABLE:
    case ORSK_PORT_INVALID:
    case ORSK_CONNECT_FAILED:
    case ORSK_SEND_FAILED:
    case ORSK_RECEIVE_FAILED:
    case ORSK_CALL_FAILED:
    case TSXRD_UNDECIDED:
      return 1;
    default:
      return 0;
  }
}

void orsk_calls_set_retry_pause_ms(unsigned milliseconds) { daemon_link().limits().retry_pause_ms = milliseconds; }
void orsk_calls_set_reply_limit_ms(unsigned milliseconds) { daemon_link().limits().reply_ms = milliseconds; }

int orsk_calls_init(void) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (install == nullptr || install[0] == '\0') {
    free(install);
    LOG_XRM(TSXR_XRM_SUB_XRCONFIG, TSXR_XRM(1623), "");
    return 1;
  }
  // Only the paths are set here; the connection is made by orsk_connect_server or by the first
  // exchange.
  daemon_link().set_port_file(tsxr_port_file_path(install));
  orsk_answers_set_generation_file(tsxr_policy_generation_path(install));
  free(install);
  return 0;
}

tsxr_u32 orsk_connect_server(void) { return daemon_link().connect(); }

// A failure is logged here in addition to the link's own report, and a later orsk_call_server
// tries to connect again.
tsxr_u32 orsk_connect_server_at_start(int subcomponent) {
  const tsxr_u32 connected = orsk_connect_server();
  if (connected != 0)
    TSXR_LOG(tsxr_svc_handle_xrm, subcomponent, TSXR_SEV_ERROR, TSXR_XRM(1819), "%lx", (unsigned long)connected);
  else
    TSXR_LOG(tsxr_svc_handle_xrm, subcomponent, TSXR_SEV_INFO, TSXR_XRM(1820), "");
  return connected;
}

// A connection closed before any reply byte makes the link send the request again, so the daemon
// may receive the same request more than once.
tsxr_u32 orsk_call_server(ServerBuffer *request, ServerBuffer *reply) { return daemon_link().exchange(request, reply); }

tsxr_u32 orsk_call_server_on(ServerBuffer *request, ServerBuffer *reply, tsxr_u64 only_on, tsxr_u64 *replied_on) {
  return daemon_link().exchange(request, reply, only_on, replied_on);
}

tsxr_u64 orsk_server_connection(void) { return daemon_link().connection(); }

// Closing also forgets the port file, so until orsk_calls_init runs again orsk_call_server fails
// with ORSK_CONNECT_FAILED and orsk_connect_server with ORSK_PORT_FILE_UNREADABLE.
int orsk_calls_term(void) {
  daemon_link().close(true);
  orsk_answers_set_generation_file("");
  return 0;
}
