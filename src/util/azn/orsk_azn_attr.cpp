// Attribute reads from the authorization runtime: entitlements of an object, string and
// 4-byte values, and the interpretation of policy attributes.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "util/azn/orsk_azn_internal.h"

// Turns attribute lists of the authorization runtime into plain values and policy records. A
// caller gets an object's list from get_the_entitlements, then orsk_azn_parse_attrs matches its
// names against a table and passes the strings of each match to that row's store function;
// orsk_azn_lookup_value maps a policy word to its code. Strings and buffers obtained from the
// runtime are released here once used, except the arrays and lists returned to callers.
char *orsk_azn_strdup(const char *text) { return text ? strdup(text) : nullptr; }

void orsk_azn_log_error_text(azn_status_t status) {
  azn_string_t text = nullptr;
  if (azn_error_get_string(status, &text) == AZN_S_COMPLETE) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "%s", text ? text : "");
    azn_release_string(&text);
  }
}

// On success the caller owns *result and must delete it. On failure there is nothing to delete:
// either the list was not created yet or it has been deleted here.
azn_status_t get_the_entitlements(const char *object, const char *service_id, azn_attrlist_h_t *result) {
  azn_attrlist_h_t input = AZN_C_INVALID_HANDLE;
  azn_status_t st = azn_attrlist_create(&input);
  if (st != AZN_S_COMPLETE) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "Create ent_attrs in get_the_entitlements failed");
    return st;
  }
  st = azn_attrlist_add_entry(input, azn_ent_obj, object);
  if (st == AZN_S_COMPLETE) st = azn_attrlist_create(result);
  if (st != AZN_S_COMPLETE) {
    azn_attrlist_delete(&input);
    return st;
  }
  st = azn_entitlement_get_entitlements(AZN_C_INVALID_HANDLE, service_id, input, result);
  azn_attrlist_delete(&input);
  // Every failure fails the read, so a missing object never looks like one without policy.
  if (st != AZN_S_COMPLETE) azn_attrlist_delete(result);
  return st;
}

// Status 0 with a count of 0 means the attribute is absent, while a non-zero status means it could
// not be read. Callers must look at both before using the array, which they release with
// orsk_azn_free_string_values.
tsxr_u32 orsk_azn_get_string_values(azn_attrlist_h_t list, const char *name, azn_string_t **values, unsigned *count) {
  *values = nullptr;
  *count = 0;
  if (!name || list == AZN_C_INVALID_HANDLE) return 1;
  unsigned n = 0;
  azn_status_t st = azn_attrlist_name_get_num(list, name, &n);
  if (st != AZN_S_COMPLETE) return azn_error_major(st) == AZN_S_INVALID_ATTR_NAME ? 0 : 1;
  if (n == 0) return 0;
  // Zeroed slots let a half-filled array be freed: if the second of three values fails, the first
  // is released and the empty slot after the failed one is skipped.
  auto *array = static_cast<azn_string_t *>(calloc(n, sizeof(azn_string_t)));
  if (!array) return ORSK_AZN_NO_MEMORY;
  for (unsigned i = 0; i < n; ++i) {
    if (azn_attrlist_get_entry_string_value(list, name, i, &array[i]) != AZN_S_COMPLETE) {
      orsk_azn_free_string_values(&array, n);
      return 1;
    }
  }
  *values = array;
  *count = n;
  return 0;
}

void orsk_azn_free_string_values(azn_string_t **values, unsigned count) {
  if (!*values) return;
  for (unsigned i = 0; i < count; ++i)
    if ((*values)[i]) azn_release_string(&(*values)[i]);
  free(*values);
  *values = nullptr;
}

// Leaves *value untouched on failure, which covers an absent attribute as well as a value of the
// wrong size.
tsxr_u32 orsk_azn_get_uint_value(azn_attrlist_h_t list, const char *name, uint32_t *value) {
  unsigned n = 0;
  if (azn_attrlist_name_get_num(list, name, &n) != AZN_S_COMPLETE || n == 0) return 1;
  // Several values are only worth a warning; the first one is used.
  if (n > 1)
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_WARNING, TSXR_XRM(1808), "%s%d", name,
             static_cast<int>(n));
  azn_buffer_t buffer = nullptr;
  if (azn_attrlist_get_entry_buffer_value(list, name, 0, &buffer) != AZN_S_COMPLETE || !buffer) return 1;
  tsxr_u32 result = 1;
  // The bytes are copied as they stand, with no byte-order conversion, so exactly four in host
  // order are expected.
  if (buffer->length == sizeof(uint32_t) && buffer->value) {
    memcpy(value, buffer->value, sizeof(uint32_t));
    result = 0;
  } else {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, " buffer size error");
  }
  azn_release_buffer(&buffer);
  return result;
}

tsxr_u32 orsk_azn_lookup_value(const PolicyValue *table, size_t rows, const char *value, const char *attr,
                               const char *label, int32_t *code) {
  for (size_t i = 0; i < rows; ++i) {
    if (strcasecmp(value, table[i].text) != 0) continue;
    // The MD2 row has to stay in the table for this branch to be reached: it yields the MD5 code
    // and a warning, where a word without a row is an error. The test compares table addresses, so
    // a copy of the table would not get this treatment.
    if (table == kSigAlgorithms && strcasecmp(value, "MD2") == 0) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_WARNING, TSXR_XRD(452), "");
      *code = TSXR_SIG_ALG_MD5;
    } else {
      *code = table[i].code;
    }
    return 0;
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1807), "%s%s%s", value, attr, label);
  return ORSK_AZN_BAD_VALUE;
}

// An invalid value fails the whole read even when later attributes are good: a mistyped
// policy must never fall back silently to a weaker default.
tsxr_u32 orsk_azn_parse_attrs(azn_attrlist_h_t list, const char *label, const PolicyAttr *table, size_t rows,
                              void *record) {
  azn_string_t *names = nullptr;
  azn_status_t st = azn_attrlist_get_names(list, &names);
  if (st != AZN_S_COMPLETE) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1804), "%s%x%x", label,
             azn_error_major(st), azn_error_minor(st));
    orsk_azn_log_error_text(st);
    return ORSK_AZN_ATTR_NAMES;
  }
  tsxr_u32 result = 0;
  bool invalid = false;
  for (size_t n = 0; names && names[n]; ++n) {
    const PolicyAttr *attr = nullptr;
    for (size_t i = 0; i < rows && !attr; ++i)
      if (strcasecmp(names[n], table[i].name) == 0) attr = &table[i];
    // Names without a table row are not an error; the object may carry attributes meant for other
    // readers.
    if (!attr) continue;
    azn_string_t *values = nullptr;
    unsigned count = 0;
    tsxr_u32 read = orsk_azn_get_string_values(list, names[n], &values, &count);
    // The name came from this very list, so a count of 0 is treated as a failed read, not as an
    // absent attribute.
    if (read != 0 || count == 0) {
      // A value that cannot be read fails the object: a later one must not hide it.
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "attribute %s of %s could not be read", names[n], label);
      result = read == ORSK_AZN_NO_MEMORY ? read : 1;
      break;
    }
    // The values are released straight after this call, so a store function must copy what it
    // keeps.
    tsxr_u32 stored = attr->store(record, attr->name, label, values, count);
    orsk_azn_free_string_values(&values, count);
    if (stored == ORSK_AZN_BAD_VALUE) {
      // The loop goes on, so later attributes are still stored and their bad values reported too.
      // The record may then be partly filled and must not be used when the status is non-zero.
      invalid = true;
    } else if (stored != 0) {
      result = stored;
      break;
    }
  }
  azn_release_strings(&names);
  if (result == 0 && invalid) result = ORSK_AZN_BAD_VALUE;
  return result;
}
