/*
 * Keeps labelled keys and certificates in memory and moves them to and from a PKCS#12 file. load
 * checks the file's MAC, passes its bags one by one to take_bag, which joins a key and a
 * certificate of the same friendly name into one entry, and finishes with prepare. save goes the
 * other way, with certificates and keys in two separate containers. prepare derives the trust
 * store and the chain candidates from the entries; add does not touch these, so a later addition
 * shows up there after another prepare.
 */
#include "key_database.h"

#include "file_io.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace trm {

namespace {

// Used by save for key encryption, certificate encryption and the MAC. load needs no such value,
// because PKCS#12 stores the counts in the file.
constexpr int kIterations = PKCS12_DEFAULT_ITER;

struct BagStackDeleter {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using BagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackDeleter>;

struct P7StackDeleter {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using P7StackPtr = std::unique_ptr<STACK_OF(PKCS7), P7StackDeleter>;

// The size test comes first because the subtraction is unsigned: for "db" and ".kdb", 2 - 4 would
// wrap round and substr would throw.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// One bag into the entry of its label.
trmkm_rc take_bag(const PKCS12_SAFEBAG *bag, const Secret &password, KeyDatabase &db) {
  char *name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag));
  if (name == nullptr) return TRMKM_ERR_KDB_CORRUPT;  // every entry of ours carries its label
  std::string label(name);
  OPENSSL_free(name);

  KeyEntry incoming;
  incoming.label = label;
  // The two bag kinds that save writes are accepted; others, such as an unencrypted key bag or a
  // CRL bag, count as corruption.
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_pkcs8ShroudedKeyBag: {
      P8InfoPtr p8(PKCS12_decrypt_skey(bag, password.c_str(), password.size()));
      if (!p8) return TRMKM_ERR_KDB_CORRUPT;
      incoming.key.reset(EVP_PKCS82PKEY(p8.get()));
      if (!incoming.key) return TRMKM_ERR_KDB_CORRUPT;
      break;
    }
    case NID_certBag:
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return TRMKM_ERR_KDB_CORRUPT;
      incoming.cert.reset(PKCS12_SAFEBAG_get1_cert(bag));
      if (!incoming.cert) return TRMKM_ERR_KDB_CORRUPT;
      break;
    default:
      return TRMKM_ERR_KDB_CORRUPT;
  }

  // save writes certificates before keys, so for a label with both, the certificate bag creates
  // the entry and the key bag fills its gap. A second key or a second certificate under one label
  // is refused and does not replace the first.
  KeyEntry *existing = db.find(label);
  if (existing == nullptr) return db.add(std::move(incoming));
  if ((incoming.key && existing->key) || (incoming.cert && existing->cert)) return TRMKM_ERR_KDB_CORRUPT;
  if (incoming.key) existing->key = std::move(incoming.key);
  if (incoming.cert) existing->cert = std::move(incoming.cert);
  return TRMKM_OK;
}

}  // namespace

// "keys.kdb" and "keys" both give "keys.kdb" and "keys.sth". The match is case-sensitive, so
// "keys.KDB" becomes "keys.KDB.kdb".
KdbPaths KdbPaths::from(std::string_view path) {
  std::string base(ends_with(path, ".kdb") ? path.substr(0, path.size() - 4) : path);
  return {base + ".kdb", base + ".sth"};
}

// X509_check_ca has several non-zero answers, so older forms such as a self-signed version 1
// certificate count as a CA too.
bool is_ca_certificate(X509 *cert) { return X509_check_ca(cert) != 0; }

// The result points into the vector, so a later add may move the entries and leave it dangling.
const KeyEntry *KeyDatabase::find(std::string_view label) const {
  for (const auto &e : entries_)
    if (e.label == label) return &e;
  return nullptr;
}

KeyEntry *KeyDatabase::find(std::string_view label) {
  for (auto &e : entries_)
    if (e.label == label) return &e;
  return nullptr;
}

trmkm_rc KeyDatabase::add(KeyEntry entry) {
  if (entry.label.empty()) return TRMKM_ERR_BAD_PARAMETER;
  if (find(entry.label) != nullptr) return TRMKM_ERR_ALREADY_EXISTS;
  entries_.push_back(std::move(entry));
  return TRMKM_OK;
}

trmkm_rc KeyDatabase::load(const std::string &kdb_file, const Secret &password, std::unique_ptr<KeyDatabase> &out) {
  if (password.empty()) return TRMKM_ERR_BAD_PASSWORD;
  std::vector<unsigned char> bytes;
  if (trmkm_rc rc = read_file(kdb_file, bytes); rc != TRMKM_OK) return rc;

  const unsigned char *p = bytes.data();
  Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  if (!p12 || !PKCS12_mac_present(p12.get())) return TRMKM_ERR_KDB_CORRUPT;
  // The MAC is checked before anything is decrypted. A mismatch is reported as a bad password,
  // although altered contents give the same result.
  if (!PKCS12_verify_mac(p12.get(), password.c_str(), password.size())) {
    ERR_clear_error();
    return TRMKM_ERR_BAD_PASSWORD;
  }

  auto db = std::make_unique<KeyDatabase>();
  P7StackPtr safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return TRMKM_ERR_KDB_CORRUPT;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7 *p7 = sk_PKCS7_value(safes.get(), i);
    BagStackPtr bags;
    // A container of any other type leaves bags null and ends the load as corrupt.
    int nid = OBJ_obj2nid(p7->type);
    if (nid == NID_pkcs7_data)
      bags.reset(PKCS12_unpack_p7data(p7));
    else if (nid == NID_pkcs7_encrypted)
      bags.reset(PKCS12_unpack_p7encdata(p7, password.c_str(), password.size()));
    if (!bags) return TRMKM_ERR_KDB_CORRUPT;
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
      if (trmkm_rc rc = take_bag(sk_PKCS12_SAFEBAG_value(bags.get(), j), password, *db); rc != TRMKM_OK) {
        ERR_clear_error();
        return rc;
      }
    }
  }
  db->prepare();
  // out is assigned on success alone, so a failed load leaves the caller's database as it was.
  out = std::move(db);
  return TRMKM_OK;
}

trmkm_rc KeyDatabase::save(const std::string &kdb_file, const Secret &password) const {
  if (password.empty()) return TRMKM_ERR_BAD_PASSWORD;
  STACK_OF(PKCS12_SAFEBAG) *raw_certs = nullptr;
  STACK_OF(PKCS12_SAFEBAG) *raw_keys = nullptr;
  bool ok = true;
  for (const auto &e : entries_) {
    if (e.cert) {
      PKCS12_SAFEBAG *bag = PKCS12_add_cert(&raw_certs, e.cert.get());
      ok = ok && bag != nullptr && PKCS12_add_friendlyname_utf8(bag, e.label.c_str(), -1);
    }
    if (e.key) {
      PKCS12_SAFEBAG *bag = PKCS12_add_key(&raw_keys, e.key.get(), 0, kIterations, NID_aes_256_cbc, password.c_str());
      ok = ok && bag != nullptr && PKCS12_add_friendlyname_utf8(bag, e.label.c_str(), -1);
    }
  }
  // The add calls create and grow the stacks through raw pointers, so ownership is taken after the
  // loop. It must precede the error return, or a failure would leak the bags.
  BagStackPtr cert_bags(raw_certs), key_bags(raw_keys);
  if (!ok) return TRMKM_ERR_CRYPTO;

  STACK_OF(PKCS7) *raw_safes = nullptr;
  if (cert_bags && !PKCS12_add_safe(&raw_safes, cert_bags.get(), NID_aes_256_cbc, kIterations, password.c_str()))
    ok = false;
  // The keys were encrypted one by one in their bags, so -1 stores this container as plain data.
  if (ok && key_bags && !PKCS12_add_safe(&raw_safes, key_bags.get(), -1, 0, nullptr)) ok = false;
  // A database without entries still gets an empty list, so it can be written and loaded again.
  if (raw_safes == nullptr) raw_safes = sk_PKCS7_new_null();
  P7StackPtr safes(raw_safes);
  if (!ok || !safes) return TRMKM_ERR_CRYPTO;

  Pkcs12Ptr p12(PKCS12_add_safes(safes.get(), 0));
  if (!p12 || !PKCS12_set_mac(p12.get(), password.c_str(), password.size(), nullptr, 0, kIterations, EVP_sha256()))
    return TRMKM_ERR_CRYPTO;
  unsigned char *der = nullptr;
  int len = i2d_PKCS12(p12.get(), &der);
  if (len <= 0) return TRMKM_ERR_CRYPTO;
  trmkm_rc rc = write_file_private(kdb_file, der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return rc;
}

void KeyDatabase::prepare() {
  store_.reset(X509_STORE_new());
  certs_.reset(sk_X509_new_null());
  if (!store_ || !certs_) return;
  for (const auto &e : entries_) {
    if (!e.cert) continue;
    // Settles the certificate's cached extension data now, before threads share it.
    X509_check_purpose(e.cert.get(), -1, 0);
    if (is_ca_certificate(e.cert.get())) X509_STORE_add_cert(store_.get(), e.cert.get());
    // The stack takes over the pointer it is given, so it needs a reference of its own, dropped
    // when certs_ is freed.
    X509_up_ref(e.cert.get());
    sk_X509_push(certs_.get(), e.cert.get());
  }
}

}  // namespace trm
