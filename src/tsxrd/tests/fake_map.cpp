// A scripted stand-in for the mapping library: "CN=known" maps to a user, "CN=empty" maps to
// no text, every other DN has no user (reason 13).
#include <string.h>

#include "util/mapping/tsxr_map.h"

extern "C" {
int tsxr_map_init(int) { return 0; }
void tsxr_map_shutdown(void) {}
int tsxrd_map_cert_get_user(const char *, const char *, const char *, const char *cert_dn, char **user) {
  if (!cert_dn) return TSXR_MAP_INVALID_CERT_DN;
  if (strcmp(cert_dn, "CN=known") == 0) {
    strcpy(*user, "cn=alice,o=example");
    return TSXR_MAP_OK;
  }
  if (strcmp(cert_dn, "CN=empty") == 0) return TSXR_MAP_OK;
  return TSXR_MAP_USER_NOT_FOUND;
}
}
