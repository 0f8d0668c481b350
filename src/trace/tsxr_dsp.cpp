// Value names and trace dumps of protection headers, middleware records and buffers.
#include "trace/tsxr_dsp.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "common/tsxr_algorithms.h"

namespace {

// ---- Value-name tables ----

struct CodeName {
  // Compared for equality, so rows may stand in any order and codes may have gaps.
  int code;
  const char *name;
};

// Linear search in which the first matching row wins; a code without a row gives the fallback, so
// callers never get a null name unless they pass one. The table size is deduced from the array, so
// adding a row needs no other change.
template <size_t N>
const char *lookup(const CodeName (&table)[N], int code, const char *fallback) {
  for (const CodeName &row : table)
    if (row.code == code) return row.name;
  return fallback;
}

const CodeName kProtTypes[] = {
    {ORSKH_PROT_NONE, "NO PROTECTION"},         {ORSKH_PROT_AUTHENTICATION, "AUTHENTICATION ONLY"},
    {ORSKH_PROT_DATA, "DATA PROTECTION ONLY"},  {ORSKH_PROT_INTEGRITY, "INTEGRITY PROTECTION"},
    {ORSKH_PROT_PRIVACY, "PRIVACY PROTECTION"}, {ORSKH_PROT_CHAINING, "CHAINNING PROTECTION"},
};

// The position is the reason code, so the order must not change. Codes 5 and 6 share one text, and
// both rows are needed: with one removed, 7 would no longer give "UVR init failed" but the text of
// 8.
const char *const kMapReasons[] = {
    "TSXRMAP : Success",
    "TSXRMAP : Out of memory",
    "TSXRMAP : TS/XR not found",
    "TSXRMAP : Obsoleted: Config file not found",
    "TSXRMAP : Obsoleted: Config file error",
    "TSXRMAP : UVR not enabled",
    "TSXRMAP : UVR not enabled",
    "TSXRMAP : UVR init failed",
    "TSXRMAP : Invalid CertDN",
    "TSXRMAP : Invaild secAuthority",
    "TSXRMAP : Multiple DNs found",
    "TSXRMAP : secDN attribute was not found",
    "TSXRMAP : Not implemented",
    "TSXRMAP : TS user id was not found",
    "TSXRMAP : Could not find TS in local system",
};

// The host environments 1 to 4, 8, 10 and 19 to 22 have no names of their own here.
const CodeName kApplTypes[] = {
    {XRAT_UNKNOWN, "XRAT_UNKNOWN"},
    {XRAT_NO_CONTEXT, "XRAT_NO_CONTEXT"},
    {XRAT_DOS, "XRAT_DOS"},
    {XRAT_UNIX, "XRAT_UNIX"},
    {XRAT_QMGR, "XRAT_QMGR"},
    {XRAT_WINDOWS, "XRAT_WINDOWS"},
    {XRAT_WINDOWS_NT, "XRAT_WINDOWS_NT"},
    {XRAT_VMS, "XRAT_VMS"},
    {XRAT_GUARDIAN, "XRAT_GUARDIAN"},
    {XRAT_VOS, "XRAT_VOS"},
    {XRAT_BROKER, "XRAT_BROKER"},
    {XRAT_JAVA, "XRAT_JAVA"},
    {XRAT_DQM, "XRAT_DQM"},
};

// Indexed by the status itself: 0 is "SUCCESS", 5 is "No more name to parse from name object", 10
// is "Bad input parameter". A row inserted in the middle renames each status after it.
const char *const kMechStatuses[] = {
    "SUCCESS",
    "VELD : Memory allocation failure",
    "VELD : Name is not mechanism name",
    "VELD : Name is invalid name",
    "VELD : Error returned from Tramel",
    "VELD : No more name to parse from name object",
    "VELD : An object was referenced from a set, but the requested object could not be found",
    "VELD : Bad quality of protection algorithm",
    "VELD : Bad quality of signing algorithm",
    "VELD : Bad digest encryption algorithm",
    "VELD : Bad input parameter",
    "VELD : Invalid handle",
    "VELD : No entry with private key in the database",
    "VELD : Bad database entry type",
    "VELD : Exception in accessing the database",
    "VELD : API is not supported",
    "VELD : Credential still exists",
    "VELD : Environment still exists",
    "VELD : Credential expires",
    "VELD : No signer available in a credential",
    "VELD : PIDU had invalid content type",
    "VELD : PIDU had invalid content encryption Algorithm",
    "VELD : The blob already exists",
    "VELD : A mechanism-type OID is syntactically invalid",
    "VELD : The indicated mechanism type is not supported",
    "VELD : The OID which was asked to be freed is static and may not be freed",
    "VELD : PIDU had a session key that can't be used to decrypt the data",
    "VELD : PIDU refers to a cert that can't be used to decrypt the session key",
    "VELD : PIDU has an unsupported digest algorithm",
    "VELD : PIDU has an unsupported digest encryption algorithm",
    "VELD : Environment is not set up to do a signing operatio",
    "VELD : Environment is not set up to do an encryption operation",
    "VELD : None of the names in specified were found in the database",
    "VELD : Could not validate any signers while unprotecting a signed pidu",
    "VELD : Multiple signers in the signed pidu; break; however, we'll only be returning the first one",
    "VELD : Called Multi buffer out of order (example: end_unprotect after start_protect)",
    "VELD : The nametype argument provided is not valid",
    "VELD : General internal failure; i.e., break, pragmatically \"should not occur case\"",
    "VELD : The OID provided was syntactically invalid",
    "VELD : Invalid Crenditial",
    "VELD : Invalid Environment",
    "VELD : Environment is not set up to do a verify operation",
    "VELD : Environment is not set up to do an decryption operation",
    "VELD : Unable to decrypt PID",
    "VELD : Invalid PKCS7 message",
    "VELD : Unable to validate VELD usage authorization",
    "VELD : Message Digest Error",
    "VELD : Message Encryption Error",
    "VELD : Message Decryption Error",
    "VELD : Accelerator not supported",
    "VELD : PKCS11 token not present",
    "VELD : PKCS11 token label mismatch",
    "VELD : PKCS11 token pin is invalid",
    "VELD : PKCS11 library not loaded",
    "VELD : Base64 or ASN.1 decoding error",
    "VELD : Error occurred during the signature process",
    "VELD : Error occurred during the signature verification process",
    "VELD : Unable to find recipient's certificate",
    "VELD : Certificate has no private key",
    "VELD : Certificate has a bad validity date",
    "VELD : Certificate is not valid",
    "VELD : FIPS is not supported",
    "VELD : Signer certificate is not valid",
    "VELD : Signer certificate has a bad validity date",
};
// Catches a row lost or added, which would shift the names behind it. Two rows swapped would still
// pass.
static_assert(sizeof kMechStatuses / sizeof kMechStatuses[0] == 64, "mechanism statuses 0 to 63");

// ---- Text helpers ----

__attribute__((format(printf, 2, 3))) void appendf(std::string &out, const char *format, ...) {
  // Most texts fit on the stack. A result of up to 511 characters is taken from here; from 512 on
  // the text is formatted a second time into a string of the exact size.
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A negative count means that formatting failed; nothing is appended.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf has used up the argument list, so it must be started again before the
  // second pass.
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  // The extra byte of the buffer held the terminating NUL, which does not belong in the text.
  out.append(big.data(), static_cast<size_t>(n));
}

// A fixed-width character field, full width at most, stopping at a NUL.
std::string field(const char *chars, size_t width) {
  // The quotes make trailing blanks of a padded field visible. The field need not end in a NUL,
  // because strnlen never looks past width.
  std::string quoted = "'";
  quoted.append(chars, strnlen(chars, width));
  quoted += '\'';
  return quoted;
}

std::string hex(const void *bytes, size_t count) {
  // tsxr_fmt_hex also writes a NUL, so the string gets one byte more than the digits need and is
  // then cut to the returned length. Three bytes need 7 characters and leave 6.
  std::string out(2 * count + 1, '\0');
  out.resize(static_cast<size_t>(tsxr_fmt_hex(out.data(), bytes, count)));
  return out;
}

// Shows a 32-bit value as its bit pattern, so -1 becomes X'ffffffff'. The digits are lower case
// here, while hex() writes upper case.
std::string word(XRINT32 value) {
  char text[16];
  snprintf(text, sizeof text, "X'%.8x'", static_cast<unsigned int>(value));
  return text;
}

// Eight digits is the minimum, not the limit: a null pointer gives X'00000000' and a 64-bit
// address may take 16 digits, which the buffer holds with room to spare.
std::string ptr(const void *p) {
  char text[32];
  snprintf(text, sizeof text, "X'%.8lx'", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

std::string dec(long value) { return std::to_string(value); }

// One block: a line feed, the header line, an empty line, then indented lines.
class Block {
 public:
  // Writes the heading at once. Lines go straight into the caller's string, so a caller may append
  // its own text to that string between two calls and the order is kept.
  Block(std::string &out, const std::string &header, const char *indent) : out_(out), indent_(indent) {
    out_ += "\n" + header + "\n\n";
  }
  void line(const char *label, const std::string &value) { out_ += indent_ + std::string(label) + ": " + value + "\n"; }
  void pair(const char *l1, const std::string &v1, const char *l2, const std::string &v2) {
    out_ += indent_ + std::string(l1) + ": " + v1 + ", " + l2 + ": " + v2 + "\n";
  }
  void text(const std::string &t) { out_ += indent_ + t + "\n"; }

 private:
  // A reference: the string must outlive the block. The formatters declare the string first for
  // this reason.
  std::string &out_;
  std::string indent_;
};

// Reads the Version field of a record through memcpy: records may sit at any address.
XRINT32 read_version(const void *record) {
  // The version follows the 4-byte StrucId, hence offset 4. Each record type passed in here shares
  // that start.
  XRINT32 version;
  memcpy(&version, static_cast<const char *>(record) + 4, sizeof version);
  return version;
}

// A copy of the first record_length bytes of a record in aligned storage; the rest
// stays zero.
template <typename Record>
void copy_record(Record &copy, const void *record, size_t record_length) {
  // Clearing first makes fields beyond record_length read as zero instead of stack contents. The
  // lower of the two lengths is copied, so neither the record nor the copy is overrun. Later code
  // reads the aligned copy and no longer the caller's memory.
  memset(&copy, 0, sizeof copy);
  memcpy(&copy, record, record_length < sizeof copy ? record_length : sizeof copy);
}

// The bytes [at, at + size) of a record of `length` bytes at `base`, or NULL when they
// do not lie wholly inside it.
const char *inside(const void *base, size_t length, const void *at, size_t size) {
  // Integers are compared because ordering pointers of different objects is undefined in C++.
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  uintptr_t a = reinterpret_cast<uintptr_t>(at);
  // Written with differences so that no sum can wrap. With base 1000, length 100 and a range of 20
  // bytes at 1090, the distance is 90 and 10 bytes are left, so the range is refused.
  if (a < b || a - b > length || size > length - (a - b)) return nullptr;
  return static_cast<const char *>(at);
}

// Where a record list lies, or NULL when it is absent or not wholly inside the record.
const char *locate_list(const void *record, size_t length, XRINT32 offset, const void *pointer, bool offset_first,
                        XRINT32 count, size_t item_size, bool *outside) {
  *outside = false;
  // A count of zero or below means that there is no list, which is not the same as a list lying
  // outside.
  if (count <= 0) return nullptr;
  const void *at = nullptr;
  // The record types differ in which field wins when both are set: put options prefer a nonzero
  // offset, the object descriptor prefers a non-null pointer. The other field is used when the
  // preferred one is empty.
  bool use_offset = offset_first ? offset != 0 : pointer == nullptr;
  if (use_offset) {
    if (offset == 0) return nullptr;
    // Checked before the cast below, which would turn a negative offset into a huge size.
    if (offset < 0) {
      *outside = true;
      return nullptr;
    }
    // Tested before the address is formed. An offset equal to the length still passes here, and
    // inside() then refuses it for a list of nonzero size.
    if (static_cast<size_t>(offset) > length) {
      *outside = true;
      return nullptr;
    }
    at = static_cast<const char *>(record) + offset;
  } else {
    if (pointer == nullptr) return nullptr;
    at = pointer;
  }
  size_t n = static_cast<size_t>(count);
  // Bounds the count by division, so the product below cannot overflow. With 400 known bytes and
  // items of 96, at most 4 fit and a count of 5 is reported as outside. The test for zero keeps
  // the division defined.
  if (item_size != 0 && n > length / item_size) {
    *outside = true;
    return nullptr;
  }
  const char *p = inside(record, length, at, n * item_size);
  // A pointer to an array kept apart from the record ends here too: the record is the one range
  // whose extent is known, so nothing else is read.
  if (!p) *outside = true;
  return p;
}

// Starts with a line feed and ends without one, because the caller has left its last line open and
// closes it afterwards.
void not_shown(std::string &out, const char *what, size_t length) {
  appendf(out, "\n    %s: not shown, records lie outside the known %zu bytes", what, length);
}

// ---- Blocks of the records ----

size_t md_length(XRINT32 version) { return version >= XRMD_VERSION_2 ? XRMD_LENGTH_2 : XRMD_LENGTH_1; }

// Maps whatever stands in the version field to a known length: anything above 3 counts as 3, and
// anything below 2, zero and negatives included, as 1.
size_t od_length(XRINT32 version) {
  if (version >= XROD_VERSION_3) return XROD_LENGTH_3;
  return version == XROD_VERSION_2 ? XROD_LENGTH_2 : XROD_LENGTH_1;
}

// The same mapping as od_length, for get options.
size_t gmo_length(XRINT32 version) {
  if (version >= XRGMO_VERSION_3) return XRGMO_LENGTH_3;
  return version == XRGMO_VERSION_2 ? XRGMO_LENGTH_2 : XRGMO_LENGTH_1;
}

size_t pmo_length(XRINT32 version) { return version >= XRPMO_VERSION_2 ? XRPMO_LENGTH_2 : XRPMO_LENGTH_1; }

size_t cno_length(XRINT32 version) { return version >= XRCNO_VERSION_2 ? XRCNO_LENGTH_2 : XRCNO_LENGTH_1; }

// The highest version whose record fits in `length` bytes, never above the record's own
// nor above the latest one known.
template <typename LengthOf>
XRINT32 fitting_version(XRINT32 version, XRINT32 latest, size_t length, LengthOf length_of) {
  // A version 3 record of which only XROD_LENGTH_2 bytes are known comes back as 2. The loop stops
  // at 1 without asking whether that fits, so callers reject a record shorter than version 1
  // beforehand. A version of 0 or less is returned unchanged.
  if (version > latest) version = latest;
  while (version > 1 && length_of(version) > length) --version;
  return version;
}

// Takes both the aligned copy and the original address: the fields are read from the copy, while
// offsets count from the original record and pointers must lie inside it.
void od_distribution_list(std::string &out, const XROD &od, const void *record, size_t length) {
  if (od.Version < XROD_VERSION_2 || od.RecsPresent <= 0) return;
  bool objs_outside = false, rsps_outside = false;
  const char *objs = locate_list(record, length, od.ObjectRecOffset, od.ObjectRecPtr, false, od.RecsPresent,
                                 sizeof(XROR), &objs_outside);
  const char *rsps = locate_list(record, length, od.ResponseRecOffset, od.ResponseRecPtr, false, od.RecsPresent,
                                 sizeof(XRRR), &rsps_outside);
  // One note covers both lists, and a single bad list suppresses the other. With no object list at
  // all nothing is printed, since response codes without queue names would say little.
  if (objs_outside || rsps_outside || !objs) {
    if (objs_outside || rsps_outside) not_shown(out, "Distribution List", length);
    return;
  }
  out += "\n    Distribution List:";
  for (XRINT32 i = 0; i < od.RecsPresent; ++i) {
    XROR obj;
    // List entries may sit at any address, so each one is copied out before its fields are read.
    memcpy(&obj, objs + static_cast<size_t>(i) * sizeof obj, sizeof obj);
    // Names fill their field and may lack a NUL; the precision stops the output at XR_NAME_LENGTH.
    // Entries are numbered from 1.
    appendf(out, "\n        %u: QMgr: '%.*s' Q: '%.*s'", static_cast<unsigned>(i + 1), XR_NAME_LENGTH,
            obj.ObjectQMgrName, XR_NAME_LENGTH, obj.ObjectName);
    // Responses are optional; without them the line ends after the queue name.
    if (rsps) {
      XRRR rsp;
      memcpy(&rsp, rsps + static_cast<size_t>(i) * sizeof rsp, sizeof rsp);
      appendf(out, " CC: %u RC: %u", static_cast<unsigned>(rsp.CompCode), static_cast<unsigned>(rsp.Reason));
    }
  }
}

// Put-message record fields in bit order: label, size, formatter.
struct PmrField {
  XRINT32 bit;
  const char *label;
  size_t size;
  // Writes the field's text with a closing NUL to out. The buffer in pmo_records must hold the
  // longest result of all rows.
  int (*format)(char *out, const void *bytes);
};

// The order is the layout: selected fields follow each other in a record in exactly this order.
// pmr_size adds up these sizes and pmo_records steps through them, so a row in the wrong place
// would show the wrong bytes under each later label.
const PmrField kPmrFields[] = {
    {XRPMRF_MSG_ID, "MsgId:     ", XRPMR_MSG_ID_LENGTH, tsxr_fmt_hex24},
    {XRPMRF_CORREL_ID, "CorrelId:  ", XRPMR_CORREL_ID_LENGTH, tsxr_fmt_hex24},
    {XRPMRF_GROUP_ID, "GroupId:   ", XRPMR_GROUP_ID_LENGTH, tsxr_fmt_hex24},
    {XRPMRF_FEEDBACK, "Feedback:  ", XRPMR_FEEDBACK_LENGTH, tsxr_fmt_long},
    {XRPMRF_ACCOUNTING_TOKEN, "AcctToken: ", XRPMR_ACCOUNTING_TOKEN_LENGTH, tsxr_fmt_hex32},
};

// The size of one record depends on which fields are selected: message id and correlation id alone
// give the sum of those two lengths. Bits without a row add nothing, and no known bit gives 0.
size_t pmr_size(XRINT32 fields) {
  size_t size = 0;
  for (const PmrField &f : kPmrFields)
    if (fields & f.bit) size += f.size;
  return size;
}

void pmo_records(std::string &out, const XrPutMsgOptions &pmo, const void *record, size_t length) {
  if (pmo.Version < XRPMO_VERSION_2 || pmo.RecsPresent <= 0) return;
  // Records without a selected field hold nothing to show.
  const size_t size = pmr_size(pmo.PutMsgRecFields);
  // The size test also keeps an item size of 0 away from locate_list, where it would switch off
  // the bound on the count.
  if (size != 0 && (pmo.PutMsgRecOffset != 0 || pmo.PutMsgRecPtr != nullptr)) {
    bool outside = false;
    const char *recs =
        locate_list(record, length, pmo.PutMsgRecOffset, pmo.PutMsgRecPtr, true, pmo.RecsPresent, size, &outside);
    if (recs) {
      out += "\n    Put Message Records:";
      // Two digits per byte of the longest field and a NUL. The decimal feedback, at most 12 bytes
      // with its NUL, fits as well.
      char value[2 * XRPMR_ACCOUNTING_TOKEN_LENGTH + 1];
      // Runs through all records without being reset: they are packed, so the end of one is the
      // start of the next.
      const char *at = recs;
      for (XRINT32 i = 0; i < pmo.RecsPresent; ++i) {
        appendf(out, "\n      %3u: ", static_cast<unsigned>(i + 1));
        bool first = true;
        for (const PmrField &f : kPmrFields) {
          if (!(pmo.PutMsgRecFields & f.bit)) continue;
          // Eleven blanks, as wide as the number column (6 blanks, 3 digits, a colon and a blank),
          // so that further fields line up under the first.
          if (!first) out += "\n           ";
          first = false;
          f.format(value, at);
          out += f.label;
          out += value;
          at += f.size;
        }
      }
    } else if (outside) {
      // Reached when a list was given but does not lie in the known bytes; an absent list leaves
      // no trace.
      not_shown(out, "Put Message Records", length);
    }
  }
  // Checked on its own, so responses are shown even when no put message records were given or they
  // could not be shown.
  if (pmo.ResponseRecOffset != 0 || pmo.ResponseRecPtr != nullptr) {
    bool outside = false;
    const char *rsps = locate_list(record, length, pmo.ResponseRecOffset, pmo.ResponseRecPtr, true, pmo.RecsPresent,
                                   sizeof(XRRR), &outside);
    if (rsps) {
      out += "\n    Response Records:";
      for (XRINT32 i = 0; i < pmo.RecsPresent; ++i) {
        XRRR rsp;
        memcpy(&rsp, rsps + static_cast<size_t>(i) * sizeof rsp, sizeof rsp);
        appendf(out, "\n        %u: CompCode: %ld, Reason: %ld", static_cast<unsigned>(i + 1),
                static_cast<long>(rsp.CompCode), static_cast<long>(rsp.Reason));
      }
    } else if (outside) {
      not_shown(out, "Response Records", length);
    }
  }
}

// A record too short for even its first version.
bool too_short(std::string &out, size_t length, size_t needed) {
  // True tells the caller to stop. The heading is already in the text, so the dump still shows
  // which record it was.
  if (length >= needed) return false;
  appendf(out, "    record too short: %zu bytes\n", length);
  return true;
}

// ---- Writing ----

bool enabled(ts_svc_handle_t h, unsigned int sub, unsigned int level) { return ts_svc__debug_fillin2(h, sub) >= level; }

// The text goes through "%s" because it holds data from records, where a percent sign must not be
// read as a format.
void write_record(ts_svc_handle_t h, unsigned int sub, unsigned int level, const std::string &text) {
  ts_svc__debug(h, sub, level, "%s", text.c_str());
}

// Builds and writes one dump; a shortage of memory writes nothing.
template <typename Build>
void dump(ts_svc_handle_t h, unsigned int sub, unsigned int level, Build build) {
  // The level is tested before build() runs, so a disabled dump costs one query and never touches
  // the records.
  if (!enabled(h, sub, level)) return;
  // The dump functions are called through C linkage, so running out of memory is stopped here
  // instead of being thrown into the caller.
  try {
    write_record(h, sub, level, build());
  } catch (const std::bad_alloc &) {
  }
}

struct Parm {
  const char *label;
  // Owned, since the values are temporaries made by dec(), ptr() and their like; the label is a
  // borrowed pointer, and the callers pass literals.
  std::string value;
};

// The parameters of one middleware call, a line each, closed by its completion and reason codes.
std::string parms(const char *verb, std::initializer_list<Parm> lines, XRINT32 comp_code, XRINT32 reason) {
  std::string out;
  // The block writes into out while it is being filled, and the result is returned after the last
  // line.
  Block b(out, std::string("*********** ") + verb + " parameters ***********", "  ");
  for (const Parm &p : lines) b.line(p.label, p.value);
  b.line("CompCode", dec(comp_code));
  b.line("Reason", dec(reason));
  return out;
}

// The missing name is printed without quotes, so it differs from a queue manager that is really
// called 'NULL'.
std::string qmgr_value(const char *qmgr_name) {
  return qmgr_name ? field(qmgr_name, XR_NAME_LENGTH) : std::string("NULL");
}

}  // namespace

// ---- Value names ----

// The trace spells out the "NONE" of the policy.
extern "C" const char *tsxr_name_of_sign_alg(int alg) {
  // Tested before the shared table is asked, so that the table's own name for this value does not
  // reach the trace.
  if (alg == TSXR_SIG_ALG_NONE) return "NO INTEGRITY";
  const char *name = tsxr_code_name(kTsxrSigAlgorithms, alg);
  return name ? name : "NOT DEFINED";
}

extern "C" const char *tsxr_name_of_enc_strength(int strength) {
  // The same special case as for signing, with the text for missing encryption.
  if (strength == TSXR_ENC_STRENGTH_NONE) return "NO CONFIDENTIALITY";
  const char *name = tsxr_code_name(kTsxrEncStrengths, strength);
  return name ? name : "NOT DEFINED";
}

extern "C" const char *tsxr_name_of_prot_type(int prot_type) {
  return lookup(kProtTypes, prot_type, "UNKNOWN PROTECTION");
}

extern "C" const char *tsxr_name_of_map_reason(int reason) {
  const int count = static_cast<int>(sizeof kMapReasons / sizeof kMapReasons[0]);
  // The reason is signed, so both ends are checked before it is used as an index.
  return reason >= 0 && reason < count ? kMapReasons[reason] : "TSXRMAP : UNKNOWN ERROR";
}

extern "C" const char *tsxr_name_of_appl_type(int appl_type) {
  return lookup(kApplTypes, appl_type, "UNKNOW APPL TYPE");
}

extern "C" const char *tsxr_name_of_mech_status(tsxr_u32 minor_status) {
  const tsxr_u32 count = sizeof kMechStatuses / sizeof kMechStatuses[0];
  // The status is unsigned, so one comparison is enough: 63 is the last name and 64 gives the
  // fallback.
  return minor_status < count ? kMechStatuses[minor_status] : "VELD: UNKNOWN VELD REASON";
}

// ---- Field formatters ----

extern "C" int tsxr_fmt_hex(char *out, const void *bytes, size_t count) {
  // The caller provides 2 * count + 1 bytes. The result is the number of digits without the NUL,
  // which hex() uses to trim its string.
  static const char digits[] = "0123456789ABCDEF";
  // Unsigned bytes keep the shift from yielding a negative index for values from 0x80 up; 0x9C
  // gives '9' and 'C'.
  const unsigned char *b = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 0x0F];
  }
  out[2 * count] = '\0';
  return static_cast<int>(2 * count);
}

// Fixes the count so that the function fits the format pointer of PmrField. The output takes 49
// bytes with its NUL.
extern "C" int tsxr_fmt_hex24(char *out, const void *bytes) { return tsxr_fmt_hex(out, bytes, 24); }

// As above for 32 bytes, with 65 bytes of output.
extern "C" int tsxr_fmt_hex32(char *out, const void *bytes) { return tsxr_fmt_hex(out, bytes, 32); }

extern "C" int tsxr_fmt_long(char *out, const void *bytes) {
  tsxr_i32 value;
  // Copied because the field may be unaligned inside a packed record.
  memcpy(&value, bytes, sizeof value);
  // The longest value, -2147483648, has 11 characters and fills the 12 bytes with its NUL. The
  // caller's buffer must have at least that room.
  return snprintf(out, 12, "%ld", static_cast<long>(value));
}

// ---- Hex dump ----

namespace {

// A row has the offset in columns 0 to 8, the hex digits in 11 to 45 and the characters in 48 to
// 63. The three constants belong together; moving one without the others makes the parts overlap.
constexpr size_t kHexLineWidth = 64;  // characters before the line feed
constexpr size_t kHexColumn = 11;
constexpr size_t kCharColumn = 48;
// Used both for measuring and for writing, so the two cannot disagree about the length.
constexpr char kTotalFormat[] = "Total size %zu\n";

// Fixed ASCII limits, so the dump does not depend on the locale. A blank counts as not printable
// and appears as a dot.
bool printable(unsigned char c) { return c > 0x20 && c < 0x7F; }  // letters, digits, punctuation

}  // namespace

extern "C" size_t tsxr_hexdump_size(const char *title, size_t size) {
  // A partly filled last row counts as a full one. Rows are padded to the same width, so 20 bytes
  // need 2 rows or 130 characters; with "Total size 20", its line feed and the NUL that makes 145.
  const size_t lines = size / 16 + (size % 16 != 0);
  // Guards the multiplication below. SIZE_MAX stands for "cannot be dumped", and
  // tsxr_format_buffer tests for it before allocating.
  if (lines > (SIZE_MAX / 2) / (kHexLineWidth + 1)) return SIZE_MAX;
  size_t needed = lines * (kHexLineWidth + 1);
  // sizeof on a literal counts its NUL, hence each - 1. The decoration adds 9 characters to the
  // title.
  if (title) needed += strlen(title) + sizeof "--- " - 1 + sizeof " ---\n" - 1;
  // With a null buffer and size 0, snprintf just returns the length that it would have written.
  needed += snprintf(nullptr, 0, kTotalFormat, size);
  return needed + 1;
}

extern "C" int tsxr_hexdump_to_buffer(const char *title, const void *data, size_t size, char *buffer,
                                      size_t *buffer_size) {
  // Null data is accepted together with size 0; the dump then consists of the optional title and
  // the total.
  if (!buffer || !buffer_size || (!data && size != 0)) return -1;
  // On entry *buffer_size is the capacity, on success the length written without the NUL. This one
  // check covers all writing below, which no longer tests the room left; on failure the value
  // stays as it was.
  if (*buffer_size < tsxr_hexdump_size(title, size)) {
    fputs("buffer too small\n", stdout);
    return -1;
  }
  char *p = buffer;
  if (title) p += sprintf(p, "--- %s ---\n", title);
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  static const char digits[] = "0123456789ABCDEF";
  for (size_t start = 0; start < size; start += 16) {
    char line[kHexLineWidth + 1];
    // Starting from blanks means that gaps between columns and the unused part of a short last row
    // need no further work.
    memset(line, ' ', kHexLineWidth);
    line[kHexLineWidth] = '\n';
    char offset[10];
    // The mask keeps the offset to 8 digits, so it fits with the colon and the NUL; beyond 4 GiB
    // the printed offset starts again at zero.
    snprintf(offset, sizeof offset, "%08lx:", static_cast<unsigned long>(start & 0xFFFFFFFFu));
    // Nine bytes, without the NUL, which would otherwise end up inside the row.
    memcpy(line, offset, 9);
    for (size_t i = 0; i < 16 && start + i < size; ++i) {
      unsigned char c = bytes[start + i];
      // For byte 5 this is 11 + 10 + 1 = 22, and the last byte, 15, takes columns 44 and 45.
      size_t col = kHexColumn + 2 * i + i / 4;  // one blank before each group of four
      line[col] = digits[c >> 4];
      line[col + 1] = digits[c & 0x0F];
      line[kCharColumn + i] = printable(c) ? static_cast<char>(c) : '.';
    }
    // The row has no NUL; its 65 bytes are copied by size, line feed included.
    memcpy(p, line, sizeof line);
    p += sizeof line;
  }
  // sprintf also sets the terminating NUL, which the reported length leaves out.
  p += sprintf(p, kTotalFormat, size);
  *buffer_size = static_cast<size_t>(p - buffer);
  return 0;
}

// ---- Text builders ----

std::string tsxr_format_header(const ORSKH *header) {
  if (!header) return "---- TSXR Header is NULL ----";
  ORSKH h;
  // Copies a full header, so the caller must own that many bytes. The copy makes an unaligned
  // address harmless.
  memcpy(&h, header, sizeof h);
  std::string out;
  Block b(out, "---- TSXR Header ----", "  ");
  b.line("StructID", field(h.StructID, ORSKH_STRUCT_ID_LENGTH));
  b.pair("MajorVersion", dec(h.MajorVersion), "MinorVersion", dec(h.MinorVersion));
  b.line("HeaderEncoding", dec(h.HeaderEncoding));
  b.line("HeaderCCSID is", dec(h.HeaderCCSID));
  b.line("Dynamic Queue", dec(h.DynamicQueue));
  b.line("HeaderSize", dec(h.HeaderSize));
  b.line("DataOffset", dec(h.DataOffset));
  b.line("Protection Type", tsxr_name_of_prot_type(h.ProtType));
  b.line("OrigFormat is", field(h.OrigFormat, ORSKH_FORMAT_LENGTH));
  b.line("OrigSize", dec(h.OrigSize));
  // Compared as a whole value, not as a bit: any other nonzero flag is shown as not set.
  b.line("Flag is", h.Flag == ORSKH_FLAG_EMPTY_BODY ? "Set" : "not Set");
  // The queue information is shown only when the header says that there is a dynamic queue.
  b.line("Dynamic Queue is", h.DynamicQueue ? field(h.DynamicQueueInfo, ORSKH_DYNQ_INFO_LENGTH) : "NULL");
  return out;
}

std::string tsxr_format_md(const XRMD *md) {
  if (!md) return "---- XRMD is NULL ----\n";
  XRMD m;
  // No length is passed in, so the version in the record decides how many bytes are read. A caller
  // with a version 2 descriptor must have all of it in memory.
  copy_record(m, md, md_length(read_version(md)));
  std::string out;
  Block b(out, "---- MsgDesc : " + ptr(md) + " ----", "    ");
  b.pair("StrucId", field(m.StrucId, 4), "Version", dec(m.Version));
  b.pair("Report", word(m.Report), "MsgType", dec(m.MsgType));
  b.pair("Expiry", dec(m.Expiry), "Feedback", dec(m.Feedback));
  b.pair("Encoding", dec(m.Encoding), "CodedCharSetId", dec(m.CodedCharSetId));
  b.line("Format", field(m.Format, XR_FORMAT_LENGTH));
  b.pair("Priority", dec(m.Priority), "Persistence", dec(m.Persistence));
  b.line("MsgId", hex(m.MsgId, sizeof m.MsgId));
  b.line("CorrelID", hex(m.CorrelId, sizeof m.CorrelId));
  b.line("BackoutCount", dec(m.BackoutCount));
  b.line("ReplyToQ", field(m.ReplyToQ, XR_NAME_LENGTH));
  b.line("ReplyToQMgr", field(m.ReplyToQMgr, XR_NAME_LENGTH));
  b.text("** Identity Context");
  b.line("UserIdentifier", field(m.UserIdentifier, XR_USER_ID_LENGTH));
  b.text("AccountingToken:");
  b.text("  " + hex(m.AccountingToken, sizeof m.AccountingToken));
  b.line("ApplIdentityData", field(m.ApplIdentityData, XR_APPL_IDENTITY_DATA_LENGTH));
  b.text("** Origin Context");
  // The number is added because several types share the fallback name and could not be told apart
  // otherwise.
  b.line("PutApplType", std::string(tsxr_name_of_appl_type(m.PutApplType)) + " (" + dec(m.PutApplType) + ")");
  b.line("PutApplName", field(m.PutApplName, XR_APPL_NAME_LENGTH));
  b.line("PutDate", field(m.PutDate, XR_PUT_DATE_LENGTH));
  b.line("PutTime", field(m.PutTime, XR_PUT_TIME_LENGTH));
  b.line("ApplOriginData", field(m.ApplOriginData, XR_APPL_ORIGIN_DATA_LENGTH));
  // These fields do not exist in a version 1 descriptor; the copy holds zeros there, which would
  // look like real values.
  if (m.Version >= XRMD_VERSION_2) {
    b.line("GroupId", hex(m.GroupId, sizeof m.GroupId));
    b.line("MsgSeqNumber", dec(m.MsgSeqNumber));
    b.line("Offset", dec(m.Offset));
    b.line("MsgFlags", word(m.MsgFlags));
    b.line("OriginalLength", dec(m.OriginalLength));
  }
  return out;
}

std::string tsxr_format_od(const XROD *od, size_t length) {
  if (!od) return "---- XROD is NULL ----\n";
  char unaligned[64];
  // Returned before anything is read through the pointer. This check is peculiar to the object
  // descriptor; the other formatters copy from any address.
  if (reinterpret_cast<uintptr_t>(od) % 4 != 0) {
    snprintf(unaligned, sizeof unaligned, "---- XROD(%p) is unaligned ----", static_cast<const void *>(od));
    return unaligned;
  }
  std::string out;
  Block b(out, "---- objdesc : " + ptr(od) + " ----", "    ");
  // Comes before the version is read, so that a shorter record is not touched at all.
  if (too_short(out, length, XROD_LENGTH_1)) return out;
  // The part shown may be lower than the version stored in the record. The Version line below
  // still prints the stored one, while the optional sections follow the fitted one.
  const XRINT32 shown = fitting_version(read_version(od), XROD_VERSION_3, length, od_length);
  XROD o;
  copy_record(o, od, od_length(shown));
  b.pair("StrucId", field(o.StrucId, 4), "Version", dec(o.Version));
  b.line("ObjType", dec(o.ObjectType));
  b.line("ObjName", field(o.ObjectName, XR_NAME_LENGTH));
  b.line("ObjQMgrName", field(o.ObjectQMgrName, XR_NAME_LENGTH));
  b.line("DynQName", field(o.DynamicQName, XR_NAME_LENGTH));
  b.line("AlterUser", field(o.AlternateUserId, XR_USER_ID_LENGTH));
  if (shown >= XROD_VERSION_2) {
    b.pair("RecsPresent", dec(o.RecsPresent), "KnownDestCount", dec(o.KnownDestCount));
    b.pair("UnknownDestCnt", dec(o.UnknownDestCount), "InvalidDestCnt", dec(o.InvalidDestCount));
    b.pair("ObjRecOffset", dec(o.ObjectRecOffset), "RspRecOffset", dec(o.ResponseRecOffset));
    b.line("ObjRecPtr", ptr(o.ObjectRecPtr));
    // Left without a line feed because the distribution list begins its own lines with one. The
    // line feed after the call closes whichever line came last.
    out += "    RspRecPtr: " + ptr(o.ResponseRecPtr);
    od_distribution_list(out, o, od, length);
    out += "\n";
  }
  if (shown >= XROD_VERSION_3) {
    b.line("AltSecId", hex(o.AlternateSecurityId, sizeof o.AlternateSecurityId));
    b.line("ResolvedQName", field(o.ResolvedQName, XR_NAME_LENGTH));
    b.line("ResolvedQMgrName", field(o.ResolvedQMgrName, XR_NAME_LENGTH));
  }
  return out;
}

std::string tsxr_format_od(const XROD *od) {
  // For null and unaligned pointers the other overload returns before it uses the length, so 0
  // will do and the version is not read from an address it would refuse.
  if (!od || reinterpret_cast<uintptr_t>(od) % 4 != 0) return tsxr_format_od(od, 0);
  // The length is that of the record alone, so lists placed behind it are reported as not shown. A
  // caller that knows the larger extent uses the overload with a length.
  return tsxr_format_od(od, od_length(read_version(od)));
}

std::string tsxr_format_cno(const XRCNO *cno) {
  if (!cno) return "---- XRCNO is NULL ----\n";
  XRCNO c;
  // As with the message descriptor, the version stored in the record sets the number of bytes
  // read.
  copy_record(c, cno, cno_length(read_version(cno)));
  std::string out;
  Block b(out, "---- ConOpts : " + ptr(cno) + " ----", "    ");
  b.pair("StrucId", field(c.StrucId, 4), "Version", dec(c.Version));
  b.line("Options", word(c.Options));
  if (c.Version >= XRCNO_VERSION_2) {
    b.line("ClientConnOffset", dec(c.ClientConnOffset));
    b.line("ClientConnPtr", ptr(c.ClientConnPtr));
  }
  return out;
}

std::string tsxr_format_pmo(const XrPutMsgOptions *pmo, size_t length) {
  if (!pmo) return "---- PutMsgOpts is NULL ----\n";
  std::string out;
  Block b(out, "---- PutMsgOpts : " + ptr(pmo) + " ----", "    ");
  // Must precede the version read in the next step, which assumes that the first version is there.
  if (too_short(out, length, XRPMO_LENGTH_1)) return out;
  XrPutMsgOptions p;
  // A version 2 record cut short is shown as version 1, which leaves out the record fields and the
  // lists behind them.
  const XRINT32 shown = fitting_version(read_version(pmo), XRPMO_VERSION_2, length, pmo_length);
  copy_record(p, pmo, pmo_length(shown));
  b.pair("StrucId", field(p.StrucId, 4), "Version", dec(p.Version));
  b.pair("Options", word(p.Options), "Timeout", dec(p.Timeout));
  b.line("Context", dec(p.Context));
  b.line("KnownDestCount", dec(p.KnownDestCount));
  b.line("UnknownDestCount", dec(p.UnknownDestCount));
  b.line("InvalidDestCount", dec(p.InvalidDestCount));
  b.line("ResovledQName", field(p.ResolvedQName, XR_NAME_LENGTH));
  b.line("ResovledQMgrName", field(p.ResolvedQMgrName, XR_NAME_LENGTH));
  if (shown >= XRPMO_VERSION_2) {
    b.line("RecsPresent", dec(p.RecsPresent));
    b.line("PugMsgRecFields", word(p.PutMsgRecFields));
    b.line("PutMsgRecOffset", dec(p.PutMsgRecOffset));
    b.line("ResponseRecOffset", dec(p.ResponseRecOffset));
    b.line("PutMsgRecPtr", ptr(p.PutMsgRecPtr));
    // Stays open for pmo_records in the same way as the last pointer line of the object
    // descriptor.
    out += "    ResponseRecPtr: " + ptr(p.ResponseRecPtr);
    pmo_records(out, p, pmo, length);
    out += "\n";
  }
  return out;
}

std::string tsxr_format_pmo(const XrPutMsgOptions *pmo) {
  // The version can be read only from a real record; for null the length does not matter, as the
  // other overload returns at once.
  return tsxr_format_pmo(pmo, pmo ? pmo_length(read_version(pmo)) : 0);
}

std::string tsxr_format_gmo(const XRGMO *gmo) {
  if (!gmo) return "---- XRGMO is NULL ----\n";
  XRGMO g;
  // Reads as many bytes as the stored version claims, up to the version 3 length.
  copy_record(g, gmo, gmo_length(read_version(gmo)));
  std::string out;
  Block b(out, "---- GMO " + ptr(gmo) + " ----", "    ");
  b.pair("StrucId", field(g.StrucId, 4), "Version", dec(g.Version));
  b.pair("Options", word(g.Options), "WaitInterval", dec(g.WaitInterval));
  b.pair("Signal1", dec(g.Signal1), "Signal2", dec(g.Signal2));
  b.line("Resolved QName", field(g.ResolvedQName, XR_NAME_LENGTH));
  if (g.Version >= XRGMO_VERSION_2) {
    b.line("MatchOptions", word(g.MatchOptions));
    // Single characters go through field() with width 1, so a NUL appears as '' instead of ending
    // the text.
    out += "    GroupStatus: " + field(&g.GroupStatus, 1) + ", SegmentStatus: " + field(&g.SegmentStatus, 1) +
           ", Segmentation: " + field(&g.Segmentation, 1) + ", Reserved1: " + field(&g.Reserved1, 1) + "\n";
  }
  if (g.Version >= XRGMO_VERSION_3) {
    b.line("MsgToken", hex(g.MsgToken, sizeof g.MsgToken));
    b.line("ReturnedLength", dec(g.ReturnedLength));
  }
  return out;
}

std::string tsxr_format_conn_parms(const char *qmgr_name, XRHCONN hconn, XRINT32 comp_code, XRINT32 reason) {
  return parms("XRCONN", {{"QMgrName", qmgr_value(qmgr_name)}, {"Hconn", dec(hconn)}}, comp_code, reason);
}

std::string tsxr_format_connx_parms(const char *qmgr_name, const XRCNO *connect_opts, XRHCONN hconn, XRINT32 comp_code,
                                    XRINT32 reason) {
  // The call's parameters come first, then the connect options as a block of their own; null
  // options give a line saying so. The other calls with records are put together the same way.
  return parms("XRCONNX",
               {{"QMgrName", qmgr_value(qmgr_name)}, {"pConnectOpts", ptr(connect_opts)}, {"Hconn", dec(hconn)}},
               comp_code, reason) +
         tsxr_format_cno(connect_opts);
}

std::string tsxr_format_disc_parms(XRHCONN hconn, XRINT32 comp_code, XRINT32 reason) {
  return parms("XRDISC", {{"Hconn", dec(hconn)}}, comp_code, reason);
}

std::string tsxr_format_open_parms(XRHCONN hconn, const XROD *od, XRINT32 options, XRHOBJ hobj, XRINT32 comp_code,
                                   XRINT32 reason) {
  // The descriptor is passed without a length, so its lists are shown only if they lie within the
  // record itself.
  return parms("XROPEN",
               {{"Hconn", dec(hconn)}, {"pObjDesc", ptr(od)}, {"Options", word(options)}, {"Hobj", dec(hobj)}},
               comp_code, reason) +
         tsxr_format_od(od);
}

std::string tsxr_format_close_parms(XRHCONN hconn, XRHOBJ hobj, XRINT32 options, XRINT32 comp_code, XRINT32 reason) {
  return parms("XRCLOSE", {{"Hconn", dec(hconn)}, {"Hobj", dec(hobj)}, {"Options", word(options)}}, comp_code, reason);
}

std::string tsxr_format_put_parms(XRHCONN hconn, XRHOBJ hobj, const XRMD *md, const XrPutMsgOptions *pmo,
                                  XRINT32 buffer_length, const void *buffer, XRINT32 comp_code, XRINT32 reason) {
  // The message buffer appears as an address and a length. Its contents are left to
  // tsxr_dump_buffer.
  return parms("XRPUT",
               {{"Hconn", dec(hconn)},
                {"Hobj", dec(hobj)},
                {"pMsgDesc", ptr(md)},
                {"pPutMsgOpts", ptr(pmo)},
                {"BufferLength", dec(buffer_length)},
                {"pBuffer", ptr(buffer)}},
               comp_code, reason) +
         tsxr_format_md(md) + tsxr_format_pmo(pmo);
}

std::string tsxr_format_put1_parms(XRHCONN hconn, const XROD *od, const XRMD *md, const XrPutMsgOptions *pmo,
                                   XRINT32 buffer_length, const void *buffer, XRINT32 comp_code, XRINT32 reason) {
  return parms("XRPUT1",
               {{"Hconn", dec(hconn)},
                {"pObjDesc", ptr(od)},
                {"pMsgDesc", ptr(md)},
                {"pPutMsgOpts", ptr(pmo)},
                {"BufferLength", dec(buffer_length)},
                {"pBuffer", ptr(buffer)}},
               comp_code, reason) +
         tsxr_format_od(od) + tsxr_format_md(md) + tsxr_format_pmo(pmo);
}

std::string tsxr_format_get_parms(XRHCONN hconn, XRHOBJ hobj, const XRMD *md, const XRGMO *gmo, XRINT32 buffer_length,
                                  const void *buffer, XRINT32 data_length, XRINT32 comp_code, XRINT32 reason) {
  // DataLength is listed beside BufferLength because a message may be longer than the buffer given
  // for it.
  return parms("XRGET",
               {{"Hconn", dec(hconn)},
                {"Hobj", dec(hobj)},
                {"pMsgDesc", ptr(md)},
                {"pGetMsgOpts", ptr(gmo)},
                {"BufferLength", dec(buffer_length)},
                {"pBuffer", ptr(buffer)},
                {"DataLength", dec(data_length)}},
               comp_code, reason) +
         tsxr_format_md(md) + tsxr_format_gmo(gmo);
}

std::string tsxr_format_buffer(const void *data, size_t size) {
  size_t length = tsxr_hexdump_size(nullptr, size);
  // The size is measured first and allocated once. A size that cannot be represented takes the
  // same way out as a failed malloc.
  char *text = length == SIZE_MAX ? nullptr : static_cast<char *>(malloc(length));
  if (!text) return "\nCouldn't allocate memory for dumping buffer\n";
  std::string out;
  try {
    // length goes in as the capacity and comes back as the text length, which is then used to
    // build the string. Null data with a nonzero size ends in the failure text.
    if (tsxr_hexdump_to_buffer(nullptr, data, size, text, &length) != 0)
      out = "\ndump buffer failed\n";
    else
      out = "\n" + std::string(text, length) + "\n";
  } catch (...) {
    // Building the string can throw, and the malloc block has no owner that would release it; the
    // exception then goes on to tsxr_dump_buffer or another caller.
    free(text);
    throw;
  }
  free(text);
  return out;
}

// ---- Trace dumps ----

#define TSXR_DUMP(name, parameters, arguments)                                              \
  extern "C" void tsxr_dump_##name(ts_svc_handle_t h, unsigned int sub, unsigned int level, \
                                   TSXR_DUMP_UNPAREN parameters) {                          \
    dump(h, sub, level, [&] { return tsxr_format_##name arguments; });                      \
  }
#include "trace/tsxr_dumps.def"
#undef TSXR_DUMP

extern "C" void tsxr_dump_buffer(ts_svc_handle_t h, unsigned int sub, unsigned int level, const void *data,
                                 size_t size) {
  // Tested first, so that no buffer is allocated or formatted for a dump that is not wanted.
  if (!enabled(h, sub, level)) return;
  try {
    write_record(h, sub, level, tsxr_format_buffer(data, size));
  } catch (const std::bad_alloc &) {
    // Unlike dump(), which stays silent, this leaves the same note in the trace that
    // tsxr_format_buffer gives when malloc fails.
    write_record(h, sub, level, "\nCouldn't allocate memory for dumping buffer\n");
  }
}
