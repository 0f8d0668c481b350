// Hex dumps: line layout, size check, and the buffer dump's texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/tsxr_dsp.h"

namespace {

// Overwrites line from column col with text.
void put(std::string &line, size_t col, const std::string &text) { line.replace(col, text.size(), text); }

// Dumps through tsxr_hexdump_to_buffer with a buffer of exactly the announced size.
std::string hexdump(const char *title, const void *data, size_t size) {
  // length goes in as the buffer's size with room for the terminator and comes back as the text's
  // length without it, hence the difference of 1 checked below.
  size_t length = tsxr_hexdump_size(title, size);
  std::vector<char> buffer(length);
  EXPECT_EQ(tsxr_hexdump_to_buffer(title, data, size, buffer.data(), &length), 0);
  EXPECT_EQ(length + 1, tsxr_hexdump_size(title, size)) << "size covers the text and its terminator";
  EXPECT_EQ(buffer[length], '\0');
  return std::string(buffer.data(), length);
}

// Sixteen bytes fill the first line, and the 17th stands alone on the second. Hex digits start at
// column 11 and characters at column 48; a short line is padded to the full 64 columns.
TEST(DspHexdump, SeventeenBytesGiveTwoLinesAndTheTotal) {
  const char data[] = "ABCDEFGHIJKLMNOPQ";
  std::string second(64, ' ');
  put(second, 0, "00000010:");
  put(second, 11, "51");
  second[48] = 'Q';
  EXPECT_EQ(hexdump(nullptr, data, 17),
            "00000000:  41424344 45464748 494A4B4C 4D4E4F50  ABCDEFGHIJKLMNOP\n" + second + "\nTotal size 17\n");
}

// The bytes lie at the edges of what is shown as a character: 7E appears as itself, while 00, 20,
// 7F, 80 and FF become dots. So a space looks the same as the real dot at the end.
TEST(DspHexdump, TitleLineComesFirst) {
  const unsigned char data[] = {0x00, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 'a', '9', '.'};
  std::string line(64, ' ');
  put(line, 0, "00000000:  00207E7F 80FF6139 2E");
  put(line, 48, "..~...a9.");
  EXPECT_EQ(hexdump("payload", data, sizeof data), "--- payload ---\n" + line + "\nTotal size 9\n");
}

// A null pointer is accepted when the size is 0, unlike the null data with size 4 refused further
// down.
TEST(DspHexdump, EmptyRangeGivesOnlyTheTotal) { EXPECT_EQ(hexdump(nullptr, nullptr, 0), "Total size 0\n"); }

TEST(DspHexdump, LongBufferShowsOffsetsNotAddresses) {
  std::vector<unsigned char> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
  std::string text = hexdump(nullptr, data.data(), data.size());
  size_t lines = 0, pos = 0;
  for (size_t start = 0; start < data.size(); start += 16, ++lines) {
    char offset[24];
    snprintf(offset, sizeof offset, "%08zx:", start);
    ASSERT_EQ(text.compare(pos, 9, offset), 0) << "line " << lines;
    ASSERT_EQ(text[pos + 64], '\n') << "line " << lines;
    // Each line takes 64 columns and a line feed, and so does the last one although it holds only
    // 8 bytes.
    pos += 65;
  }
  // 62 full lines cover 992 bytes, and the 63rd starts at offset 992, hex 3e0. Its first byte is
  // 992 modulo 256, which is E0.
  EXPECT_EQ(lines, 63u);
  EXPECT_EQ(text.substr(pos), "Total size 1000\n");
  // The last line holds 8 bytes: E0..E7 in two groups.
  EXPECT_EQ(text.substr(pos - 65, 29), "000003e0:  E0E1E2E3 E4E5E6E7 ");
}

TEST(DspHexdump, RefusesMissingBufferOrData) {
  char buffer[256];
  size_t length = sizeof buffer;
  EXPECT_EQ(tsxr_hexdump_to_buffer(nullptr, "x", 1, nullptr, &length), -1);
  EXPECT_EQ(tsxr_hexdump_to_buffer(nullptr, nullptr, 4, buffer, &length), -1);
  // A refused call leaves the length as it was passed in.
  EXPECT_EQ(length, sizeof buffer);
}

TEST(DspHexdump, BufferOneByteShortIsRefused) {
  const char data[] = "0123456789abcdef0";
  size_t needed = tsxr_hexdump_size("t", 17);
  // The 8 extra bytes keep their Z, so a write past the announced size would show.
  std::vector<char> buffer(needed + 8, 'Z');
  size_t length = needed - 1;
  // The refusal prints its message to standard output, so the capture must start before the call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(tsxr_hexdump_to_buffer("t", data, 17, buffer.data(), &length), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "buffer too small\n");
  EXPECT_EQ(buffer[0], 'Z') << "nothing written";
  length = needed;
  EXPECT_EQ(tsxr_hexdump_to_buffer("t", data, 17, buffer.data(), &length), 0);
  EXPECT_EQ(length, needed - 1);
  EXPECT_EQ(buffer[needed], 'Z') << "nothing written past the announced size";
}

TEST(DspBufferDump, WrapsTheHexDumpInLineFeeds) {
  const char data[] = "hi";
  std::string expected = "\n";
  expected += hexdump(nullptr, data, 2);
  expected += "\n";
  EXPECT_EQ(tsxr_format_buffer(data, 2), expected);
}

TEST(DspBufferDump, ReportsAFailedDump) { EXPECT_EQ(tsxr_format_buffer(nullptr, 16), "\ndump buffer failed\n"); }

// The size alone must lead to the refusal, since the data is only two bytes long.
TEST(DspBufferDump, ReportsAnUnaffordableDump) {
  EXPECT_EQ(tsxr_format_buffer("x", SIZE_MAX), "\nCouldn't allocate memory for dumping buffer\n");
}

TEST(DspFieldFormatters, WriteUpperCaseHexAndSignedLongs) {
  unsigned char id[32];
  for (size_t i = 0; i < sizeof id; ++i) id[i] = static_cast<unsigned char>(0xA0 + i);
  // 32 bytes give 64 digits and a terminator. The returned counts leave the terminator out.
  char out[65];
  EXPECT_EQ(tsxr_fmt_hex(out, id, 3), 6);
  EXPECT_STREQ(out, "A0A1A2");
  EXPECT_EQ(tsxr_fmt_hex24(out, id), 48);
  // The last four of 24 bytes have the indexes 20 to 23, so they are B4 to B7.
  EXPECT_EQ(std::string(out).substr(40), "B4B5B6B7");
  EXPECT_EQ(tsxr_fmt_hex32(out, id), 64);
  EXPECT_EQ(std::string(out).substr(56), "BCBDBEBF");
  // From the second byte on, FE FF FF FF read as a signed 32-bit little-endian number is -2.
  const unsigned char minus_two[] = {0x00, 0xFE, 0xFF, 0xFF, 0xFF};  // unaligned at +1
  EXPECT_EQ(tsxr_fmt_long(out, minus_two + 1), 2);
  EXPECT_STREQ(out, "-2");
}

}  // namespace
