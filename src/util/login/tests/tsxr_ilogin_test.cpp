// Interactive-login settings, the login context in the per-user store and the launcher.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tsxr_test_files.h"
#include "tsxr_test_registry.h"
#include "util/login/tests/tsxr_ilogin_stored.h"
#include "util/login/tsxr_ilogin.h"
#include "xreg.h"
#include "xreg_sandbox.h"

namespace {

using tsxr_test::set_string;

class LoginTest : public RegistrySandbox {
 protected:
  void TearDown() override {
    tsxr_ilogin_clear();
    tsxr_ilogin_term();
    RegistrySandbox::TearDown();
  }
  static void SetContext(const std::string &label, const std::string &kdb, const std::string &password,
                         long long timestamp, long long ttl) {
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_LABEL, label);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_KDB, kdb);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_PASSWORD, tsxr_ilogin_older_form(password));
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_TIMESTAMP, std::to_string(timestamp));
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_TTL, std::to_string(ttl));
  }
  // The context as {label, kdb, password}, or empty texts when there is none.
  static bool Get(std::string *label, std::string *kdb, std::string *password) {
    char *l = nullptr, *k = nullptr, *p = nullptr;
    int rc = tsxr_ilogin_get_context(&l, &k, &p);
    if (rc != 1) {
      EXPECT_TRUE(l == nullptr && k == nullptr && p == nullptr);
      return false;
    }
    *label = l;
    *kdb = k;
    *password = p;
    free(l);
    free(k);
    free(p);
    return true;
  }
  static long long now() { return (long long)time(nullptr); }
};

TEST_F(LoginTest, InitNeedsTheInstallPathAndTheToolkitOnlyWhenLoginIsOn) {
  EXPECT_EQ(tsxr_ilogin_init(), 1);
  set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, "/opt/tsxr");
  EXPECT_EQ(tsxr_ilogin_init(), 0);
  EXPECT_EQ(tsxr_ilogin_is_on(), 0);
  for (const char *off : {"0", "1 ", "yes", ""}) {
    set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH, off);
    EXPECT_EQ(tsxr_ilogin_init(), 0);
    EXPECT_EQ(tsxr_ilogin_is_on(), 0) << "'" << off << "'";
    EXPECT_EQ(tsxr_ilogin_command(), nullptr);
  }
  set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH, "1");
  EXPECT_EQ(tsxr_ilogin_init(), 1);  // no toolkit install path
  set_string(XREG_LOCAL_MACHINE, TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, "/opt/trm");
  EXPECT_EQ(tsxr_ilogin_init(), 0);
  EXPECT_EQ(tsxr_ilogin_is_on(), 1);
  EXPECT_STREQ(tsxr_ilogin_command(), "/opt/tsxr/bin/tsxrlogin");
}

TEST_F(LoginTest, CurrentContextIsUnscrambledAndKeptInAPrivateStore) {
  SetContext("alice", "/keys/alice.kdb", "s3cret", now(), 600);
  std::string label, kdb, password;
  ASSERT_TRUE(Get(&label, &kdb, &password));
  EXPECT_EQ(label, "alice");
  EXPECT_EQ(kdb, "/keys/alice");
  EXPECT_EQ(password, "s3cret");
  EXPECT_EQ(tsxr_ilogin_is_valid(), 1);

  struct stat st;
  std::string store = (root_ / "users" / std::to_string(geteuid()) / "user.reg").string();
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // While the copy is valid the store is not read again.
  set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_LABEL, "na");
  ASSERT_TRUE(Get(&label, &kdb, &password));
  EXPECT_EQ(label, "alice");
  tsxr_ilogin_clear();
  EXPECT_EQ(tsxr_ilogin_is_valid(), 0);
  EXPECT_FALSE(Get(&label, &kdb, &password));
}

TEST_F(LoginTest, NobodyLoggedIn) {
  std::string label, kdb, password;
  EXPECT_FALSE(Get(&label, &kdb, &password));  // no values at all
  const char *names[] = {TSXR_ILOGIN_LABEL, TSXR_ILOGIN_KDB, TSXR_ILOGIN_PASSWORD, TSXR_ILOGIN_TIMESTAMP,
                         TSXR_ILOGIN_TTL};
  for (const char *name : names) {
    SetContext("alice", "/keys/alice", "pw", now(), 600);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, name, "NA");
    EXPECT_FALSE(Get(&label, &kdb, &password)) << name;
    tsxr_ilogin_clear();
  }
  SetContext("alice", "/keys/alice", "pw", now(), 600);
  set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_TTL, "ten");
  EXPECT_FALSE(Get(&label, &kdb, &password));
}

TEST_F(LoginTest, ExpiredOrZeroLifetimeIsNeverValidAndIsReadAgain) {
  SetContext("alice", "/keys/alice", "pw", now(), 0);
  std::string label, kdb, password;
  EXPECT_FALSE(Get(&label, &kdb, &password));
  EXPECT_EQ(tsxr_ilogin_is_valid(), 0);
  SetContext("alice", "/keys/alice", "pw", now() - 1000, 600);
  EXPECT_FALSE(Get(&label, &kdb, &password));
  // A new login is seen at the next call.
  SetContext("bob", "/keys/bob", "pw2", now(), 600);
  ASSERT_TRUE(Get(&label, &kdb, &password));
  EXPECT_EQ(label, "bob");
}

// "tsxrid" as the login program writes it now (length and hex pairs, so that a 'Z', which
// scrambles to 0, survives) and as it wrote it before (the scrambled text); anything
// malformed, or a password no key database has, is nobody logged in.
TEST_F(LoginTest, StoredPasswordInBothFormsAndMalformedOnes) {
  const auto hex_form = [](const std::string &clear) {
    std::string out = "Z" + std::to_string(clear.size()) + ":";
    for (char c : clear) {
      char pair[3];
      snprintf(pair, sizeof pair, "%02x", (unsigned char)(c ^ TSXR_ILOGIN_SCRAMBLE_KEY));
      out += pair;
    }
    return out;
  };
  struct Case {
    std::string stored;
    bool logged_in;
    std::string password;
  } cases[] = {
      {hex_form("ZZ top"), true, "ZZ top"},
      {hex_form("p\xc3\xa4ss Z"), true, "p\xc3\xa4ss Z"},
      {tsxr_ilogin_older_form("s3cret"), true, "s3cret"},
      {"Z3:1f1e", false, ""},  // shorter than its length
      {"Z1:1f1e", false, ""},  // longer
      {"Z2:1f1", false, ""},   // half a pair
      {"Z2:1g1e", false, ""},  // not hex
      {"Z:", false, ""},       // no length
      {"Z1:5a", false, ""},    // a NUL in the password
      {"Z18446744073709551617:", false, ""},
      // No key database has a longer password than its stash holds.
      {hex_form(std::string(TSXR_ILOGIN_PASSWORD_MAX, 'p')), true, std::string(TSXR_ILOGIN_PASSWORD_MAX, 'p')},
      {hex_form(std::string(TSXR_ILOGIN_PASSWORD_MAX + 1, 'p')), false, ""},
      {tsxr_ilogin_older_form(std::string(TSXR_ILOGIN_PASSWORD_MAX + 1, 'p')), false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored);
    tsxr_ilogin_clear();
    SetContext("alice", "/keys/alice", "", now(), 600);
    set_string(XREG_CURRENT_USER, TSXR_ILOGIN_KEY, TSXR_ILOGIN_PASSWORD, c.stored);
    std::string label, kdb, password;
    EXPECT_EQ(Get(&label, &kdb, &password), c.logged_in);
    if (c.logged_in) {
      EXPECT_EQ(password, c.password);
    }
  }
}

TEST_F(LoginTest, OnlyATrailingDotKdbIsRemoved) {
  const std::pair<const char *, const char *> cases[] = {
      {"C:/keys/user.kdb", "C:/keys/user"}, {"a.kd", "a.kd"}, {"abc", "abc"}, {".kdb", ""}, {"x.KDB", "x.KDB"}};
  for (const auto &[stored, expected] : cases) {
    tsxr_ilogin_clear();
    SetContext("alice", stored, "pw", now(), 600);
    std::string label, kdb, password;
    ASSERT_TRUE(Get(&label, &kdb, &password)) << stored;
    EXPECT_EQ(kdb, expected);
  }
}

// The launcher has a process group of its own; it still asks the user at the host's terminal,
// and the host has its terminal back afterwards.
TEST_F(LoginTest, LauncherTalksToTheHostsTerminalFromItsOwnProcessGroup) {
  const std::filesystem::path install = sandbox_ / "install";
  std::filesystem::create_directories(install / "bin");
  set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, install.string());
  set_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH, "1");
  set_string(XREG_LOCAL_MACHINE, TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, "/opt/trm");
  const std::filesystem::path typed = sandbox_ / "typed", launcher = install / "bin/tsxrlogin";
  std::ofstream(launcher) << "#!/bin/sh\n"
                          << "set -- $(cat /proc/$$/stat); [ \"$5\" -eq $$ ] || exit 3\n"  // a group of its own
                          << "read line < /dev/tty && echo \"$line\" > '" << typed.string() << "'\n";
  chmod(launcher.c_str(), 0755);
  ASSERT_EQ(tsxr_ilogin_init(), 0);

  // The host: a session of its own whose controlling terminal is a new pseudo-terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave_name = ptsname(master);
  ASSERT_EQ(write(master, "alice\n", 6), 6);
  pid_t host = fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    if (setsid() < 0) _exit(10);
    int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(11);
    tsxr_ilogin_set_wait_limit(20);
    const int launched = tsxr_ilogin_run_launcher();
    _exit(launched != 0 ? 12 : tcgetpgrp(slave) != getpgrp() ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(host, &status, 0), host);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(tsxr_test::read_file_trimmed(typed), "alice");
}

}  // namespace
