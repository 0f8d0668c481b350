// The eighteen command lines: the argument vector the tool gets, the line the log shows,
// and the passwords handed over beside the vector (under -admin_pwd, which stands on the
// configurators' vector without its value; under -password, left off xr2ts's).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/tsxrcfg/gui/core/gui_command.h"

namespace {

using Args = std::vector<std::string>;

// Supplies one set of wizard answers for all the cases, with only the domain varying, so a
// difference between two command lines comes from the builder or from the domain. The blanks in
// the administrator name and the password would show up any splitting at blanks. Each case passes
// its own copy to a gui_ builder, and the resulting run is compared with the expected vector, log
// line, secret and progress message.
GuiValues values(const std::string &domain) {
  GuiValues v;
  v.install_path = "/opt/tsxr";
  v.host = "ps.example";
  v.port = "7135";
  v.admin_id = "sec master";  // a blank stays inside one argument
  v.password = "pa ss";
  v.domain = domain;
  v.jre_path = "/usr/lib/jvm/jre";
  return v;
}

// The name does more than label a failure: its beginning selects the expected program, so a new
// case has to start with the right prefix.
struct Case {
  const char *name;
  std::string domain;
  // Takes the values by non-const reference because the existence query may change the domain in
  // them.
  std::function<ToolRun(GuiValues &)> build;
  Args argv;                  // after the program path
  std::string logged;         // after the program path
  std::string secret_option;  // empty: no password handed over
  tsxr_u32 progress;
};

// The log shows the mask in the place of the value, while the vector carries the option alone.
const std::string kPwdLogged = "-admin_pwd ********";

// The pairs of cases show the domain rules. The server's configure passes "Default" on, while the
// JMS, the client and the existence query leave it off in any spelling of upper and lower case. An
// empty domain gives no -domain, and the unconfigure runs leave off even "dom1". The queue-manager
// runs carry it behind their other options.
std::vector<Case> cases() {
  return {
      {"svr_config",
       "Default",
       [](GuiValues &v) { return gui_svr_config(v); },
       {"-config", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135", "-domain", "Default"},
       "-config -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135 -domain Default",
       "-admin_pwd",
       TSXR_XRT(2803)},
      {"svr_config_no_domain",
       "",
       [](GuiValues &v) { return gui_svr_config(v); },
       {"-config", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135"},
       "-config -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135",
       "-admin_pwd",
       TSXR_XRT(2803)},
      {"jms_config_default_domain_left_off",
       "DEFAULT",
       [](GuiValues &v) { return gui_jms_config(v); },
       {"-config", "-java_home", "/usr/lib/jvm/jre", "-admin_id", "sec master", "-admin_pwd", "-policysvr",
        "ps.example:7135"},
       "-config -java_home /usr/lib/jvm/jre -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135",
       "-admin_pwd",
       TSXR_XRT(2831)},
      {"jms_config_domain",
       "dom1",
       [](GuiValues &v) { return gui_jms_config(v); },
       {"-config", "-java_home", "/usr/lib/jvm/jre", "-admin_id", "sec master", "-admin_pwd", "-policysvr",
        "ps.example:7135", "-domain", "dom1"},
       "-config -java_home /usr/lib/jvm/jre -admin_id sec master " + kPwdLogged +
           " -policysvr ps.example:7135 -domain dom1",
       "-admin_pwd",
       TSXR_XRT(2831)},
      {"client_config_default_domain_left_off",
       "Default",
       [](GuiValues &v) { return gui_client_config(v); },
       {"-config", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135"},
       "-config -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135",
       "-admin_pwd",
       TSXR_XRT(2804)},
      {"svr_unconfig_no_domain",
       "dom1",
       [](GuiValues &v) { return gui_svr_unconfig(v); },
       {"-unconfig", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135"},
       "-unconfig -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135",
       "-admin_pwd",
       TSXR_XRT(2805)},
      {"jms_unconfig_all_jres",
       "dom1",
       [](GuiValues &v) { return gui_jms_unconfig(v); },
       {"-unconfig", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135", "-java_home", "all"},
       "-unconfig -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135 -java_home all",
       "-admin_pwd",
       TSXR_XRT(2807)},
      {"client_unconfig",
       "dom1",
       [](GuiValues &v) { return gui_client_unconfig(v); },
       {"-unconfig", "-admin_id", "sec master", "-admin_pwd", "-policysvr", "ps.example:7135"},
       "-unconfig -admin_id sec master " + kPwdLogged + " -policysvr ps.example:7135",
       "-admin_pwd",
       TSXR_XRT(2806)},
      {"svr_enable",
       "dom1",
       [](GuiValues &v) { return gui_svr_enable(v); },
       {"-enable"},
       "-enable",
       "",
       TSXR_XRT(2074)},
      {"svr_disable",
       "dom1",
       [](GuiValues &v) { return gui_svr_disable(v); },
       {"-disable"},
       "-disable",
       "",
       TSXR_XRT(2075)},
      {"client_enable",
       "",
       [](GuiValues &v) { return gui_client_enable(v); },
       {"-enable"},
       "-enable",
       "",
       TSXR_XRT(2839)},
      {"client_disable",
       "",
       [](GuiValues &v) { return gui_client_disable(v); },
       {"-disable"},
       "-disable",
       "",
       TSXR_XRT(2840)},
      {"jms_enable", "", [](GuiValues &v) { return gui_jms_enable(v); }, {"-enable"}, "-enable", "", TSXR_XRT(2837)},
      {"jms_disable",
       "",
       [](GuiValues &v) { return gui_jms_disable(v); },
       {"-disable"},
       "-disable",
       "",
       TSXR_XRT(2838)},
      {"jms_addjre_no_admin",
       "dom1",
       [](GuiValues &v) { return gui_jms_addjre(v, "/j 2"); },
       {"-addjre", "-java_home", "/j 2"},
       "-addjre -java_home /j 2",
       "",
       TSXR_XRT(2835)},
      {"jms_remjre_no_admin",
       "dom1",
       [](GuiValues &v) { return gui_jms_remjre(v, "/j"); },
       {"-remjre", "-java_home", "/j"},
       "-remjre -java_home /j",
       "",
       TSXR_XRT(2829)},
      {"svr_add_qmgr",
       "dom1",
       [](GuiValues &v) { return gui_svr_add_qmgr(v, "QM.A", "DEAD.QUEUE"); },
       {"-add", "-admin_id", "sec master", "-admin_pwd", "-qm", "QM.A", "-errorq", "DEAD.QUEUE", "-domain", "dom1"},
       "-add -admin_id sec master " + kPwdLogged + " -qm QM.A -errorq DEAD.QUEUE -domain dom1",
       "-admin_pwd",
       TSXR_XRT(2076)},
      {"svr_add_qmgr_no_errorq_no_domain",
       "",
       [](GuiValues &v) { return gui_svr_add_qmgr(v, "QM.A", ""); },
       {"-add", "-admin_id", "sec master", "-admin_pwd", "-qm", "QM.A"},
       "-add -admin_id sec master " + kPwdLogged + " -qm QM.A",
       "-admin_pwd",
       TSXR_XRT(2076)},
      {"svr_delete_qmgr",
       "dom1",
       [](GuiValues &v) { return gui_svr_delete_qmgr(v, "QM/B"); },
       {"-delete", "-admin_id", "sec master", "-admin_pwd", "-qm", "QM/B", "-domain", "dom1"},
       "-delete -admin_id sec master " + kPwdLogged + " -qm QM/B -domain dom1",
       "-admin_pwd",
       TSXR_XRT(2077)},
      {"svr_update_qmgr",
       "",
       [](GuiValues &v) { return gui_svr_update_qmgr(v, "QM1"); },
       {"-update", "-admin_id", "sec master", "-admin_pwd", "-qm", "QM1"},
       "-update -admin_id sec master " + kPwdLogged + " -qm QM1",
       "-admin_pwd",
       TSXR_XRT(2078)},
      {"qmgr_exists",
       "dom1",
       [](GuiValues &v) { return gui_qmgr_exists(&v, "QM?B"); },
       {"-existsqm", "-admin", "sec master", "-qm", "QM?B", "-domain", "dom1"},
       "-existsqm -admin sec master -password ******** -qm QM?B -domain dom1",
       "-password",
       TSXR_XRT(2822)},
      {"qmgr_exists_default_domain_dropped",
       "default",
       [](GuiValues &v) { return gui_qmgr_exists(&v, "QM1"); },
       {"-existsqm", "-admin", "sec master", "-qm", "QM1"},
       "-existsqm -admin sec master -password ******** -qm QM1",
       "-password",
       TSXR_XRT(2822)},
  };
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test. A
// name with none of the three prefixes, such as "qmgr_exists", means xr2ts.
const char *program_of(const std::string &name) {
  if (name.rfind("svr", 0) == 0) return "tsxrsvrcfg";
  if (name.rfind("client", 0) == 0) return "tsxrclientcfg";
  if (name.rfind("jms", 0) == 0) return "tsxrjmscfg";
  return "xr2ts";
}

TEST(GuiCommandLines, EachRunHasItsVectorLoggedFormAndHandedOverPassword) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a domain cleared by one builder does not reach the next.
    GuiValues v = values(c.domain);
    ToolRun run = c.build(v);
    const std::string program = std::string("/opt/tsxr/bin/") + program_of(c.name);

    // The program path is the first element of the vector, before the arguments the table lists.
    Args want = c.argv;
    want.insert(want.begin(), program);
    EXPECT_EQ(run.command.argv(), want);
    EXPECT_EQ(run.command.logged(), program + " " + c.logged);
    EXPECT_EQ(run.progress.id, c.progress);
    // The password must be missing from every argument, since other users of a machine can often
    // see a process's arguments.
    for (const auto &arg : run.command.argv()) EXPECT_EQ(arg.find("pa ss"), std::string::npos);
    EXPECT_EQ(run.command.logged().find("pa ss"), std::string::npos);
    // The switches and the JRE runs log in to nothing, so they must hand over no password at all.
    if (c.secret_option.empty()) {
      EXPECT_TRUE(run.command.secrets().empty());
    } else {
      ASSERT_EQ(run.command.secrets().size(), 1u);
      EXPECT_EQ(run.command.secrets()[0].option, c.secret_option);
      EXPECT_EQ(run.command.secrets()[0].value, "pa ss");
    }
  }
}

// The query changes the caller's values as a side effect, and the later runs depend on it, so it
// has to be built first.
TEST(GuiCommandLines, ExistenceQueryClearsADefaultDomainForTheLaterRuns) {
  GuiValues v = values("DeFault");
  ToolRun query = gui_qmgr_exists(&v, "QM?B");
  EXPECT_EQ(v.domain, "");
  // The progress message still names a domain: "default" is shown although the value itself is now
  // empty.
  EXPECT_EQ(query.progress.args, (Args{"QM?B", "default"}));
  // The queue-manager runs after it carry no -domain.
  const ToolRun add = gui_svr_add_qmgr(v, "QM/B", "");
  for (const auto &arg : add.command.argv()) EXPECT_NE(arg, "-domain");

  GuiValues kept = values("dom1");
  // A domain other than the default is shown as typed and stays in the values for the later runs.
  EXPECT_EQ(gui_qmgr_exists(&kept, "QM1").progress.args, (Args{"QM1", "dom1"}));
  EXPECT_EQ(kept.domain, "dom1");
}

}  // namespace
