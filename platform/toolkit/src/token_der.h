// What OpenSSL's CMS parser leaves unchecked in a token: version numbers, and
// the content-encryption algorithm (which has no public getter).
#pragma once

#include "trmveld_idup.h"

#include <cstddef>
#include <optional>

namespace trm {

// SignedData version 1 with version-1 signer infos, as this mechanism writes it.
bool signed_data_shape_ok(const unsigned char *token, size_t size);

// EnvelopedData version 0 with version-0 key-transport recipient infos.
bool enveloped_data_shape_ok(const unsigned char *token, size_t size);

// The QoP of the content-encryption algorithm of an EnvelopedData token.
std::optional<OM_uint32> enveloped_qop(const unsigned char *token, size_t size);

}  // namespace trm
