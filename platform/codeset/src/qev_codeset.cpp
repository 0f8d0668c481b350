/*
 * Converts text between a named code set and UTF-8 through iconv. A handle is made by looking the
 * name up in a fixed table and opening one descriptor for each direction. Both public conversions
 * go through convert, which holds the handle's single lock, so the two directions also exclude
 * each other.
 */
#include "qev_codeset.h"

#include <errno.h>
#include <iconv.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct qev_cs {
  iconv_t to_utf8;
  iconv_t from_utf8;
  pthread_mutex_t lock;  // an iconv descriptor keeps shift state: one conversion at a time
};

namespace {

struct NamedCodeSet {
  const char *name;
  const char *iconv_name;
};

// Code-set names and the decimal CCSID names of the pages the system meets.
constexpr NamedCodeSet kCodeSets[] = {
    {"EUCJP", "EUC-JP"},   {"EUCTW", "EUC-TW"},    {"EUCKR", "EUC-KR"},  {"EUCCN", "EUC-CN"},   {"ROMAN8", "HP-ROMAN8"},
    {"GBK", "GBK"},        {"GB18030", "GB18030"}, {"37", "IBM037"},     {"273", "IBM273"},     {"277", "IBM277"},
    {"280", "IBM280"},     {"284", "IBM284"},      {"285", "IBM285"},    {"297", "IBM297"},     {"500", "IBM500"},
    {"1047", "IBM1047"},   {"367", "US-ASCII"},    {"437", "IBM437"},    {"819", "ISO-8859-1"}, {"850", "IBM850"},
    {"912", "ISO-8859-2"}, {"923", "ISO-8859-15"}, {"1200", "UTF-16BE"}, {"1208", "UTF-8"},     {"1252", "CP1252"},
    {"13488", "UTF-16BE"},
};

const char *iconv_name_of(const char *name) {
  // The match is exact and case-sensitive: "819" is found, "0819" is not.
  for (const NamedCodeSet &cs : kCodeSets)
    if (strcmp(cs.name, name) == 0) return cs.iconv_name;
  return nullptr;
}

int convert(qev_cs_t *cs, iconv_t cd, const char *input, int length, char *out, int room) {
  // Empty input also returns 0, so a caller cannot tell it from a failed conversion.
  if (!cs || !input || !out || length <= 0 || room <= 0) return 0;
  pthread_mutex_lock(&cs->lock);
  // Puts the descriptor back in its initial state, so nothing left by an earlier failed call
  // affects this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char *in = const_cast<char *>(input);
  size_t in_left = (size_t)length;
  char *dst = out;
  size_t out_left = (size_t)room;
  size_t done = iconv(cd, &in, &in_left, &dst, &out_left);
  // Close any shift state of a stateful target within the room.
  if (done != (size_t)-1) done = iconv(cd, nullptr, nullptr, &dst, &out_left);
  pthread_mutex_unlock(&cs->lock);
  // On failure out may already hold part of the result; the 0 means its content is not to be used.
  if (done == (size_t)-1 || in_left != 0) return 0;
  return (int)(dst - out);
}

}  // namespace

qev_cs_t *qev_cs_new(const char *name) {
  const char *iconv_name = name ? iconv_name_of(name) : nullptr;
  if (!iconv_name) return nullptr;
  qev_cs_t *cs = static_cast<qev_cs_t *>(calloc(1, sizeof(qev_cs_t)));
  if (!cs) return nullptr;
  cs->to_utf8 = iconv_open("UTF-8", iconv_name);
  // iconv_open takes the target first, so the arguments swap places between the two calls.
  cs->from_utf8 = iconv_open(iconv_name, "UTF-8");
  if (cs->to_utf8 == (iconv_t)-1 || cs->from_utf8 == (iconv_t)-1) {
    if (cs->to_utf8 != (iconv_t)-1) iconv_close(cs->to_utf8);
    if (cs->from_utf8 != (iconv_t)-1) iconv_close(cs->from_utf8);
    free(cs);
    return nullptr;
  }
  // Set up only once both descriptors are open, so the failure path above has no mutex to destroy.
  pthread_mutex_init(&cs->lock, nullptr);
  return cs;
}

// The lock is not taken here, so the caller must make sure no thread is still converting with this
// handle.
void qev_cs_free(qev_cs_t *cs) {
  if (!cs) return;
  iconv_close(cs->to_utf8);
  iconv_close(cs->from_utf8);
  pthread_mutex_destroy(&cs->lock);
  free(cs);
}

int qev_to_utf8(qev_cs_t *cs, const char *input, int length, char *out, int room) {
  // The check must come before cs->to_utf8 is read; the one inside convert would be too late.
  return cs ? convert(cs, cs->to_utf8, input, length, out, room) : 0;
}

int qev_from_utf8(qev_cs_t *cs, const char *input, int length, char *out, int room) {
  return cs ? convert(cs, cs->from_utf8, input, length, out, room) : 0;
}
