// Character conversion between coded character sets (CCSIDs) through iconv.
#pragma once

#include "xrc.h"

#include <string>
#include <vector>

namespace xrm {

// iconv code-set name of a CCSID; empty when the CCSID is unknown.
std::string codeset_for_ccsid(XRINT32 ccsid);

// Converts text; returns 0, or the reason code of the failure (unknown source or target
// character set, or bytes that do not convert). Nothing is substituted on failure.
XRINT32 convert_text(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, size_t length,
                     std::vector<char> *out);

// Outcome of a message conversion, as XRGET and XRXDX report it.
struct Conversion {
  XRINT32 cc = XRCC_OK;
  XRINT32 reason = XRRC_NONE;
  XRINT32 data_length = 0;  // the whole converted length, which may exceed the output room
};

// Converts a message's data, described by md, into target_ccsid; input and output may be
// the same buffer. String data is converted; other formats are delivered unchanged with a
// warning when their character set differs. On success md's CodedCharSetId becomes the target.
Conversion convert_message(XRMD *md, XRINT32 target_ccsid, const char *input, XRINT32 input_length, char *output,
                           XRINT32 output_length);

}  // namespace xrm
