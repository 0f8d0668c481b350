#include "cert_check.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace trm {

OM_uint32 check_certificate(const KeyDatabase &db, X509 *cert, STACK_OF(X509) * extra_chain, int purpose) {
  // A self-signed certificate vouches only for itself, even when a copy sits in the trust store.
  if (X509_check_issued(cert, cert) == X509_V_OK) return VELD_R_CERT_NOT_VALID;
  if (db.trust_store() == nullptr) return VELD_R_CERT_NOT_VALID;

  // A shallow copy: the certificates stay owned by the database and the caller.
  STACK_OF(X509) *untrusted = sk_X509_dup(db.all_certificates());
  if (untrusted == nullptr) return VELD_R_NO_MEMORY;
  for (int i = 0; extra_chain != nullptr && i < sk_X509_num(extra_chain); ++i)
    sk_X509_push(untrusted, sk_X509_value(extra_chain, i));

  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  int ok = 0, error = X509_V_ERR_UNSPECIFIED;
  if (ctx && X509_STORE_CTX_init(ctx.get(), db.trust_store(), cert, untrusted)) {
    X509_STORE_CTX_set_purpose(ctx.get(), purpose);
    ok = X509_verify_cert(ctx.get());
    error = X509_STORE_CTX_get_error(ctx.get());
  }
  ctx.reset();
  sk_X509_free(untrusted);
  ERR_clear_error();
  if (ok == 1) return VELD_R_SUCCESS;
  if (error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID) return VELD_R_CERT_BAD_VALIDITY;
  return VELD_R_CERT_NOT_VALID;
}

}  // namespace trm
