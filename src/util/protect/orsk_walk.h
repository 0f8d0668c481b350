// The one header walk: finds where the application's data begins behind the middleware
// headers that lead a message, and which format field names that data. Every header is
// checked to lie inside the given length before any of its fields is read.
#pragma once

#include "common/tsxr.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the header walk found in a message.
typedef struct OrskHeaderChain {
  unsigned char *mde;   // last XrMsgDescExtension, or NULL
  unsigned char *wih;   // last XrWorkInfoHeader
  unsigned char *rfh;   // last XrRulesFormatHeader
  unsigned char *rfh2;  // last XrRulesFormatHeader2
  unsigned char *ref;   // last XrReferenceMsgHeader
  unsigned char *data;  // first byte after the last header
  tsxr_i32 data_length;
  XRCHAR *format;     // the format field that names the data (descriptor's or last header's)
  tsxr_i32 ccsid;     // character set of the data
  tsxr_i32 encoding;  // encoding of the data (starts at 546)
} OrskHeaderChain;

// Walks the headers at the start of data (length bytes) described by md. 0, or 1 with
// *reason set: a format name cannot be converted (its reason), a header does not fit the data
// (2110), or the length is negative (2005). format_ccsid receives the character set of the
// field that names the data, data_format that name in qmgr_ccsid, conversion_needed 1 when a
// header is in another character set than requested_ccsid or another encoding than the
// native one; each may be NULL.
int orsk_walk_headers(XRHCONN hconn, tsxr_i32 qmgr_ccsid, XRMD *md, unsigned char *data, tsxr_i32 length,
                      OrskHeaderChain *chain, tsxr_i32 *format_ccsid, char *data_format, tsxr_i32 requested_ccsid,
                      tsxr_i32 *conversion_needed, XRINT32 *reason);

// Whether a message is converted for a caller who asked for its data in requested_encoding
// and requested_ccsid (0 and -2: the queue manager's): a header (headers_need, the walk's
// conversion_needed) or the data (the chain's) is in another character set or encoding. The
// one decision of every route; each converts in its own way.
int orsk_conversion_needed(const OrskHeaderChain *chain, tsxr_i32 headers_need, tsxr_i32 qmgr_ccsid,
                           tsxr_i32 requested_encoding, tsxr_i32 requested_ccsid);
// The same for a message as received (length bytes described by md), its headers walked here.
// A message whose headers cannot be walked counts as needing it: its conversion tells why not.
int orsk_received_needs_conversion(XRHCONN hconn, tsxr_i32 qmgr_ccsid, XRMD *md, unsigned char *message,
                                   tsxr_i32 length, tsxr_i32 requested_encoding, tsxr_i32 requested_ccsid);

#ifdef __cplusplus
}
#endif
