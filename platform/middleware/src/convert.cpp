/*
 * Converts text between character sets with iconv and applies that to message data.
 * convert_message decides from the descriptor whether the data has to change, passes it on as it
 * is when it cannot be converted, and otherwise relies on convert_text. The converted bytes are
 * built in a separate vector, so the input stays whole until the conversion has succeeded, even
 * when input and output are one buffer.
 */
#include "convert.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xrm {
namespace {

struct CodeSet {
  XRINT32 ccsid;
  const char *name;
};

// The character sets the system's peers use; any other CCSID is refused.
constexpr CodeSet kCodeSets[] = {
    {37, "IBM037"},      {367, "US-ASCII"},   {437, "IBM437"},      {500, "IBM500"},    {819, "ISO-8859-1"},
    {850, "IBM850"},     {912, "ISO-8859-2"}, {923, "ISO-8859-15"}, {954, "EUC-JP"},    {964, "EUC-TW"},
    {970, "EUC-KR"},     {1047, "IBM1047"},   {1051, "HP-ROMAN8"},  {1200, "UTF-16BE"}, {1208, "UTF-8"},
    {1252, "CP1252"},    {1383, "EUC-CN"},    {1386, "GBK"},        {5050, "EUC-JP"},   {5488, "GB18030"},
    {13488, "UTF-16BE"}, {33722, "EUC-JP"},
};

}  // namespace

std::string codeset_for_ccsid(XRINT32 ccsid) {
  for (const CodeSet &cs : kCodeSets) {
    if (cs.ccsid == ccsid) return cs.name;
  }
  return std::string();
}

XRINT32 convert_text(XRINT32 source_ccsid, XRINT32 target_ccsid, const char *input, size_t length,
                     std::vector<char> *out) {
  const std::string from = codeset_for_ccsid(source_ccsid);
  if (from.empty()) return XRRC_SOURCE_CCSID_ERROR;
  const std::string to = codeset_for_ccsid(target_ccsid);
  if (to.empty()) return XRRC_TARGET_CCSID_ERROR;
  out->clear();
  // Tested after both lookups, so an unknown CCSID is refused even when the two are equal. The
  // bytes are copied without a check that they suit the set.
  if (source_ccsid == target_ccsid) {
    out->assign(input, input + length);
    return 0;
  }
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == (iconv_t)-1) return XRRC_TARGET_CCSID_ERROR;
  // A first guess, not a limit: 10 input bytes get 56 bytes of room, and E2BIG below enlarges it.
  out->resize(length * 4 + 16);
  char *in = const_cast<char *>(input);
  size_t in_left = length;
  char *dst = out->data();
  size_t out_left = out->size();
  XRINT32 reason = 0;
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &dst, &out_left) != (size_t)-1) continue;
    if (errno == E2BIG) {
      // The resize may move the buffer, so dst is rebuilt from the count already written. With 40
      // of 56 bytes used, the buffer grows to 112 and 72 are left.
      size_t used = (size_t)(dst - out->data());
      out->resize(out->size() * 2);
      dst = out->data() + used;
      out_left = out->size() - used;
      continue;
    }
    // Bytes that have no counterpart, or a sequence cut short.
    reason = XRRC_NOT_CONVERTED;
    break;
  }
  // A call without input makes iconv write the closing shift sequence that a stateful set may
  // need.
  if (!reason && iconv(cd, nullptr, nullptr, &dst, &out_left) == (size_t)-1) reason = XRRC_NOT_CONVERTED;
  // On failure the vector is emptied, so no half-converted text gets out.
  out->resize(reason ? 0 : (size_t)(dst - out->data()));
  iconv_close(cd);
  return reason;
}

Conversion convert_message(XRMD *md, XRINT32 target_ccsid, const char *input, XRINT32 input_length, char *output,
                           XRINT32 output_length) {
  Conversion result;
  // 100 bytes for a room of 40 deliver 40, report a length of 100 and turn OK into the too-big
  // warning. A warning passed in keeps its own reason.
  auto deliver_unchanged = [&](XRINT32 cc, XRINT32 reason) {
    if (output != input) std::memmove(output, input, (size_t)std::min(input_length, output_length));
    result.cc = cc;
    result.reason = reason;
    result.data_length = input_length;
    if (cc == XRCC_OK && input_length > output_length) {
      result.cc = XRCC_WARNING;
      result.reason = XRRC_CONVERTED_MSG_TOO_BIG;
    }
    return result;
  };
  if (md->CodedCharSetId == target_ccsid) return deliver_unchanged(XRCC_OK, XRRC_NONE);
  if (std::memcmp(md->Format, XRFMT_STRING, XR_FORMAT_LENGTH) != 0)
    return deliver_unchanged(XRCC_WARNING, XRRC_FORMAT_ERROR);
  std::vector<char> converted;
  // Any failure, an unknown CCSID included, becomes "not converted"; md keeps its CCSID, which
  // still describes the data delivered.
  if (convert_text(md->CodedCharSetId, target_ccsid, input, (size_t)input_length, &converted) != 0)
    return deliver_unchanged(XRCC_WARNING, XRRC_NOT_CONVERTED);
  size_t n = std::min(converted.size(), (size_t)output_length);
  if (n) std::memcpy(output, converted.data(), n);
  // Set even when the text is cut to fit, since the bytes delivered are in the target set.
  md->CodedCharSetId = target_ccsid;
  result.data_length = (XRINT32)converted.size();
  if (converted.size() > (size_t)output_length) {
    result.cc = XRCC_WARNING;
    result.reason = XRRC_CONVERTED_MSG_TOO_BIG;
  }
  return result;
}

}  // namespace xrm
