// The connection's object list and release of object records.
#include <stdlib.h>
#include <string.h>

#include "axe/kiro_axe.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"

int kiro_axe_add_object(AxeConnState *state, AxeObjectRecord *record) {
  AxeObjectNode *node = static_cast<AxeObjectNode *>(malloc(sizeof(AxeObjectNode)));
  if (!node) return 1;
  node->record = record;
  node->next = state->objects;
  state->objects = node;
  return 0;
}

int kiro_axe_find_object(AxeConnState *state, XRHOBJ hobj, AxeObjectRecord **record) {
  for (AxeObjectNode *node = state ? state->objects : nullptr; node; node = node->next) {
    if (node->record->hobj == hobj) {
      *record = node->record;
      return 0;
    }
  }
  return 1;
}

int kiro_axe_remove_object(AxeConnState *state, XRHOBJ hobj) {
  for (AxeObjectNode **link = &state->objects; *link; link = &(*link)->next) {
    AxeObjectNode *node = *link;
    if (node->record->hobj != hobj) continue;
    *link = node->next;
    if (state->current == node->record) state->current = nullptr;
    kiro_axe_free_object(node->record);
    free(node);
    return 0;
  }
  return 1;
}

void kiro_axe_free_object(AxeObjectRecord *record) {
  if (!record) return;
  // A decision's handle that no close record brought back goes back now.
  if (record->creds != 0) orsk_release_creds((tsxr_u64)(tsxr_i64)record->creds);
  if (!record->unprotected) {
    if (record->dynamic_name) {
      tsxr_u32 status = orsk_util_dynq_remove(record->resolved_qmgr ? record->resolved_qmgr : "", record->dynamic_name);
      if (status != 0)
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_WARNING, TSXR_XRM(1316), "%lx",
                 (unsigned long)status);
    }
    if (record->target_info) {
      OM_uint32 minor = 0;
      if (!orsk_idup_table.idup_release_target_info ||
          orsk_idup_table.idup_release_target_info(&minor, &record->target_info) != GSS_S_COMPLETE)
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_WARNING, TSXR_XRM(1003), "%s%d", "target_info",
                 (int)minor);
    }
    free(record->recipient_list);
    free(record->resolved_qmgr);
    free(record->dynamic_name);
  }
  free(record->name);
  free(record);
}
