// User-registry adapter of the access-management runtime (C linkage): one process-wide
// binding to the LDAP user directory.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t uvr_handle_t;
typedef struct uvr_entries uvr_entries;
typedef struct uvr_entry uvr_entry;

#define UVR_RC_OK 0
#define UVR_RC_FAILED 1
#define UVR_RC_INVALID_ARGUMENT 2
#define UVR_RC_NOT_BOUND 3
#define UVR_RC_NO_MEMORY 4
#define UVR_RC_NO_SUCH_ATTRIBUTE 5
#define UVR_RC_ALREADY_INITIALIZED 216

#define UVR_SCOPE_BASE 0
#define UVR_SCOPE_ONELEVEL 1
#define UVR_SCOPE_SUBTREE 2

// 0: the registry adapter is enabled.
int uvr_enabled(void);
// Binds to the directory. keyfile, when not NULL or empty, is the PEM file of trusted CA
// certificates and switches TLS on (the server certificate is verified); keyfile_pwd and
// key_label are not needed with it. 0 new binding, UVR_RC_ALREADY_INITIALIZED when bound already.
int uvr_rgy_init(const char *host, int port, const char *bind_dn, const char *bind_pwd, const char *keyfile,
                 const char *keyfile_pwd, const char *key_label, uvr_handle_t *handle);
int uvr_reg_unbind(void);

// attrs: NULL-terminated names, or NULL for all. *entries is set (possibly empty) on 0.
int uvr_search(const char *base, int scope, const char *filter, char **attrs, int attrsonly, uvr_entries **entries);
int uvr_count_entries(const uvr_entries *entries);
uvr_entry *uvr_first_entry(uvr_entries *entries);
uvr_entry *uvr_next_entry(uvr_entries *entries, uvr_entry *entry);
const char *uvr_get_dn(const uvr_entry *entry);
// A heap copy of the first value (free with uvr_free); UVR_RC_NO_SUCH_ATTRIBUTE when none.
int uvr_get_attr_first_value(const uvr_entry *entry, const char *attr, char **value);
void uvr_free(void *p);
void uvr_free_entries(uvr_entries *entries);

// Quotes a text for use as a value in a search filter (RFC 4515: '*', '(', ')', '\\' and NUL
// as \xx). The result is malloc'ed (free with free()); NULL on NULL input or no memory.
char *ox_mbs_nopatquote(const char *text);

#ifdef __cplusplus
}
#endif
