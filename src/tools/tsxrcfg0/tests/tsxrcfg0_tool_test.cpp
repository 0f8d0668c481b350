// tsxrcfg0 run as the server configurator runs it, against the policy store.
#include <gtest/gtest.h>

#include "tools/tsxrcfg/common/tool_exit.h"
#include "tools/tsxrcfg0/objspace.h"
#include "tools/xr2ts/tests/objtool_sandbox.h"

namespace {

using Names = std::vector<std::string>;

// The group's distinguished name is tested by a direct call; the other tests run tsxrcfg0 as a
// process, compare its exit status and output, and then look into the policy store through the
// sandbox. The faulty command lines must leave the store empty, and the password cases must leave
// a prepared one as it was. The last test is a single sequence in which each step needs the state
// left by the one before: provision, provision again, a refused removal, and a removal that
// succeeds in part.
TEST(ObjspaceTest, GroupNameTakesTheDomainAsOneValue) {
  struct Case {
    std::string domain;
    bool given;
    // Each backslash is doubled by the C++ literal: "\\," stands for one backslash and a comma in
    // the name.
    std::string dn;
  } cases[] = {
      {"", false, "cn=tsxr-admin,cn=SecurityGroups,secAuthority=default"},
      {"Default", true, "cn=tsxr-admin,cn=SecurityGroups,secAuthority=default"},
      {"default", true, "cn=tsxr-admin,cn=SecurityGroups,secAuthority=default,cn=Subdomains,secAuthority=default"},
      {"Sales", true, "cn=tsxr-admin,cn=SecurityGroups,secAuthority=Sales,cn=Subdomains,secAuthority=default"},
      {"x,cn=Users", true,
       "cn=tsxr-admin,cn=SecurityGroups,secAuthority=x\\,cn\\=Users,cn=Subdomains,secAuthority=default"},
      {" a+b ", true, "cn=tsxr-admin,cn=SecurityGroups,secAuthority=\\ a\\+b\\ ,cn=Subdomains,secAuthority=default"},
  };
  for (const auto &c : cases) EXPECT_EQ(objspace_group_dn(c.domain, c.given), c.dn) << c.domain;
}

// Runs the tool with arguments that do not hold the password, and probes the store for what the
// run left there.
class Tsxrcfg0Test : public ObjtoolSandbox {
 protected:
  // With password left null the run still logs in as the administrator, as the successful runs
  // below show; a string is used in its place, for example a wrong one.
  int tsxrcfg0(std::vector<std::string> args, const char *password = nullptr) {
    return run(TSXRCFG0_PROGRAM, std::move(args), password);
  }
  // These are three words, so the extra arguments have to come in pairs: 3 + 2 = 5 keeps the count
  // odd, as objspace_parse_options() demands.
  std::vector<std::string> config(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-config", "-admin", slapd.admin_id};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Reason of a second creation: OXADMIN_REASON_EXISTS when the thing is there.
  int reason_of(oxadmin_boolean ok) { return ok ? -1 : oxadmin_response_getreason(resp); }
};

TEST_F(Tsxrcfg0Test, CommandLineFaultsExitWithTheirCodes) {
  // A process status holds just 0 to 255, so the expected catalog ids go through the same mapping
  // that main() applies to the tool's codes.
  const int invalid = cfg_exit_status_of(TSXR_XRT(0x96a));
  const int validation = cfg_exit_status_of(TSXR_XRT(0x96d));
  struct Case {
    std::vector<std::string> args;
    // 1 belongs to the runs that end in objspace_main() before an action starts; the two mapped
    // codes come from prepare().
    int status;
    // Looked for anywhere in the output, and printed as the label of a case whose status is wrong.
    const char *expected;
  } cases[] = {
      {{}, 1, "tsxrcfg -config|-unconfig|-help -admin <admin_name> -password [-option_name  value]"},
      {{"-unconfig", "-?"}, 1, "-queueres \tqueueres  \t\tqueue resolution LOCAL/REMOTE"},
      {{"-config", "-admin"}, invalid, "Configuration cannot validate command line.  Check command usage."},
      {{"-config", "-pkisystem", "veld"}, invalid, "Required command line option admin was not entered."},
      {{"-config", "-admin", "a", "-admin", "b"},
       invalid,
       "Command line option -admin has been specified more than once."},
      // Action words are exact; options are matched by their whole name.
      {{"-con", "-admin", "a"}, invalid, "Configuration cannot validate command line."},
      {{"-admin", "a", "-pkisystem", "veld"}, 1, "One of the options -config or -unconfig must be chosen."},
      {config({"-pkisystem", "other"}), validation, " PKI System incorrect.  Choose veld."},
      {config({"-pkiencqop", "fast"}), validation, " PKI Encryption Strength incorrect."},
      {config({"-pkisigqop", "MD2"}), validation, " PKI Signature Strength incorrect."},
      {config({"-pkisigqop", "sha256"}), validation, " PKI Signature Strength incorrect."},
      {config({"-queueres", "both"}), validation, " Queue Resolution passed in the command is incorrect."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tsxrcfg0(c.args), c.status) << c.expected;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
  }
  // The right password with one more character is sure to differ from it, whatever the sandbox
  // chose.
  std::string wrong = slapd.admin_pwd + "x";
  EXPECT_EQ(tsxrcfg0(config(), wrong.c_str()), cfg_exit_status_of(TSXR_XRT(0x960))) << output;
  // The status can be turned back into the catalog id, so a caller that sees nothing but the exit
  // status still learns that the login failed.
  EXPECT_EQ(cfg_tool_exit_code(cfg_exit_status_of(TSXR_XRT(0x960))), TSXR_XRT(0x960));
  // A rejected password must not show up in the messages either.
  EXPECT_EQ(output.find(wrong), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR"), Names{"<none>"});
}

// A person gives the password on standard input (without echo at a terminal), -password alone
// (counted as an option with its value) or left out, never on a command line another user
// could read while the tool runs. A registered queue manager keeps everything, so that the
// unconfigure runs tell by their exit code that the login was made, and change nothing.
TEST_F(Tsxrcfg0Test, ThePasswordComesOnStandardInputAndNoCommandLineHoldsIt) {
  open_session();
  ASSERT_TRUE(oxadmin_objectspace_create(ctx, "/TSXR", 10, "", &resp)) << message();
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "", &resp)) << message();
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue/QM1", 10, "", &resp)) << message();
  const std::string password = slapd.admin_pwd, id = slapd.admin_id;
  const int invalid = cfg_exit_status_of(TSXR_XRT(0x96a));
  struct Case {
    const char *what;
    std::vector<std::string> args;
    // A std::string, so that the case with the NUL keeps all its bytes: "pass", the NUL, "word"
    // and the line feed make 10, where a C string would end after 4.
    std::string input;
    int status;
    std::string says;
  } const cases[] = {
      {"-password alone before another option",
       {"-unconfig", "-password", "-admin", id},
       password + "\n",
       0,
       " Unconfiguration successful."},
      {"-password alone at the end",
       {"-unconfig", "-admin", id, "-password"},
       password + "\n",
       0,
       " Unconfiguration successful."},
      {"-password left out", {"-unconfig", "-admin", id}, password + "\n", 0, " Unconfiguration successful."},
      {"a NUL byte",
       {"-unconfig", "-admin", id, "-password"},
       std::string("pass\0word\n", 10),
       invalid,
       "KLXDT2118E   The password given for -password cannot be used: it holds a NUL byte."},
      {"nothing on standard input",
       {"-unconfig", "-admin", id, "-password"},
       "",
       invalid,
       "Required command line option password was not entered.\n"},
      {"-password alone, -admin without its value",
       {"-unconfig", "-password", "-admin"},
       password + "\n",
       invalid,
       "Configuration cannot validate command line."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Sampled sampled;
    EXPECT_EQ(run_with_input(TSXRCFG0_PROGRAM, c.args, c.input, password, &sampled), c.status) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    // Searches for a backslash followed by the letter n: line ends in the message texts must come
    // out as real ones.
    EXPECT_EQ(output.find("\\n"), std::string::npos) << output;
    // At least one look at the running tool is required; without it, password_seen would be false
    // merely because nothing was observed.
    EXPECT_GE(sampled.samples_of_the_tool, 1);
    EXPECT_FALSE(sampled.password_seen);
  }
  EXPECT_EQ(children("/TSXR/Queue"), Names{"QM1"});
}

// The only test that provisions and removes the directory group, so parallel runs never
// see each other's group.
TEST_F(Tsxrcfg0Test, ProvisionsRepeatablyAndRemovesWhatItCan) {
  // "Strong" differs in case from the allowed "STRONG": it has to pass the check and be stored as
  // typed.
  ASSERT_EQ(tsxrcfg0(config({"-pkiencqop", "Strong", "-domain", "Default"})), 0) << output;
  EXPECT_NE(output.find(" Configuration successful."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR"), Names{"Queue"});
  // The first and the last two values are the defaults of the option table; the second is from the
  // command line.
  struct Attr {
    const char *key, *value;
  } attrs[] = {{"PKI-system", "veld"},
               {"PKI-enc-strength", "Strong"},
               {"PKI-sig-algorithm", "default"},
               {"Qname-resolution", "local"}};
  for (const auto &a : attrs) EXPECT_EQ(attribute("/TSXR", a.key), Names{a.value}) << a.key;
  open_session();
  // A second creation serves as the probe: being refused with the reason "exists" proves that the
  // first run made the action.
  for (const char *action : {"E", "D", "R"})
    EXPECT_EQ(reason_of(oxadmin_action_create_in_group(ctx, action, "", "TSXR", "TSXR", &resp)), OXADMIN_REASON_EXISTS)
        << action;
  EXPECT_EQ(reason_of(oxadmin_group_create2(ctx, "tsxr-admin", "", "", nullptr, &resp)), OXADMIN_REASON_EXISTS);
  oxadmin_acl acl = nullptr;
  ASSERT_TRUE(oxadmin_acl_get(ctx, "tsxr-erq-def-acl", &acl, &resp)) << message();
  // Each getter hands out a new string that the test has to free, so perms is released before it
  // is used again.
  char *perms = nullptr;
  ASSERT_TRUE(oxadmin_acl_getgroup(acl, "tsxr-admin", &perms));
  EXPECT_STREQ(perms, "T[TSXR]ED");
  oxadmin_free(perms);
  ASSERT_TRUE(oxadmin_acl_getanyother(acl, &perms));
  EXPECT_STREQ(perms, "T[TSXR]E");
  oxadmin_free(perms);
  oxadmin_free(acl);
  oxadmin_pop pop = nullptr;
  ASSERT_TRUE(oxadmin_pop_get(ctx, "tsxr-erq-def-pop", &pop, &resp)) << message();
  char *qop = nullptr;
  ASSERT_TRUE(oxadmin_pop_getqop(pop, &qop));
  EXPECT_STREQ(qop, "none");
  oxadmin_free(qop);
  oxadmin_free(pop);

  // Again: everything exists, and attributes with a value keep it.
  ASSERT_EQ(tsxrcfg0(config({"-pkiencqop", "weak", "-queueres", "REMOTE"})), 0) << output;
  // "weak" is an allowed value and the run succeeds, yet the stored value stays, because
  // objspace_config() writes only where there is none.
  EXPECT_EQ(attribute("/TSXR", "PKI-enc-strength"), Names{"Strong"});
  EXPECT_EQ(attribute("/TSXR", "Qname-resolution"), Names{"local"});

  // A registered queue manager keeps everything.
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue/QM1", 10, "", &resp)) << message();
  ASSERT_EQ(tsxrcfg0({"-unconfig", "-admin", slapd.admin_id}), 0) << output;
  EXPECT_NE(output.find(" Unconfiguration successful."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR"), Names{"Queue"});
  // With QM1 gone the container is empty, so the next run gets past the check for queue managers
  // and starts removing.
  ASSERT_TRUE(oxadmin_protobj_delete(ctx, "/TSXR/Queue/QM1", &resp)) << message();

  // The ACL is still attached elsewhere: its removal fails, the rest goes, and the run
  // says so by its exit code.
  ASSERT_TRUE(oxadmin_objectspace_create(ctx, "/Other", 10, "", &resp)) << message();
  // Attached outside /TSXR, so that removing the product's own object space does not release the
  // ACL.
  ASSERT_TRUE(oxadmin_protobj_attachacl(ctx, "/Other", "tsxr-erq-def-acl", &resp)) << message();
  EXPECT_EQ(tsxrcfg0({"-unconfig", "-admin", slapd.admin_id}), 1) << output;
  EXPECT_NE(output.find("Unconfiguration failed due to previous errors."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR"), Names{"<none>"});
  EXPECT_TRUE(oxadmin_acl_get(ctx, "tsxr-erq-def-acl", &acl, &resp)) << message();
  oxadmin_free(acl);
  // The POP is deleted after the ACL, so its absence shows that the failed step did not stop the
  // later ones.
  EXPECT_EQ(reason_of(oxadmin_pop_get(ctx, "tsxr-erq-def-pop", &pop, &resp)), OXADMIN_REASON_NOT_FOUND);
  // A deletion as the probe: "not found" means that the tool had already removed it.
  EXPECT_EQ(reason_of(oxadmin_action_group_delete(ctx, "TSXR", &resp)), OXADMIN_REASON_NOT_FOUND);
  EXPECT_EQ(reason_of(oxadmin_group_delete2(ctx, "tsxr-admin", 1, &resp)), OXADMIN_REASON_NOT_FOUND);
}

}  // namespace
