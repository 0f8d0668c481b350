// Keys, certificate requests and certificates for the key tool.
#pragma once

#include "ossl_ptr.h"

namespace trm {

EvpPkeyPtr generate_rsa_key();

// A certificate for subject/key, signed by the issuer; a null issuer_cert makes it self-signed.
// CA certificates may sign certificates; the others sign and receive messages.
X509Ptr issue_certificate(const X509_NAME *subject, EVP_PKEY *subject_key, X509 *issuer_cert, EVP_PKEY *issuer_key,
                          int days, bool ca);

X509ReqPtr make_request(const X509_NAME *subject, EVP_PKEY *key);

}  // namespace trm
