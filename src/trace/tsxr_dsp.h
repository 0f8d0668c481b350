/*
 * Value names and trace dumps.
 *
 * The tsxr_name_of_* functions map a code to a constant text (a fixed fallback
 * for codes without a name). The tsxr_dump_* functions format a record, the
 * parameters of one middleware call, or a byte range, and write the text as one
 * debug record through ts_svc__debug when the sub-component's level allows it.
 * Record pointers may be NULL. Nothing here changes state; every function may be
 * called from any thread.
 *
 * A dump reads only the bytes it knows: a record up to the length its version
 * declares, and record lists (distribution lists, put-message and response
 * records) only where they lie wholly inside the record length the caller vouches
 * for. The tsxr_dump_* entries know only the record itself; callers that hold the
 * whole buffer behind a record use the tsxr_format_* builders with its length.
 */
#ifndef TSXR_DSP_H
#define TSXR_DSP_H

#include <stddef.h>

#include "common/tsxr_inttypes.h"
#include "common/tsxr_orskh.h"
#include "ts_svc.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Value names ---- */
const char *tsxr_name_of_sign_alg(int alg);
const char *tsxr_name_of_enc_strength(int strength);
const char *tsxr_name_of_prot_type(int prot_type);
const char *tsxr_name_of_map_reason(int reason);
const char *tsxr_name_of_appl_type(int appl_type);
const char *tsxr_name_of_mech_status(tsxr_u32 minor_status);

/* ---- Field formatters ----
   Each writes into out and returns the number of characters written, terminator
   not counted. out holds 2 * count + 1 bytes for the hex forms, 12 for the long. */
int tsxr_fmt_hex(char *out, const void *bytes, size_t count);
int tsxr_fmt_hex24(char *out, const void *bytes);
int tsxr_fmt_hex32(char *out, const void *bytes);
int tsxr_fmt_long(char *out, const void *bytes); /* four unaligned bytes, signed */

/* ---- Hex dump ----
   Size of the buffer that tsxr_hexdump_to_buffer needs for size bytes (title may be
   NULL), terminator included. */
size_t tsxr_hexdump_size(const char *title, size_t size);

/* Writes the hex dump of data into buffer: an optional "--- title ---" line, one
   64-column line per 16 bytes (offset, hex in four groups, printable characters),
   then "Total size N". *buffer_size is the buffer's size on input and the text's
   length on output. Returns 0, or -1 without a buffer, without data for a non-zero
   size, or when the buffer is too small ("buffer too small" on standard output). */
int tsxr_hexdump_to_buffer(const char *title, const void *data, size_t size, char *buffer, size_t *buffer_size);

/* ---- Trace dumps (made from the list in tsxr_dumps.def) ---- */
#define TSXR_DUMP_UNPAREN(...) __VA_ARGS__
#define TSXR_DUMP(name, parameters, arguments) \
  void tsxr_dump_##name(ts_svc_handle_t h, unsigned int sub, unsigned int level, TSXR_DUMP_UNPAREN parameters);
#include "trace/tsxr_dumps.def"
#undef TSXR_DUMP

void tsxr_dump_buffer(ts_svc_handle_t h, unsigned int sub, unsigned int level, const void *data, size_t size);

#ifdef __cplusplus
}

#include <string>

/* Text builders behind the dumps: each returns exactly the text its dump writes.
   `length` is the number of bytes readable at the record's address; record lists
   are shown only where they lie inside it. */
#define TSXR_DUMP(name, parameters, arguments) std::string tsxr_format_##name parameters;
#include "trace/tsxr_dumps.def"
#undef TSXR_DUMP
std::string tsxr_format_od(const XROD *od, size_t length);
std::string tsxr_format_pmo(const XrPutMsgOptions *pmo, size_t length);
std::string tsxr_format_buffer(const void *data, size_t size);
#endif

#endif /* TSXR_DSP_H */
