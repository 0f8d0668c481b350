#include "cert_cache.h"

#include "qop.h"

#include <climits>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

namespace trm {

namespace {

constexpr size_t kKept = 64;                // signers a process hears from; more start the set afresh
constexpr size_t kLargestKept = 16 * 1024;  // a bigger "certificate" is decoded, never kept

struct Kept {
  std::mutex mutex;
  std::unordered_map<std::string, X509Ptr> by_der;
};

// Never destroyed: certificates may still be freed after the library's own clean-up at exit.
Kept &kept() {
  static Kept *k = new Kept;
  return *k;
}

X509Ptr decode(const unsigned char *der, size_t size) {
  if (size > LONG_MAX) return nullptr;
  X509 *cert = X509_new_ex(toolkit_libctx(), nullptr);
  if (cert == nullptr) return nullptr;
  const unsigned char *p = der;
  if (d2i_X509(&cert, &p, static_cast<long>(size)) == nullptr) return nullptr;  // freed by d2i
  X509Ptr owned(cert);
  if (static_cast<size_t>(p - der) != size) return nullptr;
  return owned;
}

}  // namespace

X509Ptr decoded_certificate(const unsigned char *der, size_t size) try {
  if (size > kLargestKept) return decode(der, size);
  std::string key(reinterpret_cast<const char *>(der), size);
  Kept &k = kept();
  {
    std::lock_guard<std::mutex> lock(k.mutex);
    auto found = k.by_der.find(key);
    if (found != k.by_der.end()) return up_ref(found->second.get());
  }
  X509Ptr cert = decode(der, size);
  if (!cert) return nullptr;
  std::lock_guard<std::mutex> lock(k.mutex);
  if (k.by_der.size() >= kKept) k.by_der.clear();
  auto [entry, added] = k.by_der.try_emplace(std::move(key), nullptr);
  if (added) entry->second = up_ref(cert.get());
  return cert;
} catch (const std::bad_alloc &) {
  return decode(der, size);  // not kept, only decoded
}

}  // namespace trm
