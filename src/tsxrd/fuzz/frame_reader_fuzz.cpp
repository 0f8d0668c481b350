// libFuzzer target: the daemon's connection loop reading TSXRDH and KIROJH frames. The input
// is what a client sends before it closes; replies are drained and dropped.
#include <fcntl.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tsxrd/Dispatcher.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // The test requests print to standard output.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread client([&] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(fds[0], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    shutdown(fds[0], SHUT_WR);
    char sink[4096];
    while (recv(fds[0], sink, sizeof sink, 0) > 0) {
    }
  });
  ConnectionLimits limits;
  limits.max_frame = 1u << 16;
  limits.frame_timeout_ms = 50;
  tsxrd_serve_connection(fds[1], limits);
  close(fds[1]);
  client.join();
  close(fds[0]);
  return 0;
}
