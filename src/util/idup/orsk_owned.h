// Owning handles for what the interceptor core and its hooks obtain and must give back on
// every path: malloc'd memory, toolkit buffers, names, options and target information,
// environments and credentials, and the texts of an access decision. Each is a
// std::unique_ptr whose deleter gives the object back the one way it must go (a toolkit object
// that will not go is logged); release() hands an object over to a caller that keeps it.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <type_traits>

#include "common/tsxr_policy.h"
#include "common/tsxr_proto.h"
#include "common/tsxr_secret.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"

namespace orsk {

// ---- Memory from malloc ----
struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;
using MallocText = MallocPtr<char>;

// A secret text, wiped before it is freed.
using SecretText = TsxrSecretText;

// ---- Toolkit objects, given back through the bound mechanism ----
struct NameDeleter {
  void operator()(gss_name_t name) const {
    OM_uint32 minor = 0;
    if (orsk_idup_table.gss_release_name) orsk_idup_table.gss_release_name(&minor, &name);
  }
};
using NamePtr = std::unique_ptr<std::remove_pointer_t<gss_name_t>, NameDeleter>;

struct ProtectOptionsDeleter {
  void operator()(idup_se_protect_options *options) const {
    OM_uint32 minor = 0;
    if (orsk_idup_table.idup_se_release_protect_options)
      orsk_idup_table.idup_se_release_protect_options(&minor, &options);
  }
};
using ProtectOptionsPtr = std::unique_ptr<idup_se_protect_options, ProtectOptionsDeleter>;

struct TargetInfoDeleter {
  void operator()(idup_target_info *info) const {
    OM_uint32 minor = 0;
    if (!orsk_idup_table.idup_release_target_info ||
        orsk_idup_table.idup_release_target_info(&minor, &info) != GSS_S_COMPLETE)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_WARNING, TSXR_XRM(1003), "%s%d", "target_info",
               (int)minor);
  }
};
using TargetInfoPtr = std::unique_ptr<idup_target_info, TargetInfoDeleter>;

// A protection environment of the VELD system.
struct EnvDeleter {
  void operator()(idup_env_t env) const {
    tsxr_i32 pki = ORSK_PKI_VELD;
    OM_uint32 minor = 0;
    if (orsk_idup_abolish_env(&pki, &env, &minor) != GSS_S_COMPLETE)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1314), "%d", (int)minor);
  }
};
using EnvPtr = std::unique_ptr<std::remove_pointer_t<idup_env_t>, EnvDeleter>;

// An authenticator, and a PKCS #11 token attached to one.
struct AuthenticatorDeleter {
  void operator()(veld_authenticator_t auth) const {
    OM_uint32 minor = 0;
    if (orsk_idup_table.veld_abolish_creds) orsk_idup_table.veld_abolish_creds(&auth, &minor);
  }
};
using AuthenticatorPtr = std::unique_ptr<std::remove_pointer_t<veld_authenticator_t>, AuthenticatorDeleter>;

struct TokenDeleter {
  void operator()(trmveld_pkcs11_token_t token) const {
    if (orsk_idup_table.trmveld_close_pkcs11token && orsk_idup_table.trmveld_close_pkcs11token(&token) != 0)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1324), "%d", 0);
  }
};
using TokenPtr = std::unique_ptr<std::remove_pointer_t<trmveld_pkcs11_token_t>, TokenDeleter>;

// A buffer the mechanism filled (gss_buffer_desc), released through it.
class ToolkitBuffer {
 public:
  ToolkitBuffer() = default;
  ToolkitBuffer(const ToolkitBuffer &) = delete;
  ToolkitBuffer &operator=(const ToolkitBuffer &) = delete;
  ~ToolkitBuffer() { reset(); }
  gss_buffer_t get() { return &desc_; }
  const gss_buffer_desc &operator*() const { return desc_; }
  const gss_buffer_desc *operator->() const { return &desc_; }
  void reset() {
    OM_uint32 minor = 0;
    if (desc_.value && orsk_idup_table.gss_release_buffer) orsk_idup_table.gss_release_buffer(&minor, &desc_);
    desc_ = {0, nullptr};
  }

 private:
  gss_buffer_desc desc_ = {0, nullptr};
};

// ---- Authorization ----
// The texts of an access decision (the daemon's credentials handle in it is the daemon's to
// give back, through an audit record).
class OwnedAznInfo {
 public:
  OwnedAznInfo() { memset(&info_, 0, sizeof info_); }
  OwnedAznInfo(const OwnedAznInfo &) = delete;
  OwnedAznInfo &operator=(const OwnedAznInfo &) = delete;
  ~OwnedAznInfo() {
    free(info_.object_name);
    free(info_.aux_text);
  }
  AznInfo *get() { return &info_; }
  AznInfo *operator->() { return &info_; }

 private:
  AznInfo info_;
};

}  // namespace orsk
