/*
 * C entry points that put one process-wide directory connection behind plain return codes.
 * uvr_rgy_init makes the connection and uvr_reg_unbind drops it, both under g_mu; a search needs
 * it bound and answers UVR_RC_NOT_BOUND otherwise. Search results are a heap-allocated list that
 * the caller walks with the first and next calls and releases with uvr_free_entries, while copied
 * strings go back through uvr_free.
 */
#include "accessmgr/uvr.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "directory.h"

struct uvr_entry {
  am::DirEntry entry;
};
struct uvr_entries {
  std::vector<uvr_entry> list;
};

namespace {
std::mutex g_mu;
std::shared_ptr<am::Directory> g_dir;

// The copied shared_ptr lets a search run without holding g_mu and keeps the directory alive if
// uvr_reg_unbind resets g_dir meanwhile.
std::shared_ptr<am::Directory> bound() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_dir;
}
}  // namespace

extern "C" {

int uvr_enabled(void) { return 0; }

int uvr_rgy_init(const char *host, int port, const char *bind_dn, const char *bind_pwd, const char *keyfile,
                 const char *, const char *, uvr_handle_t *handle) {
  if (!host || !*host || port <= 0 || port > 65535) return UVR_RC_INVALID_ARGUMENT;
  // Held through the connect, so two concurrent calls cannot both bind; g_dir is set only on
  // success, so a failed attempt can be repeated.
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_dir) return UVR_RC_ALREADY_INITIALIZED;
  am::DirectoryConfig cfg;
  cfg.host = host;
  cfg.port = port;
  // A non-empty keyfile both turns SSL on and becomes the CA file.
  cfg.ssl = keyfile && *keyfile;
  cfg.ca_file = cfg.ssl ? keyfile : "";
  cfg.bind_dn = bind_dn ? bind_dn : "";
  cfg.bind_pwd = bind_pwd ? bind_pwd : "";
  std::string error;
  auto dir = am::Directory::connect(cfg, &error);
  if (!dir) return UVR_RC_FAILED;
  g_dir = std::move(dir);
  if (handle) *handle = 1;
  return UVR_RC_OK;
}

int uvr_reg_unbind(void) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_dir) return UVR_RC_NOT_BOUND;
  g_dir.reset();
  return UVR_RC_OK;
}

int uvr_search(const char *base, int scope, const char *filter, char **attrs, int, uvr_entries **entries) {
  if (!base || !filter || !entries || scope < UVR_SCOPE_BASE || scope > UVR_SCOPE_SUBTREE)
    return UVR_RC_INVALID_ARGUMENT;
  auto dir = bound();
  if (!dir) return UVR_RC_NOT_BOUND;
  std::vector<std::string> names;
  // The array ends at its null pointer, whatever count was passed; a null array leaves names
  // empty.
  for (char **a = attrs; a && *a; ++a) names.push_back(*a);
  std::vector<am::DirEntry> found;
  std::string error;
  if (!dir->search(base, static_cast<am::Directory::Scope>(scope), filter, names, &found, &error)) return UVR_RC_FAILED;
  auto *out = new (std::nothrow) uvr_entries;
  if (!out) return UVR_RC_NO_MEMORY;
  for (auto &e : found) out->list.push_back({std::move(e)});
  *entries = out;
  return UVR_RC_OK;
}

int uvr_count_entries(const uvr_entries *entries) { return entries ? static_cast<int>(entries->list.size()) : 0; }

uvr_entry *uvr_first_entry(uvr_entries *entries) {
  return entries && !entries->list.empty() ? &entries->list.front() : nullptr;
}

uvr_entry *uvr_next_entry(uvr_entries *entries, uvr_entry *entry) {
  if (!entries || !entry) return nullptr;
  // The index is the distance from the first element, so entry must belong to this list. With
  // three entries, the last one gives i = 3 and the walk ends with null.
  size_t i = static_cast<size_t>(entry - entries->list.data()) + 1;
  return i < entries->list.size() ? &entries->list[i] : nullptr;
}

// The text belongs to the entry and dies with its list.
const char *uvr_get_dn(const uvr_entry *entry) { return entry ? entry->entry.dn.c_str() : nullptr; }

int uvr_get_attr_first_value(const uvr_entry *entry, const char *attr, char **value) {
  if (!entry || !attr || !value) return UVR_RC_INVALID_ARGUMENT;
  const auto *vals = entry->entry.get(attr);
  if (!vals || vals->empty()) return UVR_RC_NO_SUCH_ATTRIBUTE;
  const std::string &v = vals->front();
  char *copy = static_cast<char *>(malloc(v.size() + 1));
  if (!copy) return UVR_RC_NO_MEMORY;
  memcpy(copy, v.data(), v.size());
  copy[v.size()] = '\0';
  *value = copy;
  return UVR_RC_OK;
}

void uvr_free(void *p) { free(p); }

void uvr_free_entries(uvr_entries *entries) { delete entries; }

char *ox_mbs_nopatquote(const char *text) {
  if (!text) return nullptr;
  std::string q = am::escape_filter_value(text);
  char *out = static_cast<char *>(malloc(q.size() + 1));
  if (out) memcpy(out, q.c_str(), q.size() + 1);
  return out;
}

}  // extern "C"
