// Key databases: a password-protected PKCS#12 file whose friendly names are
// the labels. An entry holds a private key, a certificate, or both; the CA
// certificates in the file are its trust store.
#pragma once

#include "ossl_ptr.h"
#include "secret.h"
#include "trmkm.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace trm {

// "<base>.kdb" and "<base>.sth" for a path given with or without ".kdb".
struct KdbPaths {
  std::string kdb;
  std::string stash;
  static KdbPaths from(std::string_view path);
};

struct KeyEntry {
  std::string label;
  EvpPkeyPtr key;  // null for a certificate-only entry
  X509Ptr cert;    // null for a key still waiting for its certificate
};

bool is_ca_certificate(X509 *cert);

class KeyDatabase {
 public:
  static trmkm_rc load(const std::string &kdb_file, const Secret &password, std::unique_ptr<KeyDatabase> &out);
  trmkm_rc save(const std::string &kdb_file, const Secret &password) const;

  const std::vector<KeyEntry> &entries() const { return entries_; }
  const KeyEntry *find(std::string_view label) const;
  KeyEntry *find(std::string_view label);
  trmkm_rc add(KeyEntry entry);

  // Built by prepare(): the CA certificates as trust anchors, and every
  // certificate as a candidate for chain building. Read-only afterwards,
  // so concurrent verifications may share them.
  void prepare();
  X509_STORE *trust_store() const { return store_.get(); }
  STACK_OF(X509) * all_certificates() const { return certs_.get(); }

 private:
  std::vector<KeyEntry> entries_;
  X509StorePtr store_;
  X509StackPtr certs_;
};

}  // namespace trm
