#include "tsxrd/daemon_calls.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/tsxr_port_file.h"
#include "common/tsxr_proto.h"
#include "trace/tsxr_svc.h"
#include "tsxrd/daemon_config.h"
#include "util/stubs/orsk_daemon_link.h"

namespace {

#define LOG_UTIL(id, ...) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, (id), __VA_ARGS__)

const DaemonLinkReports kReports = {
    .port_file_unreadable = [] { LOG_UTIL(TSXR_XRD(444), ""); },
    .port_invalid = [](long port) { LOG_UTIL(TSXR_XRD(443), "%d", static_cast<int>(port)); },
    .connect_failed = [] { LOG_UTIL(TSXR_XRD(440), ""); },
    .send_failed = [] { LOG_UTIL(TSXR_XRD(441), ""); },
    .receive_failed = [] { LOG_UTIL(TSXR_XRD(442), ""); },
    .no_memory = [] { LOG_UTIL(TSXR_XRD(451), ""); },
    .retrying = [](const char *line) { TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, 1, "%s", line); },
};

// Three retries one second apart; a daemon that stops answering must not hold the control
// option for ever.
DaemonLink &daemon_link() {
  static DaemonLink the_link(
      kReports,
      DaemonLinkLimits{
          .retries = 3, .resend_when_closed = false, .retry_pause_ms = 1000, .connect_ms = 5000, .reply_ms = 60000});
  return the_link;
}

// True once the port file path is known (read once, kept).
bool client_init() {
  if (daemon_link().has_port_file()) return true;
  std::string install = tsxrd_read_install_path();
  if (install.empty()) return false;
  daemon_link().set_port_file(tsxr_port_file_path(install));
  return true;
}

// Sends one request on a new connection and checks that the reply is a frame with the
// expected code; the reply's status, or a failure status.
tsxr_u32 exchange(unsigned char *request, size_t length) {
  if (!client_init()) return 1;
  tsxr_u32 rc = daemon_link().connect();
  if (rc != 0) return rc;
  unsigned char local[TSXRD_BUFFER_SIZE] = {0};
  ServerBuffer out{static_cast<tsxr_u32>(length), request};
  ServerBuffer reply{sizeof local, local};
  rc = daemon_link().exchange(&out, &reply);
  if (rc == 0) {
    // The status argument must lie within the reply, or its zeroed place would read as success.
    if (tsxrd_get_u32(reply.data, TSXRDH_CODE_OFFSET) != ORSK_CMD_UPDATE ||
        tsxrd_get_u32(reply.data, TSXRDH_TOTAL_LENGTH_OFFSET) < TSXRDH_LENGTH + 8) {
      LOG_UTIL(TSXR_XRD(442), "");
      rc = DAEMON_RECV_FAILED;
    } else {
      rc = tsxrd_get_u32(reply.data, TSXRDH_LENGTH + 4);
    }
  } else if (rc == ORSK_CONNECT_FAILED) {
    // The exchange found the connection gone and could not resend.
    rc = DAEMON_RECV_FAILED;
  }
  if (reply.data != local) free(reply.data);
  daemon_disconnect();
  return rc;
}

}  // namespace

tsxr_u32 daemon_disconnect() {
  daemon_link().close(/*shutdown_first=*/false);
  return 0;
}

tsxr_u32 send_cache_update() {
  unsigned char request[TSXRDH_LENGTH] = {0};
  TsxrdHeader header = {.magic = {'T', 'S', 'X', 'R'},
                        .version = TSXRD_FRAME_VERSION,
                        .code = ORSK_CMD_UPDATE,
                        .argc = 0,
                        .total_length = TSXRDH_LENGTH};
  memcpy(request, &header, sizeof header);
  return exchange(request, sizeof request);
}

tsxr_u32 send_config_dump(const char *path) {
  size_t path_length = path ? strlen(path) + 1 : 0;
  size_t total = TSXRDH_LENGTH + 4 + path_length;
  if (total > TSXRD_BUFFER_SIZE) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, TSXR_SEV_ERROR, TSXR_XRD(302), "");
    return DAEMON_REQUEST_TOO_LONG;
  }
  unsigned char request[TSXRD_BUFFER_SIZE] = {0};
  TsxrdHeader header = {.magic = {'T', 'S', 'X', 'R'},
                        .version = TSXRD_FRAME_VERSION,
                        .code = ORSK_CMD_DUMP,
                        .argc = 1,
                        .total_length = static_cast<tsxr_u32>(total)};
  memcpy(request, &header, sizeof header);
  tsxrd_put_u32(request, TSXRDH_LENGTH, static_cast<tsxr_u32>(path_length));
  if (path_length) memcpy(request + TSXRDH_LENGTH + 4, path, path_length);
  return exchange(request, total);
}
