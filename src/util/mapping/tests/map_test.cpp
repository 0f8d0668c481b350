// The mapping library against the private test directory server (TSXR_SLAPD_DIR), with the
// product's and the runtime's settings in a sandbox registry and install tree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "common/tsxr_proto.h"
#include "tsxr_test_directory.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_ldap_drop.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"
#include "util/mapping/tsxr_map.h"

namespace fs = std::filesystem;

namespace {

using tsxr_test::write_file;

tsxr_test::SlapdFixture g_dir;
std::optional<tsxr_test::InstallSandbox> g_sandbox;
int g_serial = 0;

// Sandbox: registry root, runtime key, install path, and the settings files.
struct Settings {
  std::string host = "127.0.0.1";
  std::string ssl = "[ssl]\nssl-local-domain = Default\n";
  std::string tsxr = "[tsxr]\ntsxr_port = 9000-9010\n";
  std::string bind_pwd;  // empty: the manager's
  int port = 0;          // 0: the fixture's
  bool runtime = true;
  bool install = true;
};

void make_sandbox(const Settings &s, tsxr_test::InstallSandbox *sandbox) {
  tsxr_test::InstallOptions options;
  options.runtime_key = s.runtime;
  options.install_path = s.install;
  options.ts_conf = "[ssl]\nssl-keyfile = /nonexistent/key.kdb\nssl-keyfile-stash = /nonexistent/key.sth\n";
  ASSERT_NO_FATAL_FAILURE(sandbox->create("tsxrmap", options));
  fs::path install = sandbox->install();
  int port = s.port ? s.port : g_dir.port;
  write_file(install / "etc/tsxrazn.conf", "[ldap]\nenabled = yes\nhost = " + s.host +
                                               "\nport = " + std::to_string(port) + "\nbind-dn = " + g_dir.manager_dn +
                                               "\nbind-pwd = " + (s.bind_pwd.empty() ? g_dir.manager_pwd : s.bind_pwd) +
                                               "\n" + s.ssl + s.tsxr);
}

// A name no other test process uses.
std::string unique(const std::string &base) {
  return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++g_serial);
}

struct Lookup {
  int rc;
  std::string user;
};

Lookup lookup(const char *cert_dn) {
  std::vector<char> buf(TSXR_MAP_USER_BUFSIZE, '\0');
  char *p = buf.data();
  int rc = tsxrd_map_cert_get_user(nullptr, "x1", "x2", cert_dn, &p);
  return {rc, std::string(buf.data())};
}

class MapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&g_dir)); }
  void SetUp() override { ASSERT_TRUE(manager.bound()); }
  static void TearDownTestSuite() {
    tsxr_map_shutdown();
    g_sandbox.reset();
  }
  // Initialises the library once per process, with the cache.
  static void ready() {
    static bool done = false;
    if (done) return;
    make_sandbox(Settings{}, &g_sandbox.emplace());
    ASSERT_EQ(tsxr_map_init(1), TSXR_MAP_OK);
    done = true;
  }
  tsxr_test::DirectoryManager manager{g_dir};
};

TEST_F(MapTest, MapsCertificateDnToUserDnWhateverItsLetterCase) {
  ready();
  std::string cn = unique("alice");
  manager.add_user(cn, "cn=" + cn + ",secAuthority=default", "CN=" + cn + ",O=Example Corp,C=US");
  Lookup exact = lookup(("CN=" + cn + ",O=Example Corp,C=US").c_str());
  EXPECT_EQ(exact.rc, TSXR_MAP_OK);
  EXPECT_EQ(exact.user, "cn=" + cn + ",secAuthority=default");

  std::string cn2 = unique("bob");
  manager.add_user(cn2, "cn=" + cn2 + ",secAuthority=default", "CN=" + cn2 + ",O=Example Corp,C=US");
  std::string lower = "cn=" + cn2 + ",o=example corp,c=us";
  EXPECT_EQ(lookup(lower.c_str()).user, "cn=" + cn2 + ",secAuthority=default");
}

TEST_F(MapTest, SearchResultsOtherThanOneEntry) {
  ready();
  std::string cert = "CN=" + unique("shared") + ",O=Example";
  manager.add_user(unique("twin"), "cn=twin1", cert);
  manager.add_user(unique("twin"), "cn=twin2", cert);
  Lookup two = lookup(cert.c_str());
  EXPECT_EQ(two.rc, TSXR_MAP_MULTIPLE_DNS);
  EXPECT_EQ(two.user, "");  // the buffer is left alone

  Lookup none = lookup(("CN=" + unique("nobody") + ",O=Example").c_str());
  EXPECT_EQ(none.rc, TSXR_MAP_USER_NOT_FOUND);
  EXPECT_EQ(none.user, "");
}

TEST_F(MapTest, FilterSpecialCharactersInTheCertificateDnAreMatchedLiterally) {
  ready();
  std::string odd = "CN=" + unique("star*(paren)\\back") + ",O=Example";
  manager.add_user(unique("odd"), "cn=odd,secAuthority=default", odd);
  EXPECT_EQ(lookup(odd.c_str()).user, "cn=odd,secAuthority=default");
  // A wildcard from a peer must not match somebody else's entry.
  EXPECT_EQ(lookup("*").rc, TSXR_MAP_USER_NOT_FOUND);
  EXPECT_EQ(lookup("CN=*").rc, TSXR_MAP_USER_NOT_FOUND);
  EXPECT_EQ(lookup("*)(secCertDN=*").rc, TSXR_MAP_USER_NOT_FOUND);
}

// After a real user's mapping is cached, a peer whose subject differs from that user's only
// by a letter the directory tells apart (dotless i, long s, Kelvin sign, a combining accent)
// gets what the directory says of its own subject, never the cached user.
TEST_F(MapTest, CachedMappingAnswersOnlySubjectsTheDirectoryTakesForTheSameDn) {
  ready();
  struct Case {
    const char *entry_cn, *asked_cn;
    int directory_finds;  // 1 found, 0 not found, -1 whatever the directory says
  } const cases[] = {
      {"admin", "ADMIN", 1},
      {"admin", "adm\xc4\xb1n", 0},
      {"sam", "\xc5\xbf""am", -1},
      {"kim", "\xe2\x84\xaa""im", -1},
      {"\xc3\xa9mile", "e\xcc\x81mile", -1},
      {"\xc3\xa9mile", "\xc3\x89MILE", -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.entry_cn) + " / " + c.asked_cn);
    std::string org = ",O=" + unique("Demo");  // a subject of this row alone
    std::string user = "cn=" + unique("user") + ",secAuthority=default";
    manager.add_user(unique("dn"), user, std::string("CN=") + c.entry_cn + org);
    std::string asked = std::string("CN=") + c.asked_cn + org;

    Lookup directory = lookup(asked.c_str());  // nothing of this row cached yet
    if (c.directory_finds >= 0) {
      EXPECT_EQ(directory.rc == TSXR_MAP_OK, c.directory_finds == 1);
    }
    ASSERT_EQ(lookup((std::string("CN=") + c.entry_cn + org).c_str()).user, user);  // now cached
    Lookup again = lookup(asked.c_str());
    EXPECT_EQ(again.rc, directory.rc);
    EXPECT_EQ(again.user, directory.user);
  }
}

TEST_F(MapTest, SecondLookupIsServedFromTheCacheAfterTheEntryWasDeleted) {
  ready();
  std::string cn = unique("carol");
  std::string cert = "CN=" + cn + ",O=Example";
  std::string entry = manager.add_user(cn, "cn=" + cn + ",secAuthority=default", cert);
  ASSERT_EQ(lookup(cert.c_str()).rc, TSXR_MAP_OK);
  manager.remove(entry);
  Lookup again = lookup(cert.c_str());
  EXPECT_EQ(again.rc, TSXR_MAP_OK);
  EXPECT_EQ(again.user, "cn=" + cn + ",secAuthority=default");
}

TEST_F(MapTest, UserDnLongerThanTheCallersBufferIsRefused) {
  ready();
  std::string cn = unique("long");
  std::string cert = "CN=" + cn + ",O=Example";
  manager.add_user(cn, "cn=" + std::string(TSXR_MAP_USER_BUFSIZE, 'x'), cert);
  Lookup got = lookup(cert.c_str());
  EXPECT_EQ(got.rc, TSXR_MAP_NO_MEMORY);
  EXPECT_EQ(got.user, "");
}

TEST_F(MapTest, ArgumentChecksAndTheUnimplementedSetter) {
  ready();
  EXPECT_EQ(lookup(nullptr).rc, TSXR_MAP_INVALID_CERT_DN);
  // A DN longer than any real one is not searched for.
  const std::string too_long = "CN=" + std::string(TSXRD_MAX_DN_LENGTH, 'a');
  EXPECT_EQ(lookup(too_long.c_str()).rc, TSXR_MAP_INVALID_CERT_DN);
  char *none = nullptr;
  EXPECT_EQ(tsxrd_map_cert_get_user(nullptr, nullptr, nullptr, "cn=x", &none), TSXR_MAP_NO_MEMORY);
  EXPECT_EQ(tsxr_map_cert_set_user("a", "b", "c", "d", "e"), TSXR_MAP_NOT_IMPLEMENTED);
  char *heap = strdup("x");
  tsxr_map_free_user(&heap);
  EXPECT_EQ(heap, nullptr);
  tsxr_map_free_user(&heap);  // a NULL pointer is left alone
}

// A directory that stops answering after the bind says nothing about the certificate: the
// lookup fails as a failed search (11), never as "no such user" (13), and the answer is no
// verdict about the DN. In a child process, since the library binds once.
TEST_F(MapTest, DirectoryGoneIsAFailedSearchRatherThanNoUser) {
  EXPECT_EXIT(
      {
        int rc = -1;
        {
          tsxr_test::DroppingLdapServer server;
          Settings settings;
          settings.port = server.port();
          tsxr_test::InstallSandbox sandbox;
          make_sandbox(settings, &sandbox);
          if (server.port() != 0 && tsxr_map_init(0) == TSXR_MAP_OK) rc = lookup("CN=anyone,O=Example").rc;
        }
        _exit(rc == TSXR_MAP_NO_SEC_DN && !tsxr_map_reason_is_verdict(rc) ? 0 : 10 + rc);
      },
      ::testing::ExitedWithCode(0), "");
}

// The library reads its rows of the settings files itself. A file that is not there is passed
// over; one that is there but cannot be opened (a folder, a link to nothing) or read as far as
// a row fails the initialisation with a message naming the file, the line and why, instead of
// leaving rows such as the search domain at their defaults in silence. Each in a child process, since the
// library initialises once.
TEST_F(MapTest, SettingsFileThatCannotBeReadFailsTheInitialisation) {
  const std::string long_comment = "# " + std::string(300, 'c') + "\n";
  const std::string nul_line = std::string("# a NUL ") + '\0' + " here\n";
  Settings long_line, nul;
  long_line.ssl = "[ssl]\n" + long_comment + "ssl-local-domain = sales\n";
  nul.ssl = "[ssl]\n" + nul_line + "ssl-local-domain = sales\n";
  const auto as_is = [](const tsxr_test::InstallSandbox &) {};
  struct Case {
    const char *name;
    Settings settings;
    std::function<void(const tsxr_test::InstallSandbox &)> spoil;
    int expected;
    const char *said;  // on standard error
  } const cases[] = {
      {"comment line longer than a line may be, before the domain", long_line, as_is, TSXR_MAP_CONF_ERROR,
       "KLXDD0233E .*tsxrazn.conf has an error at line 8: Stanza file could not be read"},
      {"NUL before the domain", nul, as_is, TSXR_MAP_CONF_ERROR,
       "KLXDD0233E .*tsxrazn.conf has an error at line 8: Stanza file line holds a NUL"},
      {"runtime's ts.conf with a NUL", Settings{},
       [&](const tsxr_test::InstallSandbox &box) { write_file(box.runtime() / "etc/ts.conf", "[ssl]\n" + nul_line); },
       TSXR_MAP_CONF_ERROR, "KLXDD0233E .*ts.conf has an error at line 2: Stanza file line holds a NUL"},
      {"folder in the settings file's place", Settings{},
       [](const tsxr_test::InstallSandbox &box) {
         fs::remove(box.install() / "etc/tsxrazn.conf");
         fs::create_directory(box.install() / "etc/tsxrazn.conf");
       },
       TSXR_MAP_CONF_ERROR, "KLXDM1618E .*Stanza file .*tsxrazn.conf could not be opened"},
      {"link to nothing in the settings file's place", Settings{},
       [](const tsxr_test::InstallSandbox &box) {
         fs::remove(box.install() / "etc/tsxrazn.conf");
         fs::create_symlink(box.install() / "etc/gone.conf", box.install() / "etc/tsxrazn.conf");
       },
       TSXR_MAP_CONF_ERROR, "KLXDD0203E .*Could not open stanza file .*/etc/tsxrazn.conf: 1602: File not found"},
      {"link to nothing in the runtime's ts.conf's place", Settings{},
       [](const tsxr_test::InstallSandbox &box) {
         fs::remove(box.runtime() / "etc/ts.conf");
         fs::create_symlink(box.runtime() / "etc/gone.conf", box.runtime() / "etc/ts.conf");
       },
       TSXR_MAP_CONF_ERROR, "KLXDD0203E .*Could not open stanza file .*/etc/ts.conf: 1602: File not found"},
      {"runtime's ts.conf missing", Settings{},
       [](const tsxr_test::InstallSandbox &box) { fs::remove(box.runtime() / "etc/ts.conf"); }, TSXR_MAP_OK, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          int rc = -1;
          {
            tsxr_test::InstallSandbox sandbox;
            make_sandbox(c.settings, &sandbox);
            c.spoil(sandbox);
            rc = tsxr_map_init(0);
          }
          _exit(rc == c.expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), c.said);
  }
}

// Initialisation failures, each in a child process since the library initialises once.
struct InitCase {
  const char *name;
  Settings settings;
  int expected;
};

void PrintTo(const InitCase &c, std::ostream *os) { *os << c.name; }

class MapInitTest : public MapTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(MapInitTest, InitialisationReason) {
  const InitCase &c = GetParam();
  EXPECT_EXIT(
      {
        int rc = -1;
        {
          tsxr_test::InstallSandbox sandbox;
          make_sandbox(c.settings, &sandbox);
          rc = tsxr_map_init(1);
        }
        _exit(rc == c.expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

Settings with(void (*change)(Settings &)) {
  Settings s;
  change(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapInitTest,
    ::testing::Values(InitCase{"Ok", Settings{}, TSXR_MAP_OK},
                      InitCase{"NoRuntime", with([](Settings &s) { s.runtime = false; }), TSXR_MAP_TS_NOT_FOUND},
                      InitCase{"NoInstallPath", with([](Settings &s) { s.install = false; }), TSXR_MAP_TS_NOT_FOUND},
                      InitCase{"NoPortRange", with([](Settings &s) { s.tsxr = "[tsxr]\n"; }), TSXR_MAP_CONF_ERROR},
                      InitCase{"HostTooLong", with([](Settings &s) { s.host = std::string(200, 'h'); }),
                               TSXR_MAP_CONF_ERROR},
                      InitCase{"BindPasswordOf129", with([](Settings &s) { s.bind_pwd = std::string(129, 'p'); }),
                               TSXR_MAP_UVR_NOT_ENABLED},
                      InitCase{"NoServer", with([](Settings &s) { s.port = 1; }), TSXR_MAP_UVR_NO_CONNECTION}),
    [](const ::testing::TestParamInfo<InitCase> &info) { return std::string(info.param.name); });

}  // namespace
