// Helpers shared by the units of the authorization client.
#pragma once

#include "accessmgr/azn.h"
#include "common/tsxr_algorithms.h"
#include "trace/tsxr_svc.h"
#include "util/azn/orsk_azn.h"

// The runtime's own text for a failed status, into the daemon's trace.
void orsk_azn_log_error_text(azn_status_t status);

// Entitlements (extended attributes) of the object (escaped name) from service_id.
azn_status_t get_the_entitlements(const char *object, const char *service_id, azn_attrlist_h_t *result);

// Every string value of name in list. 0 (also with no values when the name is absent),
// 1 on a failed read, ORSK_AZN_NO_MEMORY.
tsxr_u32 orsk_azn_get_string_values(azn_attrlist_h_t list, const char *name, azn_string_t **values, unsigned *count);
void orsk_azn_free_string_values(azn_string_t **values, unsigned count);

// The single 4-byte value of name in list: 0, or 1 when absent, unreadable or of another size.
tsxr_u32 orsk_azn_get_uint_value(azn_attrlist_h_t list, const char *name, uint32_t *value);

// One recognised attribute of a policy object and how its first value is taken.
struct PolicyAttr {
  const char *name;
  // Stores the values into the record; 0, ORSK_AZN_BAD_VALUE or ORSK_AZN_NO_MEMORY (stop).
  tsxr_u32 (*store)(void *record, const char *attr, const char *label, azn_string_t *values, unsigned count);
};

// Interprets the attributes of an entitlements list for one object kind (label for messages).
tsxr_u32 orsk_azn_parse_attrs(azn_attrlist_h_t list, const char *label, const PolicyAttr *table, size_t rows,
                              void *record);

// Maps the first value through a table of {text, code}; "MD2" signature values become MD5.
using PolicyValue = TsxrCodeName;
tsxr_u32 orsk_azn_lookup_value(const PolicyValue *table, size_t rows, const char *value, const char *attr,
                               const char *label, int32_t *code);
inline constexpr const PolicyValue *kEncStrengths = kTsxrEncStrengths;
inline constexpr const PolicyValue *kSigAlgorithms = kTsxrSigAlgorithms;

// Heap copy, or NULL.
char *orsk_azn_strdup(const char *text);

// The settings record given to orsk_azn_init (also while the runtime is not up), or NULL
// before it.
const ConfigSettings *orsk_azn_settings(void);
