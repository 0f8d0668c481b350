// The algorithms behind the QoP values. Each QoP has an algorithm of its own,
// so that unprotect can report exactly the QoPs a token was made with.
#pragma once

#include "trmveld_idup.h"

#include <openssl/evp.h>

#include <optional>

namespace trm {

// The toolkit's own library context: the default provider, and the legacy one
// for the old ciphers of MEDIUM and WEAK, without touching the host process's
// OpenSSL set-up.
OSSL_LIB_CTX *toolkit_libctx();

// Null when the QoP names no digest this toolkit can use (MD2, NO INTEGRITY, unknown).
const EVP_MD *digest_for_sign_qop(OM_uint32 qop);
std::optional<OM_uint32> sign_qop_for_digest(int digest_nid);

// Null for NO CONFIDENTIALITY, unknown values, or a cipher the providers lack.
const EVP_CIPHER *cipher_for_enc_qop(OM_uint32 qop);
// rc2_key_bits is only looked at for RC2.
std::optional<OM_uint32> enc_qop_for_cipher(int cipher_nid, int rc2_key_bits);

}  // namespace trm
