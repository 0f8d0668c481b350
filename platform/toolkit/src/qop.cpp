/*
 * Translates between QoP values and OpenSSL algorithms in both directions. The lookups towards
 * OpenSSL draw on one set of algorithms, fetched on first use into a private library context; the
 * reverse lookups compare NIDs and need no fetch. A new QoP needs a case in both directions, or
 * tokens could be made whose QoP cannot be reported.
 */
#include "qop.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/provider.h>

namespace trm {

namespace {

// A member stays null when its fetch fails, and the lookups pass that null on as "not available".
struct Algorithms {
  OSSL_LIB_CTX *ctx = nullptr;
  const EVP_MD *sha256 = nullptr, *sha1 = nullptr, *md5 = nullptr;
  const EVP_CIPHER *aes192 = nullptr, *des3 = nullptr, *rc2 = nullptr, *des = nullptr, *aes128 = nullptr,
                   *aes256 = nullptr;
};

// Fetched once; fetched algorithms are immutable and shared by all threads.
const Algorithms &algorithms() {
  // Initialisation of a local static runs once even when several threads arrive together. If the
  // context cannot be created, everything stays null. Nothing is freed later, so the pointers
  // handed out stay valid for the life of the process.
  static const Algorithms algs = [] {
    Algorithms a;
    a.ctx = OSSL_LIB_CTX_new();
    if (a.ctx == nullptr) return a;
    OSSL_PROVIDER_load(a.ctx, "default");
    OSSL_PROVIDER_load(a.ctx, "legacy");  // absent legacy provider: MEDIUM and WEAK fail cleanly
    a.sha256 = EVP_MD_fetch(a.ctx, "SHA2-256", nullptr);
    a.sha1 = EVP_MD_fetch(a.ctx, "SHA1", nullptr);
    a.md5 = EVP_MD_fetch(a.ctx, "MD5", nullptr);
    a.aes192 = EVP_CIPHER_fetch(a.ctx, "AES-192-CBC", nullptr);
    a.des3 = EVP_CIPHER_fetch(a.ctx, "DES-EDE3-CBC", nullptr);
    a.rc2 = EVP_CIPHER_fetch(a.ctx, "RC2-CBC", nullptr);
    a.des = EVP_CIPHER_fetch(a.ctx, "DES-CBC", nullptr);
    a.aes128 = EVP_CIPHER_fetch(a.ctx, "AES-128-CBC", nullptr);
    a.aes256 = EVP_CIPHER_fetch(a.ctx, "AES-256-CBC", nullptr);
    // Failed loads and fetches leave entries in the thread's error queue, which a later error
    // check could mistake for its own.
    ERR_clear_error();
    return a;
  }();
  return algs;
}

}  // namespace

OSSL_LIB_CTX *toolkit_libctx() { return algorithms().ctx; }

const EVP_MD *digest_for_sign_qop(OM_uint32 qop) {
  switch (qop) {
    case VELD_SIGN_DEFAULT:
      return algorithms().sha256;
    case VELD_SIGN_MD5:
      return algorithms().md5;
    case VELD_SIGN_SHA1:
      return algorithms().sha1;
    default:
      return nullptr;
  }
}

// Takes a NID and not an EVP_MD, so a digest read from a token can be named even when no provider
// offers it.
std::optional<OM_uint32> sign_qop_for_digest(int digest_nid) {
  switch (digest_nid) {
    case NID_sha256:
      return VELD_SIGN_DEFAULT;
    case NID_md5:
      return VELD_SIGN_MD5;
    case NID_sha1:
      return VELD_SIGN_SHA1;
    default:
      return std::nullopt;
  }
}

const EVP_CIPHER *cipher_for_enc_qop(OM_uint32 qop) {
  switch (qop) {
    case VELD_ENC_DEFAULT:
      return algorithms().aes192;
    case VELD_ENC_STRONG:
      return algorithms().des3;
    case VELD_ENC_MEDIUM:
      return algorithms().rc2;  // 128-bit key by default
    case VELD_ENC_WEAK:
      return algorithms().des;
    case VELD_ENC_AES128:
      return algorithms().aes128;
    case VELD_ENC_AES256:
      return algorithms().aes256;
    default:
      return nullptr;
  }
}

std::optional<OM_uint32> enc_qop_for_cipher(int cipher_nid, int rc2_key_bits) {
  switch (cipher_nid) {
    case NID_aes_192_cbc:
      return VELD_ENC_DEFAULT;
    case NID_des_ede3_cbc:
      return VELD_ENC_STRONG;
    case NID_rc2_cbc:
      // RC2 has a variable key size under one NID. A token with 40-bit RC2 therefore gets no QoP
      // and is not passed off as MEDIUM.
      if (rc2_key_bits == 128) return VELD_ENC_MEDIUM;
      return std::nullopt;
    case NID_des_cbc:
      return VELD_ENC_WEAK;
    case NID_aes_128_cbc:
      return VELD_ENC_AES128;
    case NID_aes_256_cbc:
      return VELD_ENC_AES256;
    default:
      return std::nullopt;
  }
}

}  // namespace trm
