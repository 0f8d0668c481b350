// xr2ts run as its starters run it, against a queue manager and the policy store.
#include <gtest/gtest.h>

#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/tool_exit.h"
#include "tools/xr2ts/tests/objtool_sandbox.h"
#include "xrm_test_queues.h"

namespace {

using Names = std::vector<std::string>;

class Xr2tsTest : public ObjtoolSandbox {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ObjtoolSandbox::SetUp());
    open_session();
    // The base objects that tsxrcfg0 creates.
    ASSERT_TRUE(oxadmin_objectspace_create(ctx, "/TSXR", 10, "", &resp)) << message();
    ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue", 10, "", &resp)) << message();
    ASSERT_TRUE(oxadmin_acl_create(ctx, "tsxr-erq-def-acl", &resp)) << message();
    ASSERT_TRUE(oxadmin_pop_create(ctx, "tsxr-erq-def-pop", &resp)) << message();
    define("APP.Q");
  }

  void define(const std::string &name) { xrm_test::define_queue("QM1", name); }
  void remove(const std::string &name) { xrm_test::delete_queue("QM1", name); }
  bool queue_exists(const std::string &name) { return xrm_test::queue_exists("QM1", name); }

  int xr2ts(std::vector<std::string> args) { return run(XR2TS_PROGRAM, std::move(args)); }
  std::vector<std::string> admin_args(const std::string &action, const std::string &qm = "QM1") {
    return {action, "-admin", slapd.admin_id, "-qm", qm};
  }
  std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
};

TEST_F(Xr2tsTest, CommandLineFaultsAreReportedAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    const char *expected;
  } cases[] = {
      {{}, "xr2ts -config|-unconfig|-help -admin <admin_name> -password -qm <QMgrName>"},
      {{"-config", "-h"}, "-qm       \tQMgrName  \t\tQueue Manager Name"},
      {{"-config", "-admin", slapd.admin_id}, "Required command line option qm was not entered."},
      {{"-config", "-admin", slapd.admin_id, "-qm"}, "A required value has not been specified for option -qm"},
      {{"-config", "-admin", "a", "-admin", "b", "-qm", "QM1"},
       "Command line option -admin has been specified more than once."},
      {{"-config", "-admin", "a", "-qmgr", "QM1"}, "Configuration cannot validate command line."},
      // "-e" is -existsqm, a word without value: the name after it is no option.
      {{"-config", "-admin", "a", "-qm", "QM1", "-e", "APP.ERRQ"}, "Configuration cannot validate command line."},
      {{"-admin", "a", "-qm", "QM1"}, "One of the options -config or -unconfig must be chosen."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(xr2ts(c.args), 1) << c.expected;
    EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    EXPECT_EQ(output.find(slapd.admin_pwd), std::string::npos);
  }
  EXPECT_EQ(children("/TSXR/Queue"), Names{});
}

TEST_F(Xr2tsTest, NewQueueManagerGetsItsObjectsAndTheDefaultErrorQueue) {
  define("A/B");
  define("SYSTEM.APP");
  define("SYSTEMATIC.ORDERS");  // no system queue: it needs its object like any other
  EXPECT_EQ(xr2ts(admin_args("-existsqm")), 2) << output;
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  EXPECT_NE(output.find("/TSXR/Queue/QM1 added to the protected object space."), std::string::npos) << output;
  EXPECT_NE(output.find(" Configuration successful."), std::string::npos) << output;

  EXPECT_EQ(children("/TSXR/Queue"), Names{"QM1"});
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"A?B", "APP.Q", "DEAD.QUEUE", "SYSTEMATIC.ORDERS"}));
  EXPECT_EQ(attribute("/TSXR/Queue/QM1", "Error-handling-Q"), Names{"DEAD.QUEUE"});
  EXPECT_EQ(acl_and_pop("/TSXR/Queue/QM1/DEAD.QUEUE"),
            std::make_pair(std::string("tsxr-erq-def-acl"), std::string("tsxr-erq-def-pop")));
  EXPECT_EQ(acl_and_pop("/TSXR/Queue/QM1/APP.Q"), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(xr2ts(admin_args("-existsqm")), 0) << output;
}

TEST_F(Xr2tsTest, ResyncFollowsTheQueuesAndKeepsTheErrorQueuesObject) {
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  ASSERT_EQ(children("/TSXR/Queue/QM1"), (Names{"APP.Q", "DEAD.QUEUE"}));
  remove("APP.Q");
  define("APP.NEW");
  // The configurators resynchronise without -errorq: DEAD.QUEUE is no queue of QM1, yet it
  // stays the error queue and keeps its object, ACL and POP.
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  EXPECT_NE(output.find("Queue Manager /TSXR/Queue/QM1 exists in the object space."), std::string::npos) << output;
  EXPECT_NE(output.find("/TSXR/Queue/QM1/APP.Q deleted from the protected object space."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"APP.NEW", "DEAD.QUEUE"}));
  EXPECT_EQ(acl_and_pop("/TSXR/Queue/QM1/DEAD.QUEUE").first, "tsxr-erq-def-acl");

  // Names that differ only in case are the same object.
  open_session();
  ASSERT_TRUE(oxadmin_protobj_delete(ctx, "/TSXR/Queue/QM1/APP.NEW", &resp)) << message();
  ASSERT_TRUE(oxadmin_protobj_create(ctx, "/TSXR/Queue/QM1/app.new", 10, "", &resp)) << message();
  ASSERT_EQ(xr2ts(with(admin_args("-config"), {"-errorq", "DEAD.QUEUE"})), 0) << output;
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"DEAD.QUEUE", "app.new"}));
}

TEST_F(Xr2tsTest, CreateTakesAnExistingSystemErrorQueueAndMovesToANewOne) {
  ASSERT_EQ(xr2ts(with(admin_args("-config"), {"-errorq", "SYSTEM.DEAD.LETTER.QUEUE", "-create"})), 0) << output;
  EXPECT_NE(output.find("KLXDT2327I   Error queue SYSTEM.DEAD.LETTER.QUEUE  already exists in Queue manager QM1"),
            std::string::npos)
      << output;
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"APP.Q", "SYSTEM.DEAD.LETTER.QUEUE"}));
  EXPECT_EQ(attribute("/TSXR/Queue/QM1", "Error-handling-Q"), Names{"SYSTEM.DEAD.LETTER.QUEUE"});
  EXPECT_EQ(acl_and_pop("/TSXR/Queue/QM1/SYSTEM.DEAD.LETTER.QUEUE").second, "tsxr-erq-def-pop");

  // Another error queue, created in the queue manager by this run.
  ASSERT_FALSE(queue_exists("TSXR.ERRORS"));
  ASSERT_EQ(xr2ts(with(admin_args("-config"), {"-errorq", "TSXR.ERRORS", "-create"})), 0) << output;
  EXPECT_TRUE(queue_exists("TSXR.ERRORS"));
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"APP.Q", "TSXR.ERRORS"}));
  EXPECT_EQ(attribute("/TSXR/Queue/QM1", "Error-handling-Q"), Names{"TSXR.ERRORS"});
  EXPECT_EQ(acl_and_pop("/TSXR/Queue/QM1/TSXR.ERRORS"),
            std::make_pair(std::string("tsxr-erq-def-acl"), std::string("tsxr-erq-def-pop")));

  // A name with slashes stays one component of the object space.
  ASSERT_EQ(xr2ts(with(admin_args("-config"), {"-errorq", "../../X", "-create"})), 0) << output;
  EXPECT_TRUE(queue_exists("../../X"));
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"..?..?X", "APP.Q", "TSXR.ERRORS"}));
  EXPECT_EQ(children("/TSXR"), Names{"Queue"});
}

TEST_F(Xr2tsTest, EmptyQueueManagerNameRegistersTheDefaultOneUnderItsName) {
  ASSERT_EQ(xr2ts(admin_args("-config", "")), 0) << output;
  EXPECT_EQ(children("/TSXR/Queue"), Names{"QM1"});
  EXPECT_EQ(children("/TSXR/Queue/QM1"), (Names{"APP.Q", "DEAD.QUEUE"}));
}

TEST_F(Xr2tsTest, StoppedCommandServerFailsBeforeAnyObjectIsMade) {
  std::string error;
  ASSERT_EQ(xrm::end_command_server("QM1", &error), xrm::kAdminOk) << error;
  EXPECT_EQ(xr2ts(admin_args("-config")), 1) << output;
  EXPECT_NE(output.find("KLXDT2324E   Dravix Command Server is not running!!"), std::string::npos) << output;
  EXPECT_NE(output.find(" Configuration failed due to previous errors."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR/Queue"), Names{});
}

TEST_F(Xr2tsTest, UnconfigRemovesTheQueueManagersObjects) {
  EXPECT_EQ(xr2ts(admin_args("-unconfig")), 0) << output;
  EXPECT_EQ(output.find("Unconfiguration"), std::string::npos) << output;
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  // The first action word decides.
  ASSERT_EQ(xr2ts({"-unconfig", "-config", "-admin", slapd.admin_id, "-qm", "QM1"}), 0) << output;
  EXPECT_NE(output.find(" Unconfiguration successful."), std::string::npos) << output;
  EXPECT_EQ(children("/TSXR/Queue"), Names{});
  EXPECT_EQ(xr2ts(admin_args("-existsqm")), 2) << output;
}

// A person gives the password on standard input (without echo at a terminal), -password alone
// or left out, never on a command line another user could read while the tool runs; what no
// program could take is refused, and a password that does not come is said to be missing.
TEST_F(Xr2tsTest, ThePasswordComesOnStandardInputAndNoCommandLineHoldsIt) {
  const std::string password = slapd.admin_pwd, longest(CFG_SECRET_MAX_LENGTH, 'p');
  const std::vector<std::string> exists = admin_args("-existsqm");
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string says;
  } const cases[] = {
      {"-password alone before another option",
       {"-existsqm", "-admin", slapd.admin_id, "-password", "-qm", "QM1"},
       password + "\n",
       2,
       ""},
      {"-password alone at the end", with(exists, {"-password"}), password + "\n", 2, ""},
      {"-password left out", exists, password + "\n", 2, ""},
      {"a NUL byte", with(exists, {"-password"}), std::string("pass\0word\n", 10), 1,
       "KLXDT2118E   The password given for -password cannot be used: it holds a NUL byte."},
      {"too long", exists, longest + "p\n", 1,
       "KLXDT2118E   The password given for -password cannot be used: it is longer than 4084 bytes."},
      {"nothing on standard input", with(exists, {"-password"}), "", 1,
       "Required command line option password was not entered.\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Sampled sampled;
    EXPECT_EQ(run_with_input(XR2TS_PROGRAM, c.args, c.input, password, &sampled), c.status) << output;
    if (!c.says.empty()) {
      EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    EXPECT_EQ(output.find("\\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("pppp"), std::string::npos) << output;
    EXPECT_GE(sampled.samples_of_the_tool, 1);
    EXPECT_FALSE(sampled.password_seen);
  }
  EXPECT_EQ(children("/TSXR/Queue"), Names{});
}

// A failed login says so by its exit code (KLXDT2400E), whatever the action: a starter must
// not take it for a queue manager that is not registered.
TEST_F(Xr2tsTest, WrongPasswordFailsTheLogin) {
  std::string wrong = slapd.admin_pwd + "x";
  for (const char *action : {"-config", "-existsqm", "-unconfig"}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(run(XR2TS_PROGRAM, admin_args(action), wrong.c_str()), cfg_exit_status_of(TSXR_XRT(2400))) << output;
    EXPECT_EQ(output.find(wrong), std::string::npos) << output;
  }
  EXPECT_EQ(children("/TSXR/Queue"), Names{});
}

// A name longer than the middleware's 48 characters is refused, never cut to another queue
// manager's name.
TEST_F(Xr2tsTest, NamesLongerThanTheMiddlewareAllowsAreRefused) {
  const std::string longest(48, 'Q');
  std::string error;
  ASSERT_EQ(xrm::create_qm(longest, false, 819, "", &error), xrm::kAdminOk) << error;
  ASSERT_EQ(xrm::start_qm(longest, &error), xrm::kAdminOk) << error;
  ASSERT_EQ(xrm::start_command_server(longest, &error), xrm::kAdminOk) << error;
  ASSERT_EQ(xr2ts(admin_args("-config", longest)), 0) << output;
  const Names registered = children("/TSXR/Queue/" + longest);
  ASSERT_FALSE(registered.empty());

  for (const auto &args : {admin_args("-unconfig", longest + "X"), admin_args("-existsqm", longest + "X"),
                           admin_args("-config", longest + "X"),
                           with(admin_args("-config", longest), {"-errorq", std::string(49, 'E'), "-create"})}) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(xr2ts(args), 1) << output;
    EXPECT_NE(output.find("KLXDT2328E   The name "), std::string::npos) << output;
    EXPECT_NE(output.find(" is longer than the 48 characters that Dravix allows."), std::string::npos) << output;
  }
  EXPECT_EQ(children("/TSXR/Queue/" + longest), registered);
  EXPECT_FALSE(queue_exists(std::string(49, 'E')));
}

// The runtime settings read logs the entries that are missing, and only those.
TEST_F(Xr2tsTest, TheRuntimeSettingsReadNamesTheMissingEntries) {
  ASSERT_EQ(xr2ts(admin_args("-existsqm")), 2) << output;
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  for (const char *missing : {"ssl-keyfile-pwd in stanza ssl", "master-dn in stanza manager",
                              "master-host in stanza manager", "master-port in stanza manager"})
    EXPECT_NE(output.find(std::string("KLXDT2416I   Configuration cannot find entry ") + missing), std::string::npos)
        << missing << "\n"
        << output;
  for (const char *present : {"entry ssl-keyfile in", "entry ssl-keyfile-stash in"})
    EXPECT_EQ(output.find(present), std::string::npos) << present << "\n" << output;
}

// A registration cut short (the queue manager's object without its error-queue attribute, or
// without the error queue's object) is completed by the next -config.
TEST_F(Xr2tsTest, ResyncRepairsARegistrationCutShort) {
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  const std::string qm = "/TSXR/Queue/QM1";
  const auto policy = std::make_pair(std::string("tsxr-erq-def-acl"), std::string("tsxr-erq-def-pop"));
  open_session();
  ASSERT_TRUE(oxadmin_protobj_delete(ctx, (qm + "/DEAD.QUEUE").c_str(), &resp)) << message();
  ASSERT_TRUE(oxadmin_protobj_attrdelkey(ctx, qm.c_str(), "Error-handling-Q", &resp)) << message();
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  EXPECT_EQ(attribute(qm, "Error-handling-Q"), Names{"DEAD.QUEUE"});
  EXPECT_EQ(children(qm), (Names{"APP.Q", "DEAD.QUEUE"}));
  EXPECT_EQ(acl_and_pop(qm + "/DEAD.QUEUE"), policy);

  // The attribute kept, its queue's object gone.
  ASSERT_TRUE(oxadmin_protobj_delete(ctx, (qm + "/DEAD.QUEUE").c_str(), &resp)) << message();
  ASSERT_EQ(xr2ts(admin_args("-config")), 0) << output;
  EXPECT_EQ(children(qm), (Names{"APP.Q", "DEAD.QUEUE"}));
  EXPECT_EQ(acl_and_pop(qm + "/DEAD.QUEUE"), policy);
  EXPECT_EQ(acl_and_pop(qm + "/APP.Q"), std::make_pair(std::string(), std::string()));
}

// A policy server without the product's base objects has no queue manager registered: the
// query says so instead of failing (the queue-manager wizard asks before the first add).
using FreshPolicyServer = ObjtoolSandbox;
TEST_F(FreshPolicyServer, NoQueueManagerIsRegisteredBeforeTheBaseObjects) {
  const std::vector<std::string> args = {"-admin", slapd.admin_id, "-qm", "QM1"};
  auto with_action = [&](const char *action) {
    std::vector<std::string> all = {action};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  };
  EXPECT_EQ(run(XR2TS_PROGRAM, with_action("-existsqm")), 2) << output;
  EXPECT_EQ(run(XR2TS_PROGRAM, with_action("-unconfig")), 0) << output;
  // Registering needs them.
  EXPECT_EQ(run(XR2TS_PROGRAM, with_action("-config")), 1) << output;
  EXPECT_EQ(children("/TSXR"), Names{"<none>"});
}

}  // namespace
