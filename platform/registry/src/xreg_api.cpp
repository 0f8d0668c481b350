// The C interface over the store: handles, values, enumeration.
#include "xreg.h"
#include "xreg_store.h"
#include "xreg_tree.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Turns calls of the C interface into operations on a tree of keys read from the root's file. A
// handle holds only a located store, split key names and access bits, so the key is looked up
// again by its names each time a handle is used. Reads go through current_key, which loads a
// shared, unchangeable tree, and then copy results out under the in/out size rules. Writes pass a
// small change function to xreg::modify, which runs it on a freshly parsed tree under the root's
// lock and saves the file only if the function returns XREG_OK.
struct xreg_key {
  xreg::Store store;
  std::vector<std::string> names;
  unsigned access = 0;
};

namespace {

using xreg::Key;

// The codes run from 0 to 5 without a gap and the type is unsigned, so one upper bound is enough.
// kTypeNames is indexed on the strength of this test, so a new type must extend both, and the loop
// in xreg_type_parse.
bool known_type(uint32_t type) { return type <= XREG_DWORD_BIG_ENDIAN; }

// The key behind a handle as the store holds it now.
int current_key(const xreg_key *handle, std::shared_ptr<const Key> &tree, const Key *&key) {
  // key points into tree, so the caller must keep its shared_ptr for as long as it uses key. A
  // root whose file does not exist yet loads as an empty tree; the root itself is then found and
  // any other path gives XREG_ERR_KEY_DELETED.
  if (handle == nullptr) return XREG_ERR_INVALID_PARAM;
  int rc = xreg::load(handle->store, tree);
  if (rc != XREG_OK) return rc;
  key = xreg::find_key(*tree, handle->names);
  return key != nullptr ? XREG_OK : XREG_ERR_KEY_DELETED;
}

// The named value of the key behind a handle; tree keeps it alive.
int find_value(const xreg_key *handle, const char *name, std::shared_ptr<const Key> &tree, const xreg::Value *&value) {
  int rc = xreg::check_value_name(name);
  if (rc != XREG_OK) return rc;
  const Key *key = nullptr;
  rc = current_key(handle, tree, key);
  if (rc != XREG_OK) return rc;
  // A NULL name means the same as "", the key's default value; set and delete map it the same way.
  auto it = key->values.find(name != nullptr ? name : "");
  if (it == key->values.end()) return XREG_ERR_NOT_FOUND;
  value = &it->second;
  return XREG_OK;
}

// Builds a handle without asking whether the key exists: xreg_open_key checks that afterwards, and
// xreg_create_key makes the key. On failure the half-filled handle is freed and out stays NULL, so
// callers have nothing to release.
int new_handle(xreg_root root, const char *path, unsigned access, xreg_key *&out) {
  out = nullptr;
  auto *handle = new (std::nothrow) xreg_key;
  if (handle == nullptr) return XREG_ERR_NO_MEMORY;
  handle->access = access;
  int rc = xreg::locate(root, handle->store);
  if (rc == XREG_OK) rc = xreg::split_path(path, handle->names);
  if (rc != XREG_OK) {
    delete handle;
    return rc;
  }
  out = handle;
  return XREG_OK;
}

// Copies data into a caller's buffer with the in/out size contract of the header.
int copy_data(const std::string &data, void *buf, size_t *size) {
  // xreg_get_value and xreg_enum_value refuse a buffer without a size beforehand, so a NULL size
  // here means the caller wants no data at all. With a size but no buffer, only the length is
  // stored.
  if (size == nullptr) return XREG_OK;
  if (buf != nullptr && *size < data.size()) {
    *size = data.size();
    return XREG_ERR_MORE_DATA;
  }
  if (buf != nullptr) memcpy(buf, data.data(), data.size());
  *size = data.size();
  return XREG_OK;
}

int copy_name(const std::string &name, char *buf, size_t *size) {
  if (buf == nullptr || size == nullptr) return XREG_ERR_INVALID_PARAM;
  // The capacity must cover the terminator, while the size returned on success does not count it:
  // "abc" needs 4 bytes, and a successful call stores 3.
  if (*size < name.size() + 1) {
    *size = name.size() + 1;
    return XREG_ERR_MORE_DATA;
  }
  memcpy(buf, name.c_str(), name.size() + 1);
  *size = name.size();
  return XREG_OK;
}

int write_check(const xreg_key *key) {
  if (key == nullptr) return XREG_ERR_INVALID_PARAM;
  return (key->access & XREG_ACCESS_WRITE) ? XREG_OK : XREG_ERR_ACCESS_DENIED;
}

}  // namespace

extern "C" {

int xreg_open_key(xreg_root root, const char *path, unsigned access, xreg_key **out) {
  // The mask refuses bits outside read and write, so an access of 4 or 5 fails instead of being
  // quietly trimmed.
  if (out == nullptr || access == 0 || (access & ~XREG_ACCESS_ALL) != 0) return XREG_ERR_INVALID_PARAM;
  xreg_key *handle = nullptr;
  int rc = new_handle(root, path, access, handle);
  if (rc != XREG_OK) return rc;
  std::shared_ptr<const Key> tree;
  const Key *key = nullptr;
  rc = current_key(handle, tree, key);
  if (rc != XREG_OK) {
    delete handle;
    // The caller never held this key, so a missing one is reported as not found; "deleted" is kept
    // for handles that were opened earlier.
    return rc == XREG_ERR_KEY_DELETED ? XREG_ERR_NOT_FOUND : rc;
  }
  *out = handle;
  return XREG_OK;
}

int xreg_create_key(xreg_root root, const char *path, xreg_key **out) {
  xreg_key *handle = nullptr;
  int rc = new_handle(root, path, XREG_ACCESS_ALL, handle);
  if (rc != XREG_OK) return rc;
  // Creating a key that already exists succeeds: make_key then changes nothing, and modify skips
  // the write when the text comes out the same.
  rc = xreg::modify(handle->store, [&](Key &tree) {
    xreg::make_key(tree, handle->names);
    return XREG_OK;
  });
  // The handle is needed even when out is NULL, because it carries the store and the names for the
  // change; here it is freed in that case as well as on failure.
  if (rc != XREG_OK || out == nullptr) {
    delete handle;
    return rc;
  }
  *out = handle;
  return XREG_OK;
}

void xreg_close_key(xreg_key *key) { delete key; }

int xreg_delete_key(xreg_root root, const char *path) {
  xreg::Store store;
  std::vector<std::string> names;
  int rc = xreg::locate(root, store);
  if (rc == XREG_OK) rc = xreg::split_path(path, names);
  if (rc != XREG_OK) return rc;
  if (names.empty()) return XREG_ERR_INVALID_PARAM;
  // Subkeys are indexed by folded name, so the last name must be folded before the erase. For
  // "A\B" the parent path becomes "A" and the entry to erase is "b".
  std::string last = xreg::fold(names.back());
  names.pop_back();
  return xreg::modify(store, [&](Key &tree) {
    Key *parent = xreg::find_key(tree, names);
    // Erasing the entry destroys the key it owns and with it the whole subtree. The error return
    // for a missing key makes modify leave the file alone.
    if (parent == nullptr || parent->subkeys.erase(last) == 0) return XREG_ERR_NOT_FOUND;
    return XREG_OK;
  });
}

int xreg_query_info(xreg_key *handle, uint32_t *subkey_count, uint32_t *value_count, size_t *max_value_name_len,
                    size_t *max_value_data_len) {
  std::shared_ptr<const Key> tree;
  const Key *key = nullptr;
  int rc = current_key(handle, tree, key);
  if (rc != XREG_OK) return rc;
  // Both maxima stay 0 for a key without values. A caller sizing a name buffer must add one byte
  // for the terminator.
  size_t max_name = 0, max_data = 0;
  for (const auto &[name, value] : key->values) {
    max_name = std::max(max_name, name.size());
    max_data = std::max(max_data, value.data.size());
  }
  if (subkey_count) *subkey_count = static_cast<uint32_t>(key->subkeys.size());
  if (value_count) *value_count = static_cast<uint32_t>(key->values.size());
  if (max_value_name_len) *max_value_name_len = max_name;
  if (max_value_data_len) *max_value_data_len = max_data;
  return XREG_OK;
}

int xreg_get_value(xreg_key *handle, const char *name, uint32_t *type, void *data, size_t *size) {
  if (data != nullptr && size == nullptr) return XREG_ERR_INVALID_PARAM;
  std::shared_ptr<const Key> tree;
  const xreg::Value *value = nullptr;
  int rc = find_value(handle, name, tree, value);
  if (rc != XREG_OK) return rc;
  // The type is stored before the copy, so a caller told XREG_ERR_MORE_DATA already has it along
  // with the size needed.
  if (type) *type = value->type;
  return copy_data(value->data, data, size);
}

int xreg_get_value_alloc(xreg_key *handle, const char *name, uint32_t *type, void **data, size_t *size) {
  if (data == nullptr || size == nullptr) return XREG_ERR_INVALID_PARAM;
  *data = nullptr;
  std::shared_ptr<const Key> tree;
  const xreg::Value *value = nullptr;
  int rc = find_value(handle, name, tree, value);
  if (rc != XREG_OK) return rc;
  // The extra byte holds the terminator and also keeps the request above zero for an empty value,
  // so a NULL result can only mean that memory ran out.
  auto *copy = static_cast<char *>(malloc(value->data.size() + 1));
  if (copy == nullptr) return XREG_ERR_NO_MEMORY;
  memcpy(copy, value->data.data(), value->data.size());
  copy[value->data.size()] = '\0';
  if (type) *type = value->type;
  *data = copy;
  *size = value->data.size();
  return XREG_OK;
}

int xreg_set_value(xreg_key *handle, const char *name, uint32_t type, const void *data, size_t size) {
  int rc = write_check(handle);
  if (rc == XREG_OK) rc = xreg::check_value_name(name);
  if (rc != XREG_OK) return rc;
  if (!known_type(type) || size > XREG_MAX_VALUE_DATA || (data == nullptr && size != 0)) return XREG_ERR_INVALID_PARAM;
  // parse refuses a whole file that holds a DWORD of another size, so letting one through here
  // would make every key of the root unreadable.
  if ((type == XREG_DWORD || type == XREG_DWORD_BIG_ENDIAN) && size != 4) return XREG_ERR_INVALID_PARAM;
  xreg::Value value{type, std::string(static_cast<const char *>(data), size)};
  return xreg::modify(handle->store, [&](Key &tree) {
    // The key is looked up in the tree read under the lock, so one deleted since the handle was
    // opened is reported and not created again.
    Key *key = xreg::find_key(tree, handle->names);
    if (key == nullptr) return XREG_ERR_KEY_DELETED;
    key->values[name != nullptr ? name : ""] = value;
    return XREG_OK;
  });
}

int xreg_delete_value(xreg_key *handle, const char *name) {
  int rc = write_check(handle);
  if (rc == XREG_OK) rc = xreg::check_value_name(name);
  if (rc != XREG_OK) return rc;
  return xreg::modify(handle->store, [&](Key &tree) {
    Key *key = xreg::find_key(tree, handle->names);
    if (key == nullptr) return XREG_ERR_KEY_DELETED;
    return key->values.erase(name != nullptr ? name : "") ? XREG_OK : XREG_ERR_NOT_FOUND;
  });
}

int xreg_enum_value(xreg_key *handle, uint32_t index, char *name, size_t *name_size, uint32_t *type, void *data,
                    size_t *data_size) {
  if (name == nullptr || name_size == nullptr || (data != nullptr && data_size == nullptr))
    return XREG_ERR_INVALID_PARAM;
  std::shared_ptr<const Key> tree;
  const Key *key = nullptr;
  int rc = current_key(handle, tree, key);
  if (rc != XREG_OK) return rc;
  if (index >= key->values.size()) return XREG_ERR_NO_MORE_ITEMS;
  // Each call loads the store anew and counts from the first value. Deleting value 0 moves the
  // former value 1 to index 0, so a loop that deletes as it goes must not advance its index.
  auto it = std::next(key->values.begin(), index);
  // On success name_size shrinks from the capacity to the name's length. If the data then does not
  // fit, the caller must restore the capacity before trying again: after "abc" it holds 3, and the
  // name needs 4.
  rc = copy_name(it->first, name, name_size);
  if (rc != XREG_OK) return rc;
  if (type) *type = it->second.type;
  return copy_data(it->second.data, data, data_size);
}

int xreg_enum_subkey(xreg_key *handle, uint32_t index, char *name, size_t *name_size) {
  if (name == nullptr || name_size == nullptr) return XREG_ERR_INVALID_PARAM;
  std::shared_ptr<const Key> tree;
  const Key *key = nullptr;
  int rc = current_key(handle, tree, key);
  if (rc != XREG_OK) return rc;
  if (index >= key->subkeys.size()) return XREG_ERR_NO_MORE_ITEMS;
  // The map's own key is the folded name; the name inside the subkey has the case it was created
  // with.
  return copy_name(std::next(key->subkeys.begin(), index)->second->name, name, name_size);
}

int xreg_dword_decode(uint32_t type, const void *data, size_t size, uint32_t *out) {
  if (data == nullptr || out == nullptr || size != 4) return XREG_ERR_INVALID_PARAM;
  // Bytes are read as unsigned and widened before shifting, so the result depends neither on the
  // host's byte order nor on sign. 2A 01 00 00 as XREG_DWORD and 00 00 01 2A as
  // XREG_DWORD_BIG_ENDIAN both give 298.
  const auto *b = static_cast<const unsigned char *>(data);
  if (type == XREG_DWORD)
    *out = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  else if (type == XREG_DWORD_BIG_ENDIAN)
    *out = uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
  else
    return XREG_ERR_INVALID_PARAM;
  return XREG_OK;
}

int xreg_dword_encode(uint32_t type, uint32_t value, unsigned char out[4]) {
  if (out == nullptr) return XREG_ERR_INVALID_PARAM;
  for (int i = 0; i < 4; ++i) {
    // The shifts run 0, 8, 16, 24 for little-endian and 24, 16, 8, 0 for big-endian, so 298
    // becomes 2A 01 00 00 or 00 00 01 2A.
    int shift = type == XREG_DWORD ? 8 * i : 8 * (3 - i);
    out[i] = static_cast<unsigned char>(value >> shift);
  }
  return type == XREG_DWORD || type == XREG_DWORD_BIG_ENDIAN ? XREG_OK : XREG_ERR_INVALID_PARAM;
}

// The texts are string literals: the caller must not free them, and they stay valid for the life
// of the program.
const char *xreg_strerror(int status) {
  switch (status) {
    case XREG_OK:
      return "success";
    case XREG_ERR_NOT_FOUND:
      return "key or value not found";
    case XREG_ERR_ACCESS_DENIED:
      return "access denied";
    case XREG_ERR_NO_MEMORY:
      return "out of memory";
    case XREG_ERR_INVALID_PARAM:
      return "invalid parameter";
    case XREG_ERR_BAD_NAME:
      return "invalid key or value name";
    case XREG_ERR_MORE_DATA:
      return "buffer too small";
    case XREG_ERR_NO_MORE_ITEMS:
      return "no more items";
    case XREG_ERR_CORRUPT:
      return "registry file is corrupt";
    case XREG_ERR_IO:
      return "registry file cannot be read or written";
    case XREG_ERR_KEY_DELETED:
      return "key was deleted";
    case XREG_ERR_TIMEOUT:
      return "registry lock held by another process for the whole wait";
    default:
      return "unknown registry error";
  }
}

namespace {
// The position in this table is the type code, so the order must follow the XREG_ constants.
const char *const kTypeNames[] = {"REG_NONE",   "REG_SZ",    "REG_EXPAND_SZ",
                                  "REG_BINARY", "REG_DWORD", "REG_DWORD_BIG_ENDIAN"};
}

const char *xreg_type_name(uint32_t type) { return known_type(type) ? kTypeNames[type] : nullptr; }

int xreg_type_parse(const char *text, uint32_t *type) {
  if (text == nullptr || type == nullptr) return XREG_ERR_INVALID_PARAM;
  for (uint32_t t = 0; t <= XREG_DWORD_BIG_ENDIAN; ++t) {
    // The decimal form is matched as exactly one digit, so "4" gives XREG_DWORD while "04" is
    // refused. This works only while the codes stay below 10.
    if (strcmp(text, kTypeNames[t]) == 0 || (text[0] == char('0' + t) && text[1] == '\0')) {
      *type = t;
      return XREG_OK;
    }
  }
  return XREG_ERR_INVALID_PARAM;
}

}  // extern "C"
