#include "cclient/client_dataconv.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
constexpr XRINT32 kBig = 273;     // integers most significant byte first
constexpr XRINT32 kNative = 546;  // this host's integers
constexpr XRINT32 kEbcdic = 500;
constexpr XRINT32 kLatin1 = 819;

// Shifts by 24, 16, 8 and 0, so 5000 (0x1388) becomes 00 00 13 88 on any host. The cast keeps the
// shift of a negative value well defined.
void put_be(Bytes &b, size_t at, XRINT32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (unsigned char)((uint32_t)v >> (24 - 8 * i));
}
// memcpy reads the integer at any offset without an alignment requirement.
XRINT32 get_native(const Bytes &b, size_t at) {
  XRINT32 v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
void put_native(Bytes &b, size_t at, XRINT32 v) { memcpy(b.data() + at, &v, 4); }
// Writes the characters without a terminator; b must already be long enough.
void put_text(Bytes &b, size_t at, const std::string &t) { memcpy(b.data() + at, t.data(), t.size()); }
std::string text_at(const Bytes &b, size_t at, size_t n) { return std::string((const char *)b.data() + at, n); }

// "Hello" and "RFH " etc. in code page 500.
const std::string kHelloEbcdic = "\xc8\x85\x93\x93\x96";
const std::string kRfhEbcdic = "\xd9\xc6\xc8\x40";                  // "RFH "
const std::string kStrEbcdic = "\xe7\xd9\xe2\xe3\xd9\x40\x40\x40";  // "XRSTR   "

// format has to supply XR_FORMAT_LENGTH characters, padded with blanks, as that many are copied
// whatever its length.
XRMD descriptor(XRINT32 encoding, XRINT32 ccsid, const char *format) {
  XRMD md;
  memset(&md, 0, sizeof md);
  md.Encoding = encoding;
  md.CodedCharSetId = ccsid;
  memcpy(md.Format, format, XR_FORMAT_LENGTH);
  return md;
}

TEST(CodeSetNames, TableRowsAndDecimalNames) {
  struct Case {
    XRINT32 ccsid;
    const char *name;
  };
  // Three CCSIDs share the EUCJP row, while 819 and 500 have no row and come back as decimal text.
  const Case cases[] = {{954, "EUCJP"}, {33722, "EUCJP"}, {5050, "EUCJP"},  {1051, "ROMAN8"},
                        {819, "819"},   {500, "500"},     {5488, "GB18030"}};
  for (const Case &c : cases) {
    // Room for the longest decimal 32-bit value: "-2147483648" is 11 characters, plus the
    // terminator.
    char buffer[12];
    EXPECT_STREQ(tsxr_codeset_name(c.ccsid, buffer), c.name) << c.ccsid;
  }
  EXPECT_NE(tsxr_codeset_for_ccsid(33722), nullptr);
  EXPECT_EQ(tsxr_codeset_for_ccsid(33722), tsxr_codeset_for_ccsid(33722));  // made once
  EXPECT_EQ(tsxr_codeset_for_ccsid(99999), nullptr);
}

TEST(StringConversion, EqualCcsidsAndUtf8SidesSaveTheirSteps) {
  const char text[] = "caf\xe9";
  char *out = nullptr;
  XRINT32 length = 0;
  // The text is Latin-1 and not valid UTF-8, yet this succeeds: with equal CCSIDs the bytes are
  // not looked at.
  ASSERT_EQ(tsxr_convert_string(1208, 1208, text, 4, &out, &length), 0);
  EXPECT_EQ(out, text);  // no buffer made
  ASSERT_EQ(tsxr_convert_string(kLatin1, 1208, text, 4, &out, &length), 0);
  // The single byte E9 becomes C3 A9, so four bytes turn into five.
  EXPECT_EQ(std::string(out, (size_t)length), "caf\xc3\xa9");
  free(out);
  ASSERT_EQ(tsxr_convert_string(1208, kLatin1, "caf\xc3\xa9", 5, &out, &length), 0);
  EXPECT_EQ(std::string(out, (size_t)length), text);
  free(out);
  // Failures set no outputs, so out still holds the pointer freed above and must not be freed
  // again.
  EXPECT_EQ(tsxr_convert_string(kLatin1, 99999, text, 4, &out, &length), 1);
  EXPECT_EQ(tsxr_convert_string(99999, kLatin1, text, 4, &out, &length), 1);
  EXPECT_EQ(tsxr_convert_string(1208, kLatin1, "\xe3\x81\x82", 3, &out, &length), 1);  // no Latin-1 form
}

TEST(FixedField, ShorterResultIsPaddedWithTheTargetsBlankAndGrowthFails) {
  char field[4] = {'\xc3', '\xa9', 'X', 'Y'};  // "éXY" in UTF-8: four bytes, three characters
  ASSERT_EQ(tsxr_convert_fixed_field(1208, kEbcdic, field, 4), 0);
  // 51, E7 and E8 are the three characters; 40 is the EBCDIC blank filling the fourth byte. A
  // Latin-1 blank (20) here would mean padding in the source's code set.
  EXPECT_EQ(std::string(field, 4), "\x51\xe7\xe8\x40");
  // In UTF-8 these two characters need three bytes (C3 A9 41), which the field cannot hold.
  char grows[2] = {'\xe9', 'A'};
  ASSERT_EQ(tsxr_convert_fixed_field(kLatin1, 1208, grows, 2), 1);
  // The literal is split because "\xe9A" would be read as one longer hex escape.
  EXPECT_EQ(std::string(grows, 2),
            "\xe9"
            "A");  // unchanged
}

TEST(StringData, OverflowFillsTheRoomAndReportsTheFullLength) {
  char out[3];
  XRINT32 length = sizeof out;
  // Too little room is still a success, so a caller has to compare the returned length with its
  // room to notice the cut.
  ASSERT_EQ(tsxr_convert_str_data(kEbcdic, kLatin1, kHelloEbcdic.data(), 5, out, &length), 0);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::string(out, 3), "Hel");
}

TEST(ConvertData, StringMessageLongerThanTheRoomReportsItsFullLength) {
  XRMD md = descriptor(kNative, kEbcdic, XRFMT_STRING);
  Bytes buffer(kHelloEbcdic.begin(), kHelloEbcdic.end());
  XRINT32 length = 3;  // the caller's buffer holds three bytes of the five
  ASSERT_EQ(convert_data(850, kNative, kLatin1, &md, buffer.data(), 3, buffer.data(), &length), 0);
  // Only the three bytes given were input: "Hel".
  EXPECT_EQ(length, 3);
  EXPECT_EQ(text_at(buffer, 0, 3), "Hel");
  EXPECT_EQ(md.CodedCharSetId, kLatin1);
}

// An RFH2 in big-endian integers and EBCDIC with two name/value items, then EBCDIC string data
// named by the header.
Bytes rfh2_message() {
  const std::string item1 = "<a>1</a>", item2 = "<bb>22</bb>";
  // 36 + (4 + 8) + (4 + 11) = 63. The string data is appended later and not counted, so it starts
  // at offset 63.
  const XRINT32 length = 36 + 4 + (XRINT32)item1.size() + 4 + (XRINT32)item2.size();
  Bytes m((size_t)length, 0);
  put_text(m, 0, kRfhEbcdic);
  put_be(m, 4, 2);
  put_be(m, 8, length);
  put_be(m, 12, kBig);
  put_be(m, 16, kEbcdic);
  put_text(m, 20, kStrEbcdic);
  put_be(m, 28, 0);
  // The items are in UTF-8, unlike the EBCDIC around them, and the conversion leaves their
  // characters as they are.
  put_be(m, 32, 1208);
  size_t at = 36;
  for (const std::string &item : {item1, item2}) {
    put_be(m, at, (XRINT32)item.size());
    put_text(m, at + 4, item);
    // Steps over the length word and the data: the second item starts at 36 + 4 + 8 = 48 and ends
    // at 63.
    at += 4 + item.size();
  }
  m.insert(m.end(), kHelloEbcdic.begin(), kHelloEbcdic.end());
  return m;
}

TEST(ConvertData, Rfh2WithNameValueItemsFromEncoding273) {
  XRMD md = descriptor(kBig, kEbcdic, XRFMT_RF_HEADER_2);
  Bytes buffer = rfh2_message();
  const XRINT32 in_length = (XRINT32)buffer.size();
  // On entry this is the room in the output, so the buffer is grown to match it before the call.
  XRINT32 length = in_length + 16;
  buffer.resize((size_t)length);
  ASSERT_EQ(convert_data(850, kNative, kLatin1, &md, buffer.data(), in_length, buffer.data(), &length), 0);
  // Both code pages use one byte per character here, so the length does not change.
  EXPECT_EQ(length, in_length);
  EXPECT_EQ(md.Encoding, kNative);
  EXPECT_EQ(md.CodedCharSetId, kLatin1);
  EXPECT_EQ(text_at(buffer, 0, 4), "RFH ");
  EXPECT_EQ(get_native(buffer, 4), 2);
  // The header's own length, 63, is now in native order; each item counts with its four-byte
  // length word.
  EXPECT_EQ(get_native(buffer, 8), 36 + 12 + 15);
  EXPECT_EQ(get_native(buffer, 12), kNative);  // the header now names the converted data
  EXPECT_EQ(get_native(buffer, 16), kLatin1);
  EXPECT_EQ(text_at(buffer, 20, 8), "XRSTR   ");
  EXPECT_EQ(get_native(buffer, 32), 1208);
  EXPECT_EQ(get_native(buffer, 36), 8);
  EXPECT_EQ(text_at(buffer, 40, 8), "<a>1</a>");
  EXPECT_EQ(get_native(buffer, 48), 11);
  EXPECT_EQ(text_at(buffer, 52, 11), "<bb>22</bb>");
  EXPECT_EQ(text_at(buffer, 63, 5), "Hello");
}

TEST(ConvertData, DeadLetterHeaderIsAlways172Bytes) {
  Bytes m(XRDLH_LENGTH, ' ');
  put_text(m, 0, "DLH ");
  put_native(m, 4, 1);
  // Taken as a header length, 5000 would run past the 176-byte message and fail the conversion.
  put_native(m, 8, 5000);  // the reason, where other headers keep their length
  put_native(m, 108, kNative);
  put_native(m, 112, kLatin1);
  put_text(m, 116, "XRSTR   ");
  put_native(m, 124, 11);
  const std::string body = "caf\xe9";
  m.insert(m.end(), body.begin(), body.end());
  XRMD md = descriptor(kNative, kLatin1, XRFMT_DEAD_LETTER_HEADER);
  XRINT32 length = 200;
  Bytes buffer = m;
  buffer.resize(200);
  ASSERT_EQ(convert_data(850, kNative, 1208, &md, buffer.data(), (XRINT32)m.size(), buffer.data(), &length), 0);
  // The header keeps its 172 bytes while the body grows from four to five, as its last character
  // takes two bytes in UTF-8: 177 in all.
  EXPECT_EQ(length, XRDLH_LENGTH + 5);
  EXPECT_EQ(get_native(buffer, 8), 5000);
  EXPECT_EQ(get_native(buffer, 112), 1208);
  EXPECT_EQ(text_at(buffer, XRDLH_LENGTH, 5), "caf\xc3\xa9");
}

TEST(ConvertData, TriggerMessageEndsTheChain) {
  Bytes m(684, ' ');
  put_text(m, 0, "TM  ");
  put_native(m, 4, 1);
  put_text(m, 8, "Q1");
  put_native(m, 168, 11);
  XRMD md = descriptor(kNative, kLatin1, XRFMT_TRIGGER);
  XRINT32 length = 684;
  // Goes the other way from the header test, from native integers and Latin-1 to big-endian and
  // EBCDIC, with room for exactly the fixed size.
  ASSERT_EQ(convert_data(850, kBig, kEbcdic, &md, m.data(), 684, m.data(), &length), 0);
  EXPECT_EQ(length, 684);
  EXPECT_EQ(text_at(m, 0, 4), "\xe3\xd4\x40\x40");
  EXPECT_EQ(text_at(m, 8, 3), "\xd8\xf1\x40");
  // The field starts at 168, so its least significant byte is now the last one, at 171.
  EXPECT_EQ(m[171], 11);  // ApplType big-endian
}

TEST(ConvertData, ZeroAndMinusTwoAskForTheQueueManagersCcsid) {
  for (XRINT32 requested : {0, -2}) {
    XRMD md = descriptor(kNative, kEbcdic, XRFMT_STRING);
    Bytes buffer(kHelloEbcdic.begin(), kHelloEbcdic.end());
    XRINT32 length = 5;
    ASSERT_EQ(convert_data(kLatin1, kNative, requested, &md, buffer.data(), 5, buffer.data(), &length), 0);
    EXPECT_EQ(text_at(buffer, 0, 5), "Hello");
    // The descriptor has to name the CCSID really used, not the 0 or -2 that was asked for.
    EXPECT_EQ(md.CodedCharSetId, kLatin1);
  }
}

TEST(ConvertData, NothingToConvertAndEmptyData) {
  XRMD md = descriptor(kNative, kLatin1, XRFMT_NONE);
  Bytes buffer = {1, 2, 3, 4};
  XRINT32 length = 4;
  ASSERT_EQ(convert_data(kLatin1, kNative, kLatin1, &md, buffer.data(), 4, buffer.data(), &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer, (Bytes{1, 2, 3, 4}));
  XRMD empty = descriptor(kBig, kEbcdic, "USERFMT ");
  length = 10;
  // With no data, even a user-defined format succeeds; the same format with ten bytes fails in the
  // next test.
  ASSERT_EQ(convert_data(kLatin1, kNative, kLatin1, &empty, buffer.data(), 0, buffer.data(), &length), 0);
  EXPECT_EQ(length, 0);
}

// Every failure leaves the caller's data and descriptor as they arrived.
TEST(ConvertData, DefectiveMessagesFailUnconverted) {
  struct Case {
    const char *what;
    const char *format;
    Bytes message;
  };
  std::vector<Case> cases;
  cases.push_back({"user-defined format", "USERFMT ", Bytes(10, 'x')});
  Bytes shorter = rfh2_message();
  // The fixed part is 36 bytes, so a length of 20 would end inside it.
  put_be(shorter, 8, 20);  // shorter than the fixed part
  cases.push_back({"header length below its fixed size", XRFMT_RF_HEADER_2, shorter});
  Bytes longer = rfh2_message();
  // The whole message is 68 bytes: 63 of header and 5 of data.
  put_be(longer, 8, 5000);
  cases.push_back({"header length past the data", XRFMT_RF_HEADER_2, longer});
  Bytes item = rfh2_message();
  // The first item starts at 36, so 400 bytes of data would run far past the header's end at 63.
  put_be(item, 36, 400);
  cases.push_back({"name/value item past the header", XRFMT_RF_HEADER_2, item});
  Bytes cut = rfh2_message();
  cut.resize(30);
  cases.push_back({"header cut short", XRFMT_RF_HEADER_2, cut});
  cases.push_back({"trigger message cut short", XRFMT_TRIGGER, Bytes(600, ' ')});
  Bytes grows = rfh2_message();
  // The eight-byte format field would need nine bytes.
  grows[20] = (unsigned char)'\x51';  // é in the format name: two bytes in UTF-8
  cases.push_back({"header field that would grow", XRFMT_RF_HEADER_2, grows});
  for (const Case &c : cases) {
    // Only UTF-8 makes that field grow; in Latin-1 the character still takes one byte. The case is
    // picked by its label, so the two texts must stay the same.
    const XRINT32 target = strcmp(c.what, "header field that would grow") == 0 ? 1208 : kLatin1;
    XRMD md = descriptor(kBig, kEbcdic, c.format);
    const XRMD before = md;
    Bytes buffer = c.message;
    // The 32 extra bytes are output room; their fill of AA shows up any write behind the message
    // too.
    buffer.resize(c.message.size() + 32, 0xAA);
    const Bytes original = buffer;
    XRINT32 length = (XRINT32)buffer.size();
    EXPECT_EQ(
        convert_data(kLatin1, kNative, target, &md, buffer.data(), (XRINT32)c.message.size(), buffer.data(), &length),
        1)
        << c.what;
    // Input and output are one buffer, so this holds only if nothing is written before the whole
    // conversion has succeeded.
    EXPECT_EQ(buffer, original) << c.what;
    EXPECT_EQ(memcmp(&md, &before, sizeof md), 0) << c.what;
    // The length still holds the room passed in, not a partial result.
    EXPECT_EQ(length, (XRINT32)buffer.size()) << c.what;
  }
}

TEST(CharacterConversionCall, StandsInForTheMiddlewaresCall) {
  char target[8];
  // Starting values no success would leave, so each output is shown to be set by the call.
  XRINT32 data_length = -1, cc = -1, rc = -1;
  tsxr_client_xcnvc(0, 0, kLatin1, 8, const_cast<char *>("XRSTR   "), kEbcdic, 8, target, &data_length, &cc, &rc);
  EXPECT_EQ(data_length, 8);
  EXPECT_EQ(cc, XRCC_OK);
  EXPECT_EQ(rc, XRRC_NONE);
  // target has no terminator, so its length is given.
  EXPECT_EQ(std::string(target, 8), kStrEbcdic);
  tsxr_client_xcnvc(0, 0, 99999, 8, const_cast<char *>("XRSTR   "), kEbcdic, 8, target, &data_length, &cc, &rc);
  EXPECT_EQ(cc, XRCC_FAILED);
  EXPECT_EQ(rc, XRRC_FORMAT_ERROR);
}

}  // namespace
