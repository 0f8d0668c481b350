// The interceptor core against the running daemon, the test directory server and a real key
// database: a credential is acquired, its DN mapped to a user by the daemon, and a buffer
// protected and unprotected in an environment set up with the daemon's settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "toolkit_fixture.h"
#include "tsxr_test_directory.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ports.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/stubs/orsk_calls.h"
#include "util/stubs/orsk_stubs.h"

namespace fs = std::filesystem;

namespace {

using tsxr_test::free_port_range;
using tsxr_test::read_file;
using tsxr_test::set_string;
using tsxr_test::write_file;

// Makes a CA and a user certificate with the key tool, enters that user in the test directory,
// starts the daemon on a configuration written by the fixture, and carries one credential through
// acquire, map, establish, protect and unprotect. The steps build on each other: the configuration
// has to be on disk before the daemon starts, and the daemon has to have published its port before
// the client connects. Authenticator, credential and environment are fixture members, so TearDown
// can release them even when an assertion ends the test halfway.
void keytool(const std::vector<std::string> &args) {
  std::string err;
  ASSERT_EQ(trm_test::keytool(args, nullptr, &err), 0) << args[0] << ": " << err;
}

// A CA and one user issued by it, trusting it; the user's key database is stashed.
void make_user_key_database(const fs::path &dir, const std::string &label, const std::string &dn,
                            std::string *user_db) {
  std::string ca = (dir / "ca").string(), user = (dir / label).string();
  std::string ca_pem = (dir / "ca.pem").string(), req = (dir / "user.csr").string(), pem = (dir / "user.pem").string();
  // The order follows the files: extract writes ca.pem for add, certreq writes user.csr for sign,
  // and sign writes user.pem for import. The import uses the label of the request, so certificate
  // and request meet under one name. A failed ASSERT ends only that one keytool call; the commands
  // after it still run.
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

class CoreWithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wrapper stops SetUp when the directory's data cannot be loaded; a fatal failure inside a
    // helper would otherwise only leave the helper, and the configuration would be written from an
    // unfilled slapd_.
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd_));

    ASSERT_NO_FATAL_FAILURE(box_.create("core-daemon"));
    sandbox_ = box_.dir();
    install_ = box_.install();
    set_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, TOOLKIT_INSTALL_DIR);
    // Directory address and manager login come from slapd_, the port range is picked anew for each
    // run, and the policy database lies in the sandbox, so parallel runs do not share them.
    write_file(install_ / "etc/tsxrazn.conf",
               "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " + std::to_string(slapd_.port) +
                   "\nssl-enabled = nossl\nbind-dn = " + slapd_.manager_dn + "\nbind-pwd = " + slapd_.manager_pwd +
                   "\n[ssl]\nssl-local-domain = Default\n[tsxr]\ntsxr_port = " + free_port_range() +
                   "\n[aznapi-configuration]\ndb-file = " + (sandbox_ / "policy.db").string() + "\nauditlog = no\n");
    write_file(install_ / "etc/map.conf", "");
    // StartDaemon looks for the port file in ipc, so the directory is made before the daemon runs.
    fs::create_directories(install_ / "ipc");
    fs::create_directories(install_ / "log");
  }

  void TearDown() override {
    OM_uint32 minor = 0;
    tsxr_i32 system = ORSK_PKI_VELD;
    // Reverse order of creation: the environment was established from the credential, so it goes
    // first. Members still null were not reached by the test and are skipped.
    if (env_) orsk_idup_abolish_env(&system, &env_, &minor);
    if (cred_) orsk_idup_release_cred(&system, &auth_, &cred_, &minor);
    // The client side is shut down while the daemon is still running.
    orsk_calls_term();
    // The test for a positive pid matters: kill with -1 would signal every process this user may
    // signal. The blocking waitpid then takes the exit status before the sandbox goes away.
    if (daemon_pid_ > 0) {
      kill(daemon_pid_, SIGTERM);
      waitpid(daemon_pid_, nullptr, 0);
    }
  }

  // Starts tsxrd in the foreground and waits until it has published its port.
  bool StartDaemon() {
    daemon_pid_ = tsxr_test::start_process({TSXRD_PROGRAM, "-foreground"}, {"", (sandbox_ / "daemon.out").string()});
    if (daemon_pid_ < 0) return false;
    fs::path port_file = install_ / "ipc" / "TSXRdaemon.port";
    // 600 rounds with a 50 ms pause give the daemon about 30 seconds.
    for (int i = 0; i < 600; ++i) {
      // WNOHANG yields 0 while the daemon runs and its pid once it has ended. By then it is reaped
      // and the number may be reused, so the pid is reset to keep TearDown from signalling it.
      if (waitpid(daemon_pid_, nullptr, WNOHANG) == daemon_pid_) {
        daemon_pid_ = -1;
        return false;
      }
      std::string text = read_file(port_file);
      // The closing newline marks a complete file; a missing or half-written one is read again in
      // the next round.
      if (!text.empty() && text.back() == '\n') return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // After a timeout the pid is kept, so TearDown still stops the daemon.
    return false;
  }

  tsxr_test::SlapdFixture slapd_;
  tsxr_test::InstallSandbox box_;
  fs::path sandbox_, install_;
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
  tsxr_test::DirectoryManager directory(slapd_);
  ASSERT_TRUE(directory.bound());
  // The entry carries the certificate's DN, which is what the daemon has to find to answer with
  // user_dn.
  directory.add_user(cn, user_dn, cert_dn);

  ASSERT_TRUE(StartDaemon()) << read_file(sandbox_ / "daemon.out");
  ASSERT_EQ(orsk_calls_init(), 0);
  ASSERT_EQ(orsk_connect_server(), 0u);
  // Success is 1 here, but 0 for the calls above.
  ASSERT_EQ(orsk_idup_init(), 1);

  tsxr_i32 system = ORSK_PKI_VELD;
  trmveld_pkcs11_token_t token = nullptr;
  // The three token arguments are null, so the key comes from the database and its stash file.
  ASSERT_EQ(orsk_idup_acquire_cred_with_auth(&system, 0, key_db.c_str(), cn.c_str(), nullptr, nullptr, nullptr, &token,
                                             &auth_, &cred_),
            0);
  char *user = nullptr;
  ASSERT_EQ(orsk_idup_map_id(cred_, &user), 0) << read_file(sandbox_ / "daemon.out");
  EXPECT_STREQ(user, user_dn.c_str());
  // The mapped name belongs to the caller and is released with free.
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
  EXPECT_EQ(
      orsk_idup_se_singlebuffer_protect(&system, env_, options, nullptr, &input, 0, &minor, &protected_token, nullptr),
      0u);
  idup_se_pidu_information *info = t.idup_se_alloc_pidu_information(&minor);
  gss_buffer_desc output = {0, nullptr};
  EXPECT_EQ(orsk_idup_se_singlebuffer_unprotect(&system, env_, &protected_token, nullptr, &minor, &output, info, 0),
            0u);
  // The output is taken by its counted length, with no reliance on a NUL after it.
  EXPECT_EQ(std::string(static_cast<char *>(output.value), output.length), message);
  EXPECT_EQ(std::string(static_cast<char *>(info->originator.value)), cert_dn);

  t.gss_release_buffer(&minor, &protected_token);
  t.gss_release_buffer(&minor, &output);
  t.idup_se_release_pidu_information(&minor, &info);
  t.idup_se_release_protect_options(&minor, &options);
}

}  // namespace
