// The connection thread over a socket pair: framing, routing, the test, command and mapping
// requests, and the refusal of malformed frames.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "config/orsk_config_update.h"
#include "tsxrd/Dispatcher.h"
#include "tsxrd/daemon_config.h"
#include "tsxrd/tests/frame_client.h"

using namespace tsxrd_test;

namespace {

// Runs tsxrd_serve_connection() on its own thread at one end of a socket pair, while the test
// writes raw frames at the other end and compares the replies byte for byte. start() opens the
// pair and the thread, and call() sends one request and reads one reply. finish() ends the client
// side, joins the thread and then closes both descriptors. A test that needs other limits calls
// finish() before start(), since start() overwrites the descriptors and assigning to a joinable
// std::thread terminates the process.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override { start(ConnectionLimits{}); }
  void start(ConnectionLimits limits) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    client_ = pair[0];
    server_ = pair[1];
    // limits is captured by value because start() returns while the thread still runs.
    thread_ = std::thread([this, limits] {
      tsxrd_serve_connection(server_, limits);
      shutdown(server_, SHUT_RDWR);  // as the caller's close would
    });
  }
  void TearDown() override { finish(); }
  // Ends the client side and waits for the connection thread.
  void finish() {
    // The shutdown gives a thread blocked in a read its end of file, so the join can return; the
    // descriptors are closed after that, when the thread no longer uses them. With both at -1 and
    // no joinable thread, a second call does nothing, which lets TearDown() follow a test that has
    // already finished.
    if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) close(client_);
    if (server_ >= 0) close(server_);
    client_ = server_ = -1;
  }
  Bytes call(const Bytes &request) {
    send_bytes(client_, request);
    return receive_frame(client_);
  }

  int client_ = -1, server_ = -1;
  std::thread thread_;
};

Bytes expected_big_buffer() {
  Bytes b{'T', 'S', 'X', 'R'};
  put(b, 1);
  put(b, 0x102);
  put(b, 0);
  put(b, 2048);
  put(b, 4);
  put(b, 0);
  // The 37-byte phrase is added until the text reaches 1920 bytes: 52 copies make 1924. After the
  // 28 bytes above, the marker starts at offset 1952, and zeros fill the rest up to 2048.
  std::string text;
  while (text.size() < 1920) text += "This is the reply message from daemon";
  text += "daedbeef";
  b.insert(b.end(), text.begin(), text.end());
  b.resize(2048, 0);
  return b;
}

// A big-buffer request whose frame is exactly total bytes long.
Bytes big_buffer_request(size_t total) { return request(0x102, {std::string(total - TSXRDH_LENGTH - 4 - 1, 'x')}); }

TEST_F(Connection, PingIsAnsweredWhateverTheCaseOfTheMagic) {
  for (const char *magic : {"TSXR", "tsxr", "TsXr"}) {
    EXPECT_EQ(call(request(0x101, {}, magic)), status_reply(0x101, 0, 0)) << magic;
  }
}

TEST_F(Connection, BigBufferReplyByteForByte) {
  Bytes reply = call(request(0x102, {"hello"}));
  ASSERT_EQ(reply.size(), 2048u);
  EXPECT_EQ(memcmp(reply.data() + 1952, "daedbeef", 9), 0);
  EXPECT_EQ(reply, expected_big_buffer());
}

TEST_F(Connection, FramesAroundTheInitialBufferSize) {
  // The text length follows from the total: 1023 less 20 for the header, 4 for the length word and
  // 1 for the NUL leaves 998. The frames share one connection, so whatever one leaves in the
  // buffer meets the next.
  for (size_t total : {1023u, 1024u, 1025u, 5000u}) {
    Bytes reply = call(big_buffer_request(total));
    EXPECT_EQ(reply, expected_big_buffer()) << total;
  }
}

TEST_F(Connection, FrameSplitAcrossSegments) {
  Bytes frame = big_buffer_request(1500);
  // 1 and 3 cut inside the magic, 19 leaves the header one byte short, and 1499 holds back just
  // the final NUL.
  for (size_t cut : {1u, 3u, 19u, 1024u, 1499u}) {
    send_bytes(client_, Bytes(frame.begin(), frame.begin() + cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send_bytes(client_, Bytes(frame.begin() + cut, frame.end()));
    EXPECT_EQ(receive_frame(client_), expected_big_buffer()) << cut;
  }
}

// Bytes that arrive after a frame, in the same segment or split anywhere, start the next one.
TEST_F(Connection, FramesSentTogetherAreAnsweredInTurn) {
  const Bytes ping = request(0x101), big = big_buffer_request(1500);
  Bytes stream;
  for (const Bytes *f : {&ping, &big, &ping, &big, &ping}) stream.insert(stream.end(), f->begin(), f->end());
  // The stream is 20 + 1500 + 20 + 1500 + 20 = 3060 bytes. Cut 10 falls in the first header, 25 in
  // the second, 1000 in the long text and 1521 one byte into the third frame; the full size means
  // a single send.
  for (size_t cut : {stream.size(), size_t{10}, size_t{25}, size_t{1000}, size_t{1521}, stream.size() - 1}) {
    send_bytes(client_, Bytes(stream.begin(), stream.begin() + cut));
    if (cut < stream.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      send_bytes(client_, Bytes(stream.begin() + cut, stream.end()));
    }
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(receive_frame(client_), i % 2 ? expected_big_buffer() : status_reply(0x101, 0, 0))
          << "cut " << cut << ", frame " << i;
  }
}

TEST_F(Connection, MalformedFrameBehindAGoodOneIsRefusedAfterItsAnswer) {
  Bytes stream = request(0x101);
  Bytes bad = request(0x101, {}, "XXXX");
  stream.insert(stream.end(), bad.begin(), bad.end());
  send_bytes(client_, stream);
  EXPECT_EQ(receive_frame(client_), status_reply(0x101, 0, 0));
  // The reply carries code 0, not the 0x101 of the frame: behind an unknown magic the code is not
  // echoed.
  EXPECT_EQ(receive_frame(client_), status_reply(0, TSXRD_NOT_TSXR));
  EXPECT_TRUE(peer_closed(client_));
}

TEST_F(Connection, LargeReplyThenSmallReply) {
  EXPECT_EQ(call(request(0x102, {"x"})).size(), 2048u);
  EXPECT_EQ(call(request(0x101)), status_reply(0x101, 0, 0));
  // The next read starts at a frame boundary: nothing of the long reply is left behind.
  EXPECT_EQ(call(request(0x2003)), status_reply(0x2003, TSXRD_INVALID_COMMAND));
}

TEST_F(Connection, UnknownCodesGetTheirStatusAndTheConnectionGoesOn) {
  // 0x2003, 0x103 and 0x1002 differ just in their low bits from codes that are served (0x2001,
  // 0x101, 0x1001), so the component is known and the command is not. 0x300 and 0 already fail on
  // the component.
  const struct {
    tsxr_u32 code;
    tsxr_u32 status;
  } cases[] = {{0x300, TSXRD_INVALID_COMPONENT},
               {0x2003, TSXRD_INVALID_COMMAND},
               {0x103, TSXRD_INVALID_COMMAND},
               {0x1002, TSXRD_INVALID_COMMAND},
               {0x0, TSXRD_INVALID_COMPONENT}};
  for (const auto &c : cases) EXPECT_EQ(call(request(c.code)), status_reply(c.code, c.status)) << c.code;
  EXPECT_EQ(call(request(0x101)), status_reply(0x101, 0, 0));
}

TEST_F(Connection, VersionAndArgcAreNotChecked) {
  Bytes frame = request(0x102, {"abc"});
  tsxr_u32 seven = 7, zero = 0;
  // Offset 4 is the version and offset 12 the argument count, which now says 0 although one
  // argument follows.
  memcpy(frame.data() + 4, &seven, 4);
  memcpy(frame.data() + 12, &zero, 4);
  EXPECT_EQ(call(frame), expected_big_buffer());
}

TEST_F(Connection, PeerClosingMidFrameEndsTheConnection) {
  Bytes frame = big_buffer_request(5000);
  send_bytes(client_, Bytes(frame.begin(), frame.begin() + 3000));
  shutdown(client_, SHUT_WR);
  thread_.join();  // returns without waiting for the missing bytes
  close(server_);
  server_ = -1;
  // The first read must give end of file, so this also shows that no reply was sent for the half
  // frame.
  EXPECT_TRUE(peer_closed(client_));
}

struct Refusal {
  const char *name;
  Bytes frame;
  tsxr_u32 code;
  tsxr_u32 status;
};

// Overwrites total_length at offset 16 and leaves the real size alone. The mapping test uses it
// the other way round, to correct the total after appending to a 28-byte reply.
Bytes with_total(Bytes frame, tsxr_u32 total) {
  memcpy(frame.data() + 16, &total, 4);
  return frame;
}

TEST_F(Connection, MalformedFramesGetAnErrorReplyAndTheConnectionCloses) {
  Bytes overrun = request(0x102, {"abc"});
  tsxr_u32 too_long = 100;
  // Offset 20 is the length word of the first argument: it claims 100 bytes where 4 follow.
  memcpy(overrun.data() + 20, &too_long, 4);
  Bytes unterminated = request(0x102, {"abc"});
  // The text starts at 24, so "abc" ends at 26 and 27 is its NUL.
  unterminated[27] = 'd';
  const Refusal cases[] = {
      {"total of 2^31", with_total(request(0x101), 0x80000000u), 0x101, TSXRD_BAD_FRAME},
      {"total over the bound", with_total(request(0x101), (1u << 20) + 1), 0x101, TSXRD_BAD_FRAME},
      {"total below the header", with_total(request(0x101), 12), 0x101, TSXRD_BAD_FRAME},
      {"argument beyond the frame", overrun, 0x102, TSXRD_BAD_FRAME},
      {"text without its NUL", unterminated, 0x102, TSXRD_BAD_FRAME},
      {"unknown magic", request(0x101, {}, "XXXX"), 0, TSXRD_NOT_TSXR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    send_bytes(client_, c.frame);
    EXPECT_EQ(receive_frame(client_), status_reply(c.code, c.status));
    EXPECT_TRUE(peer_closed(client_));
    // A refusal ends the connection, so the next case needs a new one; the last round leaves one
    // for TearDown().
    finish();
    start(ConnectionLimits{});
  }
}

TEST_F(Connection, StalledFrameIsRefusedAfterTheTimeLimit) {
  finish();
  start(ConnectionLimits{1u << 20, 100});
  Bytes frame = big_buffer_request(2000);
  // The header is complete in these 1500 bytes, which is why the refusal can name code 0x102.
  send_bytes(client_, Bytes(frame.begin(), frame.begin() + 1500));
  EXPECT_EQ(receive_frame(client_), status_reply(0x102, TSXRD_BAD_FRAME));
  EXPECT_TRUE(peer_closed(client_));
}

TEST_F(Connection, IdleConnectionIsNotTimedOut) {
  finish();
  start(ConnectionLimits{1u << 20, 50});
  // Three times the 50 ms limit passes between frames; that limit counts only once a frame has
  // begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(call(request(0x101)), status_reply(0x101, 0, 0));
}

TEST_F(Connection, ConnectionIdleBeyondItsLimitIsClosed) {
  finish();
  ConnectionLimits limits;
  limits.idle_timeout_ms = 300;
  start(limits);
  // Requests within the limit keep the connection.
  for (int i = 0; i < 3; ++i) {
    // The three pauses add up to the whole 300 ms, so the idle time has to start again with each
    // request.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(call(request(0x101)), status_reply(0x101, 0, 0));
  }
  EXPECT_TRUE(peer_closed(client_));
}

TEST_F(Connection, UpdateSetsTheLastUpdateTime) {
  __atomic_store_n(&orsk_config_update_time, 0u, __ATOMIC_RELAXED);
  // Taken before the request, so the check holds even if the clock moves to the next second
  // meanwhile.
  tsxr_u32 before = static_cast<tsxr_u32>(time(nullptr));
  EXPECT_EQ(call(request(0x2001)), status_reply(0x2001, 0));
  EXPECT_GE(__atomic_load_n(&orsk_config_update_time, __ATOMIC_RELAXED), before);
}

TEST_F(Connection, DumpWithoutAConfiguredDumpFileFails) {
  // The requested path is never written: only the daemon's own dump file is.
  char path[] = "/tmp/tsxrd-dump-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // mkstemp() serves to find an unused name; the file must be gone, or the access() check below
  // could not tell whether the daemon wrote it.
  unlink(path);
  EXPECT_EQ(call(request(0x2002, {path})), status_reply(0x2001, ORSK_CONFIG_DUMP_FAILED));
  EXPECT_NE(access(path, F_OK), 0);
}

TEST_F(Connection, MappingRequest) {
  Bytes mapped = call(request(0x1001, {"default", "", "", "CN=known"}));
  // Starts as the 28-byte status reply with two arguments. The length word and the 19 bytes of the
  // DN with its NUL bring it to 51, which with_total() then writes into the header.
  Bytes expected = status_reply(0x1001, 0, 2);
  std::string dn = "cn=alice,o=example";
  put(expected, static_cast<tsxr_u32>(dn.size() + 1));
  expected.insert(expected.end(), dn.c_str(), dn.c_str() + dn.size() + 1);
  EXPECT_EQ(mapped, with_total(expected, static_cast<tsxr_u32>(expected.size())));

  Bytes empty = call(request(0x1001, {"default", "", "", "CN=empty"}));
  Bytes expected_empty = status_reply(0x1001, 0, 2);
  put(expected_empty, 0);
  EXPECT_EQ(empty, with_total(expected_empty, 32));

  EXPECT_EQ(call(request(0x1001, {"default", "", "", "CN=unknown"})), status_reply(0x1001, 13));
  EXPECT_EQ(call(request(0x1001, {"default", "", "", ""})), status_reply(0x1001, 8));
}

// A DN longer than any real one is refused as invalid before the library is asked; one at
// the limit goes on to it.
TEST_F(Connection, MappingRequestRefusesADnLongerThanTheLimit) {
  const std::string at_limit(TSXRD_MAX_DN_LENGTH, 'a');
  // The scripted library answers 13 for a DN it does not know, so 13 here shows that the call
  // reached it.
  EXPECT_EQ(call(request(0x1001, {"default", "", "", at_limit})), status_reply(0x1001, 13));
  EXPECT_EQ(call(request(0x1001, {"default", "", "", at_limit + "a"})), status_reply(0x1001, 8));
}

}  // namespace
