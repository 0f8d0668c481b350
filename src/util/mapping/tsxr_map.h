// Certificate mapping library: maps a certificate subject DN to the DN of a user of the
// access-management user registry, with a short-lived cache.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Reasons returned by the library.
enum tsxr_map_reason {
  TSXR_MAP_OK = 0,
  TSXR_MAP_NO_MEMORY = 1,
  TSXR_MAP_TS_NOT_FOUND = 2,
  TSXR_MAP_CONF_NOT_FOUND = 3,
  TSXR_MAP_CONF_ERROR = 4,
  TSXR_MAP_UVR_NOT_ENABLED = 5,
  TSXR_MAP_UVR_NO_CONNECTION = 6,
  TSXR_MAP_UVR_INIT_FAILED = 7,
  TSXR_MAP_INVALID_CERT_DN = 8,
  TSXR_MAP_INVALID_SEC_AUTHORITY = 9,
  TSXR_MAP_MULTIPLE_DNS = 10,
  TSXR_MAP_NO_SEC_DN = 11,
  TSXR_MAP_NOT_IMPLEMENTED = 12,
  TSXR_MAP_USER_NOT_FOUND = 13,
  TSXR_MAP_TS_NOT_LOCAL = 14,
};

// Whether a mapping answer that is not 0 speaks about the certificate DN itself (an invalid
// DN, several users, none): the DN's holder is unknown. Any other failure (the directory could
// not be searched, the library could not bind to it, the daemon could not be asked) tells
// nothing about the holder.
static inline int tsxr_map_reason_is_verdict(unsigned long reason) {
  return reason == TSXR_MAP_INVALID_CERT_DN || reason == TSXR_MAP_MULTIPLE_DNS || reason == TSXR_MAP_USER_NOT_FOUND;
}

// Size of the user-DN buffer that callers hand to tsxrd_map_cert_get_user.
#define TSXR_MAP_USER_BUFSIZE 2048

// The message id returned by tsxr_map_init when the clear bind password cannot be read.
#define TSXR_MAP_BIND_PWD_UNREADABLE 0x34D830C9

int tsxr_map_init(int use_cache);
// *user points to a caller buffer of TSXR_MAP_USER_BUFSIZE bytes that receives the user DN.
// A cert_dn longer than TSXRD_MAX_DN_LENGTH bytes gives TSXR_MAP_INVALID_CERT_DN unsearched.
int tsxrd_map_cert_get_user(const char *domain, const char *extra1, const char *extra2, const char *cert_dn,
                            char **user);
int tsxr_map_cert_set_user(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5);
void tsxr_map_free_user(char **user);
void tsxr_map_shutdown(void);

#ifdef __cplusplus
}
#endif
