/*
 * Converts message data between character sets and integer encodings. A message is walked as a
 * chain: each known header is converted through a table of field offsets, and its own fields then
 * name the format, CCSID and encoding of what follows, until string data, unformatted data or a
 * closing header ends the walk. All text goes through UTF-8, using code set objects kept in a
 * cache behind a lock. Output that does not fit is cut, while the reported length stays that of
 * the whole result. The converters return 0 on success and 1 on failure.
 */
#include "cclient/client_dataconv.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "trace/tsxr_svc.h"
#include "util/hashtable/hashtable.h"

namespace {

constexpr XRINT32 kUtf8 = 1208;
// Formats are compared with the XRFMT constants in this CCSID, whatever the target of the message
// is.
constexpr XRINT32 kFormatNameCcsid = 437;

// ---- Code sets ----

struct CodeSetName {
  XRINT32 ccsid;
  const char *name;
};

// CCSIDs whose converter name is not simply their number; several may share one name.
constexpr CodeSetName kCodeSetNames[] = {
    {954, "EUCJP"}, {964, "EUCTW"},    {970, "EUCKR"},  {1051, "ROMAN8"}, {1383, "EUCCN"},
    {1386, "GBK"},  {5488, "GB18030"}, {5050, "EUCJP"}, {33722, "EUCJP"},
};

pthread_mutex_t g_cache_lock = PTHREAD_MUTEX_INITIALIZER;
HashTable *g_cache = nullptr;

// The number itself travels in the pointer, so keys need no storage and no freeing.
void *ccsid_key(XRINT32 ccsid) { return reinterpret_cast<void *>(static_cast<intptr_t>(ccsid)); }

// ---- Encodings ----

bool native(XRINT32 encoding) { return (encoding & XRENC_INTEGER_MASK) == XRENC_INTEGER_REVERSED; }
// Only the integer bits count; a difference in the other encoding bits causes no swapping.
bool encodings_differ(XRINT32 a, XRINT32 b) { return (a & XRENC_INTEGER_MASK) != (b & XRENC_INTEGER_MASK); }

// For example 1208 as 00 00 04 B8 becomes B8 04 00 00.
void reverse4(unsigned char *at) {
  std::swap(at[0], at[3]);
  std::swap(at[1], at[2]);
}

// Goes through a byte copy because the integers of a message may sit at unaligned addresses. The
// reversed encoding is taken as the host's own order, which holds on a little-endian machine.
XRINT32 read_int(const unsigned char *at, XRINT32 encoding) {
  unsigned char bytes[4];
  memcpy(bytes, at, 4);
  if (!native(encoding)) reverse4(bytes);
  XRINT32 value;
  memcpy(&value, bytes, 4);
  return value;
}

void write_int(unsigned char *at, XRINT32 value, XRINT32 encoding) {
  memcpy(at, &value, 4);
  if (!native(encoding)) reverse4(at);
}

// ---- The header table ----

struct CharField {
  int offset, width;
};

// Unused entries are zero, so a width of 0 ends chars and an offset of 0 ends ints. A full array
// has no end mark and stops at its bound, as with the 16 integers of the XRFMT_REF_MSG_HEADER row.
// The three next-part offsets are -1 in a row that ends the chain.
struct HeaderRow {
  const char *format;
  int fixed_size;
  CharField chars[7];
  int ints[16];
  int encoding_at, ccsid_at, format_at;
  int length_at;  // -1: the header is always fixed_size long
  bool ends_chain;
};

// Rows in the order of the converters; character fields are converted in the order listed.
const HeaderRow kRows[] = {
    {XRFMT_RF_HEADER_2, 36, {{0, 4}, {20, 8}}, {4, 8, 12, 16, 28, 32}, 12, 16, 20, 8, false},
    {XRFMT_RF_HEADER, 32, {{0, 4}, {20, 8}}, {4, 8, 12, 16, 28}, 12, 16, 20, 8, false},
    {XRFMT_WORK_INFO_HEADER, 120, {{0, 4}, {20, 8}}, {4, 8, 12, 16, 28, 32, 64, 72}, 12, 16, 20, 8, false},
    {XRFMT_MD_EXTENSION, 72, {{0, 4}, {20, 8}}, {4, 8, 12, 16, 28, 56, 60, 64, 68}, 12, 16, 20, 8, false},
    {XRFMT_REF_MSG_HEADER,
     108,
     {{0, 4}, {20, 8}, {32, 8}},
     {4, 8, 12, 16, 28, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104},
     12,
     16,
     20,
     8,
     false},
    {XRFMT_DEAD_LETTER_HEADER,
     XRDLH_LENGTH,
     {{0, 4}, {116, 8}, {12, 48}, {60, 48}, {128, 28}, {156, 8}, {164, 8}},
     {4, 8, 108, 112, 124},
     108,
     112,
     116,
     -1,
     false},
    {XRFMT_BRIDGE_INFO_HEADER,
     84,
     {{0, 4}, {20, 8}, {32, 8}, {40, 8}, {48, 8}, {56, 8}},
     {4, 8, 12, 16, 28},
     12,
     16,
     20,
     8,
     false},
    {XRFMT_TRIGGER,
     684,
     {{0, 4}, {8, 48}, {56, 48}, {104, 64}, {172, 256}, {428, 128}, {556, 128}},
     {4, 168},
     -1,
     -1,
     -1,
     -1,
     true},
};
// Indexes into kRows, so both must keep the same order.
enum RowIndex { kRfh2, kRfh, kWih, kMde, kRmh, kDlh, kIih, kTm };
// Size of the work buffer in Walk::header; it must be at least the largest fixed_size in the
// table.
constexpr int kLargestHeader = 684;

const HeaderRow *row_of(const char *format) {
  for (const HeaderRow &row : kRows)
    if (memcmp(row.format, format, XR_FORMAT_LENGTH) == 0) return &row;
  return nullptr;
}

// Converts the fixed part in place, so header must hold at least row.fixed_size bytes. A failure
// can leave earlier fields already converted, which is why the walk passes a copy. The encoding,
// CCSID and format fields are converted like the others but keep their meaning.
int convert_header(const HeaderRow &row, XRINT32 source_ccsid, XRINT32 source_encoding, XRINT32 target_ccsid,
                   XRINT32 target_encoding, unsigned char *header) {
  for (const CharField &field : row.chars) {
    if (field.width == 0) break;
    if (tsxr_convert_fixed_field(source_ccsid, target_ccsid, reinterpret_cast<char *>(header + field.offset),
                                 field.width) != 0)
      return 1;
  }
  if (encodings_differ(source_encoding, target_encoding))
    for (int offset : row.ints) {
      if (offset == 0) break;  // the list ends (no integer field sits at offset 0)
      reverse4(header + offset);
    }
  return 0;
}

// The blank of a CCSID (0x40 in the EBCDIC pages); a space when it cannot be had.
char blank_of(XRINT32 ccsid) {
  char *out = nullptr;
  XRINT32 length = 0;
  static const char space = ' ';
  // Converts a Latin-1 space. When the target is 819 itself the result is the address of space,
  // which must not be freed.
  if (tsxr_convert_string(819, ccsid, &space, 1, &out, &length) != 0) return ' ';
  const char blank = length == 1 ? out[0] : ' ';
  if (out != &space) free(out);
  return blank;
}

// One code set's step of a string conversion into a new buffer of factor x length bytes.
char *convert_step(int (*convert)(qev_cs_t *, const char *, int, char *, int), qev_cs_t *cs, XRINT32 source_ccsid,
                   XRINT32 target_ccsid, const char *input, XRINT32 length, int factor, XRINT32 *out_length) {
  // The product must fit the int that the converter takes: at factor 3 the longest input is
  // 715827882 bytes.
  const size_t room = (size_t)length * (size_t)factor;
  if (room > INT32_MAX) return nullptr;
  char *buffer = static_cast<char *>(malloc(room));
  if (!buffer) return nullptr;
  const int converted = convert(cs, input, length, buffer, (int)room);
  // A result of 0 bytes counts as failure. That is unambiguous because tsxr_convert_string returns
  // before this step when the input is empty.
  if (converted == 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_CLIENTSPECIFIC, TSXR_SEV_ERROR, TSXR_XRM(2003), "%d%d",
             (int)source_ccsid, (int)target_ccsid);
    free(buffer);
    return nullptr;
  }
  *out_length = converted;
  return buffer;
}

// The walk over a message's chain into output (room bytes); *total the converted length.
struct Walk {
  XRINT32 target_ccsid, target_encoding;
  XRINT32 source_ccsid, source_encoding;
  char format[XR_FORMAT_LENGTH];
  const unsigned char *in;
  XRINT32 in_left;
  unsigned char *out;
  XRINT32 room;
  XRINT32 total = 0;

  void put(const unsigned char *bytes, XRINT32 length) {
    const XRINT32 n = std::min(length, room);
    if (n > 0) memcpy(out, bytes, (size_t)n);
    out += std::max<XRINT32>(n, 0);
    room -= std::max<XRINT32>(n, 0);
  }

  // Converts one header and moves the walk to the part behind it. The input stays untouched: the
  // work is done on a copy of the fixed part.
  bool header(const HeaderRow &row) {
    if (in_left < row.fixed_size) return false;
    unsigned char work[kLargestHeader];
    memcpy(work, in, (size_t)row.fixed_size);
    if (convert_header(row, source_ccsid, source_encoding, target_ccsid, target_encoding, work) != 0) return false;
    // This header names no following format, so the walk stops here.
    if (row.ends_chain) {
      put(work, row.fixed_size);
      total += row.fixed_size;
      in_left = 0;
      return true;
    }
    // Read in the target encoding because convert_header has already swapped these integers, and
    // read before they are overwritten below.
    const XRINT32 next_encoding = read_int(work + row.encoding_at, target_encoding);
    const XRINT32 next_ccsid = read_int(work + row.ccsid_at, target_encoding);
    const XRINT32 length = row.length_at < 0 ? row.fixed_size : read_int(work + row.length_at, target_encoding);
    // The length comes from the message. The lower bound keeps rest_length from going negative and
    // makes each step advance, so the walk ends; the upper bound keeps reads inside the input.
    if (length < row.fixed_size || length > in_left) return false;
    // The following part will be in the target's form too, so the header must now announce that
    // instead of its source values.
    write_int(work + row.encoding_at, target_encoding, target_encoding);
    write_int(work + row.ccsid_at, target_ccsid, target_encoding);
    put(work, row.fixed_size);
    const unsigned char *rest = in + row.fixed_size;
    const XRINT32 rest_length = length - row.fixed_size;
    // Only this header has integers in its variable part: with a length of 100 there are 64 bytes
    // of name-value items behind the fixed 36.
    if (&row == &kRows[kRfh2]) {
      if (tsxr_convert_rfh2_namevalue(source_encoding, target_encoding, rest, rest_length, out, room) != 0)
        return false;
      const XRINT32 n = std::min(rest_length, room);
      out += n;
      room -= n;
    } else {
      put(rest, rest_length);  // variable parts travel unchanged
    }
    in += length;
    in_left -= length;
    total += length;
    // An inheriting header leaves the CCSID of the part before it in force; the encoding is always
    // replaced.
    if (next_ccsid != XRCCSI_INHERIT) source_ccsid = next_ccsid;
    source_encoding = next_encoding;
    memcpy(format, work + row.format_at, XR_FORMAT_LENGTH);
    // The format field was converted to the target CCSID with its header, so an EBCDIC target, for
    // instance, would match no row without this step.
    tsxr_convert_fixed_field(target_ccsid, kFormatNameCcsid, format, XR_FORMAT_LENGTH);
    return true;
  }

  bool string_data() {
    // Goes in as the space left and comes back as the full converted length, which may be larger.
    XRINT32 length = room;
    if (tsxr_convert_str_data(source_ccsid, target_ccsid, reinterpret_cast<const char *>(in), in_left,
                              reinterpret_cast<char *>(out), &length) != 0)
      return false;
    total += length;
    in_left = 0;
    return true;
  }

  // Empty input succeeds with a total of 0. An unknown format fails the whole conversion, even
  // when the headers before it were converted.
  bool run() {
    while (in_left > 0) {
      TSXR_DEBUG(
          tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 9,
          "%s : %d\nData conversion: converting format %8.8s from CCSID %d, encoding %d to CCSID %d, encoding %d",
          __FILE__, __LINE__, format, (int)source_ccsid, (int)source_encoding, (int)target_ccsid, (int)target_encoding);
      if (const HeaderRow *row = row_of(format)) {
        if (!header(*row)) return false;
      } else if (memcmp(format, XRFMT_STRING, XR_FORMAT_LENGTH) == 0) {
        return string_data();
      } else if (memcmp(format, XRFMT_NONE, XR_FORMAT_LENGTH) == 0) {
        // Data without a format is copied byte for byte.
        put(in, in_left);
        total += in_left;
        in_left = 0;
      } else {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_CLIENTSPECIFIC, TSXR_SEV_INFO, TSXR_XRM(2002), "%.8s", format);
        return false;
      }
    }
    return true;
  }
};

}  // namespace

void tsxr_codeset_cache_init(void) {
  pthread_mutex_lock(&g_cache_lock);
  if (!g_cache) g_cache = hashtable_create_default(hashtable_hash_int, hashtable_equal_int);
  pthread_mutex_unlock(&g_cache_lock);
}

// Returns either a constant or the caller's buffer, so the result must not outlive the buffer.
// Twelve bytes hold the longest number, -2147483648, with its terminator.
const char *tsxr_codeset_name(XRINT32 ccsid, char buffer[12]) {
  for (const CodeSetName &row : kCodeSetNames)
    if (row.ccsid == ccsid) return row.name;
  snprintf(buffer, 12, "%d", (int)ccsid);
  return buffer;
}

qev_cs_t *tsxr_codeset_for_ccsid(XRINT32 ccsid) {
  // Called before the lock is taken, since it takes the same non-recursive lock itself.
  tsxr_codeset_cache_init();
  pthread_mutex_lock(&g_cache_lock);
  qev_cs_t *cs = g_cache ? static_cast<qev_cs_t *>(hashtable_get(g_cache, ccsid_key(ccsid))) : nullptr;
  if (!cs) {
    char buffer[12];
    cs = qev_cs_new(tsxr_codeset_name(ccsid, buffer));
    // A code set that cannot be stored is freed and reported as missing, because callers do not
    // free what they get from here.
    if (cs && g_cache && !hashtable_put(g_cache, ccsid_key(ccsid), cs)) {
      qev_cs_free(cs);
      cs = nullptr;
    }
  }
  pthread_mutex_unlock(&g_cache_lock);
  return cs;
}

// When nothing needs converting, *out is the input pointer itself; otherwise it is a new buffer
// that the caller frees. Callers must compare the two pointers before freeing. On failure *out is
// not set and nothing is left to free.
int tsxr_convert_string(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, XRINT32 length, char **out,
                        XRINT32 *out_length) {
  if (length < 0) return 1;
  if (source_ccsid == target_ccsid || length == 0) {
    *out = const_cast<char *>(input);
    *out_length = length;
    return 0;
  }
  const char *utf8 = input;
  XRINT32 utf8_length = length;
  char *made = nullptr;
  if (source_ccsid != kUtf8) {
    qev_cs_t *cs = tsxr_codeset_for_ccsid(source_ccsid);
    if (!cs) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_CLIENTSPECIFIC, TSXR_SEV_ERROR, TSXR_XRM(2000), "%d",
               (int)source_ccsid);
      return 1;
    }
    // Three bytes of room per input byte on the way to UTF-8, two per UTF-8 byte on the way out:
    // 10 input bytes get a buffer of 30, and if they fill it the second step gets 60.
    made = convert_step(qev_to_utf8, cs, source_ccsid, target_ccsid, input, length, 3, &utf8_length);
    if (!made) return 1;
    utf8 = made;
  }
  // The source cannot be UTF-8 here, since equal CCSIDs returned above, so utf8 is the new buffer
  // and passes to the caller.
  if (target_ccsid == kUtf8) {
    *out = const_cast<char *>(utf8);
    *out_length = utf8_length;
    return 0;
  }
  qev_cs_t *cs = tsxr_codeset_for_ccsid(target_ccsid);
  if (!cs) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_CLIENTSPECIFIC, TSXR_SEV_ERROR, TSXR_XRM(2001), "%d", (int)target_ccsid);
    free(made);
    return 1;
  }
  XRINT32 result_length = 0;
  char *result = convert_step(qev_from_utf8, cs, source_ccsid, target_ccsid, utf8, utf8_length, 2, &result_length);
  // Null when the source was already UTF-8, which free accepts.
  free(made);
  if (!result) return 1;
  *out = result;
  *out_length = result_length;
  return 0;
}

// A fixed field cannot grow, so a longer result is an error and leaves the field as it was. A
// shorter one is padded: 6 bytes in a field of 8 get 2 blanks of the target CCSID.
int tsxr_convert_fixed_field(XRINT32 source_ccsid, XRINT32 target_ccsid, char *field, XRINT32 width) {
  char *result = nullptr;
  XRINT32 length = 0;
  if (tsxr_convert_string(source_ccsid, target_ccsid, field, width, &result, &length) != 0) return 1;
  if (result == field) return 0;
  if (length > width) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_CLIENTSPECIFIC, 1,
               "%s : %d\nUnexpected: converting the fixed-size string %.*s of length %d has resulted in expansion to "
               "length %d",
               __FILE__, __LINE__, (int)width, field, (int)width, (int)length);
    free(result);
    return 1;
  }
  memcpy(field, result, (size_t)length);
  free(result);
  if (length < width) memset(field + length, blank_of(target_ccsid), (size_t)(width - length));
  return 0;
}

// *length is the capacity of output on entry and the full converted length on return. A value
// above the capacity means that output was cut; on failure it is unchanged.
int tsxr_convert_str_data(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, XRINT32 input_length,
                          char *output, XRINT32 *length) {
  char *result = nullptr;
  XRINT32 result_length = 0;
  if (tsxr_convert_string(source_ccsid, target_ccsid, input, input_length, &result, &result_length) != 0) return 1;
  const XRINT32 n = std::max<XRINT32>(0, std::min(result_length, *length));
  // An unconverted result is the input itself, which may overlap output, so memcpy would not do.
  if (n > 0) memmove(output, result, (size_t)n);
  if (result != input) free(result);
  *length = result_length;
  return 0;
}

// Each of these converts only the fixed part of its header in place, without checking the length
// field or replacing the encoding and CCSID of the next part, as the walk does.
#define TSXR_HEADER_CONVERTER(fn, row)                                                                       \
  int fn(XRINT32 source_ccsid, XRINT32 source_encoding, XRINT32 target_ccsid, XRINT32 target_encoding,       \
         unsigned char *header) {                                                                            \
    return convert_header(kRows[row], source_ccsid, source_encoding, target_ccsid, target_encoding, header); \
  }
TSXR_HEADER_CONVERTER(tsxr_convert_rfh2, kRfh2)
TSXR_HEADER_CONVERTER(tsxr_convert_rfh, kRfh)
TSXR_HEADER_CONVERTER(tsxr_convert_wih, kWih)
TSXR_HEADER_CONVERTER(tsxr_convert_mde, kMde)
TSXR_HEADER_CONVERTER(tsxr_convert_rmh, kRmh)
TSXR_HEADER_CONVERTER(tsxr_convert_dlh, kDlh)
TSXR_HEADER_CONVERTER(tsxr_convert_iih, kIih)
TSXR_HEADER_CONVERTER(tsxr_convert_tm, kTm)
#undef TSXR_HEADER_CONVERTER

int tsxr_convert_rfh2_namevalue(XRINT32 source_encoding, XRINT32 target_encoding, const unsigned char *input,
                                XRINT32 input_length, unsigned char *output, XRINT32 room) {
  // With equal integer encodings the items are copied without checking their lengths.
  if (!encodings_differ(source_encoding, target_encoding)) {
    const XRINT32 n = std::max<XRINT32>(0, std::min(input_length, room));
    if (n > 0) memmove(output, input, (size_t)n);
    return 0;
  }
  XRINT32 at = 0;
  while (at < input_length) {
    if (input_length - at < 4) return 1;
    const XRINT32 item = read_int(input + at, source_encoding);
    // Compared by subtraction so that a huge length cannot overflow. With 20 bytes left, an item
    // may be at most 16 long.
    if (item < 0 || item > input_length - at - 4) return 1;
    // Input and output share the same offset, since only the byte order of the lengths changes and
    // the text is not converted. The scan goes on beyond room, so malformed items still fail.
    if (room - at >= 4) write_int(output + at, item, target_encoding);
    at += 4;
    const XRINT32 n = std::max<XRINT32>(0, std::min(item, room - at));
    if (n > 0) memmove(output + at, input + at, (size_t)n);
    at += item;
  }
  return 0;
}

// Converts a whole message from the form its descriptor states. On failure output, *length and the
// descriptor keep their values. On success *length is the full size, which may exceed the bytes
// stored.
int convert_data(XRINT32 qmgr_ccsid, XRINT32 requested_encoding, XRINT32 requested_ccsid, XRMD *md,
                 const unsigned char *input, XRINT32 input_length, unsigned char *output, XRINT32 *length) {
  const XRINT32 room = std::max<XRINT32>(*length, 0);
  // The walk writes to scratch so that a failure midway leaves output alone, and input and output
  // may overlap. At least 1 byte is asked for, so a null pointer can only mean failure.
  unsigned char *scratch = static_cast<unsigned char *>(malloc(room > 0 ? (size_t)room : 1));
  if (!scratch) return 1;
  Walk walk;
  walk.target_ccsid =
      (requested_ccsid == XRCCSI_Q_MGR || requested_ccsid == XRCCSI_INHERIT) ? qmgr_ccsid : requested_ccsid;
  walk.target_encoding = requested_encoding;
  walk.source_ccsid = md->CodedCharSetId;
  walk.source_encoding = md->Encoding;
  memcpy(walk.format, md->Format, XR_FORMAT_LENGTH);
  walk.in = input;
  walk.in_left = std::max<XRINT32>(input_length, 0);
  walk.out = scratch;
  walk.room = room;
  if (!walk.run()) {
    free(scratch);
    return 1;
  }
  memcpy(output, scratch, (size_t)std::min(walk.total, room));
  free(scratch);
  // The descriptor changes only after success; its format stays, because conversion keeps the
  // chain of headers as it is.
  md->Encoding = walk.target_encoding;
  md->CodedCharSetId = walk.target_ccsid;
  *length = walk.total;
  return 0;
}

void tsxr_client_xcnvc(XRHCONN, XRINT32, XRINT32 source_ccsid, XRINT32 source_length, XRCHAR *source,
                       XRINT32 target_ccsid, XRINT32 target_length, XRCHAR *target, XRINT32 *data_length, XRINT32 *cc,
                       XRINT32 *rc) {
  *data_length = target_length;
  // data_length carries the target's capacity in and the converted length out, so after a failure
  // it still holds target_length. Every failure is reported with the same reason.
  const bool ok = tsxr_convert_str_data(source_ccsid, target_ccsid, source, source_length, target, data_length) == 0;
  *cc = ok ? XRCC_OK : XRCC_FAILED;
  *rc = ok ? XRRC_NONE : XRRC_FORMAT_ERROR;
}
