// Conversion of received messages for client applications: character data through UTF-8 with
// the code-set library, and the middleware's chain headers walked and converted one by one
// (character fields between CCSIDs, integer fields between encodings). Also stands in for the
// middleware's character conversion inside the hooks of the client library.
#pragma once

#include "qev_codeset.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// The code-set cache: CCSID to code-set handle, made on first use, kept for the process.
void tsxr_codeset_cache_init(void);
// The code set of a CCSID (made once and cached), or NULL when the library knows none.
qev_cs_t *tsxr_codeset_for_ccsid(XRINT32 ccsid);
// The code-set name of a CCSID: its row of the name table, else its decimal text in buffer.
const char *tsxr_codeset_name(XRINT32 ccsid, char buffer[12]);

// Converts length bytes; 0 with *out the input itself (nothing to convert) or a new heap
// buffer the caller frees, 1 on failure (outputs not set).
int tsxr_convert_string(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, XRINT32 length, char **out,
                        XRINT32 *out_length);
// Converts a fixed field in place; a shorter result is padded with the target's blank. 0, or 1
// (field unchanged) when the conversion fails or would grow the field.
int tsxr_convert_fixed_field(XRINT32 source_ccsid, XRINT32 target_ccsid, char *field, XRINT32 width);
// Converts input into output; *length: in the room, out the full converted length, which may
// exceed the room (then only the room is written). 0, or 1.
int tsxr_convert_str_data(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, XRINT32 input_length,
                          char *output, XRINT32 *length);

// One header's fixed part, converted in place: character fields between the CCSIDs, then the
// integer fields between the encodings. 0, or 1 when a character field fails.
#define TSXR_HEADER_CONVERTER_DECL(name)                                                                 \
  int name(XRINT32 source_ccsid, XRINT32 source_encoding, XRINT32 target_ccsid, XRINT32 target_encoding, \
           unsigned char *header);
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_rfh2)  // "XRHRF2  ", 36 bytes
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_rfh)   // "XRHRF   ", 32
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_wih)   // "XRHWIH  ", 120
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_mde)   // "XRHMDE  ", 72
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_rmh)   // "XRHREF  ", 108
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_dlh)   // "XRDEAD  ", 172
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_iih)   // "XRQFM   ", 84
TSXR_HEADER_CONVERTER_DECL(tsxr_convert_tm)    // "XRTRIG  ", 684
#undef TSXR_HEADER_CONVERTER_DECL

// The name/value items behind a rules-format header 2: each item's length word rewritten in
// the target encoding, its data copied. Writes at most room bytes. 0, or 1 when an item's
// length runs past the input.
int tsxr_convert_rfh2_namevalue(XRINT32 source_encoding, XRINT32 target_encoding, const unsigned char *input,
                                XRINT32 input_length, unsigned char *output, XRINT32 room);

// Converts a message described by md (as it arrived) into the requested encoding and CCSID (0
// or -2: the queue manager's). *length: in the room of output, out the converted length
// (which may exceed the room: then output holds the first room bytes). The work goes into a
// scratch buffer: on success output, md's Encoding and CodedCharSetId and *length are set and
// 0 is returned; on failure (1) nothing of them has changed. input and output may be one buffer.
int convert_data(XRINT32 qmgr_ccsid, XRINT32 requested_encoding, XRINT32 requested_ccsid, XRMD *md,
                 const unsigned char *input, XRINT32 input_length, unsigned char *output, XRINT32 *length);

// The middleware's character-conversion call, answered with the conversion above: *data_length
// is the full converted length; 2/2110 on failure. The handle and options are not used.
void tsxr_client_xcnvc(XRHCONN hconn, XRINT32 options, XRINT32 source_ccsid, XRINT32 source_length, XRCHAR *source,
                       XRINT32 target_ccsid, XRINT32 target_length, XRCHAR *target, XRINT32 *data_length, XRINT32 *cc,
                       XRINT32 *rc);

#ifdef __cplusplus
}
#endif
