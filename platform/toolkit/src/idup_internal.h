// Handles behind the opaque types of the IDUP mechanism, and helpers shared by its entry points.
#pragma once

#include "key_database.h"
#include "ossl_ptr.h"
#include "trmveld_idup.h"

#include <memory>
#include <string>
#include <vector>

struct trm_auth {
  std::string kdb_file;
  std::shared_ptr<const trm::KeyDatabase> db;
};

// A key name ("<path>\n<label>") or an imported recipient certificate.
struct trm_name {
  std::string kdb_path;
  std::string label;
  trm::X509Ptr cert;
};

namespace trm {
// The signing identity: key, certificate and the key database with its trust store.
struct Identity {
  std::string kdb_file;
  std::string label;
  std::shared_ptr<const KeyDatabase> db;
  EvpPkeyPtr key;
  X509Ptr cert;
};
}  // namespace trm

struct trm_cred {
  std::shared_ptr<const trm::Identity> identity;
};

// Shares the identity with the credential, so that releasing the credential
// first leaves the environment usable.
struct trm_env {
  std::shared_ptr<const trm::Identity> identity;
};

struct trm_name_set {
  std::vector<trm::X509Ptr> recipients;
};

namespace trm {

inline OM_uint32 fail(OM_uint32 *minor, OM_uint32 major, OM_uint32 reason) {
  if (minor != nullptr) *minor = reason;
  return major;
}
inline OM_uint32 succeed(OM_uint32 *minor) {
  if (minor != nullptr) *minor = VELD_R_SUCCESS;
  return GSS_S_COMPLETE;
}

// Hands bytes out as a toolkit buffer (malloc'ed, one NUL behind the counted
// bytes); false when there is no memory.
bool give_buffer(gss_buffer_t out, const void *data, size_t size);

// Wipes the OpenSSL error queue of this thread after a failed call.
void clear_errors();

}  // namespace trm
