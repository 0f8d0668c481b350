// Tests against the private slapd of the tsxr_slapd CTest fixture (TSXR_SLAPD_DIR).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "accessmgr/azn.h"
#include "accessmgr/oxadmin.h"
#include "accessmgr/uvr.h"
#include "am_secret.h"
#include "directory.h"
#include "policy_store.h"
#include "sandbox.h"
#include "tsxr_test_process.h"
#include "tsxr_test_slapd.h"

namespace {

// Joins a private policy database in a sandbox to a directory server that other tests share.
// Policy names such as /TSXR can therefore repeat from test to test, while users and groups carry
// the suffix. SetUp logs in as administrator and leaves the session in ctx; resp is the one
// response slot that the calls write to, so it has to be examined before the next call.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loader asserts inside itself, and a fatal failure there would end the loader alone. The
    // wrapper stops SetUp as well, before empty connection data is used.
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    std::string error;
    ASSERT_TRUE(am::make_key_file(box.path("key"), &error)) << error;
    // The key file has to exist first, because the manager password is concealed with it before it
    // goes into the settings as bind-pwd.
    auto concealed = am::conceal(slapd.manager_pwd, box.path("key"), &error);
    ASSERT_TRUE(concealed) << error;
    config = am_test::write_settings(box, "[ldap]\nhost = 127.0.0.1\nport = " + std::to_string(slapd.port) +
                                              "\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " + *concealed + "\n");
    // Must come before the login, which is not handed the path in config.
    setenv("TSXR_AM_CONFIG", config.c_str(), 1);
    // Test processes may run side by side: every directory entry gets a name of its own.
    suffix = "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    ASSERT_TRUE(login(slapd.admin_id, slapd.admin_pwd, &ctx)) << message();
  }
  // Also runs when SetUp stopped early, hence the test on ctx. The delete still reports into resp,
  // so resp is freed last.
  void TearDown() override {
    if (ctx) oxadmin_context_delete(ctx, &resp);
    oxadmin_free(ctx);
    oxadmin_free(resp);
  }
  bool login(const std::string &id, const std::string &pwd, oxadmin_context *out) {
    return oxadmin_context_createdefault2(id.c_str(), pwd.c_str(), "", out, &resp);
  }
  // Gives an empty text when there is no response or it holds no message, so it can be streamed
  // into an assertion at any point.
  std::string message() { return resp && oxadmin_response_getcount(resp) ? oxadmin_response_getmessage(resp, 0) : ""; }
  std::string user_dn(const std::string &id) { return "cn=" + id + ",o=shop"; }
  // The assertion ends this helper and not the test that called it; the test is marked as failed
  // and carries on. By default the user has no password and no certificate DN.
  void add_user(const std::string &id, const char *password = "", const std::string &cert_dn = "") {
    ASSERT_TRUE(oxadmin_user_create(ctx, id.c_str(), user_dn(id).c_str(), cert_dn.c_str(), nullptr, 0, password, &resp))
        << message();
  }

  // Static, so it counts on across the tests of one process. Together with the process id it makes
  // the suffix: the second test of process 4711 uses -4711-2.
  static inline int counter = 0;
  am_test::Sandbox box;
  tsxr_test::SlapdFixture slapd;
  std::string config, suffix;
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
};

TEST_F(RegistryTest, AdministratorLoginIsCheckedByTheDirectory) {
  std::string clerk = "clerk" + suffix;
  // Gives the table a user whose password is right but who is not an administrator.
  add_user(clerk, "clerk-password");
  // All the rows must end with the same reason, so a caller cannot tell from it whether the id or
  // the password was wrong. The asterisk would match many entries if it went into a search filter
  // unquoted.
  struct Case {
    const char *what;
    std::string id, pwd;
  } refused[] = {
      {"wrong password", slapd.admin_id, slapd.admin_pwd + "x"},
      {"empty password", slapd.admin_id, ""},
      {"unknown user", "nobody" + suffix, slapd.admin_pwd},
      {"valid password of a user who is no administrator", clerk, "clerk-password"},
      {"filter characters in the id", "*", slapd.admin_pwd},
  };
  for (const auto &c : refused) {
    oxadmin_context other = nullptr;
    EXPECT_FALSE(login(c.id, c.pwd, &other)) << c.what;
    // A refused login must not leave a context behind that somebody would have to delete.
    EXPECT_EQ(other, nullptr) << c.what;
    EXPECT_FALSE(oxadmin_response_getok(resp)) << c.what;
    EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_LOGIN) << c.what;
    // Searching for an empty text succeeds at position 0 and would fail this check for the row
    // without a password. That row looks for a control character instead, which no message is
    // expected to contain.
    EXPECT_EQ(message().find(c.pwd.empty() ? "\x01" : c.pwd), std::string::npos) << "no password in messages";
  }
}

TEST_F(RegistryTest, RepeatedCreateAnswersReasonOne) {
  std::string group = "grp" + suffix, user = "usr" + suffix;
  // The order matters, since later rows build on what earlier ones made: the object needs its
  // object space, the action its group, and the membership both the group and the user. The
  // lambdas capture locals, which is why they are held in std::function.
  std::vector<std::pair<const char *, std::function<oxadmin_boolean()>>> creates = {
      {"object space", [&] { return oxadmin_objectspace_create(ctx, "/TSXR", 10, "TSXR Base object", &resp); }},
      {"object", [&] { return oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "", &resp); }},
      {"attribute value", [&] { return oxadmin_protobj_attrput(ctx, "/TSXR", "PKI-system", "VELD", &resp); }},
      {"action group", [&] { return oxadmin_action_group_create(ctx, "TSXR", &resp); }},
      {"action", [&] { return oxadmin_action_create_in_group(ctx, "E", "Enqueue", "TSXR", "TSXR", &resp); }},
      {"ACL", [&] { return oxadmin_acl_create(ctx, "tsxr-erq-def-acl", &resp); }},
      {"POP", [&] { return oxadmin_pop_create(ctx, "tsxr-erq-def-pop", &resp); }},
      {"group", [&] { return oxadmin_group_create2(ctx, group.c_str(), "", group.c_str(), "", &resp); }},
      {"user",
       [&] { return oxadmin_user_create(ctx, user.c_str(), user_dn(user).c_str(), "", nullptr, 0, "", &resp); }},
      {"membership", [&] { return oxadmin_group_addmember(ctx, group.c_str(), user.c_str(), &resp); }},
  };
  for (auto &[what, create] : creates) {
    ASSERT_TRUE(create()) << what << ": " << message();
    EXPECT_TRUE(oxadmin_response_getok(resp));
    // The same call with the same arguments is made a second time. It has to fail, but with a
    // reason of its own that lets a script treat it as already done.
    EXPECT_FALSE(create()) << what;
    EXPECT_FALSE(oxadmin_response_getok(resp)) << what;
    EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_EXISTS) << what;
    EXPECT_GE(oxadmin_response_getcount(resp), 1u) << what;
  }
  // The create passes no response, so resp afterwards holds the answer to the delete. Should the
  // create fail, the delete is skipped and resp still says EXISTS from the loop, so the reason
  // check below fails instead of passing by accident.
  EXPECT_FALSE(oxadmin_protobj_create(ctx, "/TSXR/Queue/QM1", 10, "", nullptr) &&
               oxadmin_protobj_delete(ctx, "/TSXR/Queue", &resp));
  EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_INVALID) << "it has a child";
}

// Repeating a create with identical attributes answers EXISTS, and changing a single one answers
// DIFFERS together with what is different. An object created over an object space differs in kind
// even when the name, type and description agree.
TEST_F(RegistryTest, CreateOfAnEntryThatExistsWithOtherAttributesIsRefused) {
  const std::string user = "again" + suffix;
  ASSERT_TRUE(oxadmin_objectspace_create(ctx, "/TSXR", 10, "base", &resp)) << message();
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "queues", &resp)) << message();
  // The reference user. The user rows below start from these values and alter one of them at a
  // time.
  add_user(user, "first-secret", "CN=again");
  auto create_user = [&](const std::string &dn, const char *cert_dn, const char *password) {
    return oxadmin_user_create(ctx, user.c_str(), dn.c_str(), cert_dn, nullptr, 0, password, &resp);
  };
  struct Case {
    const char *what;
    std::function<oxadmin_boolean()> create;
    int reason;
    // An empty text is found in any message, so the EXISTS rows place no demand on the wording.
    const char *named;  // what the message names as different
  };
  const Case cases[] = {
      {"same object space", [&] { return oxadmin_objectspace_create(ctx, "/TSXR", 10, "base", &resp); },
       OXADMIN_REASON_EXISTS, ""},
      {"object space, other description", [&] { return oxadmin_objectspace_create(ctx, "/TSXR", 10, "other", &resp); },
       OXADMIN_REASON_DIFFERS, "description \"base\", not \"other\""},
      {"same object", [&] { return oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "queues", &resp); },
       OXADMIN_REASON_EXISTS, ""},
      {"object, other description", [&] { return oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "", &resp); },
       OXADMIN_REASON_DIFFERS, "description"},
      {"object over an object space", [&] { return oxadmin_protobj_create(ctx, "/TSXR", 10, "base", &resp); },
       OXADMIN_REASON_DIFFERS, "object space"},
      {"same user", [&] { return create_user(user_dn(user), "CN=again", "first-secret"); }, OXADMIN_REASON_EXISTS, ""},
      {"user, other DN", [&] { return create_user("cn=other,o=shop", "CN=again", "first-secret"); },
       OXADMIN_REASON_DIFFERS, "cn=other,o=shop"},
      {"user, other certificate DN", [&] { return create_user(user_dn(user), "CN=else", "first-secret"); },
       OXADMIN_REASON_DIFFERS, "CN=else"},
      {"user, other password", [&] { return create_user(user_dn(user), "CN=again", "second-secret"); },
       OXADMIN_REASON_DIFFERS, "another password"},
      {"user, no password", [&] { return create_user(user_dn(user), "CN=again", ""); }, OXADMIN_REASON_DIFFERS,
       "another password"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.create());
    EXPECT_EQ(oxadmin_response_getreason(resp), c.reason) << message();
    EXPECT_NE(message().find(c.named), std::string::npos) << message();
    // Both passwords in the table contain this word, so one search covers the stored and the
    // offered one.
    EXPECT_EQ(message().find("secret"), std::string::npos) << "no password in messages";
  }
}

// The ACL itself lives in the policy store, but the names in its entries have to be known to the
// directory.
TEST_F(RegistryTest, AclEntryForAnUnknownUserOrGroupIsRefused) {
  ASSERT_TRUE(oxadmin_acl_create(ctx, "entries", &resp)) << message();
  EXPECT_FALSE(oxadmin_acl_setuser(ctx, "entries", ("ghost" + suffix).c_str(), "[TSXR]E", &resp));
  EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_NOT_FOUND) << message();
  EXPECT_FALSE(oxadmin_acl_setgroup(ctx, "entries", ("ghosts" + suffix).c_str(), "[TSXR]E", &resp));
  EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_NOT_FOUND) << message();
  oxadmin_acl acl = nullptr;
  ASSERT_TRUE(oxadmin_acl_get(ctx, "entries", &acl, &resp));
  // Starts away from zero so that a list call that forgets to set its count does not look like an
  // empty list.
  unsigned long users = 9, groups = 9;
  char **names = nullptr;
  ASSERT_TRUE(oxadmin_acl_listusers(acl, &users, &names));
  // The caller owns the list; it is released here because names is about to receive the next one.
  oxadmin_free(names);
  ASSERT_TRUE(oxadmin_acl_listgroups(acl, &groups, &names));
  oxadmin_free(names);
  oxadmin_free(acl);
  EXPECT_EQ(users + groups, 0u) << "nothing was added";
}

// The DN contains parentheses and an asterisk, which have a meaning in a search filter. The second
// user differs just by an x in place of the asterisk: unquoted, the asterisk would act as a
// wildcard and both entries would match, giving 2 where 1 is expected.
TEST_F(RegistryTest, CertificateDnSearchQuotesFilterCharacters) {
  std::string cert_dn = "CN=Smith\\, J. (QA)*" + suffix + ",O=Shop";
  std::string id = "smith" + suffix;
  add_user(id, "", cert_dn);
  add_user("other" + suffix, "", "CN=Smith\\, J. (QA)x" + suffix + ",O=Shop");
  // This registry client is set up once per process, so a run in which it is already there is
  // accepted too.
  int rc = uvr_rgy_init("127.0.0.1", slapd.port, slapd.manager_dn.c_str(), slapd.manager_pwd.c_str(), nullptr, nullptr,
                        nullptr, nullptr);
  ASSERT_TRUE(rc == UVR_RC_OK || rc == UVR_RC_ALREADY_INITIALIZED) << rc;
  // The answer is the same although other credentials are passed: a second initialization does not
  // replace the first.
  EXPECT_EQ(uvr_rgy_init("127.0.0.1", slapd.port, "", "", nullptr, nullptr, nullptr, nullptr),
            UVR_RC_ALREADY_INITIALIZED);
  // The quoted copy belongs to the caller and is given back with free, once the filter holds its
  // own copy of the text. The returned entries go to the caller, who releases them with
  // uvr_free_entries.
  auto search = [&](const std::string &dn, uvr_entries **entries) {
    char *quoted = ox_mbs_nopatquote(dn.c_str());
    std::string filter = std::string("(&(|(objectClass=secMap)(objectClass=secUser))(secCertDN=") + quoted + "))";
    free(quoted);
    // The attribute list takes pointers to writable characters, which a string literal cannot
    // supply, and ends with a null pointer.
    char sec_dn[] = "secDN";
    char *attrs[] = {sec_dn, nullptr};
    return uvr_search("cn=Users,secauthority=default", UVR_SCOPE_ONELEVEL, filter.c_str(), attrs, 0, entries);
  };
  uvr_entries *entries = nullptr;
  ASSERT_EQ(search(cert_dn, &entries), UVR_RC_OK);
  ASSERT_EQ(uvr_count_entries(entries), 1);
  char *sec_dn = nullptr;
  ASSERT_EQ(uvr_get_attr_first_value(uvr_first_entry(entries), "secDN", &sec_dn), UVR_RC_OK);
  EXPECT_EQ(std::string(sec_dn), user_dn(id));
  uvr_free(sec_dn);
  uvr_free_entries(entries);
  // Quoted, a '*' is a character: it matches no wildcard.
  ASSERT_EQ(search("CN=Smith\\, J. (QA)*", &entries), UVR_RC_OK);
  // An empty result is a success with count 0, not an error code.
  EXPECT_EQ(uvr_count_entries(entries), 0);
  uvr_free_entries(entries);
  // Each special character turns into a backslash and its two hexadecimal digits, so the asterisk
  // becomes 2a, the parentheses 28 and 29, and the backslash itself 5c. Ordinary letters pass
  // through unchanged.
  char *q = ox_mbs_nopatquote("a*b(c)d\\e");
  EXPECT_STREQ(q, "a\\2ab\\28c\\29d\\5ce");
  free(q);
}

TEST_F(RegistryTest, TlsSessionsVerifyTheServerCertificate) {
  // The first connection shows that this configuration works. The second changes nothing but the
  // CA file, so its failure can be put down to the certificate check.
  am::DirectoryConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = slapd.ldaps_port;
  cfg.ssl = true;
  cfg.bind_dn = slapd.manager_dn;
  cfg.bind_pwd = slapd.manager_pwd;
  cfg.ca_file = slapd.ca_pem().string();
  std::string error;
  auto dir = am::Directory::connect(cfg, &error);
  ASSERT_TRUE(dir) << error;
  std::vector<am::DirEntry> found;
  // A base search looks at the named entry itself, which is why exactly one result is expected.
  EXPECT_TRUE(dir->search("secAuthority=default", am::Directory::base, "(objectClass=*)", {}, &found, &error));
  EXPECT_EQ(found.size(), 1u);
  cfg.ca_file = slapd.other_ca_pem().string();  // not the issuer: the chain does not verify
  EXPECT_FALSE(am::Directory::connect(cfg, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(RegistryTest, DecisionsForNamedUsersUseTheirEntryOrTheirGroups) {
  std::string putters = "putters" + suffix, alice = "alice" + suffix, bob = "bob" + suffix, carol = "carol" + suffix;
  add_user(alice);
  add_user(bob);
  add_user(carol);
  ASSERT_TRUE(oxadmin_group_create2(ctx, putters.c_str(), "", putters.c_str(), "", &resp)) << message();
  std::string error;
  // A second view of the database that the administration calls write to, kept open to watch the
  // version number.
  auto store = am::PolicyStore::open(box.path("policy.db"), &error);
  ASSERT_TRUE(store) << error;
  // Membership is kept in the directory, yet adding a member has to raise the policy version as
  // well, because that number is what tells a holder of cached credentials to look again.
  int64_t before = store->version();
  ASSERT_TRUE(oxadmin_group_addmember(ctx, putters.c_str(), alice.c_str(), &resp)) << message();
  EXPECT_GT(store->version(), before) << "cached credentials must notice the new membership";
  ASSERT_TRUE(oxadmin_objectspace_create(ctx, "/TSXR", 10, "", &resp));
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue/QM1", 10, "", &resp));
  ASSERT_TRUE(oxadmin_acl_create(ctx, "qm", &resp));
  ASSERT_TRUE(oxadmin_acl_setgroup(ctx, "qm", putters.c_str(), "T[TSXR]E", &resp));
  ASSERT_TRUE(oxadmin_acl_setuser(ctx, "qm", bob.c_str(), "T[TSXR]D", &resp));
  ASSERT_TRUE(oxadmin_acl_setanyother(ctx, "qm", "T[TSXR]R", &resp));
  ASSERT_TRUE(oxadmin_protobj_attachacl(ctx, "/TSXR/Queue/QM1", "qm", &resp));
  // Started after the policy is in place, and with the same settings file that the administration
  // session uses.
  ASSERT_EQ(am_test::initialize(config), AZN_S_COMPLETE);
  // Alice gets E through putters and loses the R of any-other, because a matching group shuts
  // any-other out. Bob has an entry of his own that grants D, and he is not in putters. Carol
  // matches neither and is left with R.
  struct Case {
    std::string user;
    const char *action;
    int permission;
  } cases[] = {
      {alice, "[TSXR]E", AZN_C_PERMITTED}, {alice, "[TSXR]R", AZN_C_NOT_PERMITTED},
      {bob, "[TSXR]D", AZN_C_PERMITTED},   {bob, "[TSXR]E", AZN_C_NOT_PERMITTED},
      {carol, "[TSXR]R", AZN_C_PERMITTED}, {carol, "[TSXR]E", AZN_C_NOT_PERMITTED},
  };
  for (const auto &c : cases) {
    azn_creds_h_t creds = 0;
    ASSERT_EQ(am_test::user_creds(user_dn(c.user), &creds), AZN_S_COMPLETE) << c.user;
    int permission = -1;
    // Q1 was not created in this test; the ACL attached to QM1 decides for the name below it.
    ASSERT_EQ(azn_decision_access_allowed_ext(creds, "/TSXR/Queue/QM1/Q1", c.action, 0, &permission, nullptr),
              AZN_S_COMPLETE);
    EXPECT_EQ(permission, c.permission) << c.user << " " << c.action;
    azn_creds_delete(&creds);
  }
  azn_creds_h_t creds = 0;
  // A DN without a directory entry has its own major code, distinct from the registry error given
  // when no registry is configured.
  EXPECT_EQ(azn_error_major(am_test::user_creds("cn=nobody" + suffix + ",o=shop", &creds)), AZN_S_UNKNOWN_IDENTITY);
  azn_creds_delete(&creds);
  // The fixture does not do this in TearDown. Without it, a later test in the same process would
  // find the API still initialized with the settings of this sandbox.
  azn_shutdown();
}

TEST_F(RegistryTest, PolicySetWithTheToolTakesEffect) {
  char self[4096];
  // readlink does not end its result with a zero byte. One byte of the buffer is held back so that
  // the terminator still fits when the path fills the rest.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The tool is expected beside the test program: for /b/tests/registry_test this gives
  // /b/tests/tsamadmin.
  std::string tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/tsamadmin";
  // The tool reads the administrator's password from this file, which keeps it off the command
  // line.
  std::string pwd_file = box.write("admin.pwd", slapd.admin_pwd);
  // Takes the arguments by value, since the program and its login options are inserted in front of
  // them.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {tool, "-P", pwd_file});
    return tsxr_test::run_process(args, {"", ""});
  };
  // Written as an administrator's script would be, with objects and policies created before they
  // are attached. The repeated create of the ACL must also exit with 0, so the tool treats EXISTS
  // as done.
  std::vector<std::vector<std::string>> steps = {
      {"objectspace", "create", "/TSXR"},
      {"object", "create", "/TSXR/Queue/QM1"},
      {"acl", "create", "open"},
      {"acl", "unauth", "open", "[TSXR]E"},
      {"acl", "attach", "/TSXR/Queue/QM1", "open"},
      {"pop", "create", "signed"},
      {"pop", "qop", "signed", "integrity"},
      {"pop", "attach", "/TSXR/Queue/QM1", "signed"},
      {"acl", "create", "open"},  // a second run of the same script succeeds
  };
  std::string tool_user = "tooluser" + suffix;
  // Appended separately because the name is built at run time. The CA certificate of the test
  // server stands in as the user's certificate.
  steps.push_back({"user", "create", tool_user, user_dn(tool_user), "--cert", slapd.ca_pem().string()});
  for (auto &s : steps) ASSERT_EQ(run(s), 0) << s[0] << " " << s[1];
  // The certificate went in whole, and its subject became the certificate DN.
  std::string error;
  // Reads the result straight from the directory, so the check does not rely on the code that the
  // tool used for writing.
  am::DirectoryConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = slapd.port;
  cfg.bind_dn = slapd.manager_dn;
  cfg.bind_pwd = slapd.manager_pwd;
  auto dir = am::Directory::connect(cfg, &error);
  ASSERT_TRUE(dir) << error;
  std::vector<am::DirEntry> found;
  ASSERT_TRUE(dir->search("cn=Users,secAuthority=default", am::Directory::one_level, "(cn=" + tool_user + ")",
                          {"secCertDN", "userCertificate;binary"}, &found, &error))
      << error;
  ASSERT_EQ(found.size(), 1u);
  ASSERT_TRUE(found[0].get("secCertDN"));
  EXPECT_EQ(found[0].get("secCertDN")->front(), "CN=accessmgr test CA");
  ASSERT_TRUE(found[0].get("userCertificate;binary"));
  // DER encoding starts a certificate with the SEQUENCE tag 0x30, whereas the PEM file starts with
  // a dash; this shows that the value was converted. The cast keeps a signed char out of the
  // comparison.
  EXPECT_EQ(static_cast<unsigned char>(found[0].get("userCertificate;binary")->front()[0]), 0x30u);
  // The word is not an accepted protection level. The POP keeps integrity, which the decision at
  // the end confirms.
  EXPECT_EQ(run({"pop", "qop", "signed", "sealed"}), 1);
  // Nothing the tool did not do is reported as done.
  const std::vector<std::pair<std::vector<std::string>, int>> refused = {
      {{"acl", "create", "open", "extra"}, 2},
      {{"pop", "qop", "signed", "integrity", "extra"}, 2},
      {{"object", "create", "/TSXR/Queue/QM1", "described", "extra"}, 2},
      {{"acl", "user", "open", "ghost" + suffix, "[TSXR]E"}, 1},
      {{"object", "create", "/TSXR/Queue/QM1", "another description"}, 1},
      {{"user", "create", tool_user, user_dn("other" + suffix)}, 1},
  };
  // Surplus arguments exit with 2 and a well-formed command that is refused exits with 1. A create
  // that differs from the existing entry belongs to the second kind, unlike the identical repeat
  // among the steps, which succeeded.
  for (const auto &[args, rc] : refused) EXPECT_EQ(run(args), rc) << testing::PrintToString(args);
  // The policy was written by other processes and is now read by this one, so the decision below
  // covers the way from the command line to the API.
  ASSERT_EQ(am_test::initialize(config), AZN_S_COMPLETE);
  azn_creds_h_t c = am_test::unauth_creds();
  int permission = -1;
  azn_attrlist_h_t info = 0;
  ASSERT_EQ(azn_decision_access_allowed_ext(c, "/TSXR/Queue/QM1/Q1", "[TSXR]E", 0, &permission, &info), AZN_S_COMPLETE);
  EXPECT_EQ(permission, AZN_C_PERMITTED);
  azn_buffer_t qop = nullptr;
  ASSERT_EQ(azn_attrlist_get_entry_buffer_value(info, azn_perminfo_qop_uint, 0, &qop), AZN_S_COMPLETE);
  // Integrity reads as 1 here. The POP sits on QM1 and the request names Q1 below it, so both the
  // ACL and the POP are inherited.
  EXPECT_EQ(*static_cast<uint32_t *>(qop->value), 1u);
  azn_release_buffer(&qop);
  azn_attrlist_delete(&info);
  azn_creds_delete(&c);
  azn_shutdown();
}

}  // namespace
