/*
 * Builds a four-part level from two registry numbers and a set of value names, orders two such
 * levels, and reads the same four parts from dotted text. Reading and parsing both fill an
 * XrVersion, which the comparison then takes part by part. Nothing is kept here between calls: the
 * tokenizer's place in the text lives in the caller's position pointer, and the text itself is cut
 * up in place.
 */
#include "util/version/tsxr_version.h"

#include <ctype.h>
#include <string.h>

#include <string>

#include "xreg.h"

namespace {

constexpr size_t kCsdNameChars = 5;  // value names such as CSD10

bool read_dword(xreg_key *key, const char *name, tsxr_u32 *value) {
  uint32_t type = 0;
  unsigned char data[4];
  size_t size = sizeof data;
  if (xreg_get_value(key, name, &type, data, &size) != XREG_OK || type != XREG_DWORD || size != 4) return false;
  return xreg_dword_decode(type, data, size, value) == XREG_OK;
}

// The number after "CSD"; maintenance levels compare as numbers, so CSD10 is newer than CSD9.
tsxr_u32 csd_number(const char *text) {
  // The caller has checked the "CSD" prefix, so skipping three characters stays inside the text.
  // "CSD10" gives 1, then 10; "CSD" alone gives 0.
  tsxr_u32 number = 0;
  for (const char *p = text + 3; isdigit((unsigned char)*p); ++p) number = number * 10 + (tsxr_u32)(*p - '0');
  return number;
}

bool is_csd_name(const char *name) { return strncmp(name, "CSD", 3) == 0; }

tsxr_u32 highest_maintenance_level(xreg_key *csds) {
  tsxr_u32 best = 0;
  char shipped[kCsdNameChars + 1];
  uint32_t type = 0;
  size_t size = sizeof shipped;
  if (xreg_get_value(csds, "Shipped", &type, shipped, &size) == XREG_OK && type == XREG_SZ && size > 0) {
    // The stored size may or may not count a terminator. "CSD10" with size 5 or 6 is ended at
    // index 5 either way.
    shipped[size < sizeof shipped ? size : sizeof shipped - 1] = '\0';
    if (is_csd_name(shipped)) best = csd_number(shipped);
  }
  for (uint32_t index = 0;; ++index) {
    char name[kCsdNameChars + 1];
    size_t name_size = sizeof name;
    int rc = xreg_enum_value(csds, index, name, &name_size, &type, nullptr, nullptr);
    if (rc == XREG_ERR_NO_MORE_ITEMS) break;
    if (rc != XREG_OK) continue;  // longer names are no maintenance levels
    if ((type == XREG_SZ || type == XREG_EXPAND_SZ) && is_csd_name(name)) {
      tsxr_u32 level = csd_number(name);
      if (level > best) best = level;
    }
  }
  return best;
}

}  // namespace

int orsk_util_get_xr_version(XrVersion *out) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, TSXR_XR_VERSION_KEY, XREG_ACCESS_READ, &key) != XREG_OK) return 0;
  tsxr_u32 version = 0, release = 0;
  bool ok = read_dword(key, "XRServerVersion", &version) && read_dword(key, "XRServerRelease", &release);
  // Closed before the result is looked at, so a failed read leaves no open key behind.
  xreg_close_key(key);
  if (!ok) return 0;
  memset(out, 0, sizeof *out);
  out->version = version;
  // The last decimal digit is the modification: a stored release of 31 becomes release 3,
  // modification 1.
  out->release = release / 10;
  out->modification = release % 10;
  xreg_key *csds = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, TSXR_XR_VERSION_KEY "\\" TSXR_XR_CSDS_SUBKEY, XREG_ACCESS_READ, &csds) !=
      XREG_OK) {
    // Without the subkey the level still counts as read, with maintenance 0 from the memset.
    return 1;
  }
  out->maintenance = highest_maintenance_level(csds);
  xreg_close_key(csds);
  return 1;
}

int orsk_util_version_compare(const XrVersion *a, const XrVersion *b) {
  const tsxr_u32 left[] = {a->version, a->release, a->modification, a->maintenance};
  const tsxr_u32 right[] = {b->version, b->release, b->modification, b->maintenance};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

int orsk_util_parse_version(const char *text, XrVersion *out) {
  memset(out, 0, sizeof *out);
  if (text == nullptr || *text == '\0') return 0;
  tsxr_u32 *parts[] = {&out->version, &out->release, &out->modification, &out->maintenance};
  int part = 0;
  const char *p = text;
  for (;;) {
    if (!isdigit((unsigned char)*p)) return 0;  // empty part, or a stray character
    unsigned long long value = 0;
    while (isdigit((unsigned char)*p)) {
      value = value * 10 + (unsigned)(*p++ - '0');
      // Tested after each digit, so the 64-bit value cannot overflow before a part above
      // 4294967295 is refused.
      if (value > 0xFFFFFFFFull) return 0;
    }
    *parts[part++] = (tsxr_u32)value;
    if (*p == '\0') return 1;
    // part already counts the number just stored, so a dot after the fourth is refused before a
    // fifth could be written. "5." passes here and fails at the digit test above.
    if (*p != '.' || part == 4) return 0;
    ++p;
  }
}

char *orsk_strtok_r(char *text, const char *delimiters, char **position) {
  if (text == nullptr) text = *position;
  if (text == nullptr || *text == '\0') return nullptr;
  text += strspn(text, delimiters);
  if (*text == '\0') {
    *position = text;
    return nullptr;
  }
  char *end = text + strcspn(text, delimiters);
  // The last token leaves a null position, which makes the next call return NULL.
  if (*end == '\0') {
    *position = nullptr;
  } else {
    *end = '\0';
    *position = end + 1;
  }
  return text;
}
