/*
 * Checks the DER coder against literal bytes and against input assembled by the der_test helpers.
 * The encoder is pinned to an exact byte sequence, a round trip covers content that is easy to
 * lose, and a table of broken inputs ties each defect to its status. The last test works at the
 * depth limit from both sides, decoding and encoding.
 */
#include "util/asn1/nv_der.h"

#include <gtest/gtest.h>

#include "util/asn1/tests/der_build.h"

using namespace der_test;

namespace {

// The exact bytes of a one-key list pin the schema that both ends of the protocol share.
TEST(NvDer, EncodesTheSchemaExactly) {
  // The lengths add up from the inside: the name takes 5 bytes, the values 2 + 7 = 9 and the empty
  // children 2, so the item holds 16 (0x10) and the list 18 (0x12).
  std::vector<NvItem> list{{"KEY", {"16385"}, {}}};
  Bytes out;
  ASSERT_EQ(nv_der_encode(list, &out), NV_DER_OK);
  const Bytes expected{0x30, 0x12, 0x30, 0x10, 0x0c, 0x03, 'K', 'E', 'Y',  0x30,
                       0x07, 0x0c, 0x05, '1',  '6',  '3',  '8', '5', 0x30, 0x00};
  EXPECT_EQ(out, expected);
  Bytes empty;
  ASSERT_EQ(nv_der_encode({}, &empty), NV_DER_OK);
  EXPECT_EQ(empty, (Bytes{0x30, 0x00}));
}

TEST(NvDer, RoundTripKeepsNestingLongTextsAndUtf8) {
  std::string long_text(300, 'x');  // needs a two-byte length field
  // The escapes are a two-byte and a three-byte UTF-8 sequence. The other two items tell a key
  // without values from an empty key with one empty value.
  std::vector<NvItem> list{{"MESSAGES", {"886583796"}, {{"886583796", {"text \xc3\xa9\xe2\x82\xac", long_text}, {}}}},
                           {"EMPTY", {}, {}},
                           {"", {""}, {}}};
  Bytes out;
  ASSERT_EQ(nv_der_encode(list, &out), NV_DER_OK);
  std::vector<NvItem> back;
  ASSERT_EQ(nv_der_decode(out.data(), out.size(), &back), NV_DER_OK);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].name, "MESSAGES");
  ASSERT_EQ(back[0].children.size(), 1u);
  EXPECT_EQ(back[0].children[0].values[1], long_text);
  EXPECT_EQ(back[0].children[0].values[0], "text \xc3\xa9\xe2\x82\xac");
  EXPECT_TRUE(back[1].values.empty());
  EXPECT_EQ(back[2].values, std::vector<std::string>{""});
}

// Builds from the innermost item outwards, since each wrapper needs its content finished. The loop
// adds depth - 1 wrappers, so nested(1) is a list with a single plain item.
Bytes nested(int depth) {
  Bytes b = item("k", {"v"});
  for (int i = 1; i < depth; ++i) b = item("k", {}, b);
  return seq(b);
}

struct Malformed {
  const char *name;
  Bytes input;
  int status;
};

// The expected status also pins the order of the checks. Five length bytes, for instance, must be
// refused as a bad length, before the decoder asks whether enough input follows.
TEST(NvDer, RefusesMalformedInput) {
  const Bytes good_item = item("KEY", {"1"});
  const Malformed cases[] = {
      {"empty input", {}, NV_DER_TRUNCATED},
      {"tag only", {0x30}, NV_DER_TRUNCATED},
      {"list is a SET", element(0x31, good_item), NV_DER_BAD_TAG},
      {"indefinite length", cat({{0x30, 0x80}, good_item, {0, 0}}), NV_DER_BAD_LENGTH},
      {"long form for a short length", cat({{0x30, 0x81, 0x05}, Bytes(5, 0)}), NV_DER_BAD_LENGTH},
      {"leading zero in length", cat({{0x30, 0x82, 0x00, 0x90}, Bytes(0x90, 0)}), NV_DER_BAD_LENGTH},
      {"five length bytes", {0x30, 0x85, 0x01, 0, 0, 0, 0}, NV_DER_BAD_LENGTH},
      {"length far beyond the input", {0x30, 0x84, 0x7f, 0xff, 0xff, 0xff, 0x30, 0x00}, NV_DER_TRUNCATED},
      {"item longer than its list", cat({{0x30, 0x03}, {0x30, 0x10, 0x0c}}), NV_DER_TRUNCATED},
      {"byte behind the list", cat({seq(good_item), {0x00}}), NV_DER_TRAILING_BYTES},
      {"item without children", seq(seq(cat({utf8("KEY"), seq(utf8("1"))}))), NV_DER_TRUNCATED},
      {"item with a fourth element", seq(seq(cat({utf8("KEY"), seq({}), seq({}), utf8("x")}))), NV_DER_TRAILING_BYTES},
      {"name as OCTET STRING", seq(seq(cat({element(0x04, {'K'}), seq({}), seq({})}))), NV_DER_BAD_TAG},
      {"value as INTEGER", seq(seq(cat({utf8("KEY"), seq(element(0x02, {1})), seq({})}))), NV_DER_BAD_TAG},
      {"child that is a text", seq(seq(cat({utf8("KEY"), seq({}), seq(utf8("x"))}))), NV_DER_BAD_TAG},
      {"overlong UTF-8", seq(item("K\xc0\x80", {})), NV_DER_BAD_TEXT},
      {"UTF-8 surrogate", seq(item("K", {"\xed\xa0\x80"})), NV_DER_BAD_TEXT},
      {"cut UTF-8 sequence", seq(item("K", {"\xe2\x82"})), NV_DER_BAD_TEXT},
      {"NUL inside a name", seq(item(std::string("A\0B", 3), {})), NV_DER_BAD_TEXT},
      {"nesting one level too deep", nested(NV_DER_MAX_DEPTH + 1), NV_DER_TOO_DEEP},
  };
  for (const Malformed &c : cases) {
    // Starts with an entry in place, so a decoder that cleared the list or added partial results
    // would change its size.
    std::vector<NvItem> list{{"KEEP", {"me"}, {}}};
    EXPECT_EQ(nv_der_decode(c.input.data(), c.input.size(), &list), c.status) << c.name;
    ASSERT_EQ(list.size(), 1u) << c.name << ": a failed decoding must leave the list as it was";
  }
}

TEST(NvDer, DeepestAllowedNestingRoundTrips) {
  Bytes in = nested(NV_DER_MAX_DEPTH);
  std::vector<NvItem> list;
  ASSERT_EQ(nv_der_decode(in.data(), in.size(), &list), NV_DER_OK);
  Bytes out;
  ASSERT_EQ(nv_der_encode(list, &out), NV_DER_OK);
  // Byte equality can be expected because builder and encoder both use shortest lengths, leaving
  // one encoding for the list.
  EXPECT_EQ(out, in);
  // One more level is refused when encoding too, so the daemon never sends what it would refuse.
  NvItem deeper{"k", {}, {list[0]}};
  // list[0] is already 32 items deep, so its new parent pushes the innermost item to depth 33.
  Bytes refused;
  EXPECT_EQ(nv_der_encode({deeper}, &refused), NV_DER_TOO_DEEP);
  // The depth is checked while measuring, before anything is written, so the output must still be
  // empty.
  EXPECT_TRUE(refused.empty());
}

}  // namespace
