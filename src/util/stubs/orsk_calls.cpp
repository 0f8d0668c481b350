// Daemon client transport: one connection per process, one exchange at a time.
#include "orsk_calls.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>

#include "getregval.h"
#include "orsk_calls_testing.h"
#include "orsk_socket_util.h"
#include "tsxr_port_file.h"
#include "tsxr_svc.h"

namespace {

constexpr int kRetries = 3;
constexpr tsxr_u32 kHeaderLength = TSXRDH_LENGTH;

pthread_mutex_t g_transport_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_daemon_socket = ORSK_NO_SOCKET;
char *g_port_file_path = nullptr;
unsigned g_retry_pause_ms = 10000;

void pause_before_retry() {
  struct timespec delay;
  delay.tv_sec = g_retry_pause_ms / 1000;
  delay.tv_nsec = (long)(g_retry_pause_ms % 1000) * 1000000L;
  while (nanosleep(&delay, &delay) != 0) {
  }
}

void drop_socket() {
  if (g_daemon_socket != ORSK_NO_SOCKET) {
    orsk_sock_close(g_daemon_socket);
    g_daemon_socket = ORSK_NO_SOCKET;
  }
}

// What the receive step asks the exchange loop to do next.
enum class Received { kComplete, kRetry, kFailed };

// Reads the whole reply. The daemon closing the connection before any reply byte, or a
// receive error, asks for a reconnect and resend; anything that leaves the stream in an
// unknown state drops the socket so that the next exchange starts on a clean one.
Received receive_reply(ServerBuffer *reply, tsxr_u32 *result) {
  unsigned char *buffer = reply->data;
  unsigned first_size = reply->length < ORSK_SERVER_BUFFER_SIZE ? reply->length : ORSK_SERVER_BUFFER_SIZE;
  unsigned count = 0;
  if (orsk_sock_recv(g_daemon_socket, buffer, first_size, &count) != 0 || count == 0) {
    drop_socket();
    return Received::kRetry;
  }
  if (count < kHeaderLength) {
    unsigned more = 0;
    if (orsk_sock_recv_all(g_daemon_socket, buffer + count, kHeaderLength - count, &more) != 0 ||
        more != kHeaderLength - count) {
      drop_socket();
      *result = ORSK_RECEIVE_FAILED;
      return Received::kFailed;
    }
    count = kHeaderLength;
  }
  tsxr_u32 total_length = tsxrd_get_u32(buffer, TSXRDH_TOTAL_LENGTH_OFFSET);
  if (!tsxrd_magic_is(buffer, TSXRDH_MAGIC) || total_length < kHeaderLength) {
    drop_socket();
    *result = ORSK_RECEIVE_FAILED;
    return Received::kFailed;
  }
  if (total_length > reply->length) {
    auto *larger = static_cast<unsigned char *>(calloc(total_length, 1));
    if (larger == nullptr) {
      drop_socket();
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_NO_MEMORY, "");
      *result = ORSK_NO_MEMORY;
      return Received::kFailed;
    }
    memcpy(larger, buffer, count);
    reply->data = larger;
    reply->length = total_length;
    buffer = larger;
  }
  if (count < total_length) {
    unsigned rest = 0;
    if (orsk_sock_recv_all(g_daemon_socket, buffer + count, total_length - count, &rest) != 0 ||
        rest != total_length - count) {
      drop_socket();
      *result = ORSK_RECEIVE_FAILED;
      return Received::kFailed;
    }
  }
  *result = 0;
  return Received::kComplete;
}

}  // namespace

void orsk_calls_set_retry_pause_ms(unsigned milliseconds) { g_retry_pause_ms = milliseconds; }

int orsk_calls_init(void) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (install == nullptr || install[0] == '\0') {
    free(install);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1623), "");
    return 1;
  }
  std::string path = tsxr_port_file_path(install);
  free(install);
  pthread_mutex_lock(&g_transport_mutex);
  free(g_port_file_path);
  g_port_file_path = strdup(path.c_str());
  pthread_mutex_unlock(&g_transport_mutex);
  return g_port_file_path == nullptr ? 1 : 0;
}

tsxr_u32 orsk_connect_server(void) {
  drop_socket();
  long port = 0;
  PortFileRead read = g_port_file_path ? tsxr_read_port_file(g_port_file_path, &port) : PortFileRead::kUnreadable;
  if (read == PortFileRead::kUnreadable) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, ORSK_PORT_FILE_UNREADABLE, "");
    return ORSK_PORT_FILE_UNREADABLE;
  }
  if (read == PortFileRead::kInvalid) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, ORSK_PORT_INVALID, "%d", (int)port);
    return ORSK_PORT_INVALID;
  }
  int sock = ORSK_NO_SOCKET;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, (uint16_t)port, &sock) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_CONNECT_FAILED, "");
    return ORSK_CONNECT_FAILED;
  }
  g_daemon_socket = sock;
  return 0;
}

tsxr_u32 orsk_call_server(ServerBuffer *request, ServerBuffer *reply) {
  pthread_mutex_lock(&g_transport_mutex);
  tsxr_u32 result = 0;
  if (g_daemon_socket == ORSK_NO_SOCKET) {
    if (orsk_connect_server() != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 1, "socket is not initialized\n");
    }
    pthread_mutex_unlock(&g_transport_mutex);
    return ORSK_CONNECT_FAILED;
  }
  int allowance = kRetries;
  for (;;) {
    int sent = 0;
    if (orsk_sock_send(g_daemon_socket, request->data, request->length, &sent) != 0) {
      if (allowance == 0) {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_SEND_FAILED, "");
        result = ORSK_SEND_FAILED;
        break;
      }
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 1, "retrying to write ...\n");
      --allowance;
      pause_before_retry();
      orsk_connect_server();
      continue;
    }
    Received outcome = receive_reply(reply, &result);
    if (outcome == Received::kRetry) {
      if (allowance == 0) {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
        result = ORSK_RECEIVE_FAILED;
        break;
      }
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, 1, "retrying to read ...\n");
      --allowance;
      pause_before_retry();
      orsk_connect_server();
      continue;
    }
    if (outcome == Received::kFailed && result == ORSK_RECEIVE_FAILED) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
    }
    break;
  }
  pthread_mutex_unlock(&g_transport_mutex);
  return result;
}

int orsk_calls_term(void) {
  pthread_mutex_lock(&g_transport_mutex);
  if (g_daemon_socket != ORSK_NO_SOCKET) {
    orsk_sock_shutdown_send(g_daemon_socket);
    orsk_sock_shutdown_recv(g_daemon_socket);
  }
  drop_socket();
  free(g_port_file_path);
  g_port_file_path = nullptr;
  pthread_mutex_unlock(&g_transport_mutex);
  return 0;
}
