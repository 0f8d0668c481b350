// Certificate checks against the trust store of a key database.
#pragma once

#include "key_database.h"
#include "trmveld_idup.h"

namespace trm {

// VELD_R_SUCCESS, VELD_R_CERT_BAD_VALIDITY (expired or not yet valid) or
// VELD_R_CERT_NOT_VALID (no chain to a trusted CA, wrong purpose, self-signed).
OM_uint32 check_certificate(const KeyDatabase &db, X509 *cert, STACK_OF(X509) * extra_chain, int purpose);

}  // namespace trm
