// What OpenSSL's CMS parser leaves unchecked in a token: version numbers, and
// the content-encryption algorithm (which has no public getter).
#pragma once

#include "trmveld_idup.h"

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace trm {

// SignedData version 1 with version-1 signer infos, as this mechanism writes it.
bool signed_data_shape_ok(const unsigned char *token, size_t size);

// A SignedData token taken apart for parsing: the token's DER without the certificates [0],
// and each certificate's DER (pointers into the token), in their order.
struct SignedDataWithoutCertificates {
  std::vector<unsigned char> rest;
  std::vector<std::pair<const unsigned char *, size_t>> certificates;
  size_t token_length = 0;  // what the token takes of its bytes; the rest is tail
};

// Nothing when the token is no definite-length SignedData whose certificates [0] holds
// certificates only, at least one.
std::optional<SignedDataWithoutCertificates> without_certificates(const unsigned char *token, size_t size);

// EnvelopedData version 0 with version-0 key-transport recipient infos.
bool enveloped_data_shape_ok(const unsigned char *token, size_t size);

// The QoP of the content-encryption algorithm of an EnvelopedData token.
std::optional<OM_uint32> enveloped_qop(const unsigned char *token, size_t size);

}  // namespace trm
