// Reads and writes of single registry values by key path and exact value name.
//
// Strings come back as heap copies from malloc (the caller frees them). Every function
// opens and closes its own handle and keeps no state, so any thread may call them.
#pragma once

#include "common/tsxr_inttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// A REG_SZ value under the machine-wide root, or NULL (missing key or value, other type, a
// string holding a NUL before its end, or the registry could not be read).
char *tsxr_reg_get_string(const char *key_path, const char *value_name);

// The same, with *status telling why there is none: 0 with a value; the registry's status
// (XREG_ERR_NOT_FOUND, XREG_ERR_CORRUPT...); or one of these.
#define TSXR_REG_ERR_EMBEDDED_NUL 13    // a string value with a NUL before its end
#define TSXR_REG_ERR_NOT_A_STRING 1629  // a value of another type
char *tsxr_reg_read_string(const char *key_path, const char *value_name, int *status);
// Short English text of a status of tsxr_reg_read_string; never NULL.
const char *tsxr_reg_strerror(int status);

// The same as tsxr_reg_get_string under the current user's root.
char *tsxr_reg_get_user_string(const char *key_path, const char *value_name);

// A REG_DWORD (little-endian) or REG_DWORD_BIG_ENDIAN value under the machine-wide root;
// 0 for a missing value or another type. *error receives the registry status of a failed
// call, 0 when none failed (a missing value is not a failure).
tsxr_u32 tsxr_reg_get_dword(const char *key_path, const char *value_name, int *error);

// Writes text, terminator included, as REG_SZ into an existing key under the machine-wide
// root. 1 written, 0 failed (key absent or write refused).
int tsxr_reg_set_string(const char *key_path, const char *value_name, const char *text);

#ifdef __cplusplus
}
#endif
