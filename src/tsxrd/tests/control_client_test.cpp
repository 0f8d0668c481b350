// The control client against a scripted daemon: the statuses it reports for each answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_registry.h"
#include "tsxrd/daemon_calls.h"
#include "tsxrd/tests/frame_client.h"
#include "util/stubs/orsk_socket_util.h"
#include "xreg.h"

using namespace tsxrd_test;
namespace fs = std::filesystem;

namespace {

// Accepts one connection, keeps the request it reads and answers with the scripted bytes
// (none: it closes without answering).
class ScriptedDaemon {
 public:
  // Listens before the thread starts, so a client may connect as soon as the constructor returns,
  // even if accept has not been reached. Port 0 lets the system choose a free port, which is then
  // read back.
  explicit ScriptedDaemon(Bytes answer) : answer_(std::move(answer)) {
    EXPECT_EQ(orsk_sock_listen_local(0, &listen_), 0u);
    port_ = tsxr_test::bound_port(listen_);
    thread_ = std::thread([this] {
      int sock = -1;
      // Fails when the destructor shuts the listener down before any client came.
      if (orsk_sock_accept(listen_, &sock) != 0) return;
      request_ = receive_frame(sock);
      if (!answer_.empty()) send_bytes(sock, answer_);
      orsk_sock_close(sock);
    });
  }
  // The shutdown wakes a thread still waiting in accept, without which join would hang. The
  // listener is closed only after the join, when the thread no longer uses it.
  ~ScriptedDaemon() {
    orsk_sock_shutdown_recv(listen_);
    if (thread_.joinable()) thread_.join();
    orsk_sock_close(listen_);
  }
  unsigned port() const { return port_; }
  const Bytes &request() {
    // Waits for the thread to finish, so request_ is complete and no longer written to. Call it
    // only after the client has connected, or it blocks.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  Bytes answer_;
  Bytes request_;
  int listen_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

class ControlClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("daemon-control"));
    install_ = box_.install();
    fs::create_directories(install_ / "ipc");
    daemon_disconnect();  // forget the port file path of an earlier test
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // client reads it.
  void write_port(const std::string &text) { std::ofstream(install_ / "ipc" / "TSXRdaemon.port") << text; }

  tsxr_test::InstallSandbox box_;
  fs::path install_;
};

TEST_F(ControlClient, StatusOfEachAnswer) {
  Bytes no_magic = status_reply(0x2001, 0);
  no_magic[0] = 'X';
  const struct {
    const char *name;
    Bytes answer;
    tsxr_u32 expected;
  } cases[] = {
      {"success", status_reply(0x2001, 0), 0},
      {"the daemon's failure", status_reply(0x2001, 0x34d830de), 0x34d830de},
      {"magic in lower case",
       [] {
         Bytes b = status_reply(0x2001, 0);
         b[0] = 't';
         return b;
       }(),
       0},
      {"no magic", no_magic, DAEMON_RECV_FAILED},
      {"another code", status_reply(0x2002, 0), DAEMON_RECV_FAILED},
      {"closed without a reply", Bytes(), DAEMON_RECV_FAILED},
      {"closed after the header",
       [] {
         Bytes b = status_reply(0x2001, 0);
         // Only the header is sent while its length field still announces the whole frame, so the
         // connection ends in mid-frame.
         b.resize(20);
         return b;
       }(),
       DAEMON_RECV_FAILED},
      {"a header without the status",
       [] {
         Bytes b = status_reply(0x2001, 0);
         b.resize(20);
         // Offset 16 holds the total length. Setting it to 20 makes the frame complete in itself,
         // yet without a status to report.
         b[16] = 20;
         return b;
       }(),
       DAEMON_RECV_FAILED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDaemon daemon(c.answer);
    write_port(std::to_string(daemon.port()) + "\n");
    EXPECT_EQ(send_cache_update(), c.expected);
    Bytes expected_request = request(0x2001);
    // The request must be right whatever the answer was, as it is sent before the answer is read.
    EXPECT_EQ(daemon.request(), expected_request);
  }
}

TEST_F(ControlClient, DumpSendsThePath) {
  // The answer carries 0x2001 although the request is 0x2002, and send_config_dump accepts it.
  ScriptedDaemon daemon(status_reply(0x2001, 0));
  write_port(std::to_string(daemon.port()));
  EXPECT_EQ(send_config_dump("/opt/tsxr/log/tsxr.dump"), 0u);
  EXPECT_EQ(daemon.request(), request(0x2002, {"/opt/tsxr/log/tsxr.dump"}));
}

TEST_F(ControlClient, DumpRequestLongerThanABufferIsNotSent) {
  // A valid port number, so that neither the port file nor its content can be the reason for the
  // failure.
  write_port("1\n");
  EXPECT_EQ(send_config_dump(std::string(1001, 'p').c_str()), DAEMON_REQUEST_TOO_LONG);
}

TEST_F(ControlClient, PortFileProblems) {
  // Has to come before the first write_port, while the sandbox has no port file.
  EXPECT_EQ(send_cache_update(), DAEMON_PORT_FILE_FAILED);
  // 70000 is above 65535; cut to 16 bits it would pass as port 4464.
  for (const char *text : {"0\n", "", "abc", "70000"}) {
    write_port(text);
    EXPECT_EQ(send_cache_update(), DAEMON_PORT_INVALID) << '"' << text << '"';
  }
  unsigned closed_port;
  {
    // The block ends the daemon and closes its listener, which leaves a port number that was valid
    // but that nobody serves.
    ScriptedDaemon gone(Bytes{});
    closed_port = gone.port();
  }
  write_port(std::to_string(closed_port));
  EXPECT_EQ(send_cache_update(), DAEMON_CONNECT_FAILED);
}

TEST_F(ControlClient, NoInstallPath) {
  setenv("TSXR_REGISTRY_ROOT", (box_.dir() / "empty-registry").c_str(), 1);
  EXPECT_EQ(send_cache_update(), 1u);
}

}  // namespace
