// One identity's authenticator, credential and environment, and helpers that
// protect and unprotect through the mechanism's entry points.
#pragma once

#include "trmveld_idup.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace trm_test {

using Bytes = std::vector<unsigned char>;

// Wraps the mechanism's C calls for tests. A Party goes from authenticator to credential to
// environment; Targets imports recipients through a Party's authenticator, while protect and
// unprotect work in its environment. Failed setup throws, but protect and unprotect return the
// status so that a test can check it. The buffers from buffer_of only borrow their bytes, so the
// string or vector behind one must outlive its use.
inline gss_buffer_desc buffer_of(const std::string &s) {
  return {static_cast<OM_uint32>(s.size()), const_cast<char *>(s.data())};
}
inline gss_buffer_desc buffer_of(const Bytes &b) {
  return {static_cast<OM_uint32>(b.size()), const_cast<unsigned char *>(b.data())};
}

class Party {
 public:
  // A null password opens the key database through its stash.
  Party(const std::string &kdb, const std::string &label, const char *password = nullptr) {
    OM_uint32 minor = 0;
    gss_buffer_desc path = buffer_of(kdb);
    // A std::string cannot be built from a null pointer, so an empty one stands in. The null test
    // at the call below is what selects the stash.
    std::string pw_text = password ? password : "";
    gss_buffer_desc pw = buffer_of(pw_text);
    auto *mech = static_cast<gss_OID>(VELDGetOID(VELD_OID_MECHANISM));
    if (veld_establish_creds(nullptr, &path, password ? &pw : nullptr, mech, &minor, &auth) != 0)
      throw std::runtime_error("establish_creds " + kdb + ": " + std::to_string(minor));
    std::string name_text = kdb + "\n" + label;
    gss_buffer_desc name_buf = buffer_of(name_text);
    gss_name_t name = nullptr;
    if (gss_import_name(&minor, &name_buf, mech, &name) != 0) throw std::runtime_error("import_name");
    OM_uint32 major =
        idup_acquire_cred_with_auth(name, auth, -1, static_cast<gss_OID_set>(VELDGetOID(VELD_OID_MECHANISM_SET)), 0,
                                    &minor, &cred, nullptr, nullptr, nullptr);
    // Released before major is checked, so the name is freed when acquiring fails too.
    gss_release_name(&minor, &name);
    if (major != 0) throw std::runtime_error("acquire_cred " + label);
    if (idup_establish_env(cred, nullptr, nullptr, 3600, 0, &minor, &env, nullptr, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("establish_env " + label);
  }
  // Undoes the constructor's steps in reverse: the environment was built on the credential, and
  // the credential on the authenticator.
  ~Party() {
    OM_uint32 minor;
    idup_abolish_env(&env, &minor);
    gss_release_cred(&minor, &cred);
    veld_abolish_creds(&auth, &minor);
  }
  // A copy would release the same three handles a second time.
  Party(const Party &) = delete;
  Party &operator=(const Party &) = delete;

  veld_authenticator_t auth = nullptr;
  gss_cred_id_t cred = nullptr;
  idup_env_t env = nullptr;
};

// Target information holding the recipients that `importer` imports by DN.
class Targets {
 public:
  Targets(const Party &importer, const std::vector<std::string> &dns, trmveld_cert_callback callback = nullptr,
          void *context = nullptr) {
    OM_uint32 minor = 0;
    info = idup_alloc_target_info(&minor);
    for (const auto &dn : dns) {
      gss_buffer_desc dn_buf = buffer_of(dn);
      gss_name_t name = nullptr;
      OM_uint32 rc = trmveld_import_recipient_cert(importer.auth, &dn_buf, nullptr, context, callback, &name);
      if (rc != 0) throw std::runtime_error("import recipient " + dn + ": " + std::to_string(rc));
      idup_add_name_set_member(&minor, name, info->targ_names);
      // The set does not take over this reference, so it is released after each add.
      gss_release_name(&minor, &name);
    }
  }
  ~Targets() {
    OM_uint32 minor;
    idup_release_target_info(&minor, &info);
  }
  Targets(const Targets &) = delete;
  Targets &operator=(const Targets &) = delete;

  idup_target_info *info = nullptr;
};

struct Status {
  OM_uint32 major = 0;
  OM_uint32 minor = 0;
};

inline Status protect(const Party &p, OM_uint32 service, OM_uint32 sign_qop, OM_uint32 enc_qop,
                      idup_target_info *targets, const std::string &data, Bytes &token,
                      const std::string &bound = std::string()) {
  Status s;
  // The caller of protect sees only s.minor as the later protect call leaves it.
  idup_se_protect_options *options = idup_se_alloc_protect_options(&s.minor);
  *options = {service, sign_qop, enc_qop, buffer_of(bound)};
  gss_buffer_desc in = buffer_of(data), out = {0, nullptr};
  s.major = idup_se_singlebuffer_protect(p.env, options, targets, &in, &s.minor, &out, nullptr);
  token.assign(static_cast<unsigned char *>(out.value), static_cast<unsigned char *>(out.value) + out.length);
  // A separate variable, so that the releases do not overwrite the minor status being returned.
  OM_uint32 minor;
  gss_release_buffer(&minor, &out);
  idup_se_release_protect_options(&minor, &options);
  return s;
}

// On failure only status is meaningful; the other members keep their defaults.
struct Unprotected {
  Status status;
  std::string data;
  idup_se_protection_block protection = {};
  std::string signer;
  int64_t time = 0;
  std::string bound;
};

inline Unprotected unprotect(const Party &p, const Bytes &token) {
  Unprotected u;
  idup_se_pidu_information *info = idup_se_alloc_pidu_information(&u.status.minor);
  gss_buffer_desc in = buffer_of(token), out = {0, nullptr};
  u.status.major = idup_se_singlebuffer_unprotect(p.env, &in, nullptr, &u.status.minor, &out, info);
  // The results are copied out here because out and info are both released before the return.
  if (u.status.major == 0) {
    u.data.assign(static_cast<char *>(out.value), out.length);
    u.protection = info->protection;
    u.signer.assign(static_cast<char *>(info->originator.value), info->originator.length);
    u.time = info->protection_time;
    // bound stays empty when the token brings no bound data.
    if (info->bound_data.value) u.bound.assign(static_cast<char *>(info->bound_data.value), info->bound_data.length);
  }
  OM_uint32 minor;
  gss_release_buffer(&minor, &out);
  idup_se_release_pidu_information(&minor, &info);
  return u;
}

}  // namespace trm_test
