// A directory server that goes away: it accepts the first bind and then resets that
// connection and every later one, as a server does when it stops under a bound client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tsxr_test_ports.h"

namespace tsxr_test {

class DroppingLdapServer {
 public:
  DroppingLdapServer() {
    listener_ = tsxr_test::bound_loopback_socket();
    if (listener_ < 0 || listen(listener_, 4) != 0) return;
    port_ = tsxr_test::bound_port(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~DroppingLdapServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  DroppingLdapServer(const DroppingLdapServer &) = delete;
  DroppingLdapServer &operator=(const DroppingLdapServer &) = delete;

  // 0 when the server could not be set up.
  int port() const { return port_; }

 private:
  void Serve() {
    for (bool first = true;; first = false) {
      int conn = accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      unsigned char request[512];
      ssize_t n = recv(conn, request, sizeof request, 0);
      if (first && n > 4) {
        // BindResponse { messageID of the request, success, "", "" }
        unsigned char response[] = {0x30, 0x0c, 0x02, 0x01, request[4], 0x61, 0x07,
                                    0x0a, 0x01, 0x00, 0x04, 0x00,       0x04, 0x00};
        send(conn, response, sizeof response, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      linger reset{1, 0};
      setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(conn);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tsxr_test
