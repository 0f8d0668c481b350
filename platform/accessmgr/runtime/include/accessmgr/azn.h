// Authorization interface of the access-management runtime (aznAPI style, C linkage).
// Handles are 32-bit ids checked against the runtime's tables: a forged, stale or
// deleted handle gives AZN_S_INVALID_CREDS_HANDLE / AZN_S_INVALID_ATTRLIST_HANDLE.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t azn_status_t;
typedef uint32_t azn_creds_h_t;
typedef uint32_t azn_attrlist_h_t;
typedef char *azn_string_t;

typedef struct azn_buffer_desc {
  size_t length;
  void *value;
} azn_buffer_desc;
typedef azn_buffer_desc *azn_buffer_t;

#define AZN_C_INVALID_HANDLE 0u
#define AZN_S_COMPLETE 0u

// A status is major << 16 | minor.
#define AZN_S_FAILURE 1u
#define AZN_S_API_UNINITIALIZED 2u
#define AZN_S_INVALID_CREDS_HANDLE 3u
#define AZN_S_INVALID_NEW_CREDS_HANDLE 4u
#define AZN_S_INVALID_ATTRLIST_HANDLE 5u
#define AZN_S_INVALID_MECHANISM 6u
#define AZN_S_INVALID_MECHANISM_INFO 7u
#define AZN_S_UNKNOWN_IDENTITY 8u
#define AZN_S_INVALID_PROTECTED_RESOURCE 9u
#define AZN_S_INVALID_OPERATION 10u
#define AZN_S_INVALID_SERVICE 11u
#define AZN_S_INVALID_ARGUMENT 12u
#define AZN_S_STORE_ERROR 13u
#define AZN_S_REGISTRY_ERROR 14u
#define AZN_S_INVALID_INDEX 15u
#define AZN_S_INVALID_ATTR_TYPE 16u
#define AZN_S_CONFIG_ERROR 17u
#define AZN_S_OUT_OF_MEMORY 18u
#define AZN_S_INVALID_ATTR_NAME 21u

#define AZN_C_PERMITTED 0
#define AZN_C_NOT_PERMITTED 1

// Attribute names and mechanism ids exported by the runtime.
extern const char *const azn_init_cfg_file;         // initialisation: path of the settings file
extern const char *const azn_query_version;         // azn_query_policy input
extern const char *const azn_policy_version;        // azn_query_policy output: decimal replica version
extern const char *const azn_perminfo_qop_uint;     // permission info: 4-byte QoP (0 none, 1 integrity, 2 privacy)
extern const char *const azn_perminfo_al;           // permission info: 4-byte audit level
extern const char *const azn_ent_obj;               // entitlements input: object name ("OBJ")
extern const char *const azn_ent_ext_attr_service;  // the extended-attribute entitlements service
extern const char *const OX_LDAP;
extern const char *const OX_UNAUTH;

// Identity records handed to azn_id_get_creds (only user_dn is looked at).
typedef struct ox_ldap_identity {
  const char *user_dn;
  const char *auth_method;
  uint32_t magic;
  const char *qop;
  const char *pki_info;
  const char *browser_info;
  const char *authn_default;
} ox_ldap_identity;

typedef struct ox_unauth_identity {
  uint32_t marker;
  const char *qop;
  const char *user_info;
  const char *browser_info;
} ox_unauth_identity;

azn_status_t azn_initialize(azn_attrlist_h_t init_data, azn_attrlist_h_t *init_info);
azn_status_t azn_shutdown(void);

azn_status_t azn_creds_create(azn_creds_h_t *creds);
azn_status_t azn_creds_delete(azn_creds_h_t *creds);
azn_status_t azn_creds_copy(azn_creds_h_t creds, azn_creds_h_t *new_creds);
// Fills the empty handle *creds (from azn_creds_create), or a new one when *creds is 0.
azn_status_t azn_id_get_creds(const char *authority, const char *mechanism_id, azn_buffer_t mechanism_info,
                              azn_creds_h_t *creds);

azn_status_t azn_decision_access_allowed_ext(azn_creds_h_t creds, const char *protected_resource, const char *operation,
                                             azn_attrlist_h_t app_context, int *permission,
                                             azn_attrlist_h_t *permission_info);
// entitlements: an existing list is filled; 0 makes a new one.
azn_status_t azn_entitlement_get_entitlements(azn_creds_h_t creds, const char *service_id, azn_attrlist_h_t app_context,
                                              azn_attrlist_h_t *entitlements);
azn_status_t azn_query_policy(azn_creds_h_t creds, const char *service_id, azn_attrlist_h_t input,
                              azn_attrlist_h_t *output1, azn_attrlist_h_t *output2);

azn_status_t azn_attrlist_create(azn_attrlist_h_t *list);
azn_status_t azn_attrlist_delete(azn_attrlist_h_t *list);
azn_status_t azn_attrlist_add_entry(azn_attrlist_h_t list, const char *name, const char *value);
azn_status_t azn_attrlist_add_entry_buffer(azn_attrlist_h_t list, const char *name, azn_buffer_t value);
azn_status_t azn_attrlist_get_names(azn_attrlist_h_t list, azn_string_t **names);
azn_status_t azn_attrlist_name_get_num(azn_attrlist_h_t list, const char *name, unsigned *count);
azn_status_t azn_attrlist_get_entry_string_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_string_t *value);
azn_status_t azn_attrlist_get_entry_buffer_value(azn_attrlist_h_t list, const char *name, unsigned index,
                                                 azn_buffer_t *value);

azn_status_t azn_release_string(azn_string_t *s);
azn_status_t azn_release_strings(azn_string_t **s);
azn_status_t azn_release_buffer(azn_buffer_t *b);

unsigned azn_error_major(azn_status_t status);
unsigned azn_error_minor(azn_status_t status);
azn_status_t azn_error_get_string(azn_status_t status, azn_string_t *text);

#ifdef __cplusplus
}
#endif
