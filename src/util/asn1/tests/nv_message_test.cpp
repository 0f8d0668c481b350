/*
 * Checks a message tree of keys, value lists and named sections against its DER encoding and
 * through its read methods. Expected bytes are built with seq, item and cat and compared with what
 * encode returns. The decoded and encoded helpers keep buffer and status handling out of the
 * tests. The remaining tests cover reads of absent keys, number parsing, decoding into a message
 * that already holds values, and the independence of copies.
 */
#include "util/asn1/nv_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>

#include "util/asn1/tests/der_build.h"

using namespace der_test;

namespace {

// The status starts at -1, so a decode that reported nothing would not pass for success. A caller
// that passes no status gets the message unchecked. NvBuffer holds a non-const pointer, hence the
// const_cast.
NvMessage decoded(const Bytes &bytes, int *status = nullptr) {
  NvMessage m;
  int st = -1;
  m.decode(NvBuffer{static_cast<tsxr_u32>(bytes.size()), const_cast<unsigned char *>(bytes.data())}, &st);
  if (status) *status = st;
  return m;
}

// The buffer that encode fills belongs to the caller, so its bytes are copied out before it is
// freed. The check is an EXPECT because gtest's ASSERT macros need a function that returns void.
Bytes encoded(const NvMessage &m) {
  NvBuffer buf;
  int st = -1;
  m.encode(&buf, &st);
  EXPECT_EQ(st, 0);
  Bytes out(buf.bytes, buf.bytes + buf.length);
  free(buf.bytes);
  return out;
}

// Each row applies operations to a fresh message and states the result as the exact
// encoding (keys in sorted order), so both the tree and what goes on the wire are checked.
struct OperationCase {
  const char *name;
  std::function<void(NvMessage &)> apply;
  Bytes expected;
};

TEST(NvMessage, OperationsTable) {
  const OperationCase cases[] = {
      {"setUInt replaces the value at index 0",
       [](NvMessage &m) {
         // The value comes before the index: the second call overwrites "0" with "1" and the key
         // still has one value.
         m.setUInt("STATUS", 0, 0);
         m.setUInt("STATUS", 1, 0);
       },
       seq(item("STATUS", {"1"}))},
      {"setValue past the end appends",
       [](NvMessage &m) {
         // With one value present, index 7 puts "b" at index 1; the gap is not filled with empty
         // values.
         m.addValue("K", "a");
         m.setValue("K", "b", 7);
       },
       seq(item("K", {"a", "b"}))},
      {"addValue into a missing section creates the root key without values",
       [](NvMessage &m) { m.addValue("TEXT", "t", "MESSAGES"); }, seq(item("MESSAGES", {}, item("TEXT", {"t"})))},
      {"root key and section of the same name travel in one item",
       [](NvMessage &m) {
         m.addInt("MESSAGES", 886583796);
         m.addValue("886583796", "text", "MESSAGES");
       },
       seq(item("MESSAGES", {"886583796"}, item("886583796", {"text"})))},
      {"addInt keeps the minus sign", [](NvMessage &m) { m.addInt("N", -1); }, seq(item("N", {"-1"}))},
      {"removeKey keeps the key with zero values",
       [](NvMessage &m) {
         m.addValue("K", "a");
         m.addValue("K", "b");
         m.removeKey("K");
       },
       seq(item("K", {}))},
      {"removeValue moves later values up",
       [](NvMessage &m) {
         m.addValues("K", {"a", "b", "c"});
         m.removeValue("K", 1);
         // Two values are left by now, so index 9 is past the end and changes nothing.
         m.removeValue("K", 9);
       },
       seq(item("K", {"a", "c"}))},
      {"setValues replaces all values",
       [](NvMessage &m) {
         m.addValues("K", {"a", "b"});
         m.setValues("K", {"c"});
       },
       seq(item("K", {"c"}))},
      {"a null key does nothing",
       [](NvMessage &m) {
         m.addValue(nullptr, "a");
         m.setUInt(nullptr, 1, 0);
         // The section S must not be created either, since the expected sequence holds no item.
         m.addValue(nullptr, "a", "S");
       },
       seq({})},
      {"copyTo flattens a section into the root",
       [](NvMessage &m) {
         m.addValue("A", "1", "S");
         m.addValue("B", "2", "S");
         // Source and target are the same message: S has to stay intact while A and B also appear
         // at the root.
         m.copyTo(m, "S");
       },
       seq(cat({item("A", {"1"}), item("B", {"2"}), item("S", {}, cat({item("A", {"1"}), item("B", {"2"})}))}))},
  };
  for (const OperationCase &c : cases) {
    NvMessage m;
    c.apply(m);
    EXPECT_EQ(encoded(m), c.expected) << c.name;
  }
}

TEST(NvMessage, ReadsOfAbsentThingsAreEmpty) {
  NvMessage m;
  m.addValues("K", {"1", "2", "3"});
  EXPECT_STREQ(m.getValue("K", 3), "");
  EXPECT_EQ(m.getUInt("K", 3), 0u);
  EXPECT_STREQ(m.getValue("NOPE"), "");
  EXPECT_STREQ(m.getValue("K", 0, "NOSECTION"), "");
  EXPECT_STREQ(m.getValue(nullptr), "");
  EXPECT_EQ(m.countValues("K", "NOSECTION"), 0u);
  // EXPECT_EQ on two C strings compares the pointers, not the characters, which is what proves the
  // text is shared.
  EXPECT_EQ(m.getValue("A"), m.getValue("B")) << "one shared empty text";

  // The table above shows that the emptied key is still encoded, yet hasKey answers 0 until a
  // sub-node gives it content.
  m.removeKey("K");
  EXPECT_EQ(m.hasKey("K"), 0);
  m.addValue("X", "y", "K");
  EXPECT_EQ(m.hasKey("K"), 1) << "a key with a non-empty sub-node counts";
}

TEST(NvMessage, NumbersAndTruth) {
  // Parsing skips leading blanks, accepts a sign and stops at the first other character, so
  // "12abc" gives 12 and "abc" gives 0. "-1" wraps to 4294967295, while 4294967296, one above the
  // 32-bit range, is held at the maximum.
  struct {
    const char *text;
    tsxr_u32 value;
  } const numbers[] = {{"12abc", 12},
                       {"", 0},
                       {"  42", 42},
                       {"-1", 4294967295u},
                       {"4294967295", 4294967295u},
                       {"4294967296", 4294967295u},
                       {"+7", 7},
                       {"abc", 0}};
  for (const auto &n : numbers) {
    NvMessage m;
    m.addValue("N", n.text);
    EXPECT_EQ(m.getUInt("N"), n.value) << n.text;
  }
  NvMessage m;
  m.addValues("B", {"true", "TRUE", "yes"});
  // The comparison is exact and case-sensitive: of these three texts just the lower-case "true"
  // counts.
  EXPECT_EQ(m.isTrue("B", 0), 1);
  EXPECT_EQ(m.isTrue("B", 1), 0);
  EXPECT_EQ(m.isTrue("B", 2), 0);
}

TEST(NvMessage, DecodingAddsToTheTree) {
  // The same key twice joins its values in list order; children without values make a sub-node.
  int st = -1;
  NvMessage m = decoded(seq(cat({item("K", {"1"}), item("K", {"2", "3"}), item("S", {}, item("IN", {"x"}))})), &st);
  ASSERT_EQ(st, 0);
  std::vector<std::string> values;
  EXPECT_EQ(m.getValues("K", &values), 3u);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(m.countValues("S"), 0u);
  EXPECT_STREQ(m.getValue("IN", 0, "S"), "x");

  // A failed decoding leaves the message as it was.
  Bytes bad = seq(item("K", {"4"}));
  // One byte after the complete outer sequence makes the input invalid although the item inside is
  // well formed. The count of 3 afterwards shows that "4" was not added before the error was
  // found.
  bad.push_back(0);
  m.decode(NvBuffer{static_cast<tsxr_u32>(bad.size()), bad.data()}, &st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(m.countValues("K"), 3u);
}

TEST(NvMessage, RoundTripAndDeepCopies) {
  NvMessage m;
  m.setUInt("KEY", 16385, 0);
  m.addValue("QMGR", "QM1");
  m.addInt("MESSAGES", 886583796);
  m.addValue("886583796", "text", "MESSAGES");
  m.addValue("886583796", "arg", "MESSAGES");

  // Both the root values and the nested section are changed in the copy, so a copy that shared
  // either of them with m would raise the counts checked below.
  NvMessage copy(m);
  copy.addValue("QMGR", "changed");
  copy.addValue("886583796", "more", "MESSAGES");
  EXPECT_EQ(m.countValues("QMGR"), 1u);
  EXPECT_EQ(m.countValues("886583796", "MESSAGES"), 2u);

  Bytes bytes = encoded(m);
  NvMessage back = decoded(bytes);
  EXPECT_EQ(encoded(back), bytes);
  EXPECT_EQ(back.toString(), m.toString());
  EXPECT_NE(m.toString().find("MESSAGES is a subtree"), std::string::npos);

  NvMessage section;
  // The contents of the section become the root of the target, so the key is then read without
  // naming a section.
  m.copySection(section, "MESSAGES");
  EXPECT_STREQ(section.getValue("886583796", 1), "arg");
}

}  // namespace
