// Certificates decoded from tokens, kept by their DER. Every token of one signer carries the
// same certificate, and decoding its public key is most of what parsing a token costs.
#pragma once

#include "ossl_ptr.h"

#include <cstddef>

namespace trm {

// The certificate that der encodes, with a reference for the caller: decoded once while it
// is among the recently seen. Null when the bytes are not one certificate exactly.
X509Ptr decoded_certificate(const unsigned char *der, size_t size);

}  // namespace trm
