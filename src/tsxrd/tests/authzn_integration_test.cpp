// The policy requests end to end: a policy set with the administration tool in a real store,
// users in the test directory server, tsxrd answering 0x401 and the configuration queries
// over its socket, a changed policy seen within a second without an update request, and a
// start while the directory is away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr_policy_generation.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"
#include "tsxrd/tests/frame_client.h"
#include "tsxrd/tests/policy_frames.h"
#include "util/mapping/tsxr_map.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

namespace fs = std::filesystem;

using tsxr_test::free_port_range;
using tsxr_test::read_file_trimmed;
using tsxr_test::write_file;

// Runs a program from its argv with stdin from a file (or /dev/null); exit code and output.
int run_program(const std::vector<std::string> &argv, const fs::path &in, const fs::path &out, std::string *output) {
  pid_t pid = tsxr_test::start_process(argv, {in.empty() ? "/dev/null" : in.string(), out.string()});
  if (pid < 0) return -1;
  int rc = tsxr_test::wait_process(pid);
  if (output) *output = read_file_trimmed(out);
  return rc;
}

class PolicyIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("tsxrd-policy"));
    sandbox_ = box_.dir();
    install_ = box_.install();
    ASSERT_NO_FATAL_FAILURE(directory_up());

    fs::path key = sandbox_ / "key";
    ASSERT_EQ(tool({"keygen", key.string()}), 0) << output_;
    ASSERT_EQ(run_program({TSAMADMIN_PROGRAM, "conceal", key.string()}, slapd_.dir / "manager.pwd",
                          sandbox_ / "conceal", &output_),
              0);
    std::string concealed = output_;
    conf_ = install_ / "etc/tsxrazn.conf";
    write_file(conf_, "[aznapi-configuration]\ndb-file = " + (sandbox_ / "policy.db").string() +
                          "\nauditlog = no\nkey-file = " + key.string() +
                          "\n[ldap]\nenabled = yes\nhost = 127.0.0.1\n" + "port = " + std::to_string(slapd_.port) +
                          "\nssl-enabled = nossl\nbind-dn = " + slapd_.manager_dn + "\nbind-pwd = " + concealed +
                          "\nsuffix = secAuthority=default\n[tsxr]\ntsxr_port = " + free_port_range() + "\n");
    write_file(install_ / "etc/map.conf", "");
    fs::create_directories(install_ / "ipc");
    fs::create_directories(install_ / "log");
    setenv("TSXR_AM_CONFIG", conf_.c_str(), 1);
  }

  // The directory server the daemon and the administration tool use: the shared test one.
  virtual void directory_up() { ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd_)); }

  void TearDown() override {
    if (sock_ >= 0) orsk_sock_close(sock_);
    if (daemon_ > 0) {
      kill(daemon_, SIGKILL);
      waitpid(daemon_, nullptr, 0);
    }
    unsetenv("TSXR_AM_CONFIG");
  }

  // The administration tool as the directory's administrator.
  int admin(const std::vector<std::string> &command) {
    std::vector<std::string> argv = {TSAMADMIN_PROGRAM, "-a", slapd_.admin_id, "-P",
                                     (slapd_.dir / "admin.pwd").string()};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_program(argv, {}, sandbox_ / "tool.out", &output_);
  }
  int tool(const std::vector<std::string> &command) {
    std::vector<std::string> argv = {TSAMADMIN_PROGRAM};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_program(argv, {}, sandbox_ / "tool.out", &output_);
  }

  void start_daemon() {
    daemon_ = tsxr_test::start_process({TSXRD_PROGRAM, "-foreground"}, {"", (sandbox_ / "daemon.out").string()});
    ASSERT_GT(daemon_, 0);
    unsigned port = 0;
    for (int i = 0; i < 600 && !port; ++i) {
      if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        daemon_ = -1;
        break;
      }
      std::string text = read_file_trimmed(install_ / "ipc" / "TSXRdaemon.port");
      if (!text.empty())
        port = static_cast<unsigned>(std::stoul(text));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(port, 0u) << "the daemon did not start: " << read_file_trimmed(sandbox_ / "daemon.out");
    ASSERT_EQ(orsk_sock_connect(ORSK_LOOPBACK_ADDR, static_cast<uint16_t>(port), &sock_), 0u);
  }

  ParsedReply ask(tsxr_u32 code, RequestFrame request) {
    Frame frame = request.frame(code);
    tsxrd_test::send_bytes(sock_, tsxrd_test::Bytes(frame.bytes, frame.bytes + frame.length));
    tsxrd_test::Bytes bytes = tsxrd_test::receive_frame(sock_);
    ReplyBuffer reply;
    reply.bytes = bytes;
    return parse_reply(reply);
  }
  ParsedReply decide(const std::string &user, const std::string &action) {
    return ask(0x401, RequestFrame().text(user).text("QMI").text("Q1").text(action));
  }
  // The user who holds the certificate.
  ParsedReply map(const std::string &cert_dn) {
    return ask(ORSK_CMD_MAP_CERT_GET_USER, RequestFrame().text("default").empty().empty().text(cert_dn));
  }

  tsxr_test::SlapdFixture slapd_;
  tsxr_test::InstallSandbox box_;
  fs::path sandbox_, install_, conf_;
  std::string output_;
  pid_t daemon_ = -1;
  int sock_ = -1;
};

TEST_F(PolicyIntegration, PolicyChangeReachesEveryAnswerWithinASecond) {
  const std::string id = "pi" + std::to_string(getpid());
  const std::string user_dn = "cn=" + id + ",o=policy-integration";
  for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
           {"objectspace", "create", "/TSXR"},
           {"object", "create", "/TSXR/Queue"},
           {"object", "create", "/TSXR/Queue/QMI"},
           {"object", "create", "/TSXR/Queue/QMI/Q1"},
           {"attr", "put", "/TSXR", "PKI-system", "VELD"},
           {"attr", "put", "/TSXR", "PKI-enc-strength", "AES256"},
           {"attr", "put", "/TSXR/Queue/QMI", "Error-handling-Q", "ERRQ"},
           {"attr", "put", "/TSXR/Queue/QMI/Q1", "Q-recipients", "cn=r1"},
           {"user", "create", id, user_dn},
           {"acl", "create", "acl-" + id},
           {"acl", "user", "acl-" + id, id, "[TSXR]E"},
           {"acl", "attach", "/TSXR/Queue/QMI/Q1", "acl-" + id},
           {"pop", "create", "pop-" + id},
           {"pop", "qop", "pop-" + id, "privacy"},
           {"pop", "attach", "/TSXR/Queue/QMI/Q1", "pop-" + id},
       })
    ASSERT_EQ(admin(command), 0) << testing::PrintToString(command) << ": " << output_;
  start_daemon();
  PolicyGenerationReader generation;
  generation.set_path(tsxr_policy_generation_path(install_.string()));
  const PolicyGeneration started = generation.current();
  ASSERT_TRUE(started.usable()) << "the daemon publishes its policy generation";

  ParsedReply put = decide(user_dn, "E");
  ASSERT_EQ(put.header.argc, 8u) << "status " << std::hex << put.status();
  EXPECT_EQ(put.u32(1), 2u);
  EXPECT_EQ(put.u32(3), 0x2u | 0x8u);
  EXPECT_EQ(put.text(4), "/TSXR/Queue/QMI/Q1");
  EXPECT_EQ(put.u32(6), 2u);
  EXPECT_EQ(decide(user_dn, "D").u32(3), 0x4u | 0x8u);

  EXPECT_EQ(ask(0x801, RequestFrame().text("QMI")).text(1), "ERRQ");
  EXPECT_EQ(ask(0x803, RequestFrame().text("QMI").text("Q1")).u32(1), 1u);
  EXPECT_EQ(ask(0x806, RequestFrame().text("QMI").text("Q1")).u32(1), 1u);
  EXPECT_EQ(ask(0x807, RequestFrame().text("QMI").text("Q1").integer(0)).text(1), "cn=r1");
  ParsedReply qop = ask(0x80B, RequestFrame().text("QMI").text("Q1"));
  EXPECT_EQ(qop.header.total_length, 44u);
  EXPECT_EQ(qop.u32(2), 0x800u) << "the product default";
  EXPECT_EQ(ask(0x801, RequestFrame().text("NOQM")).status(), 1u);

  // Revoked and granted in the store: every answer follows within a second, with no update
  // request, and the interceptors are told to drop what they kept.
  const PolicyGeneration before_change = generation.current();
  ASSERT_EQ(admin({"acl", "user", "acl-" + id, id, "[TSXR]D"}), 0) << output_;
  ASSERT_EQ(admin({"attr", "delete", "/TSXR/Queue/QMI", "Error-handling-Q"}), 0) << output_;
  ASSERT_EQ(admin({"attr", "put", "/TSXR/Queue/QMI", "Error-handling-Q", "ERRQ2"}), 0) << output_;
  ASSERT_EQ(admin({"attr", "put", "/TSXR/Queue/QMI/Q1", "Q-recipients", "cn=r2"}), 0) << output_;
  const auto changed = std::chrono::steady_clock::now();
  auto seen = [&] {
    return decide(user_dn, "E").u32(3) == (0x4u | 0x8u) && decide(user_dn, "D").u32(3) == (0x2u | 0x8u) &&
           ask(0x801, RequestFrame().text("QMI")).text(1) == "ERRQ2" &&
           ask(0x806, RequestFrame().text("QMI").text("Q1")).u32(1) == 2u;
  };
  while (!seen() && std::chrono::steady_clock::now() - changed < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(1));
  EXPECT_GT(generation.current().counter, before_change.counter) << "interceptors drop the answers they kept";

  // The update request still moves the generation on.
  const PolicyGeneration before_update = generation.current();
  EXPECT_EQ(ask(0x2001, RequestFrame()).status(), 0u);
  EXPECT_GT(generation.current().counter, before_update.counter);
  EXPECT_EQ(decide(user_dn, "E").u32(3), 0x4u | 0x8u);
}

// The daemon started while the user directory is away, with a directory server of the test's
// own that it stops and starts again: the daemon comes up and answers, what needs the
// directory is left undecided, and once the directory is back the daemon decides again by
// itself, without a restart.
class DirectoryOutage : public PolicyIntegration {
 protected:
  void directory_up() override {
    ASSERT_EQ(directory("start"), 0) << output_;
    slapd_ = tsxr_test::read_slapd_fixture(sandbox_ / "slapd");
    ASSERT_GT(slapd_.port, 0);
  }
  void TearDown() override {
    PolicyIntegration::TearDown();
    directory("stop");
  }
  // The test's directory server: start, stop, or restart (its data, on its ports).
  int directory(const std::string &command) {
    return run_program({TSXR_SLAPD_SCRIPT, command, (sandbox_ / "slapd").string()}, {}, sandbox_ / "slapd.out",
                       &output_);
  }
  // The daemon's message logs, all in one text.
  std::string logs() const {
    std::string text;
    for (const auto &entry : fs::recursive_directory_iterator(sandbox_))
      if (entry.is_regular_file() && entry.path().filename().string().rfind("msg__", 0) == 0)
        text += tsxr_test::read_file(entry.path());
    return text;
  }
};

TEST_F(DirectoryOutage, DaemonStartedWithoutTheDirectoryDecidesOnceItIsBack) {
  const std::string id = "outage", user_dn = "cn=outage,o=directory-outage", cert_dn = "CN=outage,O=Test,C=ZZ";
  for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
           {"objectspace", "create", "/TSXR"},
           {"object", "create", "/TSXR/Queue"},
           {"object", "create", "/TSXR/Queue/QMI"},
           {"object", "create", "/TSXR/Queue/QMI/Q1"},
           {"user", "create", id, user_dn, "--cert-dn", cert_dn},
           {"acl", "create", "acl-" + id},
           {"acl", "user", "acl-" + id, id, "[TSXR]E"},
           {"acl", "attach", "/TSXR/Queue/QMI/Q1", "acl-" + id},
       })
    ASSERT_EQ(admin(command), 0) << testing::PrintToString(command) << ": " << output_;
  ASSERT_EQ(directory("stop"), 0) << output_;

  ASSERT_NO_FATAL_FAILURE(start_daemon());
  EXPECT_EQ(ask(ORSK_CMD_PING, RequestFrame()).status(), 0u) << "the daemon answers";
  // An open's questions: who holds the certificate, and the decision. Neither can be asked:
  // no verdict on the certificate, the decision undecided.
  const tsxr_u32 mapping = map(cert_dn).status();
  EXPECT_NE(mapping, 0u);
  EXPECT_FALSE(tsxr_map_reason_is_verdict(mapping)) << mapping;
  EXPECT_EQ(decide(user_dn, "E").status(), TSXRD_UNDECIDED);
  EXPECT_NE(logs().find("KLXDD0242W"), std::string::npos) << logs();

  // Back without a restart of the daemon, within its longest pause between tries.
  ASSERT_EQ(directory("restart"), 0) << output_;
  ParsedReply decided = decide(user_dn, "E");
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       decided.status() == TSXRD_UNDECIDED && std::chrono::steady_clock::now() < until;
       decided = decide(user_dn, "E"))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(decided.status(), 0u) << logs();
  EXPECT_EQ(decided.u32(3), 0x2u) << "permitted";
  ParsedReply mapped = map(cert_dn);
  ASSERT_EQ(mapped.args.size(), 2u) << "status " << mapped.status();
  EXPECT_EQ(mapped.text(1), user_dn);
  EXPECT_NE(logs().find("KLXDD0243I"), std::string::npos) << logs();
}

}  // namespace
