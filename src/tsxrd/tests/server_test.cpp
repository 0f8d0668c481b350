// The server object: port ranges, the pid and port files, the listener and shutdown.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "trace/tsxr_svc.h"
#include "tsxr_test_fds.h"
#include "tsxr_test_files.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_tempdir.h"
#include "tsxr_test_users.h"
#include "tsxrd/JClientHandler.h"
#include "tsxrd/TSXRServer.h"
#include "tsxrd/tests/fake_map.h"
#include "tsxrd/tests/frame_client.h"
#include "util/audit/tsxr_audit.h"
#include "util/mapping/tsxr_map.h"
#include "util/stubs/orsk_socket_util.h"

#ifdef __SANITIZE_ADDRESS__
// The address sanitizer's runtime: the heap bytes handed out and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace tsxrd_test;
using tsxr_test::read_file;
namespace fs = std::filesystem;

namespace {

// A ping on sock, answered.
bool pings(int sock) {
  if (send(sock, request(0x101).data(), request(0x101).size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request(0x101).size()))
    return false;
  return receive_frame(sock) == status_reply(0x101, 0, 0);
}

TEST(PortRange, Texts) {
  const struct {
    const char *text;
    bool ok;
    unsigned first, last;
  } cases[] = {
      {"7101", true, 7101, 7101},
      {"7101-7103", true, 7101, 7103},
      {"  7101 \t-  7103  ", true, 7101, 7103},
      {"1-65535", true, 1, 65535},
      {"0", false, 0, 0},
      {"abc", false, 0, 0},
      {"", false, 0, 0},
      {"7101-", false, 0, 0},
      {"7101-x", false, 0, 0},
      {"7101-7103 x", false, 0, 0},
      {"70000", false, 0, 0},
      {"7000-70000", false, 0, 0},
      {"7103-7101", false, 0, 0},
      {"99999999999999999999", false, 0, 0},
      {"-7101", false, 0, 0},
  };
  for (const auto &c : cases) {
    unsigned first = 0, last = 0;
    EXPECT_EQ(tsxrd_parse_port_range(c.text, &first, &last), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(first, c.first) << c.text;
      EXPECT_EQ(last, c.last) << c.text;
    }
  }
}

// A loopback port that is in use for as long as the object lives.
struct TakenPort {
  TakenPort() { EXPECT_EQ(orsk_sock_listen_local(0, &sock), 0u); }
  ~TakenPort() { orsk_sock_close(sock); }
  unsigned port() const { return tsxr_test::bound_port(sock); }
  int sock = -1;
};

TEST(PortRange, TakenPortsAreSkippedEachTriedOnce) {
  TakenPort taken;
  unsigned p = taken.port();
  int sock = -1;
  unsigned port = 0;
  EXPECT_EQ(tsxrd_listen_in_range(p, p, &sock, &port), ORSK_SOCK_BIND_FAILED);

  unsigned last = p + 20 > 65535 ? 65535 : p + 20;
  if (last == p) GTEST_SKIP() << "no room above the taken port";
  ASSERT_EQ(tsxrd_listen_in_range(p, last, &sock, &port), 0u);
  EXPECT_GT(port, p);
  EXPECT_LE(port, last);
  orsk_sock_close(sock);
}

// A server whose subsystems are the pid file alone, in a sandbox folder.
class SandboxServer : public TSXRServer {
 public:
  explicit SandboxServer(fs::path pid) : TSXRServer("TSXRD"), pid_(std::move(pid)) {}
  ~SandboxServer() override {
    tsxr_u32 status = 0;
    terminate(&status);
  }
  void init(tsxr_u32 *status) override { writePidFile(pid_.string(), status); }
  void listen(const char *range, tsxr_u32 *status) { startListener(range, status); }

 private:
  fs::path pid_;
};

class ServerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.create("tsxrd-server"));
    dir_ = temp_.path();
  }
  tsxr_test::TempDir temp_;
  fs::path dir_;
};

TEST_F(ServerFiles, SecondServerIsRefusedWhileTheFirstHoldsThePidFile) {
  fs::path pid = dir_ / "TSXRdaemon.pid";
  const std::string own = std::to_string(getpid()) + "\n";
  {
    SandboxServer first(pid);
    tsxr_u32 status = 1;
    first.initialize(dir_.string(), &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(read_file(pid), own);

    SandboxServer second(pid);
    second.initialize(dir_.string(), &status);
    EXPECT_EQ(status, TSXRD_ALREADY_RUNNING);
    EXPECT_EQ(read_file(pid), own);  // the running server's file is left as it is
  }
  EXPECT_FALSE(fs::exists(pid));
}

TEST_F(ServerFiles, StalePidFileIsTakenOver) {
  fs::path pid = dir_ / "TSXRdaemon.pid";
  std::ofstream(pid) << "99999999\n";
  SandboxServer server(pid);
  tsxr_u32 status = 1;
  server.initialize(dir_.string(), &status);
  ASSERT_EQ(status, 0u);
  EXPECT_EQ(read_file(pid), std::to_string(getpid()) + "\n");
}

TEST_F(ServerFiles, MissingFolderIsAFailureNotAnotherDaemon) {
  SandboxServer server(dir_ / "no-such-folder" / "TSXRdaemon.pid");
  tsxr_u32 status = 0;
  server.initialize(dir_.string(), &status);
  EXPECT_EQ(status, TSXRD_FILE_OPEN_FAILED);
}

TEST_F(ServerFiles, PortFileIsWrittenHeldAndRemoved) {
  fs::path port_file = dir_ / "TSXRdaemon.port";
  std::ofstream(port_file) << "1234\n";  // left behind by a crashed daemon
  SandboxServer server(dir_ / "TSXRdaemon.pid");
  tsxr_u32 status = 1;
  server.initialize(dir_.string(), &status);
  ASSERT_EQ(status, 0u);
  server.listen(tsxr_test::free_port_range().c_str(), &status);
  ASSERT_EQ(status, 0u);
  server.writePortFile(port_file.string(), &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(read_file(port_file), std::to_string(server.port()) + "\n");
  server.terminate(&status);
  EXPECT_EQ(status, 0u);
  EXPECT_FALSE(fs::exists(port_file));
  EXPECT_FALSE(fs::exists(dir_ / "TSXRdaemon.pid"));
}

TEST_F(ServerFiles, InvalidRangeIsReported) {
  SandboxServer server(dir_ / "TSXRdaemon.pid");
  tsxr_u32 status = 1;
  server.initialize(dir_.string(), &status);
  ASSERT_EQ(status, 0u);
  server.listen("7103-7101", &status);
  EXPECT_EQ(status, TSXRD_BAD_PORT_RANGE);
}

TEST_F(ServerFiles, ShutdownEndsOpenConnectionsAndWaitsForThem) {
  SandboxServer server(dir_ / "TSXRdaemon.pid");
  tsxr_u32 status = 1;
  server.initialize(dir_.string(), &status);
  ASSERT_EQ(status, 0u);
  server.listen(tsxr_test::free_port_range().c_str(), &status);
  ASSERT_EQ(status, 0u);

  int clients[3];
  for (int &client : clients) {
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server.port()), &client), 0u);
    send_bytes(client, request(0x101));
    EXPECT_EQ(receive_frame(client), status_reply(0x101, 0, 0));
  }
  // One client is in the middle of a frame.
  Bytes partial = request(0x102, {"abc"});
  send_bytes(clients[2], Bytes(partial.begin(), partial.begin() + 10));

  server.terminate(&status);
  EXPECT_EQ(status, 0u);
  for (int client : clients) {
    EXPECT_TRUE(peer_closed(client));
    close(client);
  }
  EXPECT_EQ(TSXRServer::instance(), nullptr);
}

// A served connection: connected, and answered once.
int served_connection(unsigned port) {
  int sock = -1;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) return -1;
  if (!pings(sock)) {
    close(sock);
    return -1;
  }
  return sock;
}

// Raises this process's descriptor limit to at least wanted; false when the system allows less.
bool raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
    if (geteuid() != 0) return false;
    limit.rlim_max = wanted;
  }
  limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A pipe between the test and a child: one byte each way says "go on".
struct Signal {
  Signal() { EXPECT_EQ(pipe(fds), 0); }
  ~Signal() {
    close(fds[0]);
    close(fds[1]);
  }
  void post() const {
    char c = 'x';
    if (write(fds[1], &c, 1) != 1) perror("post");
  }
  // True when a byte came within limit_ms.
  bool wait(int limit_ms = 10000) const {
    pollfd pfd{fds[0], POLLIN, 0};
    char c;
    return poll(&pfd, 1, limit_ms) == 1 && read(fds[0], &c, 1) == 1;
  }
  int fds[2];
};

// The server's port handed to a child of nobody forked before the server started: a fork
// while the server's threads allocate could leave the child a lock that no thread of its own
// ever frees.
struct PortHandover : Signal {
  void give(unsigned port) const {
    if (write(fds[1], &port, sizeof port) != sizeof port) perror("give");
  }
  // The port, 0 when none came within limit_ms.
  unsigned take(int limit_ms = 30000) const {
    pollfd pfd{fds[0], POLLIN, 0};
    unsigned port = 0;
    if (poll(&pfd, 1, limit_ms) != 1 || read(fds[0], &port, sizeof port) != sizeof port) return 0;
    return port;
  }
};

// A server of the sandbox with given limits, listening on a free port.
class ServedConnections : public ServerFiles {
 protected:
  void start(const ConnectionLimits &limits) {
    server_ = std::make_unique<SandboxServer>(dir_ / "TSXRdaemon.pid");
    server_->setLimits(limits);
    tsxr_u32 status = 1;
    server_->initialize(dir_.string(), &status);
    ASSERT_EQ(status, 0u);
    server_->listen(tsxr_test::free_port_range().c_str(), &status);
    ASSERT_EQ(status, 0u);
  }
  void TearDown() override { server_.reset(); }
  unsigned port() const { return server_->port(); }
  // Waits until the server holds count connections.
  bool holds(size_t count, int limit_ms = 10000) {
    for (int waited = 0; waited < limit_ms; waited += 10) {
      if (server_->connectionCount() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A connection answered a moment ago is still held by its worker, which waits a moment for
  // its next request; a busy machine may stretch that moment. Only an idle one can be closed
  // to make room.
  static void wait_until_workers_let_go() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

  std::unique_ptr<SandboxServer> server_;
};

TEST_F(ServedConnections, OneUserHoldsAtMostItsShareAndLosesItsLongestIdleConnection) {
  ConnectionLimits limits;
  limits.max_per_user = 2;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  int first = served_connection(port()), second = served_connection(port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(pings(first)) << "first is now the more recent";
  wait_until_workers_let_go();
  int third = served_connection(port());
  EXPECT_GE(third, 0) << "the newcomer is served";
  EXPECT_TRUE(pings(first));
  EXPECT_TRUE(peer_closed(second)) << "the user's longest-idle connection made room";
  EXPECT_EQ(server_->connectionCount(), 2u);
  for (int sock : {first, second, third}) close(sock);
}

// A connection that ends, as that of a crashed application does, gives back the credentials
// handles handed out on it.
TEST_F(ServedConnections, ClosedConnectionGivesBackItsCredentialsHandles) {
  ASSERT_NO_FATAL_FAILURE(start(ConnectionLimits{}));
  int sock = served_connection(port());
  ASSERT_GE(sock, 0);
  const tsxr_u64 connection = 1;  // the first connection of the server
  tsxr_audit_creds_issued(0x7001, connection);
  tsxr_audit_creds_issued(0x7002, connection);
  ASSERT_EQ(tsxr_audit_live_creds_of(connection), 2u);
  close(sock);
  for (int waited = 0; waited < 5000 && tsxr_audit_live_creds_of(connection) != 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tsxr_audit_live_creds_of(connection), 0u);
}

// The daemon full: the user holding the most connections loses his longest-idle one, and
// the newcomer of another user is served.
TEST_F(ServedConnections, FullServerClosesTheLongestIdleConnectionOfTheLargestHolder) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  ConnectionLimits limits;
  limits.max_connections = 4;
  ASSERT_NO_FATAL_FAILURE(start(limits));
  Signal ready, go;
  const unsigned server_port = port();
  std::thread child([&] {
    int status = tsxr_test::run_as_nobody([&] {
      int socks[3];
      for (int &sock : socks)
        if ((sock = served_connection(server_port)) < 0) return 2;
      ready.post();
      if (!go.wait()) return 3;
      // The oldest one went; the others are still served.
      pollfd pfd{socks[0], POLLIN, 0};
      char byte;
      if (poll(&pfd, 1, 5000) != 1 || recv(socks[0], &byte, 1, 0) != 0) return 4;
      return pings(socks[1]) && pings(socks[2]) ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
  });
  ASSERT_TRUE(ready.wait());
  int own = served_connection(port());
  ASSERT_GE(own, 0);
  ASSERT_TRUE(holds(4));
  wait_until_workers_let_go();
  int newcomer = served_connection(port());
  EXPECT_GE(newcomer, 0) << "a full daemon makes room before it refuses anyone";
  EXPECT_TRUE(pings(own)) << "the user holding one keeps it";
  go.post();
  child.join();
  close(own);
  close(newcomer);
}

// One local user holds a thousand connections, a hundred of them pinging without pause from
// four threads: another user's requests are answered at once, on a connection he already has
// and on a new one.
TEST_F(ServedConnections, ConnectionsHeldByOneUserDoNotSilenceAnother) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  constexpr int kHeld = 1000, kPinging = 100;
  ASSERT_TRUE(raise_descriptor_limit(3 * kHeld)) << "the test needs descriptors for the connections";
  Signal forked, ready, done;
  PortHandover handover;
  std::thread child([&] {
    int status = tsxr_test::run_as_nobody([&] {
      forked.post();
      const unsigned server_port = handover.take();
      if (server_port == 0) return 6;
      std::vector<int> socks(kHeld);
      for (int &sock : socks)
        if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server_port), &sock) != 0) return 2;
      ready.post();
      // Four threads ping a hundred of them without pause until the test is done.
      std::atomic<bool> failed{false};
      std::vector<std::thread> pingers;
      for (int t = 0; t < 4; ++t)
        pingers.emplace_back([&, t] {
          pollfd stop{done.fds[0], POLLIN, 0};
          for (int i = 0; poll(&stop, 1, 0) == 0 && !failed; ++i)
            if (!pings(socks[t + 4 * (i % (kPinging / 4))])) failed = true;
        });
      for (auto &pinger : pingers) pinger.join();
      return failed ? 3 : 0;
    });
    EXPECT_EQ(status, 0);
  });
  const bool started = forked.wait() && (start(ConnectionLimits{}), !HasFatalFailure());
  handover.give(started ? port() : 0);
  if (!started) return child.join();
  int own = served_connection(port());
  ASSERT_GE(own, 0);
  ASSERT_TRUE(ready.wait());
  ASSERT_TRUE(holds(kHeld + 1, 30000)) << server_->connectionCount();

  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 20; ++i) {
    auto asked = Clock::now();
    ASSERT_TRUE(pings(own));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(100)) << "ping " << i;
  }
  auto asked = Clock::now();
  int newcomer = served_connection(port());
  EXPECT_GE(newcomer, 0);
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(100)) << "a new connection";
  done.post();
  child.join();
  close(own);
  close(newcomer);
}

// Out of descriptors, the listener warns, waits and tries again: the connections it has are
// served meanwhile, and the waiting ones are taken once there is room.
TEST_F(ServedConnections, AcceptErrorsPauseTheListenerWhichThenGoesOn) {
  constexpr int kWaiting = 30;
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  // The child is forked before the server's threads start (PortHandover).
  Signal go, connected;
  PortHandover handover;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const unsigned server_port = handover.take();
    if (server_port == 0 || !go.wait(60000)) _exit(2);
    std::vector<int> socks(kWaiting);
    for (int &sock : socks)
      if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server_port), &sock) != 0) _exit(3);
    connected.post();
    for (int sock : socks)
      if (!pings(sock)) _exit(4);
    _exit(0);
  }
  start(ConnectionLimits{});
  handover.give(HasFatalFailure() ? 0 : port());
  if (HasFatalFailure()) {
    tsxr_test::wait_process(child);
    return;
  }
  int own = served_connection(port());
  ASSERT_GE(own, 0);

  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  const std::string descriptors = tsxr_test::open_descriptors();
  const size_t open = static_cast<size_t>(std::count(descriptors.begin(), descriptors.end(), ' '));
  rlimit low = saved;
  low.rlim_cur = open + 8;
  testing::internal::CaptureStderr();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  go.post();
  bool waiting = connected.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool still_served = pings(own);
  size_t held = server_->connectionCount();
  setrlimit(RLIMIT_NOFILE, &saved);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(waiting);
  EXPECT_TRUE(still_served) << "the connections the listener has are served meanwhile";
  EXPECT_LT(held, static_cast<size_t>(kWaiting + 1)) << "the limit was reached";
  EXPECT_NE(log.find("KLXDD0142W"), std::string::npos) << log;
  EXPECT_EQ(tsxr_test::wait_process(child), 0) << "each waiting connection is taken and served";
  EXPECT_TRUE(pings(own));
  close(own);
  tsxr_svc_unregister_all();
}

// A listening socket that fails for good ends the server: its shutdown is asked for, so that
// the daemon does not run on answering no one.
TEST_F(ServedConnections, ListenerThatCannotGoOnAsksForShutdown) {
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  ASSERT_NO_FATAL_FAILURE(start(ConnectionLimits{}));
  int listening = -1;
  for (int fd = 0; fd < 1024 && listening < 0; ++fd) {
    int accepting = 0;
    socklen_t length = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting &&
        tsxr_test::bound_port(fd) == port())
      listening = fd;
  }
  ASSERT_GE(listening, 0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(shutdown(listening, SHUT_RDWR), 0);
  std::thread waiter([&] { server_->waitForShutdown(); });
  waiter.join();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(server_->listenerFailed());
  EXPECT_NE(log.find("KLXDD0143E"), std::string::npos) << log;
  tsxr_svc_unregister_all();
}

// A reply frame on sock within limit_ms; empty when none began in time.
Bytes reply_within(int sock, int limit_ms) {
  pollfd pfd{sock, POLLIN, 0};
  if (poll(&pfd, 1, limit_ms) != 1) return {};
  return receive_frame(sock);
}

// How a flooding client ends each connection after sending its request.
enum class Ending { send_then_close, shutdown_then_read, read_then_close };

// One connection of a flood: the request, then the ending. The reply, when read, is not judged:
// the flooder's own connections may be closed to make room for its others.
void flood_once(unsigned port, const Bytes &frame, Ending ending) {
  int sock = -1;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) return;
  if (send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
    if (ending == Ending::shutdown_then_read) shutdown(sock, SHUT_WR);
    if (ending != Ending::send_then_close) receive_frame(sock);
  }
  close(sock);
}

// A local user sends requests on connections that end at once, as a flood of short-lived
// clients does. The ends they leave have no owner once closed: they are served as a user of
// their own, never as root, so root's connections, as many as one user may hold, all stay open
// and answered; and what the flood causes in the log is charged to its own user or to
// "unknown", so that root's own record of the same message is still written.
TEST_F(ServedConnections, ConnectionsThatEndAtOnceAreNeverRoots) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  const struct {
    const char *name;
    Ending ending;
    Bytes frame;
  } floods[] = {
      {"send then close, mapping", Ending::send_then_close,
       request(ORSK_CMD_MAP_CERT_GET_USER, {"default", "", "", "CN=flood"})},
      {"send then close, ping", Ending::send_then_close, request(0x101)},
      {"shutdown then read, mapping", Ending::shutdown_then_read,
       request(ORSK_CMD_MAP_CERT_GET_USER, {"default", "", "", "CN=flood"})},
      {"shutdown then read, ping", Ending::shutdown_then_read, request(0x101)},
      {"read then close, mapping", Ending::read_then_close,
       request(ORSK_CMD_MAP_CERT_GET_USER, {"default", "", "", "CN=flood"})},
      {"read then close, ping", Ending::read_then_close, request(0x101)},
  };
  constexpr int kThreads = 8, kPerThread = 60;
  constexpr unsigned kShare = 4;
  const fs::path log = dir_ / "msg.log";
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  tsxr_svc_route_messages(log.c_str(), 0, 0, &st);
  ASSERT_EQ(st, 0);

  Signal forked, go, flooded;
  PortHandover handover;
  std::thread child([&] {
    int status = tsxr_test::run_as_nobody([&] {
      forked.post();
      const unsigned server_port = handover.take();
      if (server_port == 0) return 2;
      for (const auto &flood : floods) {
        if (!go.wait(60000)) return 3;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
          threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) flood_once(server_port, flood.frame, flood.ending);
          });
        for (auto &thread : threads) thread.join();
        flooded.post();
      }
      return 0;
    });
    EXPECT_EQ(status, 0);
  });
  ConnectionLimits limits;
  limits.max_per_user = kShare;
  const bool started = forked.wait() && (start(limits), !HasFatalFailure());
  handover.give(started ? port() : 0);
  if (!started) return child.join();

  std::vector<int> own;
  for (unsigned i = 0; i < kShare; ++i) own.push_back(served_connection(port()));
  for (int sock : own) ASSERT_GE(sock, 0);
  for (const auto &flood : floods) {
    SCOPED_TRACE(flood.name);
    go.post();
    // Root's connections are asked in turn while the flood runs, and once more after it.
    bool done = false, answered = true;
    for (size_t i = 0; answered && !done; ++i) {
      done = flooded.wait(0);
      answered = pings(own[i % own.size()]);
    }
    if (!done) flooded.wait(120000);
    for (int sock : own) answered = answered && pings(sock);
    EXPECT_TRUE(answered) << "a connection of root's was closed";
  }
  send_bytes(own[0], request(ORSK_CMD_MAP_CERT_GET_USER, {"default", "", "", "CN=root's own"}));
  EXPECT_EQ(get(reply_within(own[0], 30000), 24), static_cast<tsxr_u32>(TSXR_MAP_USER_NOT_FOUND));
  child.join();
  for (int sock : own) close(sock);
  tsxr_svc_unregister_all();
  const std::string written = read_file(log);
  EXPECT_NE(written.find("CN=flood"), std::string::npos) << "the flood's first record";
  EXPECT_NE(written.find("CN=root's own"), std::string::npos) << "root's record was held back: " << written;
}

// Two local users flood the daemon with requests that wait for the directory, on more
// connections than there are workers. A third user is answered while all of them wait, on the
// connection he has and on a new one, and every waiting request is answered once the directory
// answers.
TEST_F(ServedConnections, TwoFloodingUsersLeaveWorkersForAThird) {
  if (!tsxr_test::can_switch_users() || !tsxr_test::has_second_account())
    GTEST_SKIP() << "needs root to act as nobody and " << tsxr_test::kSecondAccount;
  constexpr unsigned kWorkers = 8;
  constexpr unsigned kFlood = 3 * kWorkers;  // connections of each flooding user
  const Bytes held = request(ORSK_CMD_MAP_CERT_GET_USER, {"default", "", "", "CN=held"});

  struct Flooder {
    const char *account;
    Signal forked, sent;
    PortHandover handover;
    std::thread child;
  };
  Flooder flooders[] = {{"nobody", {}, {}, {}, {}}, {tsxr_test::kSecondAccount, {}, {}, {}, {}}};
  fake_map::close_gate();
  for (Flooder &f : flooders)
    f.child = std::thread([&f, &held] {
      int status = tsxr_test::run_as(f.account, [&] {
        f.forked.post();
        const unsigned server_port = f.handover.take();
        if (server_port == 0) return 2;
        std::vector<int> socks(kFlood);
        for (int &sock : socks)
          if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server_port), &sock) != 0) return 3;
        for (int sock : socks)
          if (send(sock, held.data(), held.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(held.size())) return 4;
        f.sent.post();
        // Each request is answered once the gate opens.
        for (int sock : socks)
          if (get(reply_within(sock, 120000), 8) != ORSK_CMD_MAP_CERT_GET_USER) return 5;
        return 0;
      });
      EXPECT_EQ(status, 0) << f.account;
    });
  bool forked = true;
  for (Flooder &f : flooders) forked = f.forked.wait() && forked;
  ConnectionLimits limits;
  limits.workers = kWorkers;
  const bool started = forked && (start(limits), !HasFatalFailure());
  for (Flooder &f : flooders) f.handover.give(started ? port() : 0);

  int own = started ? served_connection(port()) : -1;
  EXPECT_GE(own, 0);
  bool sent = true;
  for (Flooder &f : flooders) sent = f.sent.wait(60000) && sent;
  EXPECT_TRUE(sent);
  // Both floods are in: every connection is taken in, and their requests wait at the gate.
  EXPECT_TRUE(holds(1 + 2 * kFlood, 30000)) << server_->connectionCount();
  if (own >= 0 && sent) {
    for (int waited = 0; waited < 30000 && fake_map::waiting() < 2; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(fake_map::waiting(), 2u);
    bool answered = true;
    for (int i = 0; i < 5 && answered; ++i) {
      send_bytes(own, request(0x101));
      answered = reply_within(own, 30000) == status_reply(0x101, 0, 0);
      EXPECT_TRUE(answered) << "ping " << i;
    }
    int newcomer = -1;
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port()), &newcomer), 0u);
    send_bytes(newcomer, request(0x101));
    EXPECT_EQ(reply_within(newcomer, 30000), status_reply(0x101, 0, 0)) << "a new connection";
    EXPECT_GE(fake_map::waiting(), 2u) << "the floods still wait";
    close(newcomer);
  }
  fake_map::open_gate();
  for (Flooder &f : flooders) f.child.join();
  if (own >= 0) close(own);
}

// The memory the process uses: the bytes the allocator hands out under the address sanitizer
// (which keeps what is freed a while), else the resident set.
size_t memory_in_use() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

// A JMS authorization request whose user DN fills a frame of about a mebibyte; the daemon's
// reply to a DN that does not map carries it twice.
Bytes long_jms_request() {
  NvMessage m;
  m.setUInt("KEY", JCLIENT_KEY_AZNINFO, 0);
  m.addValue("QMGR", "QM1");
  m.addValue("QUEUE", "Q1");
  m.setUInt("OPERATION", 1, 0);
  m.addValue("USERDN", ("CN=" + std::string((1u << 20) - 256, 'x')).c_str());
  NvBuffer body;
  int st = 0;
  m.encode(&body, &st);
  EXPECT_EQ(st, 0);
  Bytes frame(KIROJH_LENGTH + body.length);
  const tsxr_u32 version = htonl(1), length = htonl(body.length);
  memcpy(frame.data(), "KIRO", 4);
  memcpy(frame.data() + 4, &version, 4);
  memcpy(frame.data() + 8, &length, 4);
  memcpy(frame.data() + KIROJH_LENGTH, body.bytes, body.length);
  free(body.bytes);
  EXPECT_LE(frame.size(), ConnectionLimits{}.max_frame);
  return frame;
}

// A whole JMS reply frame on sock; empty when none came.
Bytes jms_reply(int sock) {
  Bytes header = receive(sock, KIROJH_LENGTH);
  if (header.size() != KIROJH_LENGTH) return {};
  tsxr_u32 length;
  memcpy(&length, header.data() + 8, 4);
  Bytes body = receive(sock, ntohl(length));
  if (body.size() != ntohl(length)) return {};
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

// A local user sends long JMS requests on three hundred connections and reads no reply; every
// other one stops one byte before the end of its frame. While they wait, the daemon's memory
// stays within a bound far below what the requests and their replies would take, and another
// user's long request is still answered; once they close, the memory comes back.
TEST_F(ServedConnections, UnreadRepliesAndStalledFramesKeepMemoryBounded) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  constexpr int kConnections = 300;
  ASSERT_TRUE(raise_descriptor_limit(4 * kConnections)) << "the test needs descriptors for the connections";
  const Bytes frame = long_jms_request();
  Signal forked, go, flooded, done;
  PortHandover handover;
  std::thread child([&] {
    int status = tsxr_test::run_as_nobody([&] {
      forked.post();
      const unsigned server_port = handover.take();
      if (server_port == 0 || !go.wait(60000)) return 2;
      std::vector<pollfd> socks(kConnections);
      std::vector<size_t> sent(kConnections, 0), wanted(kConnections, frame.size());
      for (int i = 0; i < kConnections; ++i) {
        int sock = -1;
        if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server_port), &sock) != 0) return 3;
        fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
        socks[i] = {sock, POLLOUT, 0};
        if (i % 2) wanted[i] = frame.size() - 1;
      }
      // Send what the daemon takes, until all is sent or it has taken nothing for a second.
      for (size_t left = kConnections; left > 0 && poll(socks.data(), socks.size(), 1000) > 0;) {
        for (int i = 0; i < kConnections; ++i) {
          if (!(socks[i].revents & POLLOUT)) continue;
          ssize_t n = send(socks[i].fd, frame.data() + sent[i], wanted[i] - sent[i], MSG_NOSIGNAL);
          if (n < 0 && errno != EAGAIN) return 4;
          if (n > 0) sent[i] += static_cast<size_t>(n);
          if (sent[i] == wanted[i]) {
            socks[i].events = 0;
            --left;
          }
        }
      }
      flooded.post();
      if (!done.wait(120000)) return 5;
      for (const pollfd &p : socks) close(p.fd);
      return 0;
    });
    EXPECT_EQ(status, 0);
  });
  const bool started = forked.wait() && (start(ConnectionLimits{}), !HasFatalFailure());
  handover.give(started ? port() : 0);
  if (!started) return child.join();

  int own = served_connection(port());
  ASSERT_GE(own, 0);
  // One long request of the test's own first, so that what serving one takes is in the start.
  send_bytes(own, frame);
  const size_t reply_size = jms_reply(own).size();
  EXPECT_GT(reply_size, 0u);
  const size_t at_start = memory_in_use();

  go.post();
  EXPECT_TRUE(flooded.wait(120000));
  size_t peak = memory_in_use();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peak = std::max(peak, memory_in_use());
  }
  send_bytes(own, frame);
  EXPECT_EQ(jms_reply(own).size(), reply_size) << "another user is served meanwhile";
  peak = std::max(peak, memory_in_use());
  // Without a bound the requests and replies would take about a gibibyte.
  EXPECT_LT(peak, at_start + (256u << 20)) << "start " << at_start << ", peak " << peak;

  done.post();
  child.join();
  EXPECT_TRUE(holds(1, 60000)) << server_->connectionCount();
  size_t at_end = memory_in_use();
  for (int waited = 0; waited < 30000 && at_end >= at_start + (64u << 20); waited += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    at_end = memory_in_use();
  }
  EXPECT_LT(at_end, at_start + (64u << 20)) << "start " << at_start << ", end " << at_end;
  close(own);
}

}  // namespace
