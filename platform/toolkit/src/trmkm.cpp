// The key-management library: read-only key-database access and Base64.
#include "trmkm.h"

#include "key_database.h"

#include <openssl/err.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <new>
#include <optional>

namespace {

// Offers read access to a key database through C functions that report failure as codes.
// TRMKM_Init must come before TRMKM_OpenKeyDb, which refuses while the g_users count is zero; the
// other calls do not look at the count. A handle owns the loaded database and a cache of items,
// filled per label when TRMKM_GetKeyItem first finds it. The pointers in an item lead into that
// cache, so they end with TRMKM_CloseKeyDb.
std::atomic<int> g_users{0};

// An item with the texts and records it points to; built on first request.
struct ItemStorage {
  std::optional<std::string> fields[6];
  trmkm_subject_name subject = {};
  trmkm_certificate certificate = {};
  trmkm_key_item item = {};
};

std::optional<std::string> field(X509_NAME *name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::nullopt;
  unsigned char *utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (len < 0) return std::nullopt;
  std::string text(reinterpret_cast<char *>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return text;
}

const char *text_or_null(const std::optional<std::string> &s) { return s ? s->c_str() : nullptr; }

// Makes s point into itself, so s must already sit at its final address; moving or copying it
// afterwards would leave the pointers behind. Without a certificate, item.certificate stays null.
void fill(ItemStorage &s, const trm::KeyEntry &entry) {
  s.item.has_private_key = entry.key != nullptr;
  if (!entry.cert) return;
  X509_NAME *name = X509_get_subject_name(entry.cert.get());
  static const int nids[6] = {NID_commonName,   NID_organizationalUnitName, NID_organizationName,
                              NID_localityName, NID_stateOrProvinceName,    NID_countryName};
  for (int i = 0; i < 6; ++i) s.fields[i] = field(name, nids[i]);
  s.subject = {text_or_null(s.fields[0]), text_or_null(s.fields[1]), text_or_null(s.fields[2]),
               text_or_null(s.fields[3]), text_or_null(s.fields[4]), text_or_null(s.fields[5])};
  struct tm tm = {};
  // The certificate's time is in UTC, hence timegm rather than mktime, which would apply the local
  // time zone.
  s.certificate.not_after = ASN1_TIME_to_tm(X509_get0_notAfter(entry.cert.get()), &tm) ? timegm(&tm) : 0;
  s.certificate.subject = X509_NAME_entry_count(name) > 0 ? &s.subject : nullptr;
  s.item.certificate = &s.certificate;
}

}  // namespace

struct trmkm_db {
  std::unique_ptr<trm::KeyDatabase> db;
  // A std::map keeps its nodes in place when others are added, so items handed out earlier stay
  // valid.
  std::map<std::string, ItemStorage> items;
};

extern "C" {

int TRMKM_Init(void) {
  ++g_users;
  return TRMKM_OK;
}

void TRMKM_Term(void) {
  int users = g_users.load();
  // A failed exchange reloads users, and the loop ends at zero, so a surplus TRMKM_Term cannot
  // make the count negative.
  while (users > 0 && !g_users.compare_exchange_weak(users, users - 1)) {
  }
}

int TRMKM_OpenKeyDb(const char *kdb_path, const char *password, trmkm_db_t *db) {
  if (db == nullptr) return TRMKM_ERR_BAD_PARAMETER;
  *db = nullptr;
  if (g_users.load() == 0) return TRMKM_ERR_NOT_INITIALISED;
  if (kdb_path == nullptr || *kdb_path == '\0' || password == nullptr) return TRMKM_ERR_BAD_PARAMETER;
  auto handle = std::unique_ptr<trmkm_db>(new (std::nothrow) trmkm_db);
  if (!handle) return TRMKM_ERR_NO_MEMORY;
  trmkm_rc rc = trm::KeyDatabase::load(trm::KdbPaths::from(kdb_path).kdb, trm::Secret(password), handle->db);
  // Leaves no errors of this load in the thread's OpenSSL queue, where the caller's own OpenSSL
  // code would find them.
  ERR_clear_error();
  if (rc != TRMKM_OK) return rc;
  *db = handle.release();
  return TRMKM_OK;
}

int TRMKM_GetKeyItem(trmkm_db_t db, const char *label, const trmkm_key_item **item) {
  if (item == nullptr) return TRMKM_ERR_BAD_PARAMETER;
  *item = nullptr;
  if (db == nullptr || label == nullptr) return TRMKM_ERR_BAD_PARAMETER;
  const trm::KeyEntry *entry = db->db->find(label);
  if (entry == nullptr) return TRMKM_ERR_LABEL_NOT_FOUND;
  try {
    auto [it, added] = db->items.try_emplace(label);
    if (added) fill(it->second, *entry);
    *item = &it->second.item;
  } catch (const std::bad_alloc &) {
    return TRMKM_ERR_NO_MEMORY;
  }
  return TRMKM_OK;
}

void TRMKM_CloseKeyDb(trmkm_db_t db) { delete db; }

int TRMKM_Base64EncodeBufToBuf(const unsigned char *data, size_t length, char **text, size_t *text_length) {
  if (text == nullptr || text_length == nullptr) return TRMKM_ERR_BAD_PARAMETER;
  *text = nullptr;
  *text_length = 0;
  // EVP_EncodeBlock takes and returns int. The largest length allowed, 1610612733, encodes to
  // 2147483644 characters, just under INT_MAX.
  if ((data == nullptr && length > 0) || length > INT_MAX / 4 * 3) return TRMKM_ERR_BAD_PARAMETER;
  size_t size = (length + 2) / 3 * 4;
  auto *out = static_cast<unsigned char *>(std::malloc(size + 1));  // EVP_EncodeBlock writes a NUL
  if (out == nullptr) return TRMKM_ERR_NO_MEMORY;
  int written = length ? EVP_EncodeBlock(out, data, static_cast<int>(length)) : 0;
  *text = reinterpret_cast<char *>(out);
  *text_length = static_cast<size_t>(written);
  return TRMKM_OK;
}

void TRMKM_FreeBuffer(void *buffer) { std::free(buffer); }

}  // extern "C"
