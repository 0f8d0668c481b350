// A temporary folder per test, removed afterwards, and helpers to write the runtime's
// settings file into it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "accessmgr/azn.h"
#include "tsxr_test_files.h"

namespace am_test {

// The folder lives exactly as long as the object, so anything opened in it should be closed first.
// Pass a Sandbox by reference, as write_settings does: a copy would share dir_, and the first one
// destroyed would remove the folder for both.
class Sandbox {
 public:
  Sandbox() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer; dir_ is set
    // only once the folder exists.
    std::string tmpl = (std::filesystem::temp_directory_path() / "accessmgr-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~Sandbox() { std::filesystem::remove_all(dir_); }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // The unnamed stream is destroyed at the end of its statement, so the text is flushed and closed
  // before the path is returned.
  std::string write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }
  std::string read(const std::string &name) const { return tsxr_test::read_file(path(name)); }

 private:
  std::string dir_;
};

// Settings with a store and an audit file in the sandbox; ldap_lines adds an [ldap] stanza.
inline std::string write_settings(const Sandbox &box, const std::string &extra = "",
                                  const std::string &audit = "audit.log") {
  // Only the exact word "no" is written as it stands; another audit value becomes a path in the
  // sandbox. Lines in extra that come before a stanza header of their own fall into
  // [aznapi-configuration].
  return box.write("am.conf", "[aznapi-configuration]\ndb-file = " + box.path("policy.db") +
                                  "\nauditlog = " + (audit == "no" ? "no" : box.path(audit)) +
                                  "\nkey-file = " + box.path("key") + "\n" + extra);
}

inline azn_status_t initialize(const std::string &config) {
  azn_attrlist_h_t init = 0;
  azn_attrlist_create(&init);
  azn_attrlist_add_entry(init, azn_init_cfg_file, config.c_str());
  azn_status_t st = azn_initialize(init, nullptr);
  azn_attrlist_delete(&init);
  return st;
}

inline azn_creds_h_t unauth_creds() {
  azn_creds_h_t c = 0;
  EXPECT_EQ(azn_creds_create(&c), AZN_S_COMPLETE);
  ox_unauth_identity id{0x0A000000u, "unauth_qop", "unauth_user_info", "unauth_browser_info"};
  azn_buffer_desc buf{sizeof id, &id};
  EXPECT_EQ(azn_id_get_creds(nullptr, OX_UNAUTH, &buf, &c), AZN_S_COMPLETE);
  return c;
}

// Returns the lookup's status instead of expecting success, so a test can also try a name that
// must be refused.
inline azn_status_t user_creds(const std::string &dn, azn_creds_h_t *c) {
  *c = 0;
  azn_creds_create(c);
  ox_ldap_identity id{dn.c_str(),    "ldap_auth_method",  0x12345678u,        "ldap_qop",
                      "xr_pki_ldap", "ldap_browser_info", "ldap_authedefault"};
  azn_buffer_desc buf{sizeof id, &id};
  return azn_id_get_creds(nullptr, OX_LDAP, &buf, c);
}

}  // namespace am_test
