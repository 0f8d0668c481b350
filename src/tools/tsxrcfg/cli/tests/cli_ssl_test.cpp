// The configurators against the test directory server: the SSL registration made by the first
// configured component and removed with the last, and what it leaves on disk.
#include <acl/libacl.h>
#include <grp.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"

namespace {

using cli_test::ConfiguratorSandbox;
using cli_test::contains;
using cli_test::count;
namespace fs = std::filesystem;

// The permissions of each access entry of a file: "user::rw-", "group:xrm:r--", "mask::r--"...
std::vector<std::string> acl_entries(const fs::path &path) {
  std::vector<std::string> out;
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return out;
  char *text = acl_to_any_text(acl, nullptr, '\n', 0);
  std::string all = text ? text : "";
  acl_free(text);
  acl_free(acl);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

class CliSslRegistration : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(box_.create()); }

  // The value of a key in the state file, "" when it is not there.
  std::string state(const std::string &key) const {
    std::string text = tsxr_test::read_file(box_.state_file());
    size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 4;
    return text.substr(start, text.find('\n', start) - start);
  }

  ConfiguratorSandbox box_;
};

TEST_F(CliSslRegistration, ClientConfigureRegistersAndUnconfigureUndoesIt) {
  // The default domain in any case is left out of the enrolment.
  auto r = box_.run("tsxrclientcfg", box_.admin({"-config", "-policysvr", "policy.example:7135", "-domain", "DEFAULT"}),
                    box_.password());
  ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrclientcfg"));
  EXPECT_TRUE(contains(r.out, "SSL configuration finished successfully.")) << r.out;

  // The settings file: the directory from ts.conf, the tsconf edits, the enrolment.
  std::string conf = tsxr_test::read_file(box_.azn_conf());
  for (const std::string &line : std::vector<std::string>{
           "host = 127.0.0.1", "port = " + std::to_string(box_.slapd().port), "AZN_ENT_EXT_ATTR = azn_ent_ext_attr",
           "auditlog = " + (box_.install() / "audit/audit.log").string(), "db-file = " + box_.replica().string(),
           "ssl-keyfile = " + box_.kdb().string(), "ssl-keyfile-stash = " + box_.stash().string(),
           "bind-dn = " + box_.slapd().manager_dn, "bind-pwd = {AES}", "[manager]", "master-host = policy.example",
           "master-port = 7135", "management-domain = Default", "ssl-listening-port = 9898", "tsxr_port = "})
    EXPECT_TRUE(contains(conf, line)) << line << "\n" << conf;
  // The daemon reads the policy store the administration tools write.
  EXPECT_EQ(fs::read_symlink(box_.replica()), box_.dir() / "policy.db");

  // The key database and its stash: the owner's alone, the stash readable by the middleware's
  // group through an access entry, never through the group's mode bits.
  struct stat st {};
  ASSERT_EQ(stat(box_.kdb().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto entries = acl_entries(box_.stash());
  for (const char *entry : {"user::rw-", "group::---", "group:xrm:r--", "mask::r--", "other::---"})
    EXPECT_NE(std::find(entries.begin(), entries.end(), entry), entries.end())
        << entry << " not in " << testing::PrintToString(entries);

  EXPECT_EQ(state("version"), "1");
  EXPECT_EQ(state("tlsenroll"), "config");
  EXPECT_EQ(state("cclient"), "enabled");
  EXPECT_EQ(state("server"), "unconfig");

  // The password is in no file the run wrote and on no child's command line; the log shows
  // the mask where it would stand.
  const std::string password = box_.slapd().admin_pwd;
  std::string log = tsxr_test::read_file(box_.log("tsxrclientcfg"));
  EXPECT_TRUE(
      contains(log, "-A " + box_.slapd().admin_id + " -P ***** -l yes -r 9898 -policysvr policy.example:7135:1\n"))
      << log;
  EXPECT_EQ(count(box_.commands(), "tlsenroll -config "), 1u);
  EXPECT_TRUE(contains(box_.commands(), "trmkeytool create "));
  for (const std::string &text : {r.out, log, conf, box_.commands(), tsxr_test::read_file(box_.state_file())})
    EXPECT_FALSE(contains(text, password));
  // Nor is the directory manager's password, which the settings file holds concealed.
  EXPECT_FALSE(contains(conf, box_.slapd().manager_pwd));

  // A command line that fails before the state is loaded leaves it as it is.
  auto bad = box_.run("tsxrclientcfg", {"-unconfig", "-admin_id", box_.slapd().admin_id});
  EXPECT_EQ(bad.rc, 1);
  EXPECT_TRUE(contains(bad.out, "KLXDT2007E")) << bad.out;
  EXPECT_EQ(state("tlsenroll"), "config");

  r = box_.run("tsxrclientcfg", box_.admin({"-unconfig", "-domain", "DEFAULT"}), box_.password());
  ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrclientcfg"));
  EXPECT_TRUE(contains(r.out, "server SSL unconfigured successfully.")) << r.out;
  EXPECT_TRUE(contains(r.out, "C Client Interceptor is unconfigured successfully.")) << r.out;
  EXPECT_FALSE(fs::exists(box_.state_file()));
  EXPECT_FALSE(fs::exists(box_.stash()));
  EXPECT_FALSE(fs::exists(box_.kdb()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(box_.replica())));
  EXPECT_TRUE(fs::exists(box_.dir() / "policy.db"));
  conf = tsxr_test::read_file(box_.azn_conf());
  for (const char *gone : {"\n[ssl]\n", "\n[manager]\n", "bind-pwd", "bind-dn", "ssl-keyfile"})
    EXPECT_FALSE(contains(conf, gone)) << gone << "\n" << conf;
  log = tsxr_test::read_file(box_.log("tsxrclientcfg"));
  EXPECT_TRUE(contains(log, "-unconfig -f " + box_.azn_conf().string() + " -n tsxrazn -A " + box_.slapd().admin_id +
                                " -P ***** -domain DEFAULT\n"))
      << log;
  EXPECT_FALSE(contains(log, password));
}

TEST_F(CliSslRegistration, SecondComponentSharesTheRegistration) {
  ASSERT_EQ(box_.run("tsxrclientcfg", box_.admin({"-config"}), box_.password()).rc, 0);

  // Configuring the server finds the registration in place and leaves the policy server unused;
  // the administrator and the domain served its login.
  const auto not_used = [](const char *option) {
    return std::string(
               "KLXDT2523W   The configuration program has determined that the following option specified "
               "was not needed for the requested operation and therefore not used: ") +
           option + "\n";
  };
  auto r = box_.run("tsxrsvrcfg", box_.admin({"-config", "-policysvr", "policy.example:7135", "-domain", "Default"}),
                    box_.password());
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, not_used("-policysvr"))) << r.out;
  for (const char *used : {"-domain", "-admin_id"}) EXPECT_FALSE(contains(r.out, not_used(used))) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL configuration is not performed.")) << r.out;
  EXPECT_EQ(count(box_.commands(), "tlsenroll "), 1u);
  EXPECT_EQ(state("server"), "enabled");

  // Unconfiguring one of two keeps the registration.
  r = box_.run("tsxrclientcfg", box_.admin({"-unconfig", "-domain", "DEFAULT", "-policysvr", "policy.example:7135"}),
               box_.password());
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL unconfiguration is not performed.")) << r.out;
  EXPECT_TRUE(contains(r.out, not_used("-policysvr"))) << r.out;
  for (const char *used : {"-domain", "-admin_id"}) EXPECT_FALSE(contains(r.out, not_used(used))) << r.out;
  EXPECT_EQ(state("cclient"), "unconfig");
  EXPECT_EQ(state("tlsenroll"), "config");
  EXPECT_TRUE(fs::exists(box_.stash()));

  // The last one removes it, and with it the state file.
  r = box_.run("tsxrsvrcfg", box_.admin({"-action", "unconfig"}), box_.password());
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Server Interceptor is unconfigured successfully.")) << r.out;
  EXPECT_EQ(count(box_.commands(), "tlsenroll "), 2u);
  EXPECT_FALSE(fs::exists(box_.stash()));
  EXPECT_FALSE(fs::exists(box_.state_file()));
}

// The settings file's template is judged and copied through one descriptor: a link, a FIFO or a
// second name of another file in its place is no template; nothing of what it leads to is
// copied, and nothing waits on it.
TEST(CliSslTemplate, OnlyARegularFileWithOneNameIsTheTemplate) {
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  const fs::path secret = box.dir() / "secret", tpl = box.install() / "etc/tsxrazn.conf.template";
  tsxr_test::write_file(secret, "[secret]\nroot-only = yes\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  struct Case {
    const char *what;
    std::function<int()> plant;
  } const cases[] = {
      {"a link to a file only root may read", [&] { return symlink(secret.c_str(), tpl.c_str()); }},
      {"a second name of a file only root may read", [&] { return link(secret.c_str(), tpl.c_str()); }},
      {"a FIFO", [&] { return mkfifo(tpl.c_str(), 0644); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(tpl);
    ASSERT_EQ(c.plant(), 0);
    auto r = box.run_admin("tsxrclientcfg", {"-config"});
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "KLXDT2015E")) << r.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(box.azn_conf())));
    EXPECT_EQ(box.commands(), "");
  }
  EXPECT_EQ(tsxr_test::read_file(secret), "[secret]\nroot-only = yes\n");
}

TEST(CliSslRegistry, OnlyAnLdapRegistryIsRegistered) {
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create({"ad"}));
  auto r = box.run("tsxrclientcfg", box.admin({"-config"}), box.password());
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2416I   Configuration cannot find entry user-reg-type in stanza tsrte of file " +
                                  box.ts_conf_path().string() + ".\n"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2015E")) << r.out;
  EXPECT_TRUE(contains(tsxr_test::read_file(box.log("tsxrclientcfg")), "KLXDT2416I"));
  EXPECT_EQ(box.commands(), "");
  EXPECT_FALSE(contains(tsxr_test::read_file(box.state_file()), "tlsenroll = config"));
}

// What a registration cut short leaves (the key database and the settings file's entries
// without the stash), or a whole one that the state file does not record: configure makes it
// afresh, unconfigure removes all of it, whatever the state file says.
struct LeftRegistration {
  const char *name;
  bool stash_kept;     // a whole registration; else only its key database and entries
  bool recorded;       // the state file records the registration (and the client configured)
  const char *action;  // what runs then
};
const LeftRegistration kLeftRegistrations[] = {
    {"PartRecordedIsMadeAfreshByConfigure", false, true, "-config"},
    {"PartRecordedIsRemovedByUnconfigure", false, true, "-unconfig"},
    {"PartNotRecordedIsRemovedByUnconfigure", false, false, "-unconfig"},
    {"WholeNotRecordedIsRemovedByUnconfigure", true, false, "-unconfig"},
};
void PrintTo(const LeftRegistration &c, std::ostream *os) { *os << c.name; }

class ALeftRegistration : public ::testing::TestWithParam<LeftRegistration> {};

TEST_P(ALeftRegistration, EndsWholeOrGone) {
  const LeftRegistration &c = GetParam();
  ConfiguratorSandbox box;
  ASSERT_NO_FATAL_FAILURE(box.create());
  auto r = box.run_admin("tsxrclientcfg", {"-config"});
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_EQ(box.run("tsxrclientcfg", {"-disable"}).rc, 0);
  if (!c.stash_kept) fs::remove(box.stash());
  if (!c.recorded)
    tsxr_test::write_file(box.state_file(),
                          "[tsxr]\nversion = 1\ntlsenroll = unconfig\nserver = unconfig\ncclient = unconfig\n"
                          "jclient = unconfig\n");
  r = box.run_admin("tsxrclientcfg", {c.action});
  EXPECT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box.log("tsxrclientcfg"));
  const bool whole = std::string(c.action) == "-config";
  EXPECT_TRUE(
      contains(r.out, whole ? "SSL configuration finished successfully." : "server SSL unconfigured successfully."))
      << r.out;
  EXPECT_EQ(box.state("tlsenroll"), whole ? "config" : "");
  EXPECT_EQ(fs::exists(box.state_file()), whole);
  EXPECT_EQ(fs::exists(box.stash()), whole);
  EXPECT_EQ(fs::exists(box.kdb()), whole);
  EXPECT_EQ(contains(tsxr_test::read_file(box.azn_conf()), "ssl-keyfile"), whole);
}

INSTANTIATE_TEST_SUITE_P(Left, ALeftRegistration, testing::ValuesIn(kLeftRegistrations),
                         [](const testing::TestParamInfo<LeftRegistration> &info) { return info.param.name; });

TEST_F(CliSslRegistration, AWrongPasswordEnrolsNothing) {
  const std::string wrong = "not-" + box_.slapd().admin_pwd;
  auto r = box_.run("tsxrclientcfg", box_.admin({"-config"}), wrong + "\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2400E")) << r.out;
  EXPECT_EQ(box_.commands(), "");
  EXPECT_FALSE(fs::exists(box_.stash()));
  EXPECT_NE(state("tlsenroll"), "config");
  std::string log = tsxr_test::read_file(box_.log("tsxrclientcfg"));
  EXPECT_TRUE(contains(log, "to the policy server failed")) << log;
  EXPECT_FALSE(contains(log, wrong));
  EXPECT_FALSE(contains(r.out, wrong));
}

}  // namespace

namespace {

TEST_F(CliSslRegistration, ARuntimeThatSaysItIsNotConfiguredStopsTheRun) {
  struct Case {
    const char *configured;  // nullptr: no value
    bool stops;
  };
  const Case cases[] = {{"No", true}, {"no", true}, {nullptr, false}, {"Yes", false}, {"Nope", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.configured ? c.configured : "no value");
    xreg_key *key = nullptr;
    ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Kestova\\Pelladon Runtime\\5", &key), XREG_OK);
    if (c.configured)
      xreg_set_value(key, "Configured", XREG_SZ, c.configured, strlen(c.configured) + 1);
    else
      xreg_delete_value(key, "Configured");
    xreg_close_key(key);
    auto client = box_.run("tsxrclientcfg", {"-disable"});
    EXPECT_EQ(contains(client.out, "KLXDT2002W   Norvane Kestova Tessaral runtime environment is not configured."),
              c.stops)
        << client.out;
    auto jms = box_.run("tsxrjmscfg", {"-disable"});
    EXPECT_EQ(contains(jms.out, "KLXDT2702W"), c.stops) << jms.out;
  }
}

}  // namespace
