// Key databases, names and credentials.
#include "dn_text.h"
#include "idup_internal.h"
#include "stash.h"

#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>

using trm::fail;
using trm::succeed;

namespace {

// A private OID (UUID arc 2.25) for the mechanism; it doubles as the name type.
unsigned char kMechOidBytes[] = {0x69, 0xf1, 0xce, 0xa3, 0xc0, 0xd7, 0xcd, 0xea, 0xa4, 0xd7,
                                 0xb7, 0x9a, 0x98, 0xbb, 0xe5, 0xb6, 0xa5, 0xc9, 0x47};
// Static descriptors, handed out by pointer from VELDGetOID and the credential calls below;
// callers must neither free nor change them.
gss_OID_desc kMechOid = {sizeof kMechOidBytes, kMechOidBytes};
gss_OID_set_desc kMechSet = {1, &kMechOid};

// A null OID stands for the default mechanism. A caller's own copy is compared by content, with
// the length checked first so that memcmp stays inside both arrays. gss_import_name uses the same
// test for name types.
bool is_mech_oid(const gss_OID oid) {
  return oid == nullptr || oid == &kMechOid ||
         (oid->length == kMechOid.length && oid->elements != nullptr &&
          std::memcmp(oid->elements, kMechOidBytes, oid->length) == 0);
}

// Folds key database results into the reasons this API reports. A missing database and a missing
// stash both come out as a database access failure, and results without a case become
// VELD_R_INTERNAL. TRMKM_OK has no case either, so callers test for it first.
OM_uint32 reason_of(trmkm_rc rc) {
  switch (rc) {
    case TRMKM_ERR_KDB_NOT_FOUND:
    case TRMKM_ERR_KDB_IO:
    case TRMKM_ERR_STASH_NOT_FOUND:
      return VELD_R_DATABASE_ACCESS;
    case TRMKM_ERR_KDB_CORRUPT:
    case TRMKM_ERR_STASH_INVALID:
      return VELD_R_DECODING;
    case TRMKM_ERR_BAD_PASSWORD:
      return VELD_R_BAD_PASSWORD;
    case TRMKM_ERR_NO_MEMORY:
      return VELD_R_NO_MEMORY;
    default:
      return VELD_R_INTERNAL;
  }
}

// Seconds of validity left, 0 when the certificate is not (yet or any more) valid.
OM_uint32 seconds_left(X509 *cert) {
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) return 0;
  int days = 0, secs = 0;
  if (!ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(cert))) return 0;
  // The time from now to notAfter comes as whole days plus leftover seconds: 1 day and 3600
  // seconds make 90000. The product is formed in long long because 24856 days already overflow a
  // 32-bit int.
  long long left = static_cast<long long>(days) * 86400 + secs;
  if (left <= 0) return 0;
  // Capped one below the maximum, since GSS-API reserves the all-ones value for an indefinite
  // lifetime.
  return left > std::numeric_limits<OM_uint32>::max() - 1 ? std::numeric_limits<OM_uint32>::max() - 1
                                                          : static_cast<OM_uint32>(left);
}

}  // namespace

extern "C" {

void *VELDGetOID(int index) {
  if (index == VELD_OID_MECHANISM) return &kMechOid;
  if (index == VELD_OID_MECHANISM_SET) return &kMechSet;
  return nullptr;
}

OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *set) {
  if (set == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  *set = static_cast<gss_OID_set>(std::calloc(1, sizeof(gss_OID_set_desc)));
  if (*set == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  return succeed(minor_status);
}

// The credential callback has no role here: the key database is opened from the path and password alone.
OM_uint32 veld_establish_creds(veld_creds_callback, gss_buffer_t kdb_path, gss_buffer_t password, gss_OID mech,
                               OM_uint32 *minor_status, veld_authenticator_t *auth) {
  if (auth == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  *auth = nullptr;
  if (!is_mech_oid(mech)) return fail(minor_status, GSS_S_BAD_MECH, VELD_R_BAD_MECH_OID);
  if (kdb_path == nullptr || kdb_path->value == nullptr || kdb_path->length == 0)
    return fail(minor_status, GSS_S_FAILURE, VELD_R_BAD_PARAMETER);

  auto paths = trm::KdbPaths::from(std::string_view(static_cast<const char *>(kdb_path->value), kdb_path->length));
  trm::Secret secret;
  // A null or zero-length password means that the password is read from the stash path derived
  // from the database path. A password that is given but wrong does not fall back to the stash.
  if (password != nullptr && password->value != nullptr && password->length > 0) {
    secret = trm::Secret(std::string_view(static_cast<const char *>(password->value), password->length));
  } else if (trmkm_rc rc = trm::read_stash(paths.stash, secret); rc != TRMKM_OK) {
    return fail(minor_status, GSS_S_FAILURE, reason_of(rc));
  }

  std::unique_ptr<trm::KeyDatabase> db;
  if (trmkm_rc rc = trm::KeyDatabase::load(paths.kdb, secret, db); rc != TRMKM_OK) {
    trm::clear_errors();
    return fail(minor_status, GSS_S_FAILURE, reason_of(rc));
  }
  auto *a = new (std::nothrow) trm_auth;
  if (a == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  // Stored in the form KdbPaths gives it, because idup_acquire_cred_with_auth runs the name's path
  // through the same function and compares the two strings.
  a->kdb_file = paths.kdb;
  a->db = std::move(db);
  *auth = a;
  return succeed(minor_status);
}

// Credentials acquired through this handle share the database by a shared_ptr of their own, so
// they stay usable after it is gone.
OM_uint32 veld_abolish_creds(veld_authenticator_t *auth, OM_uint32 *minor_status) {
  if (auth == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  delete *auth;
  *auth = nullptr;
  return succeed(minor_status);
}

// Splits the text without opening anything; whether the database holds the label is settled in
// idup_acquire_cred_with_auth.
OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input, gss_OID type, gss_name_t *name) {
  if (name == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  *name = nullptr;
  if (input == nullptr || input->value == nullptr)
    return fail(minor_status, GSS_S_CALL_INACCESSIBLE_READ, VELD_R_BAD_PARAMETER);
  if (!is_mech_oid(type)) return fail(minor_status, GSS_S_BAD_NAMETYPE, VELD_R_BAD_MECH_OID);

  // "<key database path>\n<label>"; the label holds no newline, the path might.
  std::string_view text(static_cast<const char *>(input->value), input->length);
  // Searching from the end keeps newlines in the path: "/a\nb.kdb\nmy key" gives the path
  // "/a\nb.kdb" and the label "my key".
  size_t newline = text.rfind('\n');
  // Both parts must be non-empty: a newline at index 0 leaves no path, one at the very end no
  // label. An embedded NUL is refused because C string functions would stop at it.
  if (newline == std::string_view::npos || newline == 0 || newline + 1 == text.size() ||
      text.find('\0') != std::string_view::npos)
    return fail(minor_status, GSS_S_BAD_NAME, VELD_R_INVALID_NAME);

  auto *n = new (std::nothrow) trm_name;
  if (n == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  n->kdb_path = std::string(text.substr(0, newline));
  n->label = std::string(text.substr(newline + 1));
  *name = n;
  return succeed(minor_status);
}

OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name) {
  if (name == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  delete *name;
  *name = nullptr;
  return succeed(minor_status);
}

OM_uint32 idup_acquire_cred_with_auth(gss_name_t name, veld_authenticator_t auth, OM_int32, gss_OID_set, int,
                                      OM_uint32 *minor_status, gss_cred_id_t *cred, gss_OID_set *actual_mechs,
                                      int *actual_usage, OM_uint32 *lifetime_rec) {
  if (cred == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  *cred = nullptr;
  // A name from trmveld_import_recipient_cert carries a certificate and no label; it can be
  // encrypted for but does not select a key entry.
  if (name == nullptr || name->cert || name->label.empty())
    return fail(minor_status, GSS_S_BAD_NAME, VELD_R_INVALID_NAME);
  if (auth == nullptr || !auth->db) return fail(minor_status, GSS_S_NO_CRED, VELD_R_INVALID_HANDLE);
  // The name must point to the database that was opened; otherwise a label that exists in both
  // files would pick a key from the wrong one.
  if (trm::KdbPaths::from(name->kdb_path).kdb != auth->kdb_file)
    return fail(minor_status, GSS_S_NO_CRED, VELD_R_NAME_NOT_IN_DATABASE);

  const trm::KeyEntry *entry = auth->db->find(name->label);
  if (entry == nullptr) return fail(minor_status, GSS_S_NO_CRED, VELD_R_NAME_NOT_IN_DATABASE);
  // The certificate must hold the public half of this private key, or signatures made with the key
  // would not verify under it. A mismatch leaves errors in OpenSSL's queue, hence the clearing.
  if (!entry->key || !entry->cert || !X509_check_private_key(entry->cert.get(), entry->key.get())) {
    trm::clear_errors();
    return fail(minor_status, GSS_S_NO_CRED, VELD_R_NO_PRIVATE_KEY_ENTRY);
  }
  OM_uint32 left = seconds_left(entry->cert.get());
  if (left == 0) return fail(minor_status, GSS_S_CREDENTIALS_EXPIRED, VELD_R_CERT_BAD_VALIDITY);

  // With its own references to key and certificate and a share of the database, the identity does
  // not depend on auth or name, which may be released afterwards.
  auto identity = std::make_shared<trm::Identity>();
  identity->kdb_file = auth->kdb_file;
  identity->label = name->label;
  identity->db = auth->db;
  identity->key = trm::up_ref(entry->key.get());
  identity->cert = trm::up_ref(entry->cert.get());
  auto *c = new (std::nothrow) trm_cred;
  if (c == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  c->identity = std::move(identity);
  *cred = c;
  if (actual_mechs != nullptr) *actual_mechs = &kMechSet;
  if (actual_usage != nullptr) *actual_usage = 0;
  if (lifetime_rec != nullptr) *lifetime_rec = left;
  return succeed(minor_status);
}

OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred) {
  if (cred == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  delete *cred;
  *cred = nullptr;
  return succeed(minor_status);
}

OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t cred, gss_name_t *name, OM_uint32 *lifetime,
                           int *usage, gss_OID_set *mechs) {
  if (cred == nullptr || !cred->identity) return fail(minor_status, GSS_S_NO_CRED, VELD_R_INVALID_CREDENTIAL);
  const trm::Identity &id = *cred->identity;
  // The caller owns this name and frees it with gss_release_name. It has the path and label form,
  // so it can be used to acquire the credential again. It is allocated before the other outputs
  // are written, so a failure leaves those untouched.
  if (name != nullptr) {
    *name = new (std::nothrow) trm_name{id.kdb_file, id.label, nullptr};
    if (*name == nullptr) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  }
  // Computed at the time of the call: a certificate that has expired since the credential was
  // acquired gives 0, and the call still completes.
  if (lifetime != nullptr) *lifetime = seconds_left(id.cert.get());
  if (usage != nullptr) *usage = 0;
  if (mechs != nullptr) *mechs = &kMechSet;
  return succeed(minor_status);
}

OM_uint32 convert_name_to_dn(OM_uint32 *minor_status, gss_cred_id_t cred, gss_buffer_t dn) {
  if (dn == nullptr) return fail(minor_status, GSS_S_CALL_INACCESSIBLE_WRITE, VELD_R_BAD_PARAMETER);
  // Emptied before the later checks, so the caller may release the buffer after a failure too.
  // Contents it held before are overwritten, not freed.
  dn->length = 0;
  dn->value = nullptr;
  if (cred == nullptr || !cred->identity) return fail(minor_status, GSS_S_NO_CRED, VELD_R_INVALID_CREDENTIAL);
  std::string text = trm::dn_to_text(X509_get_subject_name(cred->identity->cert.get()));
  if (text.empty()) return fail(minor_status, GSS_S_FAILURE, VELD_R_INTERNAL);
  if (!trm::give_buffer(dn, text.data(), text.size())) return fail(minor_status, GSS_S_FAILURE, VELD_R_NO_MEMORY);
  return succeed(minor_status);
}

}  // extern "C"
