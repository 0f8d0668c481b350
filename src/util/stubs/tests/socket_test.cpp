// Loopback sockets: connect, accept, transfer, closing peers, waking the listener, taken ports.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ts_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_process.h"
#include "tsxr_test_users.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

// Checks the loopback socket calls over real TCP connections inside one process, with threads or a
// forked child where a call would block or another user must own an end. Listeners ask for port 0,
// so the kernel picks a free port, and BoundPort reads it back for the connecting side. SocketPair
// gives the transfer tests a connected client and server, while ErrorLog redirects error records
// so that a test can tell whether a failure was reported. Output arguments often start at a value
// the call should not produce, which shows whether a failing call writes them. The last tests ask
// which user owns the far end of a connection.
uint16_t BoundPort(int sock) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  EXPECT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&sa), &len), 0);
  return ntohs(sa.sin_port);
}

// Without this flag, a program started by exec would inherit the socket and keep the port or
// connection open.
bool IsCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Sends error records to a file for the life of the object.
class ErrorLog {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // log.
  ErrorLog() : path_(std::filesystem::temp_directory_path() / ("socket_test_log_" + std::to_string(getpid()))) {
    int status = 0;
    ts_svc_routing(("ERROR:FILE:" + path_.string()).c_str(), &status);
    EXPECT_EQ(status, 0);
  }
  // Routing goes back to stderr before the file is removed, so later records do not go to a
  // deleted path.
  ~ErrorLog() {
    int status = 0;
    ts_svc_routing("ERROR:STDERR", &status);
    std::filesystem::remove(path_);
  }
  std::string Text() const { return tsxr_test::read_file(path_); }
  // The record names the message by its id, or by its printable id once the catalog is registered.
  bool Has(const char *hex_id, const char *printable_id) const {
    std::string text = Text();
    return text.find(hex_id) != std::string::npos || text.find(printable_id) != std::string::npos;
  }

 private:
  std::filesystem::path path_;
};

// A listener on a free port of 127.0.0.1 with one accepted connection.
class SocketPair : public ::testing::Test {
 protected:
  // The order matters: the port is known only after the listen. The connect can finish on this
  // same thread before the accept, because the kernel completes the handshake and queues the
  // connection on the listener.
  void SetUp() override {
    ASSERT_EQ(orsk_sock_listen_local(0, &listener_), 0u);
    port_ = BoundPort(listener_);
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, port_, &client_), 0u);
    ASSERT_EQ(orsk_sock_accept(listener_, &server_), 0u);
  }
  // A test that closes one of these sockets itself must store ORSK_NO_SOCKET in its field, or the
  // number is closed a second time here. Descriptor 0 counts as open, hence >= and not >.
  void TearDown() override {
    for (int s : {client_, server_, listener_})
      if (s >= 0) orsk_sock_close(s);
  }

  int listener_ = ORSK_NO_SOCKET;
  int client_ = ORSK_NO_SOCKET;
  int server_ = ORSK_NO_SOCKET;
  uint16_t port_ = 0;
};

TEST_F(SocketPair, ExchangesDataBothWays) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len), 0);
  EXPECT_EQ(ntohl(sa.sin_addr.s_addr), ORSK_LOOPBACK_ADDR);
  for (int s : {listener_, client_, server_}) EXPECT_TRUE(IsCloseOnExec(s));

  int sent = 0;
  ASSERT_EQ(orsk_sock_send(client_, "request", 7, &sent), 0u);
  EXPECT_EQ(sent, 7);
  char buf[64];
  unsigned got = 0;
  // Exactly 7 bytes are asked for, the length of "request". The connection stays open, so a larger
  // count would leave recv_all waiting for bytes that never come.
  ASSERT_EQ(orsk_sock_recv_all(server_, buf, 7, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "request");

  ASSERT_EQ(orsk_sock_send(server_, "reply", 5, &sent), 0u);
  ASSERT_EQ(orsk_sock_recv(client_, buf, sizeof buf, &got), 0u);  // at most what is there
  EXPECT_EQ(std::string(buf, got), "reply");
}

// Far more than the socket buffers hold: every byte arrives, in order.
TEST_F(SocketPair, LargeMessageArrivesWhole) {
  std::vector<char> message(256 << 10);
  // 7 shares no factor with 256, so the pattern runs through all 256 byte values before it
  // repeats. Lost or swapped pieces therefore show up in the comparison, unless they shift the
  // data by a multiple of 256.
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
  int sent = 0;
  tsxr_u32 send_status = 1;
  // The send needs its own thread: once the socket buffers fill it blocks until someone reads, and
  // on a single thread the receive below would never start.
  std::thread sender([&] { send_status = orsk_sock_send(client_, message.data(), message.size(), &sent); });
  std::vector<char> received(message.size());
  unsigned got = 0;
  EXPECT_EQ(orsk_sock_recv_all(server_, received.data(), received.size(), &got), 0u);
  // send_status and sent are written by the other thread, so they may be read only after the join.
  sender.join();
  EXPECT_EQ(send_status, 0u);
  EXPECT_EQ(sent, static_cast<int>(message.size()));
  EXPECT_EQ(got, message.size());
  EXPECT_TRUE(received == message);
}

TEST_F(SocketPair, PeerClosingMidMessage) {
  int sent = 0;
  ASSERT_EQ(orsk_sock_send(client_, "0123456789", 10, &sent), 0u);
  ASSERT_EQ(orsk_sock_close(client_), 0u);
  client_ = ORSK_NO_SOCKET;

  char buf[100];
  // Starts at a wrong count, so the 10 below must come from the call. Of the 100 bytes asked for
  // 10 arrive, and a peer that closes early still counts as success with a short count.
  unsigned got = 99;
  ASSERT_EQ(orsk_sock_recv_all(server_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 10u);  // the part that came, then the end
  ASSERT_EQ(orsk_sock_recv(server_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);

  // Writing to the closed peer fails sooner or later; the process gets no SIGPIPE.
  tsxr_u32 status = 0;
  // The first send can succeed, since the kernel only buffers the data. The closed peer answers
  // with a reset, and a later send then fails. The loop stops at the first failure, and the limit
  // of 100 keeps it from running forever.
  for (int i = 0; i < 100 && status == 0; ++i) status = orsk_sock_send(server_, buf, sizeof buf, &sent);
  EXPECT_EQ(status, ORSK_SOCK_WRITE_FAILED);
  EXPECT_EQ(sent, 0);
}

TEST_F(SocketPair, ShutdownSendEndsPeersReceive) {
  // Only the client's sending half is shut. The server reads that as end of data, status 0 with 0
  // bytes, and not as an error.
  ASSERT_EQ(orsk_sock_shutdown_send(client_), 0u);
  char buf[8];
  unsigned got = 1;
  ASSERT_EQ(orsk_sock_recv(server_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 0u);
  // The other direction still works.
  int sent = 0;
  ASSERT_EQ(orsk_sock_send(server_, "x", 1, &sent), 0u);
  ASSERT_EQ(orsk_sock_recv(client_, buf, sizeof buf, &got), 0u);
  EXPECT_EQ(got, 1u);
}

// What the daemon's stop does to its listener: the thread blocked in accept must return.
TEST(SocketListener, ShutdownOrCloseWakesBlockedAccept) {
  // Both ways of stopping are tried. On Linux a bare close() does not wake a thread already
  // blocked in accept, so the second round holds orsk_sock_close to more than that.
  for (bool close_it : {false, true}) {
    int listener = ORSK_NO_SOCKET;
    ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
    // Starts at 0, a valid descriptor, so the check below proves that a failed accept stores
    // ORSK_NO_SOCKET.
    int accepted = 0;
    tsxr_u32 status = 0;
    std::thread waiter([&] { status = orsk_sock_accept(listener, &accepted); });
    usleep(50 * 1000);  // let it block; either order must end the wait
    if (close_it) {
      EXPECT_EQ(orsk_sock_close(listener), 0u);
    } else {
      EXPECT_EQ(orsk_sock_shutdown_recv(listener), 0u);
    }
    waiter.join();
    EXPECT_EQ(status, ORSK_SOCK_CREATE_FAILED) << close_it;
    EXPECT_EQ(accepted, ORSK_NO_SOCKET);
    // A shutdown leaves the descriptor open, so it still has to be closed. In the other round it
    // is already gone.
    if (!close_it) orsk_sock_close(listener);
  }
}

TEST(SocketListener, TakenPortIsBindFailure) {
  int first = ORSK_NO_SOCKET;
  ASSERT_EQ(orsk_sock_listen(0, &first, 4), 0u);
  int second = 12345;
  // Created after the first listen, so the file holds records only from the attempt that is meant
  // to fail.
  ErrorLog log;
  // The first listener is still open and holds this port, so the bind is refused. The output is
  // overwritten with ORSK_NO_SOCKET, unlike that of a failed connect.
  EXPECT_EQ(orsk_sock_listen(BoundPort(first), &second, 4), ORSK_SOCK_BIND_FAILED);
  EXPECT_EQ(second, ORSK_NO_SOCKET);
  EXPECT_TRUE(log.Has("34D8C719", "KLXDM1817E")) << log.Text();
  orsk_sock_close(first);
}

TEST(SocketListener, ConnectWithoutListenerFails) {
  int listener = ORSK_NO_SOCKET;
  ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
  // Listening and closing again yields a port number that was free a moment ago and has no
  // listener now, so the connect is refused.
  uint16_t port = BoundPort(listener);
  orsk_sock_close(listener);
  int sock = 777;
  ErrorLog log;
  EXPECT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, port, &sock), ORSK_SOCK_CONNECT_FAILED);
  EXPECT_EQ(sock, 777);       // left alone on failure
  EXPECT_EQ(log.Text(), "");  // the callers retry and report it themselves
}

// A process started with standard input closed gets descriptor 0 for a connection.
TEST(SocketListener, AcceptedDescriptorZeroIsValid) {
  int listener = ORSK_NO_SOCKET, client = ORSK_NO_SOCKET;
  // The client must connect before descriptor 0 is closed, or its own socket would take that
  // number.
  ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
  ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, BoundPort(listener), &client), 0u);
  // The kernel hands out the lowest free descriptor, so with 0 closed the accepted connection
  // lands on it. The copy lets standard input be put back.
  int saved_stdin = dup(0);
  close(0);
  int accepted = -1;
  tsxr_u32 status = orsk_sock_accept(listener, &accepted);
  if (accepted == 0) orsk_sock_close(accepted);
  // Standard input is restored before the checks, so their outcome cannot leave the rest of the
  // test process without it.
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(accepted, 0);
  orsk_sock_close(client);
  orsk_sock_close(listener);
}

TEST(SocketErrors, BadDescriptorsFailWithZeroCounts) {
  char buf[4];
  // The counts start at 9 and must come back as 0, so a caller that looks only at the count never
  // takes old buffer contents for data.
  unsigned got = 9;
  int sent = 9;
  EXPECT_EQ(orsk_sock_recv(-1, buf, sizeof buf, &got), ORSK_SOCK_READ_FAILED);
  EXPECT_EQ(got, 0u);
  got = 9;
  EXPECT_EQ(orsk_sock_recv_all(-1, buf, sizeof buf, &got), ORSK_SOCK_READ_FAILED);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(orsk_sock_send(-1, "x", 1, &sent), ORSK_SOCK_WRITE_FAILED);
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(orsk_sock_shutdown_send(-1), ORSK_SOCK_CLOSE_FAILED);
  EXPECT_EQ(orsk_sock_shutdown_recv(-1), ORSK_SOCK_CLOSE_FAILED);
  EXPECT_EQ(orsk_sock_close(-1), ORSK_SOCK_CLOSE_FAILED);
  int accepted = 5;
  EXPECT_EQ(orsk_sock_accept(-1, &accepted), ORSK_SOCK_CREATE_FAILED);
  EXPECT_EQ(accepted, ORSK_NO_SOCKET);
}

TEST(SocketErrors, StatusIdsMatchTheCatalog) {
  // The ids are written out as numbers because they also appear as text in error records:
  // TakenPortIsBindFailure searches for 34D8C719, the value of ORSK_SOCK_BIND_FAILED.
  EXPECT_EQ(ORSK_SOCK_CREATE_FAILED, 0x34d8c718u);
  EXPECT_EQ(ORSK_SOCK_BIND_FAILED, 0x34d8c719u);
  EXPECT_EQ(ORSK_SOCK_CONNECT_FAILED, 0x34d8c71au);
  EXPECT_EQ(ORSK_SOCK_READ_FAILED, 0x34d8c71eu);
  EXPECT_EQ(ORSK_SOCK_WRITE_FAILED, 0x34d8c71fu);
  EXPECT_EQ(ORSK_SOCK_CLOSE_FAILED, 0x34d8c720u);
}

}  // namespace

// Whose end a connection reaches: the listener's owner seen from the connecting side, the
// connecting process's owner seen from the listener's.
TEST(SocketPeer, OwnerOfTheOtherEndComesFromTheKernel) {
  int listener = ORSK_NO_SOCKET, client = ORSK_NO_SOCKET, server = ORSK_NO_SOCKET;
  ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
  ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, BoundPort(listener), &client), 0u);
  ASSERT_EQ(orsk_sock_accept(listener, &server), 0u);
  uid_t uid = 12345;
  ASSERT_EQ(orsk_sock_peer_uid(client, &uid), 0) << strerror(errno);
  // This process holds both ends, so each lookup must give its own effective user. The 12345 put
  // in beforehand shows that the call stored the answer.
  EXPECT_EQ(uid, geteuid());
  uid = 12345;
  ASSERT_EQ(orsk_sock_peer_uid(server, &uid), 0) << strerror(errno);
  EXPECT_EQ(uid, geteuid());

  orsk_sock_close(server);
  orsk_sock_close(listener);
  EXPECT_EQ(orsk_sock_peer_uid(listener, &uid), -1) << "a closed descriptor has no peer";
  orsk_sock_close(client);
}

TEST(SocketPeer, AnotherUsersEndIsTold) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root and the account nobody";
  const uid_t nobody = tsxr_test::nobody_uid();

  // nobody listens; this process connects and learns who it reached.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group changes first: after setuid the process is no longer root and may not change it.
    // The child leaves through _exit, so it does not run the parent's exit handlers.
    if (setgid(tsxr_test::nobody_gid()) != 0 || setuid(nobody) != 0) _exit(125);
    int sock = ORSK_NO_SOCKET;
    if (orsk_sock_listen_local(0, &sock) != 0) _exit(1);
    uint16_t port = BoundPort(sock);
    if (write(ready[1], &port, sizeof port) != sizeof port) _exit(1);
    int accepted = ORSK_NO_SOCKET;
    if (orsk_sock_accept(sock, &accepted) != 0) _exit(1);
    char byte;
    if (read(done[0], &byte, 1) < 0) _exit(1);
    _exit(0);
  }
  uint16_t port = 0;
  ASSERT_EQ(read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  int client = ORSK_NO_SOCKET;
  ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, port, &client), 0u);
  // Starts as root's id, so a lookup that stores nothing cannot pass for nobody.
  uid_t uid = 0;
  EXPECT_EQ(orsk_sock_peer_uid(client, &uid), 0) << strerror(errno);
  EXPECT_EQ(uid, nobody);
  // Releases the child from its read. It then exits with 0, which the wait checks.
  ASSERT_EQ(write(done[1], "x", 1), 1);
  EXPECT_EQ(tsxr_test::wait_process(child), 0);
  orsk_sock_close(client);

  // nobody connects to this process's listener.
  int listener = ORSK_NO_SOCKET;
  ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
  uint16_t own_port = BoundPort(listener);
  // The accept runs on a thread because the connecting side runs in the call below, which returns
  // only after this end is closed.
  std::thread taker([&] {
    int accepted = ORSK_NO_SOCKET;
    if (orsk_sock_accept(listener, &accepted) != 0) return;
    uid_t seen = 0;
    EXPECT_EQ(orsk_sock_peer_uid(accepted, &seen), 0) << strerror(errno);
    EXPECT_EQ(seen, nobody);
    orsk_sock_close(accepted);
  });
  int connected = tsxr_test::run_as_nobody([&] {
    int sock = ORSK_NO_SOCKET;
    if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, own_port, &sock) != 0) return 1;
    char byte;
    (void)!read(sock, &byte, 1);  // until the listener's side is done with it
    return 0;
  });
  EXPECT_EQ(connected, 0);
  // If nobody failed to connect, the thread may still be blocked in accept, and the join would
  // hang without this.
  if (connected != 0) orsk_sock_shutdown_recv(listener);  // wakes the taker
  taker.join();
  orsk_sock_close(listener);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// An end that no process holds any more has no owner, whatever user the kernel gives it (an
// orphaned end shows as root's): the lookup fails for it, and for a connection its listener
// never takes.
TEST(SocketPeer, EndNoProcessHoldsHasNoOwner) {
  enum class Setup { listener_answers_and_closes, client_sends_and_closes, client_closes_after_accept, never_accepted };
  const struct {
    const char *name;
    Setup setup;
    int error;
  } cases[] = {
      {"the listener's end answered and closed", Setup::listener_answers_and_closes, ENOENT},
      {"the connecting end sent and closed before the accept", Setup::client_sends_and_closes, ENOENT},
      {"the connecting end closed after the accept", Setup::client_closes_after_accept, ENOENT},
      {"a connection the listener never accepts", Setup::never_accepted, ETIMEDOUT},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int listener = ORSK_NO_SOCKET, client = ORSK_NO_SOCKET, server = ORSK_NO_SOCKET;
    ASSERT_EQ(orsk_sock_listen_local(0, &listener), 0u);
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, BoundPort(listener), &client), 0u);
    // The end under question is the one nobody holds, so the lookup goes through the surviving
    // socket: client when the listener's side is gone or never taken, server when the client's
    // side is gone.
    int asked = client;  // the socket whose peer is looked up
    char byte = 'x';
    switch (c.setup) {
      case Setup::listener_answers_and_closes:
        ASSERT_EQ(orsk_sock_accept(listener, &server), 0u);
        ASSERT_EQ(send(server, &byte, 1, 0), 1);
        close(server);
        ASSERT_EQ(recv(client, &byte, 1, 0), 1) << "the answer came";
        break;
      case Setup::client_sends_and_closes:
        // The handshake is complete and the byte is queued, so the accept still succeeds although
        // the client has already closed.
        ASSERT_EQ(send(client, &byte, 1, 0), 1);
        close(client);
        client = ORSK_NO_SOCKET;
        ASSERT_EQ(orsk_sock_accept(listener, &server), 0u);
        asked = server;
        break;
      case Setup::client_closes_after_accept:
        ASSERT_EQ(orsk_sock_accept(listener, &server), 0u);
        close(client);
        client = ORSK_NO_SOCKET;
        asked = server;
        break;
      // The connect succeeded because the kernel finished the handshake, but no process has a
      // descriptor for the listener's end. The expected error is ETIMEDOUT here, not the ENOENT of
      // a closed end.
      case Setup::never_accepted:
        break;
    }
    uid_t uid = 12345;
    // Cleared so that an error left by an earlier call cannot match the expected one.
    errno = 0;
    EXPECT_EQ(orsk_sock_peer_uid(asked, &uid), -1) << "the owner was given as " << uid;
    EXPECT_EQ(errno, c.error) << strerror(errno);
    for (int sock : {client, server, listener})
      if (sock != ORSK_NO_SOCKET) close(sock);
  }
}
