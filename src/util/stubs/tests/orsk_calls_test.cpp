// The daemon transport against a scripted daemon on loopback.
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tsxr_test_users.h"
#include "util/stubs/orsk_calls_testing.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"

namespace {

constexpr uint32_t kPing = 0x101;

Bytes ping_request() { return frame(kPing, 0, {}); }

// Exchanges one ping; the reply lands in *reply (and *storage unless replaced).
uint32_t exchange(ServerBuffer *reply, unsigned char *storage) {
  Bytes request = ping_request();
  ServerBuffer out{(tsxr_u32)request.size(), request.data()};
  *reply = ServerBuffer{ORSK_SERVER_BUFFER_SIZE, storage};
  return orsk_call_server(&out, reply);
}

// A reply of exactly `total` bytes: status 0 and one filler field of a running pattern.
Bytes reply_of_size(size_t total) {
  Bytes filler(total - 20 - 8 - 4);
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = (unsigned char)(i * 7);
  return reply_frame(kPing, 0, {bytes_field(filler)});
}

class TransportTest : public DaemonSandbox {};

TEST_F(TransportTest, DaemonAbsentThenStartedGetsTheFirstRequestAfterItsReturn) {
  EXPECT_EQ(orsk_connect_server(), ORSK_PORT_FILE_UNREADABLE);
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);

  daemon_->Start();
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  // The exchange that reconnects sends its request on the new connection.
  EXPECT_EQ(exchange(&reply, storage), 0u);
  ASSERT_EQ(daemon_->RequestCount(), 1u);
  EXPECT_EQ(daemon_->Requests()[0], ping_request());
  EXPECT_EQ(daemon_->Connections(), 1);
}

// A local user listens on the port of a daemon that died (its port file stays): it is not
// the daemon, whatever it would answer, and learns nothing of the requests.
class Squatter {
 public:
  // How the squatter treats a connection: reads its requests, or answers at once and closes.
  enum class Manner { reads, answers_and_closes };
  explicit Squatter(Manner manner = Manner::reads) : manner_(manner) {
    if (pipe(ready_) != 0 || pipe(done_) != 0 || pipe(result_) != 0) return;
    thread_ = std::thread([this] { status_ = tsxr_test::run_as_nobody([this] { return Serve(); }); });
    if (read(ready_[0], &port_, sizeof port_) != (ssize_t)sizeof port_) port_ = 0;
  }
  ~Squatter() { Stop(); }
  uint16_t port() const { return port_; }
  // Ends the squatter; the request bytes it received, or -1.
  long Stop() {
    if (thread_.joinable()) {
      if (write(done_[1], "x", 1) != 1) return -1;
      if (read(result_[0], &received_, sizeof received_) != (ssize_t)sizeof received_) received_ = -1;
      thread_.join();
      for (int fd : {ready_[0], ready_[1], done_[0], done_[1], result_[0], result_[1]}) close(fd);
    }
    return status_ == 0 ? received_ : -1;
  }

 private:
  // As nobody: takes every connection and reads what comes; answers a request with a header
  // stating a huge reply.
  int Serve() {
    int listener = ORSK_NO_SOCKET;
    if (orsk_sock_listen(0, &listener, 16) != 0) return 1;
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length) != 0) return 1;
    uint16_t port = ntohs(addr.sin_port);
    if (write(ready_[1], &port, sizeof port) != (ssize_t)sizeof port) return 1;
    long received = 0;
    if (manner_ == Manner::answers_and_closes) {
      // A thread waits in accept, so that each connection is taken, answered and closed as soon
      // as it is made; it ends when the listener is shut down.
      std::thread hit_and_run([listener] {
        const Bytes answer = reply_frame(kPing, 0);
        for (int accepted; (accepted = accept(listener, nullptr, nullptr)) >= 0;) {
          FakeDaemon::send_all(accepted, answer.data(), answer.size());
          close(accepted);
        }
      });
      char byte;
      while (read(done_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      shutdown(listener, SHUT_RDWR);
      hit_and_run.join();
      return write(result_[1], &received, sizeof received) == (ssize_t)sizeof received ? 0 : 1;
    }
    std::vector<int> connections;
    for (;;) {
      std::vector<pollfd> fds = {{done_[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (int c : connections) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) return 1;
      if (fds[0].revents) break;
      if (fds[1].revents) {
        int accepted = accept(listener, nullptr, nullptr);
        if (accepted >= 0) connections.push_back(accepted);
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        unsigned char bytes[4096];
        ssize_t n = recv(fds[i].fd, bytes, sizeof bytes, 0);
        if (n <= 0) {
          close(fds[i].fd);
          connections.erase(std::find(connections.begin(), connections.end(), fds[i].fd));
          continue;
        }
        received += n;
        Bytes huge = reply_frame(kPing, 0);
        const uint32_t total = 0xFFFFFFF0u;
        memcpy(huge.data() + 16, &total, 4);
        FakeDaemon::send_all(fds[i].fd, huge.data(), 20);
      }
    }
    return write(result_[1], &received, sizeof received) == (ssize_t)sizeof received ? 0 : 1;
  }

  Manner manner_;
  int ready_[2] = {-1, -1}, done_[2] = {-1, -1}, result_[2] = {-1, -1};
  uint16_t port_ = 0;
  long received_ = -1;
  int status_ = -1;
  std::thread thread_;
};

TEST_F(TransportTest, ListenerOfAnotherUserThanThePortFilesIsNotTheDaemon) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  Squatter squatter;
  ASSERT_NE(squatter.port(), 0);
  std::ofstream(port_file()) << squatter.port() << "\n";  // the daemon's (this user's) port file
  EXPECT_EQ(orsk_connect_server(), ORSK_CONNECT_FAILED);
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);
  EXPECT_EQ(reply.data, storage);
  EXPECT_EQ(squatter.Stop(), 0) << "the squatter saw a request";

  // The daemon of the port file's user is reached again.
  daemon_->Start();
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  EXPECT_EQ(exchange(&reply, storage), 0u);
}

// A squatter's listener that answers and closes before the lookup of its owner: the end it
// leaves belongs to no one, which no daemon's connection ever does. No exchange takes its
// answer, however soon after the connect the lookup comes.
TEST_F(TransportTest, ListenerThatAnswersAndClosesAtOnceIsNotTheDaemon) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  Squatter squatter(Squatter::Manner::answers_and_closes);
  ASSERT_NE(squatter.port(), 0);
  std::ofstream(port_file()) << squatter.port() << "\n";  // the daemon's (this user's) port file
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  for (int i = 0; i < 50; ++i) ASSERT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED) << "exchange " << i;
  EXPECT_EQ(squatter.Stop(), 0);
}

// Whoever could have put the port file where it is could run his own "daemon" behind it: only
// a file that no one but root and the installation's owner could have placed leads anywhere;
// any other makes the daemon absent, and nothing is sent.
TEST_F(TransportTest, PortFileOthersCouldHavePlacedIsNotTrusted) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  namespace fs = std::filesystem;
  Squatter squatter;
  ASSERT_NE(squatter.port(), 0);
  const uid_t nobody = tsxr_test::nobody_uid();
  const fs::path ipc = install_ / "ipc";
  const std::string port_text = std::to_string(squatter.port()) + "\n";
  const auto write_port = [&](const fs::path &file) { std::ofstream(file) << port_text; };
  const auto owned_by = [](const fs::path &path, uid_t user) { ASSERT_EQ(lchown(path.c_str(), user, -1), 0) << path; };
  struct Case {
    const char *what;
    std::function<void()> plant;
    tsxr_u32 connected;
  } cases[] = {
      {"another user's file in a folder open to all",
       [&] {
         fs::permissions(ipc, fs::perms(01777));
         write_port(port_file());
         owned_by(port_file(), nobody);
       },
       ORSK_PORT_FILE_UNREADABLE},
      {"root's file in a folder everyone may write",
       [&] {
         fs::permissions(ipc, fs::perms(0777));
         write_port(port_file());
       },
       ORSK_PORT_FILE_UNREADABLE},
      {"root's file in a folder of another user",
       [&] {
         owned_by(ipc, nobody);
         write_port(port_file());
       },
       ORSK_PORT_FILE_UNREADABLE},
      {"root's file that its group may write",
       [&] {
         write_port(port_file());
         fs::permissions(port_file(), fs::perms(0664));
       },
       ORSK_PORT_FILE_UNREADABLE},
      {"a link to root's file elsewhere",
       [&] {
         write_port(sandbox_ / "elsewhere.port");
         fs::create_symlink(sandbox_ / "elsewhere.port", port_file());
       },
       ORSK_PORT_FILE_UNREADABLE},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(port_file().c_str(), 0644), 0); }, ORSK_PORT_FILE_UNREADABLE},
      // The folder of root's own file may be open to all when only its owner may remove what is
      // in it; such a file is the daemon's, and this listener is not its user.
      {"root's file in a folder open to all",
       [&] {
         fs::permissions(ipc, fs::perms(01777));
         write_port(port_file());
       },
       ORSK_CONNECT_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ipc);
    fs::create_directories(ipc);
    fs::permissions(ipc, fs::perms(0755));
    ASSERT_NO_FATAL_FAILURE(c.plant());
    EXPECT_EQ(orsk_connect_server(), c.connected);
    unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
    ServerBuffer reply;
    EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);
  }
  EXPECT_EQ(squatter.Stop(), 0) << "the squatter saw a request";

  // The installation's owner runs the daemon of an installation he owns.
  Squatter owners_daemon;
  ASSERT_NE(owners_daemon.port(), 0);
  fs::remove_all(ipc);
  fs::create_directories(ipc);
  std::ofstream(port_file()) << owners_daemon.port() << "\n";
  for (const fs::path &path : {install_, ipc, port_file()}) ASSERT_NO_FATAL_FAILURE(owned_by(path, nobody));
  EXPECT_EQ(orsk_connect_server(), 0u);
}

// The daemon's own limit bounds a reply; a longer one is refused before anything is
// allocated or read for it, and is not asked for again.
TEST_F(TransportTest, ReplyLongerThanTheProtocolAllowsIsRefused) {
  struct Case {
    uint32_t total;
    uint32_t result;
  } cases[] = {{TSXRD_MAX_FRAME_LENGTH, 0u},
               {TSXRD_MAX_FRAME_LENGTH + 1, ORSK_RECEIVE_FAILED},
               {0xFFFFFFF0u, ORSK_RECEIVE_FAILED}};
  StartAndConnect();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.total);
    Bytes header = reply_of_size(c.total == TSXRD_MAX_FRAME_LENGTH ? c.total : 64);
    memcpy(header.data() + 16, &c.total, 4);
    daemon_->Script(FakeDaemon::Reply(header));
    const size_t requests = daemon_->RequestCount();
    unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
    ServerBuffer reply;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(&reply, storage), c.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(daemon_->RequestCount() - requests, 1u);
    if (c.result != 0) {
      EXPECT_EQ(reply.data, storage);
    }
    if (reply.data != storage) free(reply.data);
  }
}

TEST_F(TransportTest, PortFileWithoutAUsablePortIsInvalid) {
  for (const char *content : {"0\n", "port\n", "", "70000\n", "-5\n"}) {
    std::ofstream(port_file()) << content;
    EXPECT_EQ(orsk_connect_server(), ORSK_PORT_INVALID) << "port file: '" << content << "'";
  }
}

TEST_F(TransportTest, NoListenerOnThePortFailsTheConnect) {
  daemon_->Start();
  daemon_->Stop();
  EXPECT_EQ(orsk_connect_server(), ORSK_CONNECT_FAILED);
}

struct ReplyCase {
  const char *name;
  size_t total;
  size_t first_segment;  // 0: one send
};

class ReplySizeTest : public TransportTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplySizeTest, WholeReplyArrivesAndOnlyLongOnesReplaceTheBuffer) {
  const ReplyCase &c = GetParam();
  StartAndConnect();
  Bytes expected = reply_of_size(c.total);
  daemon_->Script(c.first_segment ? FakeDaemon::ReplySplit(expected, c.first_segment) : FakeDaemon::Reply(expected));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  ASSERT_EQ(exchange(&reply, storage), 0u);
  if (c.total <= ORSK_SERVER_BUFFER_SIZE) {
    EXPECT_EQ(reply.data, storage);
    EXPECT_EQ(reply.length, ORSK_SERVER_BUFFER_SIZE);
  } else {
    EXPECT_NE(reply.data, storage);
    EXPECT_EQ(reply.length, c.total);
  }
  EXPECT_EQ(Bytes(reply.data, reply.data + c.total), expected);
  if (reply.data != storage) free(reply.data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReplySizeTest,
                         ::testing::Values(ReplyCase{"short", 40, 0}, ReplyCase{"exactly1024", 1024, 0},
                                           ReplyCase{"long5000", 5000, 0}, ReplyCase{"shortSplit", 40, 20},
                                           ReplyCase{"headerSplit", 40, 7}, ReplyCase{"longSplit", 5000, 1500}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, LowerCaseMagicIsAccepted) {
  StartAndConnect();
  Bytes reply_bytes = reply_frame(kPing, 0);
  memcpy(reply_bytes.data(), "tsxr", 4);
  daemon_->Script(FakeDaemon::Reply(reply_bytes));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), 0u);
}

TEST_F(TransportTest, WrongMagicFailsAtOnceWithoutResending) {
  StartAndConnect();
  Bytes reply_bytes = reply_frame(kPing, 0);
  memcpy(reply_bytes.data(), "KIRO", 4);
  daemon_->Script(FakeDaemon::Reply(reply_bytes));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), ORSK_RECEIVE_FAILED);
  EXPECT_EQ(daemon_->RequestCount(), 1u);
}

TEST_F(TransportTest, CloseInTheMiddleOfAReplyFailsAndTheNextExchangesRecover) {
  StartAndConnect();
  for (size_t total : {40, 5000}) {
    SCOPED_TRACE(total);
    daemon_->Script(FakeDaemon::ReplyThenClose(reply_of_size(total), total / 2));
    unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
    ServerBuffer reply;
    EXPECT_EQ(exchange(&reply, storage), ORSK_RECEIVE_FAILED);
    if (reply.data != storage) free(reply.data);
    // The dead socket is gone: the next exchange reconnects and goes through.
    daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
    EXPECT_EQ(exchange(&reply, storage), 0u);
  }
}

TEST_F(TransportTest, DaemonRestartedOnAnotherPortIsReconnectedAndTheRequestResent) {
  StartAndConnect();
  daemon_->Stop();
  FakeDaemon restarted(port_file());
  restarted.Start();
  restarted.Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), 0u);
  ASSERT_EQ(restarted.RequestCount(), 1u);
  EXPECT_EQ(restarted.Requests()[0], ping_request());
}

TEST_F(TransportTest, DaemonGoneForGoodGivesUpAfterThreeRetries) {
  StartAndConnect();
  daemon_->Stop();
  std::filesystem::remove(port_file());
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  tsxr_u32 rc = exchange(&reply, storage);
  EXPECT_TRUE(rc == ORSK_SEND_FAILED || rc == ORSK_RECEIVE_FAILED) << std::hex << rc;
}

TEST_F(TransportTest, ClosedWithoutReplyIsResentOnANewConnection) {
  StartAndConnect();
  daemon_->Script(FakeDaemon::Close());
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), 0u);
  EXPECT_EQ(daemon_->RequestCount(), 2u);
  EXPECT_EQ(daemon_->Connections(), 2);
}

TEST_F(TransportTest, SilentDaemonFailsEveryWaitingExchangeWithinTheReplyLimit) {
  constexpr unsigned kLimitMs = 300;
  orsk_calls_set_reply_limit_ms(kLimitMs);
  StartAndConnect();
  for (int i = 0; i < 4; ++i) daemon_->Script(FakeDaemon::Silent());
  auto start = std::chrono::steady_clock::now();
  tsxr_u32 results[2] = {0, 0};
  std::chrono::steady_clock::duration took[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
      ServerBuffer reply;
      results[i] = exchange(&reply, storage);
      if (reply.data != storage) free(reply.data);
      took[i] = std::chrono::steady_clock::now() - start;
    });
  }
  for (auto &t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Failed closed, as with an absent daemon; neither waited much beyond one limit.
    EXPECT_TRUE(results[i] == ORSK_RECEIVE_FAILED || results[i] == ORSK_CONNECT_FAILED) << std::hex << results[i];
    EXPECT_LT(took[i], std::chrono::milliseconds(2 * kLimitMs + 1000));
  }
  orsk_calls_set_reply_limit_ms(30000);
}

TEST_F(TransportTest, RetryPauseLeavesTheLinkToOtherThreads) {
  orsk_calls_set_retry_pause_ms(1500);
  StartAndConnect();
  daemon_->Script(FakeDaemon::Close());  // the first exchange retries after a pause
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  std::thread retrying([] {
    unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
    ServerBuffer reply;
    EXPECT_EQ(exchange(&reply, storage), 0u);
  });
  // Once the first exchange pauses, a second one goes through without waiting for it.
  while (daemon_->Connections() < 1 || daemon_->RequestCount() < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), 0u);  // finds the dropped socket: reconnects and sends
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  retrying.join();
}

// The daemon closes a link that stayed idle: the next exchange reconnects at once instead of
// pausing as for a daemon that fails.
TEST_F(TransportTest, LinkClosedWhileIdleIsReconnectedWithoutThePause) {
  orsk_calls_set_retry_pause_ms(5000);
  StartAndConnect();
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  daemon_->Script(FakeDaemon::Close());
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  ASSERT_EQ(exchange(&reply, storage), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(&reply, storage), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(daemon_->Connections(), 2);
}

}  // namespace
