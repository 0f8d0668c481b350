/*
 * Exercises the certificate lookup against a shared slapd found through TSXR_SLAPD_DIR, a private
 * slapd that can be restarted, and scripted servers that hold an answer or drop the connection.
 * Directory adds entries over an LDAP connection of its own and lends its strings to an
 * LdapServerConfig. A lookup test initialises the module with that record, queries by DN into a
 * Cert and shuts the module down again, because the session pool and the record pointer are
 * process-wide. The module keeps only the pointer to the record, so the record and its strings
 * must stay alive while lookups run. DN escaping is tested without a server.
 */
#include "config/tsxr_ldap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <locale.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr_proto.h"
#include "tsxr_test_ldap_drop.h"
#include "tsxr_test_ldap_script.h"
#include "tsxr_test_slapd.h"
#include "tsxr_test_tempdir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A small self-signed certificate in DER form.
Bytes make_cert(const std::string &cn) {
  EVP_PKEY *key = EVP_EC_gen("P-256");
  X509 *x = X509_new();
  // The field counts from zero: 2 means X.509 v3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  // This pointer belongs to the certificate, so entries added through it change the subject
  // directly and it is not freed here.
  X509_NAME *name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509_set_pubkey(x, key);
  // Signing comes last because the signature covers every field set above.
  X509_sign(x, key, EVP_sha256());
  unsigned char *der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free once copied.
  int len = i2d_X509(x, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  X509_free(x);
  EVP_PKEY_free(key);
  return out;
}

// Where a directory listens and how to administer it.
struct Directory {
  std::string host = "127.0.0.1";
  std::string port, ssl_port, ca, other_ca, manager_dn, manager_pwd;

  static Directory from_fixture(const std::string &dir) {
    tsxr_test::SlapdFixture f = tsxr_test::read_slapd_fixture(dir);
    Directory d;
    d.port = std::to_string(f.port);
    d.ssl_port = std::to_string(f.ldaps_port);
    d.ca = f.ca_pem();
    d.other_ca = f.other_ca_pem();
    d.manager_dn = f.manager_dn;
    d.manager_pwd = f.manager_pwd;
    return d;
  }

  // The result borrows the c_str() pointers of this Directory, which must outlive it and stay
  // unmodified. The CA file is filled in even without ssl, when the module does not read it.
  LdapServerConfig config(bool ssl = false) const {
    LdapServerConfig c{};
    c.host = host.c_str();
    c.port = port.c_str();
    c.ssl = ssl;
    c.keyfile = ca.c_str();
    c.ssl_port = ssl_port.c_str();
    c.bind_dn = manager_dn.c_str();
    c.bind_pwd = manager_pwd.c_str();
    return c;
  }

  // Adds an inetOrgPerson entry with the given certificates; true on success.
  bool add_entry(const std::string &dn, const std::string &cn, const std::vector<Bytes> &certs,
                 const char *cert_attr = "userCertificate;binary") const {
    LDAP *ld = nullptr;
    std::string url = "ldap://" + host + ":" + port;
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS) return false;
    int version = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    // The LDAP structures take non-const pointers, hence the casts here and below.
    berval cred{manager_pwd.size(), const_cast<char *>(manager_pwd.data())};
    int rc = ldap_sasl_bind_s(ld, manager_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (rc == LDAP_SUCCESS) {
      char *classes[] = {const_cast<char *>("inetOrgPerson"), nullptr};
      char *cns[] = {const_cast<char *>(cn.c_str()), nullptr};
      char *sns[] = {const_cast<char *>("pki"), nullptr};
      LDAPMod oc{LDAP_MOD_ADD, const_cast<char *>("objectClass"), {classes}};
      LDAPMod cnm{LDAP_MOD_ADD, const_cast<char *>("cn"), {cns}};
      LDAPMod snm{LDAP_MOD_ADD, const_cast<char *>("sn"), {sns}};
      // Certificates go in as counted values, since DER may contain zero bytes that would end a C
      // string.
      std::vector<berval> vals;
      for (const Bytes &c : certs)
        vals.push_back(berval{c.size(), reinterpret_cast<char *>(const_cast<unsigned char *>(c.data()))});
      // Addresses are taken only once vals is complete: a later push_back could move its elements
      // and leave these pointers dangling.
      std::vector<berval *> ptrs;
      for (berval &v : vals) ptrs.push_back(&v);
      ptrs.push_back(nullptr);
      LDAPMod certm{};
      // LDAP_MOD_BVALUES tells the library to read the counted member of the value union rather
      // than the string one.
      certm.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
      certm.mod_type = const_cast<char *>(cert_attr);
      certm.mod_bvalues = ptrs.data();
      // The list ends at the first null, so with no certificates the fourth slot ends it early and
      // the entry is created without the attribute.
      LDAPMod *mods[] = {&oc, &cnm, &snm, certs.empty() ? nullptr : &certm, nullptr};
      rc = ldap_add_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
    }
    // Unbinding also frees the handle, so it is needed after a failed bind too.
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) ADD_FAILURE() << "cannot add " << dn << ": " << ldap_err2string(rc);
    return rc == LDAP_SUCCESS;
  }
};

// Entry names unique to this test process: tests run in parallel against one server.
std::string unique_cn(const std::string &what) { return "pki-" + std::to_string(getpid()) + "-" + what; }
// The cn is inserted as it stands, so special characters reach the lookup unescaped.
std::string user_dn(const std::string &cn) { return "cn=" + cn + ",cn=Users,secAuthority=default"; }

// Owns what a lookup hands out, which comes from malloc. It starts at null and -1 so that a test
// can tell whether a failed lookup touched the out arguments. Copying one would free the same
// bytes twice.
struct Cert {
  unsigned char *bytes = nullptr;
  tsxr_i32 length = -1;
  ~Cert() { free(bytes); }
  // Only valid after a successful lookup: with the initial length of -1 the range would end before
  // it starts.
  Bytes value() const { return Bytes(bytes, bytes + length); }
};

class PkiLdapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *dir = getenv("TSXR_SLAPD_DIR");
    // A skip here bypasses the test body, but TearDown still runs; shutting down with nothing
    // initialised just finds an empty pool.
    if (!dir) GTEST_SKIP() << "no test directory server (TSXR_SLAPD_DIR)";
    dir_ = Directory::from_fixture(dir);
  }
  // The test's config local is already gone at this point. Shutdown only clears the pointer to it
  // and closes idle sessions, without reading the record.
  void TearDown() override { tsxr_pki_ldap_shutdown(); }
  Directory dir_;
};

TEST_F(PkiLdapTest, ReturnsTheExactDerBytesOfTheFirstCertificate) {
  const std::string one = unique_cn("one"), two = unique_cn("two");
  const Bytes first = make_cert("first"), second = make_cert("second");
  // A copy that stopped at the first zero byte would be cut short, so this makes the comparisons
  // below meaningful.
  ASSERT_NE(std::find(first.begin(), first.end(), 0), first.end()) << "the bytes include zeros";
  ASSERT_TRUE(dir_.add_entry(user_dn(one), one, {first}));
  ASSERT_TRUE(dir_.add_entry(user_dn(two), two, {first, second}));

  LdapServerConfig config = dir_.config();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  Cert a, b;
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(one).c_str(), &a.bytes, &a.length), 0u);
  EXPECT_EQ(a.value(), first);
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(two).c_str(), &b.bytes, &b.length), 0u);
  EXPECT_EQ(b.value(), first) << "several certificates give the first";
}

TEST_F(PkiLdapTest, FailuresLeaveTheOutArgumentsAlone) {
  const std::string bare = unique_cn("bare");
  ASSERT_TRUE(dir_.add_entry(user_dn(bare), bare, {}));
  LdapServerConfig config = dir_.config();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  // A directory failure of whatever kind comes back as 1, while an empty DN has its own status and
  // returns before a session is taken.
  struct {
    const char *name;
    std::string dn;
    tsxr_u32 status;
  } const cases[] = {
      {"no such entry", user_dn(unique_cn("missing")), 1},
      {"entry without certificate", user_dn(bare), 1},
      {"malformed DN", "this is no DN", 1},
      {"empty DN", "", TSXR_LDAP_EMPTY_DN},
  };
  for (const auto &c : cases) {
    // A fresh Cert for each case, so that null and -1 can only be the values it started with.
    Cert out;
    EXPECT_EQ(tsxr_ldap_query_cert(c.dn.c_str(), &out.bytes, &out.length), c.status) << c.name;
    EXPECT_EQ(out.bytes, nullptr) << c.name;
    EXPECT_EQ(out.length, -1) << c.name;
  }
  Cert none;
  EXPECT_EQ(tsxr_ldap_query_cert(nullptr, &none.bytes, &none.length), TSXR_LDAP_EMPTY_DN);
}

TEST_F(PkiLdapTest, SpecialCharactersInTheDnAreEscaped) {
  const std::string cn = unique_cn("a(b)*c");
  const Bytes cert = make_cert("special");
  // The entry is stored under the hex form, and the lookup below passes the raw one. Escaping
  // turns a(b)*c into a\28b\29\2ac, which names the same entry.
  ASSERT_TRUE(dir_.add_entry("cn=" + unique_cn("a\\28b\\29\\2ac") + ",cn=Users,secAuthority=default", cn, {cert}));
  LdapServerConfig config = dir_.config();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  Cert out;
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &out.bytes, &out.length), 0u);
  EXPECT_EQ(out.value(), cert);
}

TEST_F(PkiLdapTest, BadBindFailsEachTimeAndIsRetried) {
  const std::string cn = unique_cn("bind");
  const Bytes cert = make_cert("bind");
  ASSERT_TRUE(dir_.add_entry(user_dn(cn), cn, {cert}));
  std::string wrong = dir_.manager_pwd + "x";
  LdapServerConfig config = dir_.config();
  config.bind_pwd = wrong.c_str();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  // A failed bind leaves no idle session and gives its slot back, so the second pass has to bind
  // anew and fail again.
  for (int i = 0; i < 2; ++i) {
    Cert out;
    EXPECT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &out.bytes, &out.length), 1u);
  }
  // The record is read at every connect: once the password is right, the next lookup binds.
  config.bind_pwd = dir_.manager_pwd.c_str();
  Cert out;
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &out.bytes, &out.length), 0u);
  EXPECT_EQ(out.value(), cert);
}

TEST_F(PkiLdapTest, TlsVerifiesTheServerCertificate) {
  const std::string cn = unique_cn("tls");
  const Bytes cert = make_cert("tls");
  ASSERT_TRUE(dir_.add_entry(user_dn(cn), cn, {cert}));

  LdapServerConfig trusted = dir_.config(true);
  ASSERT_EQ(tsxr_pki_ldap_init(&trusted), 0);
  Cert ok;
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &ok.bytes, &ok.length), 0u);
  EXPECT_EQ(ok.value(), cert);
  // Without this shutdown the next lookup could reuse the idle session that was verified against
  // the first CA.
  tsxr_pki_ldap_shutdown();

  LdapServerConfig untrusted = dir_.config(true);
  untrusted.keyfile = dir_.other_ca.c_str();
  // Initialisation only checks that the CA file is readable, so it succeeds; the refusal comes
  // from the TLS handshake during the lookup.
  ASSERT_EQ(tsxr_pki_ldap_init(&untrusted), 0);
  Cert refused;
  EXPECT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &refused.bytes, &refused.length), 1u);
  tsxr_pki_ldap_shutdown();

  LdapServerConfig missing = dir_.config(true);
  missing.keyfile = "/nonexistent/ca.pem";
  // The unreadable file is caught by the access check, before a connection is attempted.
  EXPECT_NE(tsxr_pki_ldap_init(&missing), 0);
}

TEST_F(PkiLdapTest, UnreachableServerIsNoticedAtTheFirstLookup) {
  LdapServerConfig config = dir_.config();
  config.port = "1";  // nothing listens there
  // Initialisation only stores the record and opens no connection, so a dead port goes unnoticed
  // here.
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  Cert out;
  EXPECT_EQ(tsxr_ldap_query_cert(user_dn(unique_cn("x")).c_str(), &out.bytes, &out.length), 1u);
  // The lookup folds connection failures into 1; this call passes on the specific status.
  EXPECT_EQ(connect_pki_ldap_server(), TSXR_LDAP_SERVER_DOWN);
}

// Runs argv and waits for it; its exit status.
int run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  // The pointers refer to the strings in args, which outlive the call.
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit keeps the child from running the test process's exit
    // handlers and flushing its copied buffers; 127 makes the caller see a failure.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and yields -1, which callers also treat as
  // failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private server, so that restarting it disturbs no other test.
class PrivateDirectory {
 public:
  PrivateDirectory() {
    temp_.create("pki-ldap");
    // With no temporary directory root_ stays empty, which leaves started_ false and tells the
    // destructor there is nothing to stop.
    if (temp_.path().empty()) return;
    root_ = temp_.path().string();
    started_ = run({script_, "start", root_ + "/dir"}) == 0;
  }
  ~PrivateDirectory() {
    if (root_.empty()) return;
    // The destructor body runs before the members are destroyed, so the stop script runs before
    // temp_ goes. It also runs when the start reported a failure.
    run({script_, "stop", root_ + "/dir"});
  }
  bool started() const { return started_; }
  Directory directory() const { return Directory::from_fixture(root_ + "/dir"); }

  // Stops the server and starts it again on the same port with the same database.
  bool restart() {
    std::string dir = root_ + "/dir";
    if (run({script_, "stop", dir}) != 0) return false;
    Directory d = directory();
    std::string url = "ldap://127.0.0.1:" + d.port + "/";
    bool started = false;
    // Up to 50 tries with 100 ms between them, so about five seconds of waiting for the port.
    for (int attempt = 0; attempt < 50 && !started; ++attempt) {
      // Without a debug option slapd detaches into the background, so run returns while the server
      // goes on. Only the plain LDAP address is passed, so TLS is not served after a restart.
      started = run({"/usr/sbin/slapd", "-n", "pki-ldap-test-slapd", "-f", dir + "/slapd.conf", "-h", url}) == 0;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the port may still be held
    }
    // An exit status of 0 is not taken as proof that the port answers, so a connection is tried as
    // well.
    return started && answers(std::stoi(d.port));
  }

 private:
  // Waits until the server accepts connections (a loaded machine can be slow to start it).
  static bool answers(int port) {
    // 200 tries with 50 ms between them give the server about ten seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
      // A new socket for each try, since the state of one whose connect failed is not portable to
      // rely on.
      int sock = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
      close(sock);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  tsxr_test::TempDir temp_;
  std::string root_;
  const std::string script_ = TSXR_SLAPD_SCRIPT;
  bool started_ = false;
};

TEST(PkiLdapReconnect, ReopensTheSessionAfterTheServerRestarts) {
  PrivateDirectory server;
  if (!server.started()) GTEST_SKIP() << "cannot start a private slapd";
  Directory dir = server.directory();
  const std::string cn = unique_cn("restart");
  const Bytes cert = make_cert("restart");
  ASSERT_TRUE(dir.add_entry(user_dn(cn), cn, {cert}));

  LdapServerConfig config = dir.config();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  Cert before;
  // This lookup leaves its session idle in the pool, so the restart below breaks a session that
  // the next lookup will pick up.
  ASSERT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &before.bytes, &before.length), 0u);

  ASSERT_TRUE(server.restart()) << "the private server did not come back";
  Cert after;
  // The search on the old session reports the server gone; the lookup then closes it, binds a
  // fresh one and searches once more.
  EXPECT_EQ(tsxr_ldap_query_cert(user_dn(cn).c_str(), &after.bytes, &after.length), 0u)
      << "no lookup after the restart";
  EXPECT_EQ(after.value(), cert);
  tsxr_pki_ldap_shutdown();
}

// A server that accepts the bind and then resets the connection: the next write on the
// session fails with EPIPE, which must not end the process with SIGPIPE.
TEST(PkiLdapDroppedSession, ResetConnectionDoesNotKillTheProcess) {
  tsxr_test::DroppingLdapServer server;
  ASSERT_NE(server.port(), 0);
  const std::string port = std::to_string(server.port());
  // The bind DN and password stay null, which makes the bind anonymous.
  LdapServerConfig config{};
  config.host = "127.0.0.1";
  config.port = port.c_str();
  ASSERT_EQ(tsxr_pki_ldap_init(&config), 0);
  // The bound session goes back to the pool as idle, so the lookup below writes to the connection
  // that was reset.
  ASSERT_EQ(connect_pki_ldap_server(), 0) << "bound to the scripted server";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reset has arrived
  Cert out;
  EXPECT_EQ(tsxr_ldap_query_cert("cn=x", &out.bytes, &out.length), 1u);
  tsxr_pki_ldap_shutdown();
}

// Against a server whose answers the test scripts: each search of "cn=held..." is held
// until the test lets it go, every other is answered with the DN's own text as certificate.
class PkiLdapScripted : public ::testing::Test {
 protected:
  PkiLdapScripted()
      : server_([](const std::string &base, std::string *cert) {
          *cert = base;
          // rfind with position 0 is a prefix test: cn=held2 is held, cn=other is answered at
          // once.
          return base.rfind("cn=held", 0) == 0 ? tsxr_test::ScriptedLdapServer::Answer::Hold
                                               : tsxr_test::ScriptedLdapServer::Answer::Entry;
        }) {}
  void SetUp() override {
    ASSERT_NE(server_.port(), 0);
    port_ = std::to_string(server_.port());
    config_.host = "127.0.0.1";
    config_.port = port_.c_str();
    ASSERT_EQ(tsxr_pki_ldap_init(&config_), 0);
  }
  void TearDown() override {
    server_.Release();
    tsxr_pki_ldap_shutdown();
  }

  // A lookup on a thread of its own; its status and certificate once it has come back.
  struct Pending {
    // Atomic because a test reads it while the thread is running. The status and certificate are
    // plain and may be read only after the join.
    std::atomic<bool> done{false};
    tsxr_u32 status = 1;
    Cert cert;
    // Declared last, so the members its function writes are initialised before the thread starts.
    // The function keeps this pointer, so a Pending must not move.
    std::thread thread;
    explicit Pending(std::string dn) : thread([this, dn] {
      status = tsxr_ldap_query_cert(dn.c_str(), &cert.bytes, &cert.length);
      done = true;
    }) {}
    ~Pending() {
      // Reached when a test leaves before calling text(); destroying a thread that is still
      // joinable would terminate the process.
      if (thread.joinable()) thread.join();
    }
    std::string text() {
      // Joins without a check, so it can be called only once. Afterwards the status may be read
      // too.
      thread.join();
      // A failed lookup leaves -1 as the length, which gives an empty string here.
      return std::string(cert.bytes, cert.bytes + (cert.length > 0 ? cert.length : 0));
    }
  };

  static std::string text_of(const Cert &cert) {
    return std::string(cert.bytes, cert.bytes + (cert.length > 0 ? cert.length : 0));
  }

  tsxr_test::ScriptedLdapServer server_;
  std::string port_;
  // Points into port_, and the module points at this member, so both must live until TearDown has
  // shut the module down.
  LdapServerConfig config_{};
};

// A lookup that the directory is slow to answer keeps no other lookup waiting.
TEST_F(PkiLdapScripted, LookupsDoNotWaitBehindASlowOne) {
  Pending slow("cn=held");
  // Makes sure the slow search occupies its session first; otherwise the other lookup might finish
  // before there was anything to wait behind.
  server_.WaitForHeld(1);
  Cert other;
  ASSERT_EQ(tsxr_ldap_query_cert("cn=other", &other.bytes, &other.length), 0u);
  EXPECT_EQ(text_of(other), "cn=other");
  EXPECT_FALSE(slow.done) << "the held lookup came back before the directory answered it";
  server_.Release();
  EXPECT_EQ(slow.text(), "cn=held");
  EXPECT_EQ(slow.status, 0u);
}

// The lookups share a few directory connections: more callers than that wait for one to
// come free and are then answered.
TEST_F(PkiLdapScripted, AFewConnectionsServeEveryCaller) {
  std::vector<std::unique_ptr<Pending>> lookups;
  for (int i = 0; i < 4; ++i) lookups.push_back(std::make_unique<Pending>("cn=held" + std::to_string(i)));
  // Four held searches use up the pool's limit of four sessions before the fifth lookup starts.
  server_.WaitForHeld(4);
  lookups.push_back(std::make_unique<Pending>("cn=waiting"));
  // The fifth lookup either is already waiting for a session or finds one given back; in both
  // cases a fifth connection is not opened.
  server_.Release();
  for (size_t i = 0; i < lookups.size(); ++i) {
    // text() joins the thread, so it has to come before the status is read.
    EXPECT_EQ(lookups[i]->text(), i < 4 ? "cn=held" + std::to_string(i) : "cn=waiting");
    EXPECT_EQ(lookups[i]->status, 0u);
  }
  EXPECT_LE(server_.connections(), 4u);
}

// A search the directory never answers ends at the time limit, and the connection it held
// is not used again: the next lookup is answered.
TEST_F(PkiLdapScripted, AnUnansweredSearchEndsAtTheTimeLimitAndItsConnectionIsDropped) {
  Cert held;
  // This takes about ten seconds, the module's limit for an operation. The timeout marks the
  // session as broken, so it is closed instead of going back to the pool.
  EXPECT_EQ(tsxr_ldap_query_cert("cn=held", &held.bytes, &held.length), 1u);
  EXPECT_EQ(held.bytes, nullptr);
  Cert next;
  ASSERT_EQ(tsxr_ldap_query_cert("cn=next", &next.bytes, &next.length), 0u);
  EXPECT_EQ(text_of(next), "cn=next");
}

// A DN longer than any real one is refused before the directory is asked.
TEST_F(PkiLdapScripted, ADnLongerThanTheLimitIsRefusedUnasked) {
  // The prefix cn= takes 3 characters, so the whole DN is exactly TSXRD_MAX_DN_LENGTH long, and
  // that length is still accepted.
  const std::string at_limit = "cn=" + std::string(TSXRD_MAX_DN_LENGTH - 3, 'a');
  Cert accepted;
  ASSERT_EQ(tsxr_ldap_query_cert(at_limit.c_str(), &accepted.bytes, &accepted.length), 0u);
  EXPECT_EQ(text_of(accepted), at_limit);
  EXPECT_EQ(server_.searches(), 1);

  // One character over the limit, and 1048576 characters, which is far beyond it.
  for (size_t length : {size_t{TSXRD_MAX_DN_LENGTH} + 1, size_t{1} << 20}) {
    const std::string dn = "cn=" + std::string(length - 3, 'a');
    Cert refused;
    EXPECT_EQ(tsxr_ldap_query_cert(dn.c_str(), &refused.bytes, &refused.length), TSXR_LDAP_DN_TOO_LONG) << length;
    EXPECT_EQ(refused.bytes, nullptr);
    EXPECT_EQ(refused.length, -1);
  }
  EXPECT_EQ(server_.searches(), 1) << "a refused DN reached the directory";
}

struct EscapeCase {
  const char *in;
  const char *out;
};

TEST(PkiLdapEscape, EscapesSpecialCharactersOnce) {
  // Escaping measures characters with mbrlen, which follows LC_CTYPE; a UTF-8 locale is needed for
  // the two-byte character to count as one.
  setlocale(LC_CTYPE, "C.UTF-8");
  // A backslash counts as an escape before two hex digits or a special character. In a\2cb the
  // digits 2 and c follow, so it is kept; in a\b only one hex digit follows, so the backslash is
  // doubled.
  const EscapeCase cases[] = {
      {"cn=a(b)", "cn=a\\28b\\29"},
      {"cn=a*", "cn=a\\2a"},
      {"cn=a\\b", "cn=a\\\\b"},        // a lone backslash
      {"cn=a\\", "cn=a\\\\"},          // a trailing one
      {"cn=a\\(b\\)", "cn=a\\(b\\)"},  // escaped already: not doubled
      {"cn=a\\2cb", "cn=a\\2cb"},      // hex escape
      {"cn=x\\,y", "cn=x\\,y"},
      {"cn=a\\\\b", "cn=a\\\\b"},  // an escaped backslash stays one
      {"cn=\xc3\xa9(", "cn=\xc3\xa9\\28"},
      {"cn=\xff(", "cn=\xff\\28"},  // a byte that starts no character is taken as one byte
      {"", ""},
  };
  for (const EscapeCase &c : cases) {
    // The result is allocated with malloc, also for an empty DN, so only a null input gives null.
    std::unique_ptr<char, decltype(&free)> out(tsxr_ldap_escape_dn(c.in), free);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out.get(), c.out) << c.in;
  }
  EXPECT_EQ(tsxr_ldap_escape_dn(nullptr), nullptr);
  // The locale is process-wide, so it is put back for the tests that follow.
  setlocale(LC_CTYPE, "C");
}

}  // namespace
