// Reader of a queue manager's object: PKI ini file and error-handling queue.
#include <stdlib.h>

#include "util/azn/orsk_azn_internal.h"

namespace {

// Field picks the text member at compile time, so one function serves both rows of the table. It
// reads values[0] and therefore needs at least one value.
template <char *QmgrPolicyInfo::*Field>
tsxr_u32 store_text(void *record, const char *, const char *, azn_string_t *values, unsigned) {
  auto *info = static_cast<QmgrPolicyInfo *>(record);
  // The old text is freed first, so an attribute met twice replaces its value without a leak; a
  // failed copy leaves the member NULL.
  free(info->*Field);
  info->*Field = orsk_azn_strdup(values[0]);
  return info->*Field ? 0 : ORSK_AZN_NO_MEMORY;
}

const PolicyAttr kQmgrAttrs[] = {
    {"PKI-ini-file", store_text<&QmgrPolicyInfo::pki_ini_file>},
    {"Error-handling-Q", store_text<&QmgrPolicyInfo::errorq>},
};

}  // namespace

// Once the record is reset, a failure still leaves object_name in it, which
// orsk_azn_free_qmgr_info releases. The reset frees nothing, so a filled record must be freed
// before it is passed in again.
tsxr_u32 orsk_azn_get_qmgr_info(const ConfigSettings *settings, const char *qmgr, QmgrPolicyInfo *info) {
  if (!settings || !settings->entitlement_service_id) return ORSK_AZN_NO_SERVICE;
  if (!qmgr) return ORSK_AZN_NO_NAME;
  char plain[ORSK_OBJECT_NAME_MAX], escaped[ORSK_OBJECT_NAME_MAX];
  tsxr_u32 status = orsk_azn_object_names(qmgr, nullptr, plain, escaped);
  if (status != 0) return status;
  *info = QmgrPolicyInfo{};
  info->object_name = orsk_azn_strdup(plain);

  int32_t authtype = 0;
  uint32_t creds = AZN_C_INVALID_HANDLE;
  status = tsxr_azn_build_creds(nullptr, &authtype, &creds);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1814), "%s%lx", "Qmgr",
             static_cast<unsigned long>(status));
    return status;
  }
  azn_attrlist_h_t attrs = AZN_C_INVALID_HANDLE;
  status = get_the_entitlements(escaped, settings->entitlement_service_id, &attrs);
  // The 2 is the row count of kQmgrAttrs and must grow with it, or a new row is not looked at.
  if (status == 0) status = orsk_azn_parse_attrs(attrs, "Qmgr", kQmgrAttrs, 2, info);
  if (status == 0 && !info->errorq)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "Error handling Queue not defined!");
  if (attrs != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&attrs);
  azn_creds_delete(&creds);
  return status;
}

void orsk_azn_free_qmgr_info(QmgrPolicyInfo *info) {
  free(info->object_name);
  free(info->pki_ini_file);
  free(info->errorq);
  *info = QmgrPolicyInfo{};
}
