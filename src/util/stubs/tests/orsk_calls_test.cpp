// The daemon transport against a scripted daemon on loopback.
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "orsk_calls_testing.h"

#include "orsk_stubs_fake_daemon.h"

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

TEST_F(TransportTest, DaemonAbsentThenStartedConnectsOnTheExchangeAfterTheReconnect) {
  EXPECT_EQ(orsk_connect_server(), ORSK_PORT_FILE_UNREADABLE);
  unsigned char storage[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer reply;
  EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);

  daemon_->Start();
  daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
  // The exchange that reconnects sends nothing; the next one uses the new connection.
  EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);
  EXPECT_EQ(daemon_->RequestCount(), 0u);
  EXPECT_EQ(exchange(&reply, storage), 0u);
  EXPECT_EQ(daemon_->RequestCount(), 1u);
  EXPECT_EQ(daemon_->Requests()[0], ping_request());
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
    // The dead socket is gone: the next exchange reconnects, the one after goes through.
    daemon_->Script(FakeDaemon::Reply(reply_frame(kPing, 0)));
    EXPECT_EQ(exchange(&reply, storage), ORSK_CONNECT_FAILED);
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
  tsxr_u32 rc = exchange(&reply, storage);  // finds the dropped socket: reconnects
  if (rc == ORSK_CONNECT_FAILED) rc = exchange(&reply, storage);
  EXPECT_EQ(rc, 0u);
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
