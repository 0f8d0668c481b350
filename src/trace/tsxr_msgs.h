// The product's message catalog: one table per serviceability component, sorted by id.
#pragma once

#include <stddef.h>

#include "common/tsxr.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TsxrMsgEntry {
  tsxr_u32 message_id; /* component error base | message number */
  const char *text;
} TsxrMsgEntry;

extern const TsxrMsgEntry tsxr_msgs_xrm[];
extern const TsxrMsgEntry tsxr_msgs_xrt[];
extern const TsxrMsgEntry tsxr_msgs_xrd[];
extern const TsxrMsgEntry tsxr_msgs_dlh[];
extern const TsxrMsgEntry tsxr_msgs_klx[];
extern const TsxrMsgEntry tsxr_msgs_zhk[];

extern const size_t tsxr_msgs_xrm_count;
extern const size_t tsxr_msgs_xrt_count;
extern const size_t tsxr_msgs_xrd_count;
extern const size_t tsxr_msgs_dlh_count;
extern const size_t tsxr_msgs_klx_count;
extern const size_t tsxr_msgs_zhk_count;

/* Catalog text of a message id, or NULL when the id is not in the catalog. */
const char *tsxr_msg_text(tsxr_u32 id);

#ifdef __cplusplus
}
#endif
