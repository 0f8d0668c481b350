// A sandbox install whose settings name the test directory server (TSXR_SLAPD_DIR) and a
// policy store of its own, and an administrator's session to fill the store.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "tools/zchk/tests/zchk_test_support.h"
#include "tsxr_test_slapd.h"

namespace zchk_test {

// The settings file of a complete installation; the runtime reads it too (TSXR_AM_CONFIG).
inline std::string full_settings(const tsxr_test::SlapdFixture &slapd, const fs::path &dir) {
  // One port, one bind DN and one password go into both [ldap] and [pkildap], so the two sections
  // lead to the same server.
  std::string port = std::to_string(slapd.port);
  // policy.db and the key files are placed under dir, so installs in different folders keep
  // separate stores.
  return "[tsxr]\ntsxr_port = 9000-9050\ntsxr-cache-interval = 600\n"
         "[aznapi-configuration]\nmode = local\nauditlog = no\ndb-file = " +
         (dir / "policy.db").string() +
         "\nazn-server-name = tsxr\nts-user-name = tsxr-server\n"
         "[ssl]\nssl-keyfile = " +
         (dir / "keys/ts.kdb").string() + "\nssl-keyfile-stash = " + (dir / "keys/ts.sth").string() +
         "\nssl-v3-timeout = 7200\nssl-pwd-life = 183\nauthn-type = certificate\nssl-local-domain = Default\n"
         "[ldap]\nenabled = yes\nhost = 127.0.0.1\nport = " +
         port + "\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " + slapd.manager_pwd +
         "\nssl-enabled = nossl\nsuffix = secAuthority=default\n"
         "[pkildap]\nhost = 127.0.0.1\nport = " +
         port + "\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " + slapd.manager_pwd +
         "\n"
         "[manager]\nmaster-host = policy.example\nmaster-port = 7135\nmanagement-domain = Default\n";
}

// The test framework builds a new object for each test, so no sandbox or policy store carries over
// from one test to the next. Suites derive from it with an empty body only to get their own name.
class DirectoryTest : public ::testing::Test {
 protected:
  // The order matters: the settings take their port and manager login from slapd, and the sandbox
  // must exist before they are written. A failed step returns at once, and the test body is then
  // not run.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    ASSERT_NO_FATAL_FAILURE(inst.create("zchk-dir"));
    inst.write("etc/tsxrazn.conf", full_settings(slapd, inst.dir()));
    // The final 1 replaces a value inherited from the environment. This path and the relative one
    // in the line above must name the same file.
    setenv("TSXR_AM_CONFIG", (inst.install() / "etc/tsxrazn.conf").c_str(), 1);
  }
  // Runs even when SetUp stops early, so a later test in this process does not inherit the path of
  // a sandbox that is gone.
  void TearDown() override { unsetenv("TSXR_AM_CONFIG"); }

  // An administrator's session on the sandbox's policy store.
  class Admin {
   public:
    // A constructor cannot hold a fatal assertion, so the outcome is kept in ok_ and the test must
    // check ok() before it uses the session.
    Admin(const std::string &id, const std::string &pwd) {
      ok_ = oxadmin_context_createdefault2(id.c_str(), pwd.c_str(), "Default", &ctx_, &resp_);
    }
    ~Admin() {
      if (ctx_) oxadmin_context_delete(ctx_, nullptr);
      oxadmin_free(ctx_);
      oxadmin_free(resp_);
      for (auto *p : extra_) oxadmin_free(p);
    }
    // The source is left with null handles, so its destructor does not delete the session that has
    // moved here. Copying is ruled out for the same reason.
    Admin(Admin &&other) noexcept
        : ctx_(std::exchange(other.ctx_, nullptr)), resp_(std::exchange(other.resp_, nullptr)), ok_(other.ok_) {}
    Admin(const Admin &) = delete;
    Admin &operator=(const Admin &) = delete;

    bool ok() const { return ok_; }
    oxadmin_context context() const { return ctx_; }
    // "/TSXR" is made as an object space and any other name as an object, so tests create "/TSXR"
    // first and parents before children. Attributes are put one by one in the given order, and a
    // key may occur twice.
    void object(const std::string &name, const std::vector<std::pair<std::string, std::string>> &attrs = {}) {
      bool space = name == "/TSXR";
      EXPECT_TRUE(space ? oxadmin_objectspace_create(ctx_, name.c_str(), 10, "", &resp_)
                        : oxadmin_protobj_create(ctx_, name.c_str(), 10, "", &resp_))
          << name;
      for (const auto &[key, value] : attrs)
        EXPECT_TRUE(oxadmin_protobj_attrput(ctx_, name.c_str(), key.c_str(), value.c_str(), &resp_)) << name << key;
    }
    void pop(const std::string &object, const std::string &qop) {
      // The id comes from the quality alone: "privacy" gives "pop-privacy", shared by each object
      // that asks for it. The result of the create call is ignored, so a second request goes on to
      // attach the existing POP.
      std::string id = "pop-" + qop;
      oxadmin_pop_create(ctx_, id.c_str(), &resp_);
      EXPECT_TRUE(oxadmin_pop_setqop(ctx_, id.c_str(), qop.c_str(), &resp_));
      EXPECT_TRUE(oxadmin_pop_attach(ctx_, id.c_str(), object.c_str(), &resp_));
    }
    // An ACL entry names an existing user: the user is made first (an existing one is kept).
    void acl(const std::string &object, const std::string &user, const std::string &perms) {
      // One ACL per user: "clerk" gives "acl-clerk" and the DN "cn=clerk,o=shop", whichever object
      // it is attached to.
      std::string id = "acl-" + user;
      std::string dn = "cn=" + user + ",o=shop";
      oxadmin_user_create(ctx_, user.c_str(), dn.c_str(), "", nullptr, 0, "", &resp_);
      oxadmin_acl_create(ctx_, id.c_str(), &resp_);
      EXPECT_TRUE(oxadmin_acl_setuser(ctx_, id.c_str(), user.c_str(), perms.c_str(), &resp_));
      EXPECT_TRUE(oxadmin_protobj_attachacl(ctx_, object.c_str(), id.c_str(), &resp_));
    }

   private:
    oxadmin_context ctx_ = nullptr;
    oxadmin_response resp_ = nullptr;
    bool ok_ = false;
    std::vector<void *> extra_;
  };

  Admin login() const { return Admin(slapd.admin_id, slapd.admin_pwd); }

  tsxr_test::SlapdFixture slapd;
  Installation inst;
};

}  // namespace zchk_test
