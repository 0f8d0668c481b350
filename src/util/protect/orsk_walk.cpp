/*
 * Steps through a message's leading headers, each of which gives the format name, encoding and
 * character set of what follows it. The loop in orsk_walk_headers starts from the descriptor's
 * values, checks a header's length, reads its fields and carries them into the next round, until a
 * format name outside kChainFormats ends the chain. The values held at that point describe the
 * application's data. orsk_conversion_needed joins the walk's verdict on the headers with the
 * data's own values; orsk_received_needs_conversion runs the two in that order.
 */
#include "util/protect/orsk_walk.h"

#include <string.h>

#include "common/tsxr_orskh.h"
#include "util/protect/orsk_fields.h"

namespace {

// The values index kChainFormats and the slot array in orsk_walk_headers, so all three must keep
// the same order; kNotAHeader stays last because it bounds the search.
enum HeaderKind { kMde, kWih, kRfh, kRfh2, kRef, kNotAHeader };

const char *const kChainFormats[] = {"XRHMDE  ", "XRHWIH  ", "XRHRF   ", "XRHRF2  ", "XRHREF  "};

constexpr size_t kLengthAt = 8, kEncodingAt = 12, kCcsidAt = 16, kFormatAt = 20;
// 20 + 8 = 28 bytes, the fewest that hold all four fields.
constexpr tsxr_i32 kMinHeader = kFormatAt + XR_FORMAT_LENGTH;

HeaderKind kind_of(const char *format) {
  for (int kind = kMde; kind < kNotAHeader; ++kind)
    if (memcmp(format, kChainFormats[kind], XR_FORMAT_LENGTH) == 0) return static_cast<HeaderKind>(kind);
  return kNotAHeader;
}

tsxr_i32 read_i32(const unsigned char *at, bool reverse) {
  tsxr_i32 value;
  memcpy(&value, at, sizeof value);
  if (reverse) orsk_reverse_bytes(&value, sizeof value);
  return value;
}

tsxr_i32 effective_ccsid(tsxr_i32 ccsid, tsxr_i32 qmgr_ccsid) {
  return ccsid == XRCCSI_Q_MGR || ccsid == XRCCSI_INHERIT ? qmgr_ccsid : ccsid;
}

}  // namespace

int orsk_walk_headers(XRHCONN hconn, tsxr_i32 qmgr_ccsid, XRMD *md, unsigned char *data, tsxr_i32 length,
                      OrskHeaderChain *chain, tsxr_i32 *format_ccsid, char *data_format, tsxr_i32 requested_ccsid,
                      tsxr_i32 *conversion_needed, XRINT32 *reason) {
  memset(chain, 0, sizeof *chain);
  tsxr_i32 encoding = md->Encoding;
  tsxr_i32 ccsid = effective_ccsid(md->CodedCharSetId, qmgr_ccsid);
  const tsxr_i32 requested = effective_ccsid(requested_ccsid, qmgr_ccsid);
  char format[XR_FORMAT_LENGTH];
  memcpy(format, md->Format, sizeof format);
  XRCHAR *format_field = md->Format;
  tsxr_i32 holder_ccsid = qmgr_ccsid;
  tsxr_i32 needed = 0;
  tsxr_i32 offset = 0;
  if (length < 0 || (length > 0 && !data)) {
    *reason = XRRC_BUFFER_LENGTH_ERROR;
    return 1;
  }

  for (HeaderKind kind = kind_of(format); kind != kNotAHeader; kind = kind_of(format)) {
    if (ccsid != requested || encoding != XRENC_NATIVE) needed = 1;
    const tsxr_i32 left = length - offset;
    if (left < kMinHeader) {
      *reason = XRRC_FORMAT_ERROR;
      return 1;
    }
    unsigned char *header = data + offset;
    const bool reverse = (encoding & ORSKH_ENCODING_MASK) != ORSKH_ENCODING;
    const tsxr_i32 struc_length = read_i32(header + kLengthAt, reverse);
    const tsxr_i32 header_encoding = read_i32(header + kEncodingAt, reverse);
    const tsxr_i32 header_ccsid = read_i32(header + kCcsidAt, reverse);
    // A length of at least 28 makes offset grow each round, so the loop ends; a length of 0 would
    // read the same header for ever. The upper bound keeps the next header's start within the
    // data.
    if (struc_length < kMinHeader || struc_length > left) {
      *reason = XRRC_FORMAT_ERROR;
      return 1;
    }
    unsigned char **slot[] = {&chain->mde, &chain->wih, &chain->rfh, &chain->rfh2, &chain->ref};
    *slot[kind] = header;
    format_field = reinterpret_cast<XRCHAR *>(header + kFormatAt);
    // The name is in the header's own character set. A copy is brought to qmgr_ccsid for the next
    // kind_of and for data_format; the message keeps its bytes.
    if (ccsid == qmgr_ccsid) {
      memcpy(format, format_field, sizeof format);
    } else {
      XRINT32 rc = orsk_xr_convert(hconn, ccsid, format_field, XR_FORMAT_LENGTH, qmgr_ccsid, format);
      if (rc != 0) {
        *reason = rc;
        return 1;
      }
    }
    // Taken before ccsid moves on: the format field lies in this header, so it is in this header's
    // character set, not in the one declared for what follows.
    holder_ccsid = ccsid;
    encoding = header_encoding;
    if (header_ccsid == XRCCSI_Q_MGR)
      ccsid = qmgr_ccsid;
    else if (header_ccsid != XRCCSI_INHERIT)
      ccsid = header_ccsid;
    offset += struc_length;
  }

  chain->data = data ? data + offset : nullptr;
  chain->data_length = length - offset;
  chain->format = format_field;
  chain->ccsid = ccsid;
  chain->encoding = encoding;
  if (format_ccsid) *format_ccsid = holder_ccsid;
  if (data_format) memcpy(data_format, format, XR_FORMAT_LENGTH);
  if (conversion_needed) *conversion_needed = needed;
  return 0;
}

int orsk_conversion_needed(const OrskHeaderChain *chain, tsxr_i32 headers_need, tsxr_i32 qmgr_ccsid,
                           tsxr_i32 requested_encoding, tsxr_i32 requested_ccsid) {
  // Both sides are resolved first, so a request for 0 equals data in 819 when the queue manager's
  // set is 819.
  return headers_need != 0 ||
         effective_ccsid(chain->ccsid, qmgr_ccsid) != effective_ccsid(requested_ccsid, qmgr_ccsid) ||
         chain->encoding != requested_encoding;
}

int orsk_received_needs_conversion(XRHCONN hconn, tsxr_i32 qmgr_ccsid, XRMD *md, unsigned char *message,
                                   tsxr_i32 length, tsxr_i32 requested_encoding, tsxr_i32 requested_ccsid) {
  OrskHeaderChain chain;
  tsxr_i32 headers_need = 0;
  XRINT32 reason = 0;
  if (orsk_walk_headers(hconn, qmgr_ccsid, md, message, length, &chain, nullptr, nullptr, requested_ccsid,
                        &headers_need, &reason) != 0)
    return 1;
  return orsk_conversion_needed(&chain, headers_need, qmgr_ccsid, requested_encoding, requested_ccsid);
}
