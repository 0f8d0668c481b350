// Loopback ports for tests.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tsxr_test {

// The local port a socket is bound to; 0 when it is not bound.
inline unsigned bound_port(int sock) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &length) != 0) return 0;
  return ntohs(addr.sin_port);
}

// A TCP socket bound to a free loopback port; the caller closes it.
inline int bound_loopback_socket() {
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  return sock;
}

// "<p>-<p+50>" from a loopback port that was free a moment ago, for a daemon's port range
// that no other test's daemon is likely to use.
inline std::string free_port_range() {
  int sock = bound_loopback_socket();
  unsigned port = bound_port(sock);
  close(sock);
  EXPECT_NE(port, 0u);
  return std::to_string(port) + "-" + std::to_string(port + 50 > 65535 ? 65535 : port + 50);
}

}  // namespace tsxr_test
