// The interceptor core against the running daemon, the test directory server and a real key
// database: a credential is acquired, its DN mapped to a user by the daemon, and a buffer
// protected and unprotected in an environment set up with the daemon's settings.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ldap.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orsk_calls.h"
#include "orsk_idup.h"
#include "orsk_socket_util.h"
#include "orsk_stubs.h"
#include "toolkit_fixture.h"
#include "tsxr_ilogin.h"
#include "xreg.h"

extern char **environ;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void set_string(const char *key, const char *name, const std::string &value) {
  xreg_key *k = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, key, &k), XREG_OK);
  ASSERT_EQ(xreg_set_value(k, name, XREG_SZ, value.c_str(), value.size() + 1), XREG_OK);
  xreg_close_key(k);
}

// A port range no other daemon listens in right now.
std::string free_port_range() {
  int sock = -1;
  EXPECT_EQ(orsk_sock_listen_local(0, &sock), 0u);
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &length);
  orsk_sock_close(sock);
  unsigned port = ntohs(addr.sin_port);
  return std::to_string(port) + "-" + std::to_string(port + 50 > 65535 ? 65535 : port + 50);
}

void keytool(const std::vector<std::string> &args) {
  std::string err;
  ASSERT_EQ(trm_test::keytool(args, nullptr, &err), 0) << args[0] << ": " << err;
}

// A CA and one user issued by it, trusting it; the user's key database is stashed.
void make_user_key_database(const fs::path &dir, const std::string &label, const std::string &dn,
                            std::string *user_db) {
  std::string ca = (dir / "ca").string(), user = (dir / label).string();
  std::string ca_pem = (dir / "ca.pem").string(), req = (dir / "user.csr").string(), pem = (dir / "user.pem").string();
  keytool({"create", "-db", ca, "-stash"});
  keytool({"selfsign", "-db", ca, "-label", "ca", "-dn", "CN=Core Test CA,O=Norvane,C=ZZ", "-days", "30"});
  keytool({"extract", "-db", ca, "-label", "ca", "-target", ca_pem});
  keytool({"create", "-db", user, "-stash"});
  keytool({"certreq", "-db", user, "-label", label, "-dn", dn, "-file", req});
  keytool({"sign", "-db", ca, "-label", "ca", "-file", req, "-target", pem});
  keytool({"import", "-db", user, "-label", label, "-file", pem});
  keytool({"add", "-db", user, "-label", "ca", "-file", ca_pem});
  *user_db = user;
}

// A directory session as the manager that removes what it added.
class Directory {
 public:
  Directory(const std::string &url, const std::string &manager_dn, std::string manager_pwd) {
    if (ldap_initialize(&ld_, url.c_str()) != LDAP_SUCCESS) return;
    int version = LDAP_VERSION3;
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
    berval cred{static_cast<ber_len_t>(manager_pwd.size()), manager_pwd.data()};
    bound_ = ldap_sasl_bind_s(ld_, manager_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) ==
             LDAP_SUCCESS;
  }
  ~Directory() {
    for (const auto &dn : added_) ldap_delete_ext_s(ld_, dn.c_str(), nullptr, nullptr);
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }
  bool bound() const { return bound_; }
  // A user of the default domain whose certificate has the subject cert_dn.
  void add_user(const std::string &cn, const std::string &sec_dn, const std::string &cert_dn) {
    std::string dn = "cn=" + cn + ",cn=Users,secAuthority=default";
    std::vector<std::string> values = {"secUser", cn, sec_dn, cert_dn};
    char *oc[] = {values[0].data(), nullptr}, *cnv[] = {values[1].data(), nullptr};
    char *sec[] = {values[2].data(), nullptr}, *cert[] = {values[3].data(), nullptr};
    LDAPMod m_oc{LDAP_MOD_ADD, const_cast<char *>("objectClass"), {oc}};
    LDAPMod m_cn{LDAP_MOD_ADD, const_cast<char *>("cn"), {cnv}};
    LDAPMod m_sec{LDAP_MOD_ADD, const_cast<char *>("secDN"), {sec}};
    LDAPMod m_cert{LDAP_MOD_ADD, const_cast<char *>("secCertDN"), {cert}};
    LDAPMod *mods[] = {&m_oc, &m_cn, &m_sec, &m_cert, nullptr};
    int rc = ldap_add_ext_s(ld_, dn.c_str(), mods, nullptr, nullptr);
    ASSERT_EQ(rc, LDAP_SUCCESS) << ldap_err2string(rc) << " adding " << dn;
    added_.push_back(dn);
  }

 private:
  LDAP *ld_ = nullptr;
  bool bound_ = false;
  std::vector<std::string> added_;
};

class CoreWithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *dir = std::getenv("TSXR_SLAPD_DIR");
    ASSERT_TRUE(dir) << "TSXR_SLAPD_DIR names no test directory server";
    slapd_ = dir;
    std::string url = slurp(slapd_ / "url");
    ASSERT_FALSE(url.empty()) << "the test directory server is not running";
    int ldap_port = std::stoi(url.substr(url.rfind(':') + 1));

    std::string pattern = (fs::temp_directory_path() / "core-daemon-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
    install_ = sandbox_ / "install";
    setenv("TSXR_REGISTRY_ROOT", (sandbox_ / "registry").c_str(), 1);
    setenv("TS_COMMON_LOG_DIR", (sandbox_ / "logs").c_str(), 1);

    fs::path runtime = sandbox_ / "runtime";
    set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "Path", runtime.string());
    set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\", "MajorVersion", "5");
    set_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, install_.string());
    set_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, TOOLKIT_INSTALL_DIR);
    write_file(runtime / "etc/ts.conf", "[ssl]\nssl-keyfile = /keys/ts.kdb\nssl-keyfile-stash = /keys/ts.sth\n");
    write_file(install_ / "etc/tsxrazn.conf",
               "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " + std::to_string(ldap_port) +
                   "\nssl-enabled = nossl\nbind-dn = " + slurp(slapd_ / "manager.dn") +
                   "\nbind-pwd = " + slurp(slapd_ / "manager.pwd") +
                   "\n[ssl]\nssl-local-domain = Default\n[tsxr]\ntsxr_port = " + free_port_range() +
                   "\n[aznapi-configuration]\ndb-file = " + (sandbox_ / "policy.db").string() + "\nauditlog = no\n");
    write_file(install_ / "etc/map.conf", "");
    fs::create_directories(install_ / "ipc");
    fs::create_directories(install_ / "log");
  }

  void TearDown() override {
    OM_uint32 minor = 0;
    tsxr_i32 system = ORSK_PKI_VELD;
    if (env_) orsk_idup_abolish_env(&system, &env_, &minor);
    if (cred_) orsk_idup_release_cred(&system, &auth_, &cred_, &minor);
    orsk_calls_term();
    if (daemon_pid_ > 0) {
      kill(daemon_pid_, SIGTERM);
      waitpid(daemon_pid_, nullptr, 0);
    }
    unsetenv("TSXR_REGISTRY_ROOT");
    unsetenv("TS_COMMON_LOG_DIR");
    std::error_code ec;
    fs::remove_all(sandbox_, ec);
  }

  // Starts tsxrd in the foreground and waits until it has published its port.
  bool StartDaemon() {
    std::string program = TSXRD_PROGRAM, option = "-foreground";
    char *argv[] = {program.data(), option.data(), nullptr};
    std::string out = (sandbox_ / "daemon.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&daemon_pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    fs::path port_file = install_ / "ipc" / "TSXRdaemon.port";
    for (int i = 0; i < 600; ++i) {
      if (waitpid(daemon_pid_, nullptr, WNOHANG) == daemon_pid_) {
        daemon_pid_ = -1;
        return false;
      }
      std::string text = slurp(port_file);
      if (!text.empty() && text.back() == '\n') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path slapd_, sandbox_, install_;
  pid_t daemon_pid_ = -1;
  veld_authenticator_t auth_ = nullptr;
  gss_cred_id_t cred_ = nullptr;
  idup_env_t env_ = nullptr;
};

TEST_F(CoreWithDaemon, CredentialIsMappedToItsUserAndProtectsABuffer) {
  // Names of this process only: tests run in parallel against one directory.
  std::string cn = "core-" + std::to_string(getpid());
  std::string cert_dn = "CN=" + cn + ",OU=Test,O=Norvane,C=ZZ";
  std::string user_dn = "cn=" + cn + ",o=users";
  std::string key_db;
  make_user_key_database(sandbox_, cn, cert_dn, &key_db);
  Directory directory(slurp(slapd_ / "url"), slurp(slapd_ / "manager.dn"), slurp(slapd_ / "manager.pwd"));
  ASSERT_TRUE(directory.bound());
  directory.add_user(cn, user_dn, cert_dn);

  ASSERT_TRUE(StartDaemon()) << slurp(sandbox_ / "daemon.out");
  ASSERT_EQ(orsk_calls_init(), 0);
  ASSERT_EQ(orsk_connect_server(), 0u);
  ASSERT_EQ(orsk_idup_init(), 1);

  tsxr_i32 system = ORSK_PKI_VELD;
  trmveld_pkcs11_token_t token = nullptr;
  ASSERT_EQ(orsk_idup_acquire_cred_with_auth(&system, 0, key_db.c_str(), cn.c_str(), nullptr, nullptr, nullptr,
                                             &token, &auth_, &cred_),
            0);
  char *user = nullptr;
  ASSERT_EQ(orsk_idup_map_id(cred_, &user), 0) << slurp(sandbox_ / "daemon.out");
  EXPECT_STREQ(user, user_dn.c_str());
  free(user);

  ASSERT_EQ(orsk_idup_establish_env(&system, cred_, &token, &env_), 0);
  const IdupEntryTable &t = orsk_idup_table;
  OM_uint32 minor = 0;
  idup_se_protect_options *options = t.idup_se_alloc_protect_options(&minor);
  ASSERT_NE(options, nullptr);
  options->protection_service = IDUP_SERVICE_SIGN;
  std::string message = "payload for " + cn;
  gss_buffer_desc input = {(OM_uint32)message.size(), message.data()};
  gss_buffer_desc protected_token = {0, nullptr};
  EXPECT_EQ(orsk_idup_se_singlebuffer_protect(&system, env_, options, nullptr, &input, 0, &minor, &protected_token,
                                              nullptr),
            0u);
  idup_se_pidu_information *info = t.idup_se_alloc_pidu_information(&minor);
  gss_buffer_desc output = {0, nullptr};
  EXPECT_EQ(orsk_idup_se_singlebuffer_unprotect(&system, env_, &protected_token, nullptr, &minor, &output, info, 0),
            0u);
  EXPECT_EQ(std::string(static_cast<char *>(output.value), output.length), message);
  EXPECT_EQ(std::string(static_cast<char *>(info->originator.value)), cert_dn);

  t.gss_release_buffer(&minor, &protected_token);
  t.gss_release_buffer(&minor, &output);
  t.idup_se_release_pidu_information(&minor, &info);
  t.idup_se_release_protect_options(&minor, &options);
}

}  // namespace
