// Registry values for tests, in the store TSXR_REGISTRY_ROOT points at.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "xreg.h"

namespace tsxr_test {

// Sets a REG_SZ value, creating the key; a fatal failure otherwise.
inline void set_string(xreg_root root, const char *key, const char *name, const std::string &value) {
  xreg_key *k = nullptr;
  ASSERT_EQ(xreg_create_key(root, key, &k), XREG_OK) << key;
  ASSERT_EQ(xreg_set_value(k, name, XREG_SZ, value.c_str(), value.size() + 1), XREG_OK) << key << " " << name;
  xreg_close_key(k);
}

// The same under the machine root.
inline void set_string(const char *key, const char *name, const std::string &value) {
  set_string(XREG_LOCAL_MACHINE, key, name, value);
}

// Sets a REG_DWORD value under the machine root, creating the key; a fatal failure otherwise.
inline void set_dword(const char *key, const char *name, uint32_t value) {
  xreg_key *k = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, key, &k), XREG_OK) << key;
  unsigned char bytes[4];
  ASSERT_EQ(xreg_dword_encode(XREG_DWORD, value, bytes), XREG_OK);
  ASSERT_EQ(xreg_set_value(k, name, XREG_DWORD, bytes, sizeof bytes), XREG_OK) << key << " " << name;
  xreg_close_key(k);
}

// The text of a REG_SZ value; "absent" when the key or the value is missing.
inline std::string get_string(xreg_root root, const char *key, const char *name) {
  xreg_key *k = nullptr;
  if (xreg_open_key(root, key, XREG_ACCESS_READ, &k) != XREG_OK) return "absent";
  void *data = nullptr;
  size_t size = 0;
  int rc = xreg_get_value_alloc(k, name, nullptr, &data, &size);
  xreg_close_key(k);
  std::string text = rc == XREG_OK ? static_cast<const char *>(data) : "absent";
  free(data);
  return text;
}

}  // namespace tsxr_test
