// A mechanism library that exports only what establishing an environment needs, so that the
// binding meets missing names.
#include "trmveld_idup.h"

namespace {
int g_env_marker;
}

extern "C" {
TRM_API void *VELDGetOID(int) { return nullptr; }
TRM_API OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *set) {
  *minor_status = 0;
  *set = nullptr;
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 idup_establish_env(gss_cred_id_t, gss_OID, gss_OID_set, OM_uint32, int, OM_uint32 *minor_status,
                                     idup_env_t *env, gss_OID *, OM_uint32 *, OM_uint32 *, gss_OID_set) {
  *minor_status = 0;
  *env = reinterpret_cast<idup_env_t>(&g_env_marker);
  return GSS_S_COMPLETE;
}
TRM_API OM_uint32 idup_abolish_env(idup_env_t *env, OM_uint32 *minor_status) {
  *env = nullptr;
  *minor_status = 0;
  return GSS_S_COMPLETE;
}
}
