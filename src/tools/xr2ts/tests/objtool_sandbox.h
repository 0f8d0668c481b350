// A sandbox for the object-space tools: the product's install, a started queue manager QM1
// with its command server, the policy store of the access-management runtime on the test
// directory server, and a way to run a tool with the administrator's password handed over
// (never on its command line).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "qm_admin.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_slapd.h"

class ObjtoolSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    ASSERT_NO_FATAL_FAILURE(install.create("objtool"));
    std::string error;
    ASSERT_TRUE(xrm::install((install.dir() / "xr").string(), 5, 30, "", &error)) << error;
    ASSERT_EQ(xrm::create_qm("QM1", true, 819, "", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_qm("QM1", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_command_server("QM1", &error), xrm::kAdminOk) << error;
    ASSERT_NO_FATAL_FAILURE(write_policy_settings());
  }
  void TearDown() override {
    close_session();
    unsetenv("TSXR_AM_CONFIG");
  }

  // A tool run to its end: its exit status and what it wrote on standard output and error.
  // password is handed over as the starters do; the administrator's when not given.
  int run(const std::string &program, std::vector<std::string> args, const char *password = nullptr) {
    args.insert(args.begin(), program);
    std::filesystem::path out = install.dir() / "tool.out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    std::vector<CfgSecret> secrets;
    secrets.push_back({"-password", password ? password : slapd.admin_pwd});
    int status = -1;
    EXPECT_EQ(cfg_run_and_wait(args, &status, CfgRunIo{nullptr, &fd, &fd}, secrets), 1);
    close(fd);
    output = tsxr_test::read_file(out);
    return status;
  }

  // Logs in to the policy store to look at what a tool left.
  void open_session() {
    if (ctx) return;
    ASSERT_TRUE(oxadmin_context_createdefault2(slapd.admin_id.c_str(), slapd.admin_pwd.c_str(), "", &ctx, &resp))
        << message();
  }
  void close_session() {
    if (ctx) oxadmin_context_delete(ctx, &resp);
    oxadmin_free(ctx);
    oxadmin_free(resp);
    ctx = nullptr;
    resp = nullptr;
  }
  std::string message() { return resp && oxadmin_response_getcount(resp) ? oxadmin_response_getmessage(resp, 0) : ""; }

  // The children of an object, sorted; {"<none>"} when the object cannot be listed.
  std::vector<std::string> children(const std::string &object) {
    open_session();
    unsigned long count = 0;
    char **names = nullptr;
    if (!oxadmin_protobj_list2(ctx, object.c_str(), &count, &names, &resp)) return {"<none>"};
    std::vector<std::string> out(names, names + count);
    oxadmin_free(names);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The values of an attribute; {"<no object>"} when the object cannot be read.
  std::vector<std::string> attribute(const std::string &object, const char *key) {
    open_session();
    oxadmin_protobj obj = nullptr;
    if (!oxadmin_protobj_get(ctx, object.c_str(), &obj, &resp)) return {"<no object>"};
    unsigned long count = 0;
    char **values = nullptr;
    std::vector<std::string> out;
    if (oxadmin_protobj_attrget(obj, key, &count, &values)) out.assign(values, values + count);
    oxadmin_free(values);
    oxadmin_free(obj);
    return out;
  }
  // The ACL and POP attached to an object ("" for none).
  std::pair<std::string, std::string> acl_and_pop(const std::string &object) {
    open_session();
    oxadmin_protobj obj = nullptr;
    if (!oxadmin_protobj_get(ctx, object.c_str(), &obj, &resp)) return {"<no object>", ""};
    std::pair<std::string, std::string> out;
    oxadmin_acl acl = nullptr;
    oxadmin_pop pop = nullptr;
    char *id = nullptr;
    if (oxadmin_protobj_getacl(obj, &acl) && oxadmin_acl_getid(acl, &id)) out.first = id;
    oxadmin_free(id);
    id = nullptr;
    if (oxadmin_protobj_getpop(obj, &pop) && oxadmin_pop_getid(pop, &id)) out.second = id;
    oxadmin_free(id);
    oxadmin_free(acl);
    oxadmin_free(pop);
    oxadmin_free(obj);
    return out;
  }

  tsxr_test::SlapdFixture slapd;
  tsxr_test::InstallSandbox install;
  std::string output;
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;

 private:
  void write_policy_settings() {
    std::filesystem::path key = install.dir() / "key", concealed = install.dir() / "concealed";
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "keygen", key.string()}), 0);
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "conceal", key.string()},
                                     {(slapd.dir / "manager.pwd").string(), concealed.string()}),
              0);
    std::filesystem::path conf = install.dir() / "am.conf";
    tsxr_test::write_file(conf, "[aznapi-configuration]\ndb-file = " + (install.dir() / "policy.db").string() +
                                    "\nauditlog = no\nkey-file = " + key.string() +
                                    "\n[ldap]\nhost = 127.0.0.1\nport = " + std::to_string(slapd.port) +
                                    "\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " +
                                    tsxr_test::read_file_trimmed(concealed) + "\nsuffix = secAuthority=default\n");
    setenv("TSXR_AM_CONFIG", conf.c_str(), 1);
  }
};
