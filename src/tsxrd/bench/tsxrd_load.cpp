// Load program, two modes. Both run their configurations in turn, block after block, and
// print each figure's median over the blocks and the ratios' minimum, median and maximum.
//
//   tsxrd_load [clients] [blocks] [milliseconds per measure]          (defaults 8, 5, 1000)
//     N clients send ping to the daemon's own listener and workers (in this
//     process), and to a minimal echo server built on the same socket functions.
//   tsxrd_load authz [blocks] [milliseconds per measure]               (defaults 5, 1000)
//     1, 8 and 64 clients send authorization requests (0x401) to a tsxrd with its policy
//     store and the test directory server (the one TSXR_SLAPD_DIR names, else one started
//     for the run), after one request has filled the daemon's credential cache.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ts_svc.h"
#include "tsxr_bench_blocks.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_slapd.h"
#include "tsxrd/TSXRServer.h"
#include "tsxrd/tests/policy_frames.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
  double requests_per_second = 0;
  double p50_us = 0, p99_us = 0;
  size_t failures = 0;
};

// The server object with no subsystems: only the listener and the workers.
class BareServer : public TSXRServer {
 public:
  BareServer() : TSXRServer("TSXRD") {}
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

// One client: sends the request until the deadline, recording each round trip in
// microseconds; a reply that is not a whole frame with status 0 is a failure.
void client(unsigned port, const std::vector<unsigned char> *request, Clock::time_point deadline,
            std::vector<double> *latencies, std::atomic<size_t> *failures) {
  int sock = -1;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) {
    ++*failures;
    return;
  }
  std::vector<unsigned char> reply(4096);
  while (Clock::now() < deadline) {
    auto start = Clock::now();
    int sent = 0;
    unsigned count = 0;
    if (orsk_sock_send(sock, request->data(), static_cast<unsigned>(request->size()), &sent) != 0 ||
        orsk_sock_recv_all(sock, reply.data(), 20, &count) != 0 || count != 20) {
      ++*failures;
      break;
    }
    tsxr_u32 total;
    memcpy(&total, reply.data() + 16, 4);
    // The echo server's reply is the bare ping; the daemon's carries a status.
    if (total < 20 || total > reply.size() ||
        (total > 20 && (orsk_sock_recv_all(sock, reply.data() + 20, total - 20, &count) != 0 || count != total - 20)) ||
        (total >= 28 && tsxrd_get_u32(reply.data(), 24) != 0)) {
      ++*failures;
      break;
    }
    latencies->push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  orsk_sock_close(sock);
}

Result load(unsigned port, const std::vector<unsigned char> &request, int clients, std::chrono::milliseconds time) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<size_t> failures{0};
  auto deadline = Clock::now() + time;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(client, port, &request, deadline, &latencies[i], &failures);
  for (auto &t : threads) t.join();

  std::vector<double> all;
  for (auto &l : latencies) all.insert(all.end(), l.begin(), l.end());
  Result r;
  r.failures = failures;
  if (all.empty()) return r;
  std::sort(all.begin(), all.end());
  r.requests_per_second = static_cast<double>(all.size()) / std::chrono::duration<double>(time).count();
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return r;
}

std::vector<unsigned char> frame_bytes(RequestFrame request, tsxr_u32 code) {
  Frame frame = request.frame(code);
  return std::vector<unsigned char>(frame.bytes, frame.bytes + frame.length);
}

// Load runs in blocks: each configuration's requests per second is its figure, its latencies
// are kept beside.
class LoadRuns {
 public:
  LoadRuns(const tsxr_bench::Options &options) : options_(options) {}
  void add(const std::string &name, unsigned port, std::vector<unsigned char> request, int clients) {
    runs_.add(name, [=, this] {
      Result r = load(port, request, clients, options_.budget);
      p50_[name].push_back(r.p50_us);
      p99_[name].push_back(r.p99_us);
      failures_ += r.failures;
      return r.failures ? -1.0 : r.requests_per_second;
    });
    names_.push_back(name);
  }
  bool run() { return runs_.run(options_.blocks); }
  void print() const {
    std::printf("%d blocks of %lld ms; medians over the blocks\n", options_.blocks, (long long)options_.budget.count());
    std::printf("%-24s %14s %10s %10s\n", "configuration", "requests/s", "p50 us", "p99 us");
    for (const std::string &n : names_)
      std::printf("%-24s %14.0f %10.1f %10.1f\n", n.c_str(), tsxr_bench::spread(runs_.figures(n)).median,
                  tsxr_bench::spread(p50_.at(n)).median, tsxr_bench::spread(p99_.at(n)).median);
    std::printf("\n");
  }
  std::vector<double> throughput_ratio(const std::string &a, const std::string &b) const {
    return runs_.per_block({a, b}, [](auto &t) { return t[0] / t[1]; });
  }
  const std::vector<double> &p99(const std::string &name) const { return p99_.at(name); }

 private:
  tsxr_bench::Options options_;
  tsxr_bench::Blocks runs_;
  std::vector<std::string> names_;
  std::map<std::string, std::vector<double>> p50_, p99_;
  size_t failures_ = 0;
};

int ping_mode(int clients, const tsxr_bench::Options &options) {
  // Informational records of the server object would mix with the report.
  int routing_status = 0;
  ts_svc_routing("NOTICE:DISCARD", &routing_status);

  BareServer server;
  EchoServer echo;
  if (!server.listen() || !echo.listen()) {
    fprintf(stderr, "a server could not listen\n");
    return 1;
  }
  // Whatever the ping handler prints goes nowhere; the report goes to the saved output.
  fflush(stdout);
  int report = dup(1), null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  tsxr_u32 words[5] = {0, 1, 0x101, 0, 20};
  memcpy(words, "TSXR", 4);
  std::vector<unsigned char> ping(20);
  memcpy(ping.data(), words, 20);
  LoadRuns runs(options);
  runs.add("tsxrd", server.port(), ping, clients);
  runs.add("echo", echo.port(), ping, clients);
  bool ran = runs.run();
  fflush(stdout);
  dup2(report, 1);
  close(null_fd);
  close(report);
  if (!ran) return 1;
  printf("ping, %d clients\n", clients);
  runs.print();
  tsxr_bench::print_ratio("throughput tsxrd / echo", runs.throughput_ratio("tsxrd", "echo"), 0.5, /*below=*/false);
  return 0;
}

// A tsxrd of its own with a policy store, the test directory server and one user allowed to
// put to QMI/Q1.
class PolicyDaemon {
 public:
  ~PolicyDaemon() {
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      tsxr_test::wait_process(daemon_);
    }
    if (started_slapd_) tsxr_test::run_process({TSXR_SLAPD_SCRIPT, "stop", slapd_.dir.string()});
  }
  void start() {
    ASSERT_NO_FATAL_FAILURE(box_.create("tsxrd-load"));
    const fs::path sandbox = box_.dir(), install = box_.install();
    const char *fixture = getenv("TSXR_SLAPD_DIR");
    if (fixture && *fixture && !tsxr_test::read_slapd_fixture(fixture).url.empty()) {
      slapd_ = tsxr_test::read_slapd_fixture(fixture);
    } else {
      ASSERT_EQ(tsxr_test::run_process({TSXR_SLAPD_SCRIPT, "start", (sandbox / "slapd").string()}), 0);
      started_slapd_ = true;
      slapd_ = tsxr_test::read_slapd_fixture(sandbox / "slapd");
    }
    ASSERT_GT(slapd_.port, 0);
    const fs::path key = sandbox / "key", concealed = sandbox / "concealed";
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "keygen", key.string()}), 0);
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "conceal", key.string()},
                                     {(slapd_.dir / "manager.pwd").string(), concealed.string()}),
              0);
    const fs::path conf = install / "etc/tsxrazn.conf";
    tsxr_test::write_file(
        conf, "[aznapi-configuration]\ndb-file = " + (sandbox / "policy.db").string() + "\nauditlog = no\nkey-file = " +
                  key.string() + "\n[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " + std::to_string(slapd_.port) +
                  "\nssl-enabled = nossl\nbind-dn = " + slapd_.manager_dn +
                  "\nbind-pwd = " + tsxr_test::read_file_trimmed(concealed) +
                  "\nsuffix = secAuthority=default\n[tsxr]\ntsxr_port = " + tsxr_test::free_port_range() + "\n");
    tsxr_test::write_file(install / "etc/map.conf", "");
    fs::create_directories(install / "ipc");
    fs::create_directories(install / "log");
    setenv("TSXR_AM_CONFIG", conf.c_str(), 1);

    const std::string id = "load" + std::to_string(getpid());
    user_dn = "cn=" + id + ",o=tsxrd-load";
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
             {"objectspace", "create", "/TSXR"},
             {"object", "create", "/TSXR/Queue"},
             {"object", "create", "/TSXR/Queue/QMI"},
             {"object", "create", "/TSXR/Queue/QMI/Q1"},
             {"user", "create", id, user_dn},
             {"acl", "create", "acl-" + id},
             {"acl", "user", "acl-" + id, id, "[TSXR]E"},
             {"acl", "attach", "/TSXR/Queue/QMI/Q1", "acl-" + id},
             {"pop", "create", "pop-" + id},
             {"pop", "qop", "pop-" + id, "integrity"},
             {"pop", "attach", "/TSXR/Queue/QMI/Q1", "pop-" + id},
         }) {
      std::vector<std::string> argv = {TSAMADMIN_PROGRAM, "-a", slapd_.admin_id, "-P",
                                       (slapd_.dir / "admin.pwd").string()};
      argv.insert(argv.end(), command.begin(), command.end());
      ASSERT_EQ(tsxr_test::run_process(argv, {"/dev/null", (sandbox / "tool.out").string()}), 0)
          << command[0] << " " << command[1] << ": " << tsxr_test::read_file_trimmed(sandbox / "tool.out");
    }
    daemon_ = tsxr_test::start_process({TSXRD_PROGRAM, "-foreground"}, {"", (sandbox / "daemon.out").string()});
    ASSERT_GT(daemon_, 0);
    for (int i = 0; i < 600 && !port; ++i) {
      std::string text = tsxr_test::read_file_trimmed(install / "ipc" / "TSXRdaemon.port");
      if (!text.empty())
        port = static_cast<unsigned>(std::stoul(text));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0u) << tsxr_test::read_file_trimmed(sandbox / "daemon.out");
  }

  unsigned port = 0;
  std::string user_dn;

 private:
  tsxr_test::InstallSandbox box_;
  tsxr_test::SlapdFixture slapd_;
  bool started_slapd_ = false;
  pid_t daemon_ = -1;
};

void start_policy_daemon(PolicyDaemon *daemon) { ASSERT_NO_FATAL_FAILURE(daemon->start()); }

int authz_mode(const tsxr_bench::Options &options) {
  PolicyDaemon daemon;
  start_policy_daemon(&daemon);
  if (::testing::Test::HasFailure()) {
    fprintf(stderr, "the policy daemon could not be set up\n");
    return 1;
  }
  const std::vector<unsigned char> request =
      frame_bytes(RequestFrame().text(daemon.user_dn).text("QMI").text("Q1").text("E"), 0x401);
  // The first request builds the user's credentials.
  if (load(daemon.port, request, 1, std::chrono::milliseconds(100)).failures) {
    fprintf(stderr, "the daemon refused the authorization request\n");
    return 1;
  }
  LoadRuns runs(options);
  for (int clients : {1, 8, 64})
    runs.add(std::to_string(clients) + (clients == 1 ? " client" : " clients"), daemon.port, request, clients);
  if (!runs.run()) return 1;
  printf("authorization requests (0x401)\n");
  runs.print();
  tsxr_bench::print_ratio("p99 latency with 8 clients, us", runs.p99("8 clients"), 100, /*below=*/true);
  tsxr_bench::print_ratio("throughput 8 clients / 1 client", runs.throughput_ratio("8 clients", "1 client"), 1.0,
                          /*below=*/false);
  // Past as many clients as the machine has cores there is nothing left to grow: no target.
  tsxr_bench::print_ratio("throughput 64 clients / 8 clients", runs.throughput_ratio("64 clients", "8 clients"));
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool authz = argc > 1 && strcmp(argv[1], "authz") == 0;
  int clients = 8;
  tsxr_bench::Options options;
  options.blocks = 5;
  options.budget = std::chrono::milliseconds(1000);
  if (!authz && argc > 1) clients = atoi(argv[1]);
  if (clients <= 0 || !tsxr_bench::parse_options(argc, argv, 2, &options)) {
    fprintf(stderr, "usage: %s [clients] [blocks] [ms]  or  %s authz [blocks] [ms]\n", argv[0], argv[0]);
    return 2;
  }
  return authz ? authz_mode(options) : ping_mode(clients, options);
}
