/*
 * Makes RSA keys, X.509 certificates and certificate requests with OpenSSL. A certificate is
 * filled in first, then given its extensions, and signed last, because the signature covers
 * everything before it. Failure at any step yields a null pointer, so a caller gets a complete
 * signed object or nothing.
 */
#include "cert_factory.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace trm {

namespace {

bool add_extension(X509 *cert, X509V3_CTX *ctx, int nid, const char *value) {
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

bool random_serial(X509 *cert) {
  BIGNUM *bn = BN_new();
  // 159 random bits fit the 20 bytes allowed for a serial with the top bit clear, so DER needs no
  // extra sign byte.
  bool ok = bn != nullptr && BN_rand(bn, 159, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) &&
            BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

}  // namespace

EvpPkeyPtr generate_rsa_key() { return EvpPkeyPtr(EVP_RSA_gen(2048)); }

X509Ptr issue_certificate(const X509_NAME *subject, EVP_PKEY *subject_key, X509 *issuer_cert, EVP_PKEY *issuer_key,
                          int days, bool ca) {
  X509Ptr cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  if (!cert || !X509_set_version(cert.get(), 2) || !random_serial(cert.get()) ||
      !X509_set_subject_name(cert.get(), subject) ||
      !X509_set_issuer_name(cert.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : subject) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) || !X509_set_pubkey(cert.get(), subject_key))
    return nullptr;

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer_cert ? issuer_cert : cert.get(), cert.get(), nullptr, nullptr, 0);
  // The order matters: "hash" needs the public key set above, and a self-signed certificate's
  // authority identifier is read from the subject identifier just added to it.
  bool ok = add_extension(cert.get(), &ctx, NID_subject_key_identifier, "hash") &&
            add_extension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    ok = ok && add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && add_extension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(cert.get(), &ctx, NID_key_usage,
                       "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment") &&
         add_extension(cert.get(), &ctx, NID_ext_key_usage, "emailProtection");
  }
  // X509_sign returns the signature's length, not 1, on success.
  if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

X509ReqPtr make_request(const X509_NAME *subject, EVP_PKEY *key) {
  X509ReqPtr req(X509_REQ_new());
  if (!req || !X509_REQ_set_version(req.get(), 0) || !X509_REQ_set_subject_name(req.get(), subject) ||
      !X509_REQ_set_pubkey(req.get(), key) || X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
    return nullptr;
  return req;
}

}  // namespace trm
