// Builds the six catalog tables from tsxr_messages.def and looks texts up by id.
#include "trace/tsxr_msgs.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr tsxr_u32 kBase_xrm = XRM_ERROR_BASE;
constexpr tsxr_u32 kBase_xrt = XRT_ERROR_BASE;
constexpr tsxr_u32 kBase_xrd = XRD_ERROR_BASE;
constexpr tsxr_u32 kBase_dlh = DLH_ERROR_BASE;
constexpr tsxr_u32 kBase_klx = KLX_ERROR_BASE;
constexpr tsxr_u32 kBase_zhk = ZHK_ERROR_BASE;

// The message number occupies the bits below the component base.
constexpr tsxr_u32 kBaseMask = 0xFFFFF000u;

}  // namespace

// The .def file lists every component; each table is one pass over it. During a pass only
// TSXR_IS_<comp> of the table being built is defined (to 1), so its lines select TSXR_PICK_1
// and emit an entry, while the lines of other components select an empty TSXR_PICK_TSXR_IS_<x>.
#define TSXR_PICK_1(comp, number, text) {kBase_##comp | (tsxr_u32)(number), text},
#define TSXR_PICK_TSXR_IS_xrm(comp, number, text)
#define TSXR_PICK_TSXR_IS_xrt(comp, number, text)
#define TSXR_PICK_TSXR_IS_xrd(comp, number, text)
#define TSXR_PICK_TSXR_IS_dlh(comp, number, text)
#define TSXR_PICK_TSXR_IS_klx(comp, number, text)
#define TSXR_PICK_TSXR_IS_zhk(comp, number, text)
#define TSXR_PICK_EXPANDED(flag, comp, number, text) TSXR_PICK_##flag(comp, number, text)
#define TSXR_PICK(flag, comp, number, text) TSXR_PICK_EXPANDED(flag, comp, number, text)
#define TSXR_MSG(comp, number, text) TSXR_PICK(TSXR_IS_##comp, comp, number, text)

extern "C" {

#define TSXR_IS_xrm 1
const TsxrMsgEntry tsxr_msgs_xrm[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_xrm

#define TSXR_IS_xrt 1
const TsxrMsgEntry tsxr_msgs_xrt[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_xrt

#define TSXR_IS_xrd 1
const TsxrMsgEntry tsxr_msgs_xrd[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_xrd

#define TSXR_IS_dlh 1
const TsxrMsgEntry tsxr_msgs_dlh[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_dlh

#define TSXR_IS_klx 1
const TsxrMsgEntry tsxr_msgs_klx[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_klx

#define TSXR_IS_zhk 1
const TsxrMsgEntry tsxr_msgs_zhk[] = {
#include "trace/tsxr_messages.def"
};
#undef TSXR_IS_zhk

const size_t tsxr_msgs_xrm_count = std::size(tsxr_msgs_xrm);
const size_t tsxr_msgs_xrt_count = std::size(tsxr_msgs_xrt);
const size_t tsxr_msgs_xrd_count = std::size(tsxr_msgs_xrd);
const size_t tsxr_msgs_dlh_count = std::size(tsxr_msgs_dlh);
const size_t tsxr_msgs_klx_count = std::size(tsxr_msgs_klx);
const size_t tsxr_msgs_zhk_count = std::size(tsxr_msgs_zhk);

const char *tsxr_msg_text(tsxr_u32 id) {
  struct Table {
    tsxr_u32 base;
    const TsxrMsgEntry *entries;
    size_t count;
  };
  static const Table kTables[] = {
      {kBase_xrm, tsxr_msgs_xrm, tsxr_msgs_xrm_count}, {kBase_xrt, tsxr_msgs_xrt, tsxr_msgs_xrt_count},
      {kBase_xrd, tsxr_msgs_xrd, tsxr_msgs_xrd_count}, {kBase_dlh, tsxr_msgs_dlh, tsxr_msgs_dlh_count},
      {kBase_klx, tsxr_msgs_klx, tsxr_msgs_klx_count}, {kBase_zhk, tsxr_msgs_zhk, tsxr_msgs_zhk_count},
  };
  for (const Table &table : kTables) {
    if ((id & kBaseMask) != table.base) continue;
    const TsxrMsgEntry *end = table.entries + table.count;
    const TsxrMsgEntry *hit = std::lower_bound(table.entries, end, id,
                                               [](const TsxrMsgEntry &e, tsxr_u32 key) { return e.message_id < key; });
    return hit != end && hit->message_id == id ? hit->text : nullptr;
  }
  return nullptr;
}

}  // extern "C"
