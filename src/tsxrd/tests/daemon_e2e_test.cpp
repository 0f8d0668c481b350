// tsxrd as a program in a sandbox install, against the test directory server: start in the
// foreground, ping, the control options, a second daemon refused, SIGTERM, files gone.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/acl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"
#include "tsxr_test_users.h"
#include "tsxrd/daemon_config.h"
#include "tsxrd/tests/frame_client.h"
#include "util/stubs/orsk_calls.h"
#include "util/stubs/orsk_socket_util.h"

using namespace tsxrd_test;
namespace fs = std::filesystem;

namespace {

const char kPin[] = "pin-7f3e9a1c";

using tsxr_test::free_port_range;
using tsxr_test::read_file;
using tsxr_test::write_file;

struct Outcome {
  int exit_code = -1;
  std::string output;
};

class Daemon : public ::testing::Test {
 protected:
  void SetUp() override {
    tsxr_test::SlapdFixture slapd;
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    bind_password_ = slapd.manager_pwd;
    ASSERT_NE(bind_password_.find_first_not_of(' '), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(box_.create("tsxrd-e2e"));
    sandbox_ = box_.dir();
    install_ = box_.install();
    setenv("TS_SVC_DEBUG", "*:*.9", 1);  // every trace line on: none may carry a secret

    write_file(install_ / "etc/tsxrazn.conf",
               "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " + std::to_string(slapd.port) +
                   "\nssl-enabled = nossl\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " + slapd.manager_pwd +
                   "\n[ssl]\nssl-local-domain = Default\n[tsxr]\ntsxr_port = " + free_port_range() +
                   "\npkcs11-token-pin = " + kPin +
                   "\n[aznapi-configuration]\ndb-file = " + (sandbox_ / "policy.db").string() + "\nauditlog = no\n");
    write_file(install_ / "etc/map.conf", "");
    fs::create_directories(install_ / "ipc");
    fs::create_directories(install_ / "log");
  }

  void TearDown() override {
    if (daemon_pid_ > 0) {
      kill(daemon_pid_, SIGKILL);
      waitpid(daemon_pid_, nullptr, 0);
    }
    unsetenv("TS_SVC_DEBUG");
  }

  // Starts tsxrd with one option (none when empty), its output going to out.
  pid_t spawn(const std::string &option, const fs::path &out) {
    std::vector<std::string> args = {TSXRD_PROGRAM};
    if (!option.empty()) args.push_back(option);
    pid_t pid = tsxr_test::start_process(args, {"", out.string()});
    EXPECT_GT(pid, 0);
    return pid;
  }

  Outcome run(const std::string &option) {
    fs::path out = sandbox_ / ("out" + std::to_string(++runs_));
    Outcome r;
    r.exit_code = tsxr_test::wait_process(spawn(option, out));
    r.output = read_file(out);
    return r;
  }

  // Waits until the daemon has published its port, one other than stale (which a port file
  // left behind names); 0 when it did not.
  unsigned wait_for_port(unsigned stale = 0) {
    fs::path port_file = install_ / "ipc" / "TSXRdaemon.port";
    for (int i = 0; i < 600; ++i) {
      if (waitpid(daemon_pid_, nullptr, WNOHANG) == daemon_pid_) {
        daemon_pid_ = -1;
        return 0;
      }
      std::string text = read_file(port_file);
      if (!text.empty() && text.back() == '\n' && std::stoul(text) != stale)
        return static_cast<unsigned>(std::stoul(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // True when no file under the sandbox's logs, the install's logs or the outputs holds s.
  bool nowhere(const std::string &s) {
    for (const auto &entry : fs::recursive_directory_iterator(sandbox_)) {
      if (!entry.is_regular_file()) continue;
      auto p = entry.path();
      if (p.filename() == "tsxrazn.conf" || p.string().find("/registry/") != std::string::npos) continue;
      if (read_file(p).find(s) != std::string::npos) {
        ADD_FAILURE() << s << " found in " << p;
        return false;
      }
    }
    return true;
  }

  tsxr_test::InstallSandbox box_;
  fs::path sandbox_, install_;
  std::string bind_password_;
  pid_t daemon_pid_ = -1;
  int runs_ = 0;
};

// The wait status of the process once it has ended within limit; -1 while it runs on.
int ended_within(pid_t pid, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// One request on a new connection to port; the reply frame.
Bytes ask_once(unsigned port, const Bytes &request_frame) {
  int sock = -1;
  if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) return {};
  Bytes reply;
  if (send(sock, request_frame.data(), request_frame.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request_frame.size()))
    reply = receive_frame(sock);
  close(sock);
  return reply;
}

// Another writer's transaction on the policy store, which holds up the daemon's start-up until
// it is released.
class HeldStore {
 public:
  explicit HeldStore(const fs::path &path) {
    held_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; CREATE TABLE held(x)", nullptr, nullptr,
                         nullptr) == SQLITE_OK;
  }
  ~HeldStore() { release(); }
  bool held() const { return held_; }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3 *db_ = nullptr;
  bool held_ = false;
};

// A process of nobody's that holds a shared lock on one file, an exclusive lock on another and
// a listener on a loopback port, as a local user without rights may, until the object goes.
class HeldByNobody {
 public:
  HeldByNobody(const fs::path &shared, const fs::path &exclusive, unsigned port) {
    int ready[2], hold[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(hold[1]);
      if (setgroups(0, nullptr) != 0 || setgid(tsxr_test::nobody_gid()) != 0 || setuid(tsxr_test::nobody_uid()) != 0)
        _exit(125);
      int a = open(shared.c_str(), O_RDONLY | O_CLOEXEC), b = open(exclusive.c_str(), O_RDONLY | O_CLOEXEC);
      int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int on = 1;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      char held = a >= 0 && b >= 0 && flock(a, LOCK_SH | LOCK_NB) == 0 && flock(b, LOCK_EX | LOCK_NB) == 0 &&
                          setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                          bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && listen(sock, 16) == 0
                      ? 'y'
                      : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      while (read(hold[0], &held, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char held = 'n';
    held_ = read(ready[0], &held, 1) == 1 && held == 'y';
    close(ready[0]);
  }
  ~HeldByNobody() {
    if (hold_ >= 0) close(hold_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int hold_ = -1;
  bool held_ = false;
};

TEST_F(Daemon, UsageAndOptionsThatNeedNoDaemon) {
  const struct {
    const char *option;
    int exit_code;
    const char *text;
  } cases[] = {
      {"", 1, "Usage: tsxrd"},
      {"-Status", 1, "Usage: tsxrd"},
      {"-start", 255, "must be started using NT Services Panel"},
      {"-version", 0, "PLAV level :           060816a"},
      {"-status", 0, "Server is not running"},
      {"-update", 0, "Server is not running"},
  };
  for (const auto &c : cases) {
    Outcome r = run(c.option);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.option;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.option << ": " << r.output;
  }
  // A pid file nobody holds: the daemon crashed.
  write_file(install_ / "ipc" / "TSXRdaemon.pid", "4242\n");
  Outcome crashed = run("-status");
  EXPECT_NE(crashed.output.find("Crashed - pid:4242"), std::string::npos) << crashed.output;
  EXPECT_EQ(read_file(install_ / "ipc" / "TSXRdaemon.pid"), "");
}

TEST_F(Daemon, ServesIsControlledAndStops) {
  fs::path pid_file = install_ / "ipc" / "TSXRdaemon.pid", port_file = install_ / "ipc" / "TSXRdaemon.port";
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  EXPECT_EQ(read_file(pid_file), std::to_string(daemon_pid_) + "\n");

  int sock = -1;
  ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock), 0u);
  send_bytes(sock, request(0x101));
  EXPECT_EQ(receive_frame(sock), status_reply(0x101, 0, 0));
  // The big-buffer request's text is not echoed: a client would write into the daemon's output.
  const std::string forged = "KLXDD0999E forged by a client";
  send_bytes(sock, request(0x102, {forged}));
  EXPECT_EQ(receive_frame(sock).size(), 2048u);

  Outcome status = run("-status");
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.output.find("is running - pid:" + std::to_string(daemon_pid_)), std::string::npos) << status.output;
  EXPECT_EQ(read_file(pid_file), std::to_string(daemon_pid_) + "\n");

  Outcome stop = run("-stop");
  EXPECT_NE(stop.output.find("must be stopped using NT Services Panel"), std::string::npos) << stop.output;

  Outcome update = run("-update");
  EXPECT_NE(update.output.find("Server Cache updated"), std::string::npos) << update.output;

  std::string dump_path = (install_ / "log" / "tsxr.dump").string();
  Outcome dump = run("-dump");
  EXPECT_NE(dump.output.find("Config Dump created in " + dump_path), std::string::npos) << dump.output;
  EXPECT_NE(read_file(dump_path).find("Host Information:\nhosts[0].name:"), std::string::npos);

  Outcome second = run("-foreground");
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_NE(second.output.find("already running (PID " + std::to_string(daemon_pid_) + ")"), std::string::npos)
      << second.output;
  EXPECT_EQ(read_file(pid_file), std::to_string(daemon_pid_) + "\n");

  // The open connection does not hold the shutdown up.
  ASSERT_EQ(kill(daemon_pid_, SIGTERM), 0);
  EXPECT_EQ(tsxr_test::wait_process(daemon_pid_), 0) << read_file(sandbox_ / "daemon.out");
  daemon_pid_ = -1;
  EXPECT_TRUE(peer_closed(sock));
  orsk_sock_close(sock);
  EXPECT_FALSE(fs::exists(pid_file));
  EXPECT_FALSE(fs::exists(port_file));
  EXPECT_NE(run("-status").output.find("Server is not running"), std::string::npos);

  EXPECT_TRUE(nowhere(bind_password_));
  EXPECT_TRUE(nowhere(kPin));
  EXPECT_TRUE(nowhere(forged));
}

TEST_F(Daemon, EachStopSignalShutsDown) {
  const struct {
    const char *option;
    int signal_number;
  } cases[] = {{"-service", SIGTERM}, {"-foreground", SIGINT}, {"-foreground", SIGQUIT}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + strsignal(c.signal_number));
    daemon_pid_ = spawn(c.option, sandbox_ / "daemon.out");
    ASSERT_NE(wait_for_port(), 0u) << read_file(sandbox_ / "daemon.out");
    ASSERT_EQ(kill(daemon_pid_, c.signal_number), 0);
    EXPECT_EQ(tsxr_test::wait_process(daemon_pid_), 0);
    daemon_pid_ = -1;
    EXPECT_FALSE(fs::exists(install_ / "ipc" / "TSXRdaemon.pid"));
    EXPECT_FALSE(fs::exists(install_ / "ipc" / "TSXRdaemon.port"));
  }
}

// JMS clients and audit requests on the running daemon, whose settings switch auditing off.
TEST_F(Daemon, ServesJmsClientsAndAuditRequests) {
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  int sock = -1;
  ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock), 0u);

  // KIROJH frames: {"KIRO", version, body length} in network order, then a DER list
  // { Item { "KEY", { key }, {} } }.
  auto jms = [&](const char *key) {
    Bytes body{0x30, 0x12, 0x30, 0x10, 0x0c, 0x03, 'K', 'E', 'Y', 0x30, 0x07, 0x0c, 0x05};
    body.insert(body.end(), key, key + 5);
    body.insert(body.end(), {0x30, 0x00});
    Bytes frame{'K', 'I', 'R', 'O'};
    put(frame, htonl(3));
    put(frame, htonl(static_cast<tsxr_u32>(body.size())));
    frame.insert(frame.end(), body.begin(), body.end());
    send_bytes(sock, frame);
    Bytes header = receive(sock, 12);
    EXPECT_EQ(Bytes(header.begin(), header.begin() + std::min<size_t>(8, header.size())),
              (Bytes{'K', 'I', 'R', 'O', 1, 0, 0, 0}));
    return receive(sock, ntohl(get(header, 8)));
  };
  // An audit request finds auditing off: STATUS 1 and the status among the MESSAGES.
  const std::string off = std::to_string(0x34D831C5u);
  Bytes expected{0x30, 0x2c, 0x30, 0x19, 0x0c, 0x08, 'M', 'E', 'S', 'S', 'A', 'G', 'E', 'S'};
  expected.insert(expected.end(), {0x30, 0x0b, 0x0c, 0x09});
  expected.insert(expected.end(), off.begin(), off.end());
  expected.insert(expected.end(), {0x30, 0x00, 0x30, 0x0f, 0x0c, 0x06, 'S', 'T', 'A', 'T', 'U', 'S', 0x30, 0x03, 0x0c,
                                   0x01, '1', 0x30, 0x00});
  EXPECT_EQ(jms("16386"), expected);
  EXPECT_EQ(jms("16389"), (Bytes{0x30, 0x00})) << "an unknown key gets an empty list";

  // The same connection carries daemon-protocol requests too: an audit record (request 0x201)
  // with all fields empty is answered with the same status.
  Bytes audit{'T', 'S', 'X', 'R'};
  Bytes args;
  tsxr_u64 creds = 0;
  put(args, 8);
  args.insert(args.end(), reinterpret_cast<unsigned char *>(&creds), reinterpret_cast<unsigned char *>(&creds) + 8);
  for (int i = 0; i < 2; ++i) put(args, 0);                        // queue manager, queue
  for (int i = 0; i < 3; ++i) put(args, 4), put(args, 0);          // operation, decision, QOP
  for (int i = 0; i < 4; ++i) put(args, 0);                        // no protection, originator, id, format
  for (int i = 0; i < 3; ++i) put(args, 4), put(args, i ? 0 : 1);  // process id, action, failed
  put(args, 0);                                                    // recipients
  put(audit, 1);
  put(audit, 0x201);
  put(audit, 16);
  put(audit, static_cast<tsxr_u32>(TSXRDH_LENGTH + args.size()));
  audit.insert(audit.end(), args.begin(), args.end());
  send_bytes(sock, audit);
  EXPECT_EQ(receive_frame(sock), status_reply(0x201, 0x34D831C5u));
  orsk_sock_close(sock);
}

// Another user may plant a FIFO or a link under the names of the daemon's log and dump files:
// the daemon starts, dumps and stops all the same, and writes nothing through them.
TEST_F(Daemon, PlantedFilesNeitherHoldTheDaemonUpNorRedirectIt) {
  fs::path log = install_ / "log";
  for (const char *name : {"msg__tsxrd-1.log", "trace__tsxrd-1.log"})
    ASSERT_EQ(mkfifo((log / name).c_str(), 0666), 0) << name;
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  EXPECT_EQ(ask_once(port, request(0x101)), status_reply(0x101, 0, 0));

  fs::path dump = log / "tsxr.dump", target = sandbox_ / "target";
  write_file(target, "untouched\n");
  auto planted = [&](const char *what) {
    if (std::string(what) == "fifo") return mkfifo(dump.c_str(), 0666) == 0;
    return symlink(target.c_str(), dump.c_str()) == 0;
  };
  for (const char *what : {"fifo", "link"}) {
    SCOPED_TRACE(what);
    fs::remove(dump);
    ASSERT_TRUE(planted(what));
    pid_t control = spawn("-dump", sandbox_ / "dump.out");
    int status = ended_within(control, std::chrono::seconds(20));
    ASSERT_NE(status, -1) << "-dump gave up waiting";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(sandbox_ / "dump.out");
    EXPECT_NE(read_file(sandbox_ / "dump.out").find("Config Dump created in"), std::string::npos)
        << read_file(sandbox_ / "dump.out");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dump))) << "the planted name was replaced";
    EXPECT_NE(read_file(dump).find("Host Information:"), std::string::npos);
  }
  EXPECT_EQ(read_file(target), "untouched\n");

  ASSERT_EQ(kill(daemon_pid_, SIGTERM), 0);
  int status = ended_within(daemon_pid_, std::chrono::seconds(20));
  ASSERT_NE(status, -1) << "SIGTERM was not honoured";
  daemon_pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(install_ / "ipc" / "TSXRdaemon.pid"));
  EXPECT_FALSE(fs::exists(install_ / "ipc" / "TSXRdaemon.port"));
  EXPECT_TRUE(fs::is_fifo(log / "msg__tsxrd-1.log")) << "nothing was written through it";
}

// Start-up may wait on the policy store (held by another writer) or the directory: a stop
// signal ends the daemon at once, as it does later.
TEST_F(Daemon, StopSignalEndsTheDaemonDuringItsStartUp) {
  HeldStore store(sandbox_ / "policy.db");
  ASSERT_TRUE(store.held());
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  EXPECT_EQ(ended_within(daemon_pid_, std::chrono::milliseconds(1500)), -1) << "start-up waits on the store";
  ASSERT_EQ(kill(daemon_pid_, SIGTERM), 0);
  int status = ended_within(daemon_pid_, std::chrono::seconds(3));
  store.release();
  ASSERT_NE(status, -1) << "SIGTERM was held back until start-up ended";
  daemon_pid_ = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // The next daemon starts as after any end that left the files behind.
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  EXPECT_NE(wait_for_port(), 0u) << read_file(sandbox_ / "daemon.out");
}

// After an unclean stop the port file still names the old port, which anyone may take. The next
// daemon takes the file away as it starts, while its start-up still waits on the policy store,
// and publishes its own once its listener takes connections.
TEST_F(Daemon, StalePortFileGoesFirstThingAtAStart) {
  const fs::path port_file = install_ / "ipc" / "TSXRdaemon.port";
  write_file(port_file, "4242\n");
  HeldStore store(sandbox_ / "policy.db");
  ASSERT_TRUE(store.held());
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  bool gone = false;
  for (int waited = 0; waited < 8000 && !gone; waited += 20) {
    gone = !fs::exists(port_file);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool waiting = ended_within(daemon_pid_, std::chrono::milliseconds(0)) == -1;
  store.release();
  EXPECT_TRUE(gone) << "the stale port file stayed while the start-up waited";
  EXPECT_TRUE(waiting) << read_file(sandbox_ / "daemon.out");

  const unsigned port = wait_for_port(4242);
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  EXPECT_EQ(ask_once(port, request(0x101)), status_reply(0x101, 0, 0)) << "the published port is served";
}

// The PIN of the PKCS #11 token goes only to a peer whose user could read the settings file, by
// its permission bits and its access control list.
TEST_F(Daemon, PkcsPinGoesOnlyToAReaderOfTheSettingsFile) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  // Folders others may pass through, so that the file's own mode decides.
  for (fs::path p = install_ / "etc"; p != sandbox_.parent_path(); p = p.parent_path())
    ASSERT_EQ(chmod(p.c_str(), 0755), 0) << p;
  const fs::path settings = install_ / "etc" / "tsxrazn.conf";
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");

  auto holds_pin = [](const Bytes &reply) {
    return std::string(reply.begin(), reply.end()).find(kPin) != std::string::npos;
  };
  const Bytes pkcs = request(0x80E);
  EXPECT_TRUE(holds_pin(ask_once(port, pkcs))) << "root reads the file";
  // An access control list entry that denies nobody what the permission bits allow others.
  const std::string denies_nobody =
      "u::rw-,u:" + std::to_string(tsxr_test::nobody_uid()) + ":---,g::r--,m::r--,o::r--";
  struct {
    mode_t mode;
    const char *acl;
    tsxr_u32 status;
  } const cases[] = {{0600, nullptr, ORSK_CONFIG_ACCESS_DENIED},
                     {0644, nullptr, 0},
                     {0644, denies_nobody.c_str(), ORSK_CONFIG_ACCESS_DENIED}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.mode << " " << (c.acl ? c.acl : ""));
    ASSERT_EQ(chmod(settings.c_str(), c.mode), 0);
    if (c.acl) {
      acl_t list = acl_from_text(c.acl);
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(acl_set_file(settings.c_str(), ACL_TYPE_ACCESS, list), 0);
      acl_free(list);
    }
    int result = tsxr_test::run_as_nobody([&] {
      Bytes reply = ask_once(port, pkcs);
      if (get(reply, 24) != c.status) return 1;
      return holds_pin(reply) == (c.status == 0) ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
  }
}

// After an unclean stop a user without rights locks the pid and port files the daemon left and
// listens on its old port: the next daemon starts all the same, publishes the port it listens
// on in a new port file, and an interceptor's request reaches it.
TEST_F(Daemon, RestartAfterAnUncleanStopIsNotHeldUpByAnotherUser) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  for (fs::path p = install_ / "ipc"; p != sandbox_.parent_path(); p = p.parent_path())
    ASSERT_EQ(chmod(p.c_str(), 0755), 0) << p;
  const fs::path pid_file = install_ / "ipc" / "TSXRdaemon.pid", port_file = install_ / "ipc" / "TSXRdaemon.port";
  daemon_pid_ = spawn("-foreground", sandbox_ / "first.out");
  const unsigned old_port = wait_for_port();
  ASSERT_NE(old_port, 0u) << read_file(sandbox_ / "first.out");
  ASSERT_EQ(kill(daemon_pid_, SIGKILL), 0);
  waitpid(daemon_pid_, nullptr, 0);
  daemon_pid_ = -1;
  ASSERT_TRUE(fs::exists(pid_file) && fs::exists(port_file)) << "an unclean stop leaves both files";

  HeldByNobody squatter(pid_file, port_file, old_port);
  ASSERT_TRUE(squatter.held());
  EXPECT_NE(run("-status").output.find("Crashed"), std::string::npos) << "nobody's lock is no running daemon";

  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  const unsigned port = wait_for_port(old_port);
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  EXPECT_EQ(read_file(pid_file), std::to_string(daemon_pid_) + "\n");
  Outcome status = run("-status");
  EXPECT_NE(status.output.find("is running - pid:" + std::to_string(daemon_pid_)), std::string::npos)
      << status.output;

  // The interceptors' own client finds the daemon through the port file.
  ASSERT_EQ(orsk_calls_init(), 0);
  Bytes ping = request(0x101);
  unsigned char answer[TSXRD_BUFFER_SIZE];
  ServerBuffer out{static_cast<tsxr_u32>(ping.size()), ping.data()}, in{sizeof answer, answer};
  ASSERT_EQ(orsk_call_server(&out, &in), 0u);
  const Bytes expected = status_reply(0x101, 0, 0);
  ASSERT_GE(in.length, expected.size());
  EXPECT_EQ(Bytes(in.data, in.data + expected.size()), expected);
  if (in.data != answer) free(in.data);
  orsk_calls_term();

  // What tells a running daemon is out of other users' reach.
  EXPECT_EQ(tsxr_test::run_as_nobody([&] {
              int fd = open((install_ / "ipc" / "TSXRdaemon.lock").c_str(), O_RDONLY);
              return fd < 0 && errno == EACCES ? 0 : 1;
            }),
            0)
      << "only the daemon's user may open the lock file";
}

// A dump the daemon could not write is reported as a failure, in the output and the exit code.
TEST_F(Daemon, DumpThatCannotBeWrittenFailsTheRun) {
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  ASSERT_NE(wait_for_port(), 0u) << read_file(sandbox_ / "daemon.out");
  const fs::path log = install_ / "log", moved = sandbox_ / "log-away";
  fs::rename(log, moved);
  Outcome failed = run("-dump");
  fs::rename(moved, log);
  EXPECT_NE(failed.exit_code, 0) << failed.output;
  EXPECT_NE(failed.output.find("could not create configuration dump"), std::string::npos) << failed.output;
  EXPECT_FALSE(fs::exists(log / "tsxr.dump"));

  Outcome done = run("-dump");
  EXPECT_EQ(done.exit_code, 0) << done.output;
  EXPECT_NE(done.output.find("Config Dump created in"), std::string::npos) << done.output;
}

// A user without rights floods the daemon with requests that each cause an error record: the
// log holds each such message once, while what the daemon logs of itself stays.
TEST_F(Daemon, RecordsAUserCausesAreLoggedOncePerMessageAndMinute) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  const unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  const struct {
    const char *kind;
    tsxr_u32 code;
    std::vector<std::string> texts;
    std::vector<const char *> messages;
  } floods[] = {
      {"failed mapping", 0x1001, {"", "", "", "CN=no such subject"}, {"KLXDD0448E"}},
      {"unknown code", 0x1FF, {}, {"KLXDD0301E", "KLXDD0308E"}},
      {"unknown component", 0x9900, {}, {"KLXDD0300E", "KLXDD0308E"}},
  };
  constexpr int kRequests = 200;
  for (const auto &flood : floods) {
    SCOPED_TRACE(flood.kind);
    const Bytes frame = request(flood.code, flood.texts);
    EXPECT_EQ(tsxr_test::run_as_nobody([&] {
                int sock = -1;
                if (orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock) != 0) return 1;
                for (int i = 0; i < kRequests; ++i) {
                  if (send(sock, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
                    return 2;
                  if (receive_frame(sock).size() < TSXRDH_LENGTH) return 3;
                }
                close(sock);
                return 0;
              }),
              0);
  }
  ASSERT_EQ(kill(daemon_pid_, SIGTERM), 0);
  EXPECT_EQ(tsxr_test::wait_process(daemon_pid_), 0);
  daemon_pid_ = -1;

  const std::string log = read_file(sandbox_ / "logs" / "msg__tsxrd-1.log");
  auto count = [&](const std::string &id) {
    size_t n = 0;
    for (size_t at = log.find(id); at != std::string::npos; at = log.find(id, at + 1)) ++n;
    return n;
  };
  for (const auto &flood : floods)
    for (const char *id : flood.messages) EXPECT_EQ(count(id), 1u) << flood.kind << ": " << id;
  EXPECT_EQ(count("KLXDD0121I"), 1u) << "the daemon's own records are all there";
  EXPECT_EQ(count("KLXDD0126I"), 1u);
}

// The log folder is one all may write, as an installation makes it. A local user without rights
// plants a file under the name of the daemon's log while the log is absent: the daemon takes
// the name back, and its records, from the first, reach a log of root's.
TEST_F(Daemon, PlantedLogNameHoldsNothingOff) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "needs root to act as nobody";
  const fs::path log = sandbox_ / "logs" / "msg__tsxrd-1.log";
  fs::create_directories(log.parent_path());
  for (fs::path p = sandbox_; p != sandbox_.parent_path(); p = p.parent_path()) ASSERT_EQ(chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(chmod(log.parent_path().c_str(), 01777), 0);
  ASSERT_EQ(tsxr_test::run_as_nobody([&] {
              int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && write(fd, "nobody's\n", 9) == 9 && close(fd) == 0 ? 0 : 1;
            }),
            0);
  daemon_pid_ = spawn("-foreground", sandbox_ / "daemon.out");
  const unsigned port = wait_for_port();
  ASSERT_NE(port, 0u) << read_file(sandbox_ / "daemon.out");
  ask_once(port, request(0x1FF));  // an unknown code: an error record
  ASSERT_EQ(kill(daemon_pid_, SIGTERM), 0);
  EXPECT_EQ(tsxr_test::wait_process(daemon_pid_), 0);
  daemon_pid_ = -1;

  struct stat st{};
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u) << "the log is root's";
  const std::string written = read_file(log);
  EXPECT_EQ(written.find("nobody's"), std::string::npos) << written;
  for (const char *id : {"KLXDD0121I", "KLXDD0135I", "KLXDD0301E", "KLXDD0126I"})
    EXPECT_NE(written.find(id), std::string::npos) << id << " in " << written;
  const std::string out = read_file(sandbox_ / "daemon.out");
  EXPECT_EQ(out.find("cannot open log file"), std::string::npos) << out;
}

}  // namespace
