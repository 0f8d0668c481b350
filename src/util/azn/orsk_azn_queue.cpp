// Reader of a queue's object: algorithms and the recipients of encrypted messages.
#include <stdlib.h>

#include "util/azn/orsk_azn_internal.h"

namespace {

// Table is a plain pointer without a length, so Rows is given by hand and must not exceed the
// entries the table really has.
template <const PolicyValue *Table, size_t Rows, int32_t QueuePolicyInfo::*Field>
tsxr_u32 store_code(void *record, const char *attr, const char *label, azn_string_t *values, unsigned) {
  return orsk_azn_lookup_value(Table, Rows, values[0], attr, label, &(static_cast<QueuePolicyInfo *>(record)->*Field));
}

// Replaces the whole recipient list or leaves it as it was: the new array is completed before the
// old one is touched.
tsxr_u32 store_recipients(void *record, const char *, const char *, azn_string_t *values, unsigned count) {
  auto *info = static_cast<QueuePolicyInfo *>(record);
  auto **copies = static_cast<char **>(calloc(count, sizeof(char *)));
  bool complete = copies != nullptr;
  for (unsigned i = 0; complete && i < count; ++i) complete = (copies[i] = orsk_azn_strdup(values[i])) != nullptr;
  if (!complete) {
    // calloc left the unfilled entries NULL. If the second of three copies fails, entry 0 is freed
    // and the other two are no-ops for free.
    for (unsigned i = 0; copies && i < count; ++i) free(copies[i]);
    free(copies);
    return ORSK_AZN_NO_MEMORY;
  }
  for (unsigned i = 0; i < info->recipient_count; ++i) free(info->recipients[i]);
  free(info->recipients);
  info->recipients = copies;
  info->recipient_count = count;
  return 0;
}

const PolicyAttr kQueueAttrs[] = {
    {"Q-enc-strength", store_code<kEncStrengths, 7, &QueuePolicyInfo::enc_strength>},
    {"Q-sig-algorithm", store_code<kSigAlgorithms, 5, &QueuePolicyInfo::sig_algorithm>},
    {"Q-recipients", store_recipients},
};

}  // namespace

tsxr_u32 orsk_azn_get_queue_info(const ConfigSettings *settings, const char *qmgr, const char *queue,
                                 QueuePolicyInfo *info) {
  if (!settings || !settings->entitlement_service_id) return ORSK_AZN_NO_SERVICE;
  if (!qmgr || !queue) return ORSK_AZN_NO_NAME;
  char plain[ORSK_OBJECT_NAME_MAX], escaped[ORSK_OBJECT_NAME_MAX];
  tsxr_u32 status = orsk_azn_object_names(qmgr, queue, plain, escaped);
  if (status != 0) return status;
  *info = QueuePolicyInfo{};
  // The record keeps the plain name for its reader, while the entitlements are asked for by the
  // escaped one.
  info->object_name = orsk_azn_strdup(plain);
  // -1 is what the caller finds when no attribute sets the field.
  info->enc_strength = -1;
  info->sig_algorithm = -1;

  int32_t authtype = 0;
  uint32_t creds = AZN_C_INVALID_HANDLE;
  status = tsxr_azn_build_creds(nullptr, &authtype, &creds);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1814), "%s%lx", "Queue",
             static_cast<unsigned long>(status));
    return status;
  }
  azn_attrlist_h_t attrs = AZN_C_INVALID_HANDLE;
  status = get_the_entitlements(escaped, settings->entitlement_service_id, &attrs);
  // The 3 has to match the rows of kQueueAttrs.
  if (status == 0) status = orsk_azn_parse_attrs(attrs, "queue", kQueueAttrs, 3, info);
  if (attrs != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&attrs);
  azn_creds_delete(&creds);
  return status;
}

// Leaves the record empty with both codes back at -1, as the reader has them before it parses. The
// recipients go before their array, and the reset clears the count with the pointers, so a second
// call frees nothing.
void orsk_azn_free_queue_info(QueuePolicyInfo *info) {
  free(info->object_name);
  for (unsigned i = 0; i < info->recipient_count; ++i) free(info->recipients[i]);
  free(info->recipients);
  *info = QueuePolicyInfo{};
  info->enc_strength = -1;
  info->sig_algorithm = -1;
}
