// The server object: port ranges, the pid and port files, the listener and shutdown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TSXRServer.h"
#include "frame_client.h"
#include "orsk_socket_util.h"
#include "tsxr_test_files.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_tempdir.h"

using namespace tsxrd_test;
using tsxr_test::read_file;
namespace fs = std::filesystem;

namespace {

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
  explicit SandboxServer(fs::path pid) : TSXRServer("TSXRD", TSXRD_FLAG_CONSOLE), pid_(std::move(pid)) {}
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

TEST_F(ServerFiles, ConnectionsBeyondTheCapWaitForAFreeSlot) {
  SandboxServer server(dir_ / "TSXRdaemon.pid");
  ConnectionLimits limits;
  limits.max_connections = 2;
  server.setLimits(limits);
  tsxr_u32 status = 1;
  server.initialize(dir_.string(), &status);
  ASSERT_EQ(status, 0u);
  server.listen(tsxr_test::free_port_range().c_str(), &status);
  ASSERT_EQ(status, 0u);

  int clients[3];
  for (int &client : clients) {
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(server.port()), &client), 0u);
    send_bytes(client, request(0x101));
  }
  EXPECT_EQ(receive_frame(clients[0]), status_reply(0x101, 0, 0));
  EXPECT_EQ(receive_frame(clients[1]), status_reply(0x101, 0, 0));
  pollfd waiting{clients[2], POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 200), 0);  // not served while two are open

  close(clients[0]);
  EXPECT_EQ(receive_frame(clients[2]), status_reply(0x101, 0, 0));
  close(clients[1]);
  close(clients[2]);
}

}  // namespace
