// IDUP environments and target information (recipients).
#include "cert_check.h"
#include "dn_text.h"
#include "idup_internal.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <new>

using trm::fail;
using trm::succeed;

extern "C" {

OM_uint32 idup_establish_env(gss_cred_id_t cred, gss_OID mech, gss_OID_set, OM_uint32, int, OM_uint32 *minor_status,
                             idup_env_t *env, gss_OID *actual_mech, OM_uint32 *lifetime_rec, OM_uint32 *ret_flags,
                             gss_OID_set) {
  if (env == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  *env = nullptr;
  auto *mech_oid = static_cast<gss_OID>(VELDGetOID(VELD_OID_MECHANISM));
  // A null mech selects this mechanism. Lengths are compared first, so that memcmp does not run
  // past the shorter OID.
  if (mech != nullptr &&
      (mech->length != mech_oid->length || std::memcmp(mech->elements, mech_oid->elements, mech->length) != 0))
    return fail(minor_status, GSS_S_BAD_MECH, VELD_R_BAD_MECH_OID);
  if (cred == nullptr || !cred->identity) return fail(minor_status, GSS_S_NO_CRED, VELD_R_INVALID_CREDENTIAL);
  auto *e = new (std::nothrow) trm_env;
  if (e == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  e->identity = cred->identity;
  *env = e;
  // Points to the static OID from VELDGetOID, so the caller must not free it.
  if (actual_mech != nullptr) *actual_mech = mech_oid;
  if (lifetime_rec != nullptr) *lifetime_rec = 0;  // lives until abolished
  if (ret_flags != nullptr) *ret_flags = 0;
  return succeed(minor_status);
}

OM_uint32 idup_abolish_env(idup_env_t *env, OM_uint32 *minor_status) {
  if (env == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  delete *env;
  *env = nullptr;
  return succeed(minor_status);
}

// The structure comes from calloc, but the name set from new, because its vector needs a
// constructor; idup_release_target_info mirrors this with free and delete. If the set cannot be
// made, the structure is freed again, so the caller gets both or null.
idup_target_info *idup_alloc_target_info(OM_uint32 *minor_status) {
  auto *info = static_cast<idup_target_info *>(std::calloc(1, sizeof(idup_target_info)));
  if (info != nullptr) {
    info->targ_names = new (std::nothrow) trm_name_set;
    if (info->targ_names == nullptr) {
      std::free(info);
      info = nullptr;
    }
  }
  if (minor_status != nullptr) *minor_status = info ? VELD_R_SUCCESS : VELD_R_NO_MEMORY;
  return info;
}

OM_uint32 idup_release_target_info(OM_uint32 *minor_status, idup_target_info **info) {
  if (info == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  // The set goes first because its pointer lives in the structure. Deleting it drops the
  // certificate references it holds.
  if (*info != nullptr) delete (*info)->targ_names;
  std::free(*info);
  *info = nullptr;
  return succeed(minor_status);
}

OM_uint32 idup_add_name_set_member(OM_uint32 *minor_status, gss_name_t member, idup_name_set_t set) {
  if (set == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  // Only imported recipients can be encrypted for.
  if (member == nullptr || !member->cert) return fail(minor_status, GSS_S_BAD_NAME, VELD_R_INVALID_NAME);
  // The set takes a reference of its own, so the name can be released once it is added. push_back
  // may throw, and an exception must not leave an extern "C" function. Duplicates are kept as
  // separate entries.
  try {
    set->recipients.push_back(trm::up_ref(member->cert.get()));
  } catch (const std::bad_alloc &) {
    return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  }
  return succeed(minor_status);
}

// Returns the reason itself rather than a major and minor status. The key database is searched
// first and the callback is asked when nothing matches there, so a local certificate wins over one
// from the directory.
OM_uint32 trmveld_import_recipient_cert(veld_authenticator_t auth, gss_buffer_t dn, void *options,
                                        void *callback_context, trmveld_cert_callback callback, gss_name_t *name) {
  if (name == nullptr || dn == nullptr || dn->value == nullptr || dn->length == 0) return VELD_R_BAD_PARAMETER;
  *name = nullptr;
  if (auth == nullptr || !auth->db) return VELD_R_INVALID_HANDLE;
  auto parsed = trm::parse_dn(std::string_view(static_cast<const char *>(dn->value), dn->length));
  if (!parsed) return VELD_R_DECODING;

  trm::X509Ptr cert;
  // The first match in database order is taken; entries without a certificate are passed over.
  for (const auto &entry : auth->db->entries()) {
    if (entry.cert && trm::dn_matches(*parsed, X509_get_subject_name(entry.cert.get()))) {
      cert = trm::up_ref(entry.cert.get());
      break;
    }
  }
  if (!cert && callback != nullptr) {
    // The callback's answer is the recipient's certificate as its directory
    // holds it; the chain check below decides whether it can be trusted.
    unsigned char *der = nullptr;
    OM_uint32 der_length = 0;
    if (callback(callback_context, auth, dn, options, &der, &der_length) != 0 || der == nullptr || der_length == 0)
      return VELD_R_RECIPIENT_CERT_NOT_FOUND;
    // d2i_X509 advances p past what it read, while der stays put for the comparison below. If 800
    // bytes were reported and 790 read, the 10 trailing bytes make the answer a decoding failure.
    const unsigned char *p = der;
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der_length)));
    if (!cert || p != der + der_length) {
      ERR_clear_error();
      return VELD_R_DECODING;
    }
  }
  if (!cert) return VELD_R_RECIPIENT_CERT_NOT_FOUND;

  // Being in the key database is not enough: a certificate found there passes through the same
  // check, for the S/MIME encryption purpose, as one from the callback.
  if (OM_uint32 reason = trm::check_certificate(*auth->db, cert.get(), nullptr, X509_PURPOSE_SMIME_ENCRYPT);
      reason != VELD_R_SUCCESS)
    return reason;
  auto *n = new (std::nothrow) trm_name;
  if (n == nullptr) return VELD_R_NO_MEMORY;
  // Path and label stay empty. The certificate tells this name from a key name:
  // idup_add_name_set_member demands one, idup_acquire_cred_with_auth refuses one.
  n->cert = std::move(cert);
  *name = n;
  return VELD_R_SUCCESS;
}

}  // extern "C"
