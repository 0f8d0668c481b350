// Catalog texts are rendered from values pulled by the caller's argument
// types, never by handing the text to printf with the caller's arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ts_svc.h"

namespace {

// Checks the text ts_sprintf and ts_printf make from a small message table, which is registered
// once for the whole suite before the first test runs. Most tests go through fmt, which renders
// one message, expects status 0 and hands back a string to compare. The cases cover conversions
// that disagree with the argument types, missing and extra arguments, over-long text and unknown
// ids.
enum : uint32_t {
  kLong = 0x7A000001,
  kHex8 = 0x7A000002,
  kTwoStrings = 0x7A000003,
  kPercentN = 0x7A000004,
  kPercent = 0x7A000005,
  kString = 0x7A000006,
  kWidths = 0x7A000007,
  kShort = 0x7A000008,
  kChar = 0x7A000009,
  kDouble = 0x7A00000A,
  kStar = 0x7A00000B,
  kTrailing = 0x7A00000C,
  kMixed = 0x7A00000D,
  kPointer = 0x7A00000E,
  kOddFlags = 0x7A00000F,
};

const ts_msg_entry_t kTable[] = {
    {kLong, "value %ld"},         {kHex8, "[%8.8lx]"},       {kTwoStrings, "%s and %s"},
    {kPercentN, "a%nb %d"},       {kPercent, "100%% of %s"}, {kString, "<%s>"},
    {kWidths, "|%5d|%-4s|%.2s|"}, {kShort, "%hd %hhu"},      {kChar, "%c%c"},
    {kDouble, "%.2f %d"},         {kStar, "[%*d]"},          {kTrailing, "50%"},
    {kMixed, "%s%x%x"},           {kPointer, "%p"},          {kOddFlags, "[%05s|%#d|%.3c]"},
};

class SvcFormat : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starting at -1 makes the check fail if the call never writes its status.
    int st = -1;
    ts_msg_define_msg_table(kTable, sizeof kTable / sizeof kTable[0], &st);
    ASSERT_EQ(st, 0);
  }

  // The types string must describe the arguments as they are really passed, for example "%lx" for
  // an unsigned long; the compiler does not compare the two.
  template <typename... Args>
  static std::string fmt(uint32_t id, const char *types, Args... args) {
    int st = -1;
    char *text = ts_sprintf(id, &st, types, args...);
    EXPECT_EQ(st, 0);
    // The text is copied before ts_free releases it, and a null result becomes a visible marker
    // instead of reaching the string constructor.
    std::string out = text ? text : "(no text)";
    ts_free(text);
    return out;
  }
};

TEST_F(SvcFormat, RendersTextConversionsFromTypedValues) {
  struct Case {
    std::string got;
    const char *want;
  };
  // All cases are rendered while this array is built, before the first comparison. The kShort case
  // shows narrowing: %hd keeps 16 bits, so 70000 - 65536 gives 4464, and %hhu keeps 8, so 300 -
  // 256 gives 44. In kWidths, 42 is padded to five places, "ab" is filled on the right to four,
  // and "xyz" is cut to two.
  const Case cases[] = {
      {fmt(kLong, "%d", 42), "value 42"},
      {fmt(kLong, "%d", -7), "value -7"},
      {fmt(kHex8, "%x", 0xBEEFu), "[0000beef]"},
      {fmt(kHex8, "%d", -1), "[ffffffff]"},  // a 32-bit value stays 32 bits wide
      {fmt(kHex8, "%lx", 0x1234567890ul), "[1234567890]"},
      {fmt(kTwoStrings, "%s", "one"), "one and <?>"},  // more conversions than arguments
      {fmt(kTwoStrings, ""), "<?> and <?>"},
      {fmt(kPercentN, "%d%d", 1, 2), "a<?>b 2"},  // %n writes nothing and takes its value
      {fmt(kPercent, "%s", "x"), "100% of x"},
      {fmt(kString, "%d", 5), "<<?>>"},  // a number is never read as a string
      {fmt(kString, "%s", static_cast<const char *>(nullptr)), "<(null)>"},
      {fmt(kWidths, "%d%s%s", 42, "ab", "xyz"), "|   42|ab  |xy|"},
      {fmt(kShort, "%d%d", 70000, 300), "4464 44"},
      {fmt(kChar, "%d%c", 'o', 'k'), "ok"},
      {fmt(kDouble, "%f%d", 2.5, 3), "2.50 3"},
      {fmt(kDouble, "%d%d", 2, 3), "2.00 3"},
      {fmt(kStar, "%*d", 4, 7), "[   7]"},
      {fmt(kTrailing, ""), "50%"},
      {fmt(kMixed, "%s%x%x", "q", 10u, 255u), "qaff"},
      {fmt(kMixed, "%s%Q%x", "q", 10u, 255u), "q<?><?>"},       // unknown type: nothing after it is pulled
      {fmt(kString, "%s%s%s", "a", "b", "c"), "<a>"},           // extra arguments are ignored
      {fmt(kOddFlags, "%s%d%c", "ab", 5, 'z'), "[   ab|5|z]"},  // flags printf leaves undefined are dropped
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    // Names the index of the failing case, since the loop goes on after a mismatch.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

TEST_F(SvcFormat, PointerConversionShowsTheAddressNotTheText) {
  static const char text[] = "secret";
  // The same address is passed under both types and the results are compared with each other,
  // because the printed form of a pointer differs between platforms.
  EXPECT_EQ(fmt(kPointer, "%s", text), fmt(kPointer, "%p", static_cast<const void *>(text)));
  EXPECT_EQ(fmt(kPointer, "%s", text).find("secret"), std::string::npos);
}

TEST_F(SvcFormat, LongTextsAreCutOnCharacterBoundaries) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "\xC3\xA9";  // 100000 bytes of a two-byte character
  std::string got = fmt(kString, "%s", big.c_str());
  ASSERT_LE(got.size(), 65536u);
  // Shows that the cut does not come far too early, and stops the test before the subtractions
  // below could wrap around on a short text.
  ASSERT_GE(got.size(), 60000u);
  ASSERT_EQ(got.substr(got.size() - 3), "...");
  // Four bytes go: one for '<' and three for the dots. The closing '>' of the message was lost in
  // the cut.
  std::string body = got.substr(1, got.size() - 4);  // after '<', before "..."
  // Each character takes two bytes, so an odd length would mean that half of one was left at the
  // end.
  ASSERT_EQ(body.size() % 2, 0u) << "a character was split";
  EXPECT_EQ(body.compare(0, 4, "\xC3\xA9\xC3\xA9"), 0);
}

TEST_F(SvcFormat, UnknownIdsAreReported) {
  // Starts at 0, the success value, so the error seen below must have been written by the call.
  int st = 0;
  EXPECT_EQ(ts_sprintf(0x7A0000FF, &st, "%d", 1), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_MSG_NOT_FOUND);
  testing::internal::CaptureStdout();
  EXPECT_EQ(static_cast<uint32_t>(ts_printf(0x7A0000FF, "")), TS_SVC_S_MSG_NOT_FOUND);
  EXPECT_EQ(ts_printf(kPercent, "%s", "y"), 0);
  std::fflush(stdout);
  // The unknown id still prints its number although the call returns an error. Neither call adds a
  // line end, so the two outputs run together.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "message 0x7A0000FF100% of y");
}

}  // namespace
