// Locating the access-management runtime and its configuration files.
#include "common/getregval.h"
#include "common/tsxr.h"
#include "config/tsxr_compat.h"
#include "tsxr_test_registry.h"
#include "xreg.h"
#include "xreg_sandbox.h"

#include <string>

namespace {

using tsxr_test::set_string;

// The lookup leaves its result in process-wide tsxr_ts_* and tsxr_ldap_* variables, so each test
// must release it. TearDown does that before the sandbox is taken down, otherwise the next test
// would start with a runtime already located.
class RuntimeLocation : public RegistrySandbox {
 protected:
  void TearDown() override {
    tsxr_free_ts_runtime();
    RegistrySandbox::TearDown();
  }

  // The ASSERT lines leave only this helper when they fail; the calling test goes on with its next
  // statement.
  void expect_located(int level, const char *key, const std::string &ts_conf, const std::string &ldap_conf) {
    ASSERT_EQ(tsxr_find_ts_runtime(), 0);
    EXPECT_EQ(tsxr_ts_runtime_level, level);
    ASSERT_NE(tsxr_ts_runtime_key, nullptr);
    EXPECT_STREQ(tsxr_ts_runtime_key, key);
    ASSERT_NE(tsxr_ts_conf_path, nullptr);
    EXPECT_EQ(tsxr_ts_conf_path, ts_conf);
    ASSERT_NE(tsxr_ldap_conf_path, nullptr);
    EXPECT_EQ(tsxr_ldap_conf_path, ldap_conf);
  }

  // A failed lookup must return 1 and also leave level 0 and null pointers, with no partial result
  // behind.
  void expect_not_located() {
    EXPECT_EQ(tsxr_find_ts_runtime(), 1);
    EXPECT_EQ(tsxr_ts_runtime_level, 0);
    EXPECT_EQ(tsxr_ts_runtime_key, nullptr);
    EXPECT_EQ(tsxr_ts_conf_path, nullptr);
    EXPECT_EQ(tsxr_ldap_conf_path, nullptr);
  }
};

TEST_F(RuntimeLocation, CurrentRuntimeTakesItsMajorVersion) {
  set_string(TSXR_TS_RUNTIME_KEY, "Path", "/opt/pelladon");
  // Only the part before the first dot goes into the key: 5.1.0 gives a key ending in \5.
  set_string(TSXR_TS_RUNTIME_KEY, "Version", "5.1.0");
  expect_located(3, "SOFTWARE\\Kestova\\Pelladon Runtime\\5", "/opt/pelladon/etc/ts.conf",
                 "/opt/pelladon/etc/ldap.conf");
  // A located result is kept until it is freed, so without this call the MajorVersion set below
  // would not be noticed.
  tsxr_free_ts_runtime();
  EXPECT_EQ(tsxr_ts_runtime_level, 0);
  EXPECT_EQ(tsxr_ts_runtime_key, nullptr);

  // MajorVersion wins over Version.
  set_string(TSXR_TS_RUNTIME_KEY, "MajorVersion", "6");
  expect_located(3, "SOFTWARE\\Kestova\\Pelladon Runtime\\6", "/opt/pelladon/etc/ts.conf",
                 "/opt/pelladon/etc/ldap.conf");
}

// A current runtime key without a version ends the search instead of falling back to the older
// keys. The failure is not remembered: once Version is set, the next lookup succeeds with no free
// in between.
TEST_F(RuntimeLocation, CurrentRuntimeWithoutVersionIsNotLocatedAndIsTriedAgain) {
  set_string(TSXR_TS_RUNTIME_KEY, "Path", "/opt/pelladon");
  set_string(TSXR_TS_BASE_KEY_37, "Path", "/opt/base");  // not consulted
  expect_not_located();
  set_string(TSXR_TS_RUNTIME_KEY, "Version", "4");
  expect_located(3, "SOFTWARE\\Kestova\\Pelladon Runtime\\4", "/opt/pelladon/etc/ts.conf",
                 "/opt/pelladon/etc/ldap.conf");
}

TEST_F(RuntimeLocation, OlderRuntimesInOrder) {
  struct Case {
    const char *key;
    int level;
    const char *dir;
  };
  const Case cases[] = {
      {TSXR_TS_RUNTIME_KEY_39, 3, "etc"},
      {TSXR_TS_BASE_KEY_38, 2, "etc"},
      {TSXR_TS_BASE_KEY_37, 1, "lib"},
  };
  // Every older key present: the newest wins; then each is removed in turn.
  for (const auto &c : cases) set_string(c.key, "Path", std::string("/rt/") + c.dir);
  for (const auto &c : cases) {
    // The directory name appears twice because Path already ends in it: Path /rt/etc plus
    // /etc/ts.conf gives /rt/etc/etc/ts.conf, and the oldest key gives /rt/lib/lib/ts.conf.
    std::string base = std::string("/rt/") + c.dir + "/" + c.dir;
    expect_located(c.level, c.key, base + "/ts.conf", base + "/ldap.conf");
    // Both steps are needed to move on: the free drops the kept result, and the deletion lets the
    // next older key be found.
    tsxr_free_ts_runtime();
    ASSERT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, c.key), XREG_OK);
  }
  expect_not_located();
}

TEST_F(RuntimeLocation, SecondCallDoesNotReadTheRegistryAgain) {
  set_string(TSXR_TS_BASE_KEY_38, "Path", "/opt/base");
  expect_located(2, TSXR_TS_BASE_KEY_38, "/opt/base/etc/ts.conf", "/opt/base/etc/ldap.conf");
  ASSERT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, "SOFTWARE"), XREG_OK);
  // A fresh search would now find this key at level 1, so getting level 2 again proves that the
  // kept result was returned.
  set_string(TSXR_TS_BASE_KEY_37, "Path", "/elsewhere");
  expect_located(2, TSXR_TS_BASE_KEY_38, "/opt/base/etc/ts.conf", "/opt/base/etc/ldap.conf");
}

TEST_F(RuntimeLocation, PathTooLongForAConfigurationPathIsRefused) {
  set_string(TSXR_TS_BASE_KEY_37, "Path", std::string(TSXR_PATH_MAX, 'p'));
  expect_not_located();
  // The longest Path that fits. sizeof counts the terminating null, so it is 15 for the 14
  // characters of /lib/ldap.conf; the full path then has TSXR_PATH_MAX - 1 characters and leaves
  // one byte for its null.
  set_string(TSXR_TS_BASE_KEY_37, "Path", std::string(TSXR_PATH_MAX - sizeof "/lib/ldap.conf", 'p'));
  EXPECT_EQ(tsxr_find_ts_runtime(), 0);
}

TEST_F(RuntimeLocation, NothingInstalled) { expect_not_located(); }

}  // namespace
