// Reader of the product object /TSXR: PKI system, default algorithms, name resolution.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "util/azn/orsk_azn_internal.h"

namespace {

// The codes on the right are what ends up in the record; the row counts given to store_code below
// must follow these tables.
const PolicyValue kPkiSystems[] = {{"VELD", 1}};
const PolicyValue kResolutions[] = {{"LOCAL", 0}, {"REMOTE", 1}};

// Looks the first value up in Table and writes its code straight into the chosen member, so values
// must hold at least one entry.
template <const PolicyValue *Table, size_t Rows, int32_t ProductPolicyInfo::*Field>
tsxr_u32 store_code(void *record, const char *attr, const char *label, azn_string_t *values, unsigned) {
  return orsk_azn_lookup_value(Table, Rows, values[0], attr, label,
                               &(static_cast<ProductPolicyInfo *>(record)->*Field));
}

const PolicyAttr kProductAttrs[] = {
    {"PKI-system", store_code<kPkiSystems, 1, &ProductPolicyInfo::pki_system>},
    {"PKI-enc-strength", store_code<kEncStrengths, 7, &ProductPolicyInfo::enc_strength>},
    {"PKI-sig-algorithm", store_code<kSigAlgorithms, 5, &ProductPolicyInfo::sig_algorithm>},
    {"Qname-resolution", store_code<kResolutions, 2, &ProductPolicyInfo::resolution_type>},
};

}  // namespace

// Credentials are built before the record is reset, so a failure there or at the service check
// leaves info as the caller gave it. The object name is fixed, which is why no name is composed or
// escaped here.
tsxr_u32 orsk_azn_get_product_info(const ConfigSettings *settings, ProductPolicyInfo *info) {
  if (!settings || !settings->entitlement_service_id) return ORSK_AZN_NO_SERVICE;
  int32_t authtype = 0;
  uint32_t creds = AZN_C_INVALID_HANDLE;
  tsxr_u32 status = tsxr_azn_build_creds(nullptr, &authtype, &creds);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1814), "%s%lx", "TSXR",
             static_cast<unsigned long>(status));
    return status;
  }
  *info = ProductPolicyInfo{};
  info->object_name = orsk_azn_strdup("/TSXR");
  azn_attrlist_h_t attrs = AZN_C_INVALID_HANDLE;
  status = get_the_entitlements("/TSXR", settings->entitlement_service_id, &attrs);
  // The 4 is the row count of kProductAttrs and changes with it.
  if (status == 0) status = orsk_azn_parse_attrs(attrs, "TSXR", kProductAttrs, 4, info);
  if (attrs != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&attrs);
  azn_creds_delete(&creds);
  return status;
}

// The name is the one heap member this reader fills; the codes are plain integers and keep their
// values. Clearing the pointer makes a repeated call harmless.
void orsk_azn_free_product_info(ProductPolicyInfo *info) {
  free(info->object_name);
  info->object_name = nullptr;
}
