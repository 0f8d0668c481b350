#include "daemon_calls.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "daemon_config.h"
#include "daemon_proto.h"
#include "orsk_socket_util.h"
#include "tsxr_port_file.h"
#include "tsxr_svc.h"

namespace {

#define RETRIES 3
#define REPLY_TIMEOUT_SECONDS 60

int g_sock = ORSK_NO_SOCKET;
std::string g_port_path;

#define LOG_UTIL(id, ...) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, (id), __VA_ARGS__)

void close_socket() {
  if (g_sock != ORSK_NO_SOCKET) orsk_sock_close(g_sock);
  g_sock = ORSK_NO_SOCKET;
}

// Receives one reply frame: its header, then the rest up to total_length or size. A daemon
// that closes early leaves the buffer as far as it was filled, without the header when the
// body is cut short.
bool recv_reply(unsigned char *reply, size_t size) {
  unsigned count = 0;
  if (size < TSXRDH_LENGTH) return orsk_sock_recv(g_sock, reply, static_cast<unsigned>(size), &count) == 0;
  if (orsk_sock_recv_all(g_sock, reply, TSXRDH_LENGTH, &count) != 0) return false;
  if (count < TSXRDH_LENGTH || !tsxrd_magic_is(reply, TSXRDH_MAGIC)) return true;
  tsxr_u32 total = tsxrd_get_u32(reply, TSXRDH_TOTAL_LENGTH_OFFSET);
  if (total <= TSXRDH_LENGTH) return true;
  size_t wanted = (total < size ? total : size) - TSXRDH_LENGTH;
  if (orsk_sock_recv_all(g_sock, reply + TSXRDH_LENGTH, static_cast<unsigned>(wanted), &count) != 0) return false;
  // A reply cut short would read its status from the zeroed buffer as success: drop it.
  if (count < wanted) memset(reply, 0, TSXRDH_LENGTH);
  return true;
}

tsxr_u32 retry_or_fail(int *retries, tsxr_u32 failure, tsxr_u32 message, const char *debug_line) {
  if (*retries >= RETRIES) {
    LOG_UTIL(message, "");
    return failure;
  }
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, 1, "%s", debug_line);
  ++*retries;
  sleep(1);
  return daemon_connect();
}

// Sends one request and checks that the reply is a frame with the expected code; the reply's
// status, or a failure status.
tsxr_u32 exchange(const unsigned char *request, size_t length) {
  tsxr_u32 rc = daemon_connect();
  if (rc != 0) return rc;
  unsigned char reply[TSXRD_BUFFER_SIZE] = {0};
  rc = daemon_call(request, length, reply, sizeof reply);
  if (rc == 0) {
    // The status argument must lie within the reply, or its zeroed place would read as success.
    if (!tsxrd_magic_is(reply, TSXRDH_MAGIC) || tsxrd_get_u32(reply, TSXRDH_CODE_OFFSET) != ORSK_CMD_UPDATE ||
        tsxrd_get_u32(reply, TSXRDH_TOTAL_LENGTH_OFFSET) < TSXRDH_LENGTH + 8) {
      LOG_UTIL(TSXR_XRD(442), "");
      rc = DAEMON_RECV_FAILED;
    } else {
      rc = tsxrd_get_u32(reply, TSXRDH_LENGTH + 4);
    }
  }
  daemon_disconnect();
  return rc;
}

}  // namespace

bool daemon_client_init() {
  if (!g_port_path.empty()) return true;
  std::string install = tsxrd_read_install_path();
  if (install.empty()) return false;
  g_port_path = tsxr_port_file_path(install);
  return true;
}

tsxr_u32 daemon_connect() {
  if (!daemon_client_init()) return 1;
  close_socket();
  long port = 0;
  PortFileRead read = tsxr_read_port_file(g_port_path, &port);
  if (read == PortFileRead::kUnreadable) {
    LOG_UTIL(TSXR_XRD(444), "");
    return DAEMON_PORT_FILE_FAILED;
  }
  if (read == PortFileRead::kInvalid) {
    LOG_UTIL(TSXR_XRD(443), "%d", static_cast<int>(port));
    return DAEMON_PORT_INVALID;
  }
  int sock = ORSK_NO_SOCKET;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) {
    LOG_UTIL(TSXR_XRD(440), "");
    return DAEMON_CONNECT_FAILED;
  }
  // A daemon that stops answering must not hold the control option for ever.
  timeval limit{REPLY_TIMEOUT_SECONDS, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  g_sock = sock;
  return 0;
}

tsxr_u32 daemon_call(const void *request, size_t length, unsigned char *reply, size_t size) {
  int retries = 0;
  for (;;) {
    if (g_sock == ORSK_NO_SOCKET) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, 1, "socket is not initialized\n");
      return DAEMON_CONNECT_FAILED;
    }
    int sent = 0;
    if (orsk_sock_send(g_sock, request, static_cast<unsigned>(length), &sent) != 0) {
      tsxr_u32 rc = retry_or_fail(&retries, DAEMON_SEND_FAILED, TSXR_XRD(441), "retrying to write ...\n");
      if (rc != 0) return rc;
      continue;
    }
    if (!recv_reply(reply, size)) {
      tsxr_u32 rc = retry_or_fail(&retries, DAEMON_RECV_FAILED, TSXR_XRD(442), "retrying to read ...\n");
      if (rc != 0) return rc;
      continue;
    }
    return 0;
  }
}

tsxr_u32 daemon_disconnect() {
  close_socket();
  g_port_path.clear();
  return 0;
}

tsxr_u32 send_cache_update() {
  unsigned char request[TSXRDH_LENGTH] = {0};
  TsxrdHeader header = {{'T', 'S', 'X', 'R'}, TSXRD_FRAME_VERSION, ORSK_CMD_UPDATE, 0, TSXRDH_LENGTH};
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
  TsxrdHeader header = {{'T', 'S', 'X', 'R'}, TSXRD_FRAME_VERSION, ORSK_CMD_DUMP, 1, static_cast<tsxr_u32>(total)};
  memcpy(request, &header, sizeof header);
  tsxrd_put_u32(request, TSXRDH_LENGTH, static_cast<tsxr_u32>(path_length));
  if (path_length) memcpy(request + TSXRDH_LENGTH + 4, path, path_length);
  return exchange(request, total);
}
