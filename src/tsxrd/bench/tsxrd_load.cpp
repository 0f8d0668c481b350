// Load program: N clients send ping for a fixed time, first to the daemon's own listener
// and connection threads (in this process), then to a minimal echo server built on the same
// socket functions, and the two results are printed side by side.
//
//   tsxrd_load [clients] [seconds]      (defaults 8 and 3)
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TSXRServer.h"
#include "orsk_socket_util.h"
#include "ts_svc.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double requests_per_second = 0;
  double p50_us = 0, p99_us = 0;
  size_t failures = 0;
};

// The server object with no subsystems: only the listener and the connection threads.
class BareServer : public TSXRServer {
 public:
  BareServer() : TSXRServer("TSXRD", TSXRD_FLAG_CONSOLE) {}
  ~BareServer() override {
    tsxr_u32 status = 0;
    terminate(&status);
  }
  void init(tsxr_u32 *status) override { *status = 0; }
  bool listen() {
    tsxr_u32 status = 0;
    initialize("", &status);
    if (status == 0) startListener("20000-40000", &status);
    return status == 0;
  }
};

// Echoes every frame back as it came, over the same socket functions.
class EchoServer {
 public:
  bool listen() {
    for (unsigned p = 40001; p < 60000 && port_ == 0; ++p)
      if (orsk_sock_listen_local(static_cast<uint16_t>(p), &sock_) == 0) port_ = p;
    if (port_ == 0) return false;
    acceptor_ = std::thread([this] {
      int client = -1;
      while (orsk_sock_accept(sock_, &client) == 0) workers_.emplace_back(serve, client);
    });
    return true;
  }
  ~EchoServer() {
    if (port_) {
      orsk_sock_shutdown_recv(sock_);
      acceptor_.join();
      for (auto &w : workers_) w.join();
      orsk_sock_close(sock_);
    }
  }
  unsigned port() const { return port_; }

 private:
  static void serve(int sock) {
    std::vector<unsigned char> frame(1024);
    unsigned count = 0;
    while (orsk_sock_recv_all(sock, frame.data(), 20, &count) == 0 && count == 20) {
      tsxr_u32 total;
      memcpy(&total, frame.data() + 16, 4);
      if (total < 20 || total > frame.size()) break;
      if (total > 20 && (orsk_sock_recv_all(sock, frame.data() + 20, total - 20, &count) != 0 || count != total - 20))
        break;
      int sent = 0;
      if (orsk_sock_send(sock, frame.data(), total, &sent) != 0) break;
    }
    orsk_sock_close(sock);
  }
  int sock_ = -1;
  unsigned port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// One client: pings until the deadline, recording each round trip in microseconds.
void client(unsigned port, Clock::time_point deadline, std::vector<double> *latencies, std::atomic<size_t> *failures) {
  int sock = -1;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) {
    ++*failures;
    return;
  }
  unsigned char ping[20] = {'T', 'S', 'X', 'R'};
  tsxr_u32 words[4] = {1, 0x101, 0, 20};
  memcpy(ping + 4, words, sizeof words);
  unsigned char reply[64];
  while (Clock::now() < deadline) {
    auto start = Clock::now();
    int sent = 0;
    unsigned count = 0;
    if (orsk_sock_send(sock, ping, sizeof ping, &sent) != 0 ||
        orsk_sock_recv_all(sock, reply, 20, &count) != 0 || count != 20) {
      ++*failures;
      break;
    }
    tsxr_u32 total;
    memcpy(&total, reply + 16, 4);
    if (total > 20 && total <= sizeof reply) orsk_sock_recv_all(sock, reply + 20, total - 20, &count);
    latencies->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  orsk_sock_close(sock);
}

Result load(unsigned port, int clients, int seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<size_t> failures{0};
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, port, deadline, &latencies[i], &failures);
  for (auto &t : threads) t.join();

  std::vector<double> all;
  for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  Result r;
  r.failures = failures;
  if (all.empty()) return r;
  std::sort(all.begin(), all.end());
  r.requests_per_second = static_cast<double>(all.size()) / seconds;
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

}  // namespace

int main(int argc, char **argv) {
  int clients = argc > 1 ? atoi(argv[1]) : 8;
  int seconds = argc > 2 ? atoi(argv[2]) : 3;
  if (clients <= 0 || seconds <= 0) {
    fprintf(stderr, "usage: %s [clients] [seconds]\n", argv[0]);
    return 2;
  }

  // Informational records of the server object would mix with the report.
  int routing_status = 0;
  ts_svc_routing("NOTICE:DISCARD", &routing_status);

  // The ping handler prints a line per request; keep the report readable.
  int report = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);

  Result daemon_result, echo_result;
  {
    BareServer server;
    if (!server.listen()) {
      dprintf(report, "the daemon side could not listen\n");
      return 1;
    }
    daemon_result = load(server.port(), clients, seconds);
  }
  {
    EchoServer echo;
    if (!echo.listen()) {
      dprintf(report, "the echo server could not listen\n");
      return 1;
    }
    echo_result = load(echo.port(), clients, seconds);
  }
  fflush(stdout);
  dup2(report, 1);
  close(null_fd);

  printf("%d clients, %d s each side\n", clients, seconds);
  printf("%-8s %14s %10s %10s %9s\n", "server", "requests/s", "p50 us", "p99 us", "failures");
  printf("%-8s %14.0f %10.1f %10.1f %9zu\n", "tsxrd", daemon_result.requests_per_second, daemon_result.p50_us,
         daemon_result.p99_us, daemon_result.failures);
  printf("%-8s %14.0f %10.1f %10.1f %9zu\n", "echo", echo_result.requests_per_second, echo_result.p50_us,
         echo_result.p99_us, echo_result.failures);
  if (echo_result.requests_per_second > 0 && daemon_result.p50_us > 0)
    printf("tsxrd/echo: throughput %.2f, p50 latency %.2f, p99 latency %.2f\n",
           daemon_result.requests_per_second / echo_result.requests_per_second, daemon_result.p50_us / echo_result.p50_us,
           daemon_result.p99_us / echo_result.p99_us);
  return 0;
}
