// A session on the test directory server as its manager, for adding and deleting test
// entries; what it added is deleted again when it ends. Needs the LDAP client library.
#pragma once

#include <gtest/gtest.h>
#include <ldap.h>

#include <string>
#include <vector>

#include "tsxr_test_slapd.h"

namespace tsxr_test {

class DirectoryManager {
 public:
  explicit DirectoryManager(const SlapdFixture &slapd) {
    if (ldap_initialize(&ld_, slapd.url.c_str()) != LDAP_SUCCESS) return;
    int version = LDAP_VERSION3;
    ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
    std::string pwd = slapd.manager_pwd;
    berval cred{static_cast<ber_len_t>(pwd.size()), pwd.data()};
    bound_ = ldap_sasl_bind_s(ld_, slapd.manager_dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr) ==
             LDAP_SUCCESS;
  }
  ~DirectoryManager() {
    for (const auto &dn : added_) ldap_delete_ext_s(ld_, dn.c_str(), nullptr, nullptr);
    if (ld_) ldap_unbind_ext_s(ld_, nullptr, nullptr);
  }
  DirectoryManager(const DirectoryManager &) = delete;
  DirectoryManager &operator=(const DirectoryManager &) = delete;

  bool bound() const { return bound_; }

  // Adds a user under cn=Users of the default domain whose certificate has the subject
  // cert_dn; returns its entry DN.
  std::string add_user(const std::string &cn, const std::string &sec_dn, const std::string &cert_dn) {
    std::string dn = "cn=" + cn + ",cn=Users,secAuthority=default";
    std::vector<std::string> values = {"secUser", cn, sec_dn, cert_dn};
    char *oc[] = {values[0].data(), nullptr}, *cnv[] = {values[1].data(), nullptr};
    char *sec[] = {values[2].data(), nullptr}, *cert[] = {values[3].data(), nullptr};
    LDAPMod m_oc{LDAP_MOD_ADD, const_cast<char *>("objectClass"), {oc}};
    LDAPMod m_cn{LDAP_MOD_ADD, const_cast<char *>("cn"), {cnv}};
    LDAPMod m_sec{LDAP_MOD_ADD, const_cast<char *>("secDN"), {sec}};
    LDAPMod m_cert{LDAP_MOD_ADD, const_cast<char *>("secCertDN"), {cert}};
    LDAPMod *mods[] = {&m_oc, &m_cn, &m_sec, &m_cert, nullptr};
    int rc = ldap_add_ext_s(ld_, dn.c_str(), mods, nullptr, nullptr);
    EXPECT_EQ(rc, LDAP_SUCCESS) << ldap_err2string(rc) << " adding " << dn;
    if (rc == LDAP_SUCCESS) added_.push_back(dn);
    return dn;
  }

  void remove(const std::string &dn) { EXPECT_EQ(ldap_delete_ext_s(ld_, dn.c_str(), nullptr, nullptr), LDAP_SUCCESS); }

 private:
  LDAP *ld_ = nullptr;
  bool bound_ = false;
  std::vector<std::string> added_;
};

}  // namespace tsxr_test
