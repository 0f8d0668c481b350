#include "common/getregval.h"

#include "xreg.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads one value through a handle that is closed before returning. key_opened tells a
// missing key (a failed call) from a missing value in an existing key (no match).
int read_value(xreg_root root, const char *key_path, const char *value_name, uint32_t &type, char *&data, size_t &size,
               bool &key_opened) {
  data = nullptr;
  key_opened = false;
  if (key_path == nullptr || value_name == nullptr) return XREG_ERR_INVALID_PARAM;
  xreg_key *key = nullptr;
  int rc = xreg_open_key(root, key_path, XREG_ACCESS_READ, &key);
  if (rc != XREG_OK) return rc;
  key_opened = true;
  void *bytes = nullptr;
  rc = xreg_get_value_alloc(key, value_name, &type, &bytes, &size);
  xreg_close_key(key);
  data = static_cast<char *>(bytes);
  return rc;
}

char *get_string(xreg_root root, const char *key_path, const char *value_name, int *status) {
  uint32_t type = 0;
  char *data = nullptr;
  size_t size = 0;
  bool key_opened = false;
  *status = read_value(root, key_path, value_name, type, data, size, key_opened);
  if (*status != XREG_OK) return nullptr;
  if (type != XREG_SZ) {
    free(data);
    *status = TSXR_REG_ERR_NOT_A_STRING;
    return nullptr;
  }
  // The data is NUL-terminated past its end, whether or not the writer stored a terminator;
  // a NUL before that (one terminator at the end is the writer's) would cut the text short.
  size_t text_size = size > 0 && data[size - 1] == '\0' ? size - 1 : size;
  if (memchr(data, '\0', text_size) != nullptr) {
    free(data);
    *status = TSXR_REG_ERR_EMBEDDED_NUL;
    return nullptr;
  }
  return data;
}

}  // namespace

extern "C" {

char *tsxr_reg_get_string(const char *key_path, const char *value_name) {
  int status = 0;
  return get_string(XREG_LOCAL_MACHINE, key_path, value_name, &status);
}

char *tsxr_reg_read_string(const char *key_path, const char *value_name, int *status) {
  int ignored = 0;
  return get_string(XREG_LOCAL_MACHINE, key_path, value_name, status ? status : &ignored);
}

char *tsxr_reg_get_user_string(const char *key_path, const char *value_name) {
  int status = 0;
  return get_string(XREG_CURRENT_USER, key_path, value_name, &status);
}

const char *tsxr_reg_strerror(int status) {
  switch (status) {
    case TSXR_REG_ERR_NOT_A_STRING:
      return "value is not a string";
    case TSXR_REG_ERR_EMBEDDED_NUL:
      return "string value holds a NUL character before its end";
    default:
      return xreg_strerror(status);
  }
}

tsxr_u32 tsxr_reg_get_dword(const char *key_path, const char *value_name, int *error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  uint32_t type = 0;
  char *data = nullptr;
  size_t size = 0;
  bool key_opened = false;
  int rc = read_value(XREG_LOCAL_MACHINE, key_path, value_name, type, data, size, key_opened);
  if (rc != XREG_OK) {
    if (!(key_opened && rc == XREG_ERR_NOT_FOUND)) *error = rc;
    return 0;
  }
  uint32_t value = 0;
  if (type == XREG_DWORD || type == XREG_DWORD_BIG_ENDIAN) *error = xreg_dword_decode(type, data, size, &value);
  free(data);
  return *error == 0 ? value : 0;
}

int tsxr_reg_set_string(const char *key_path, const char *value_name, const char *text) {
  if (key_path == nullptr || value_name == nullptr || text == nullptr) return 0;
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, key_path, XREG_ACCESS_ALL, &key) != XREG_OK) return 0;
  int rc = xreg_set_value(key, value_name, XREG_SZ, text, strlen(text) + 1);
  xreg_close_key(key);
  return rc == XREG_OK ? 1 : 0;
}

}  // extern "C"
