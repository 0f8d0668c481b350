// The class archive check against kiro.jar as the build makes it, and forms of it that a Java
// runtime still opens or no longer can.
#include "tools/tsxrcfg/common/cfg_zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

// Keeps the build's archive in memory, changes bytes of a copy, writes the copy to a temporary
// file and compares the reason cfg_zip_failure gives with the expected one; an empty reason means
// the archive is accepted. Small helpers read and write little-endian fields, layout() finds the
// parts from the end record, and two more helpers rewrite an archive into zip64 forms. layout()
// takes the last 22 bytes as the end record, so it no longer holds once a comment or padding is
// appended. The later tests cut the archive at every length and try paths that are not regular
// files.
const std::vector<std::string> kClasses = {"kiro/jms/config/PrereqCheck.class", "kiro/jms/config/JmsConfig.class"};

// Gathers four bytes from the highest down, so 50 4B 05 06 gives 0x06054b50. The unsigned char
// cast keeps a byte of 0x80 or more from being sign-extended over the bytes already gathered.
// Callers mask the result for 16-bit fields, but four bytes must still exist at that place.
uint32_t get32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
// Overwrites in place, lowest byte first, and never grows the string, so at + bytes must stay
// within b. The value 0x1234 in two bytes becomes 34 12; higher bytes of value are dropped.
void put(std::string &b, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}
std::string le(uint64_t value, int bytes) {
  std::string b(bytes, '\0');
  put(b, 0, value, bytes);
  return b;
}

// Where the parts of an archive without a comment stand.
struct Layout {
  size_t end, directory, directory_size, entries;
  // A name follows the 30 fixed bytes of its local header, and the local headers stand before the
  // directory, so the first match is used. The name must occur in b.
  size_t local(const std::string &b, const std::string &name) const { return b.find(name) - 30; }
  // The directory repeats the name after 46 fixed bytes; searching from the directory's start
  // skips the local header.
  size_t central(const std::string &b, const std::string &name) const { return b.find(name, directory) - 46; }
};
Layout layout(const std::string &b) {
  const size_t end = b.size() - 22;
  // The entry count has 16 bits, so the mask drops the upper half, which already belongs to the
  // directory size at offset 12.
  return {end, get32(b, end + 16), get32(b, end + 12), get32(b, end + 10) & 0xFFFF};
}

// The archive with its end in the zip64 form: a zip64 end record and its locator before an end
// record whose fields say to look there.
std::string zip64_form(const std::string &b) {
  const Layout l = layout(b);
  // The size field counts only what follows it: 56 bytes in all, less 12 for the signature and the
  // field itself, give 44.
  const std::string end64 = le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                            le(l.entries, 8) + le(l.entries, 8) + le(l.directory_size, 8) + le(l.directory, 8);
  // The zip64 record takes the place where the old end record stood, so the locator points to
  // l.end.
  const std::string locator = le(0x07064b50, 4) + le(0, 4) + le(l.end, 8) + le(1, 4);
  std::string end = b.substr(l.end);
  // A field of all ones sends the reader to the zip64 record for the real value.
  put(end, 8, 0xFFFF, 2);
  put(end, 10, 0xFFFF, 2);
  put(end, 12, 0xFFFFFFFF, 4);
  put(end, 16, 0xFFFFFFFF, 4);
  return b.substr(0, l.end) + end64 + locator + end;
}

// The archive with the sizes and the place of an entry in the zip64 form: its directory header
// marks them and a zip64 extra field holds them.
std::string zip64_entry(const std::string &b, const std::string &name) {
  const Layout l = layout(b);
  const size_t header = l.central(b, name);
  const size_t name_size = name.size(), extra_size = get32(b, header + 30) & 0xFFFF;
  const size_t extra_end = header + 46 + name_size + extra_size;
  // Tag 1 and a length of 24, then uncompressed size, compressed size and local header offset, in
  // the order the format fixes. They are read from b because the same fields in out are
  // overwritten below.
  const std::string extra =
      le(1, 2) + le(24, 2) + le(get32(b, header + 24), 8) + le(get32(b, header + 20), 8) + le(get32(b, header + 42), 8);
  std::string out = b.substr(0, extra_end) + extra + b.substr(extra_end);
  put(out, header + 20, 0xFFFFFFFF, 4);
  put(out, header + 24, 0xFFFFFFFF, 4);
  put(out, header + 42, 0xFFFFFFFF, 4);
  put(out, header + 30, extra_size + extra.size(), 2);
  // The 28 added bytes lengthen the directory and push the end record back by as much. The
  // directory's start does not move, so only its size is corrected.
  put(out, l.end + extra.size() + 12, l.directory_size + extra.size(), 4);
  return out;
}

class ClassArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tmp_.create("cfgzip"));
    whole_ = tsxr_test::read_file(KIRO_JAR);
    // Guards the subtraction below, which would wrap around on a shorter file.
    ASSERT_GT(whole_.size(), 22u);
    ASSERT_EQ(get32(whole_, whole_.size() - 22), 0x06054b50u) << "the build's archive has no comment";
  }
  std::string failure(const std::string &bytes) {
    const std::string path = tmp_.file("kiro.jar");
    tsxr_test::write_file(path, bytes);
    return cfg_zip_failure(path, kClasses);
  }
  tsxr_test::TempDir tmp_;
  std::string whole_;
};

TEST_F(ClassArchive, WhatTheRuntimeOpensIsTakenAndWhatItCannotIsNamed) {
  const std::string check = kClasses[0];
  const struct {
    const char *what;
    std::function<void(std::string &)> change;
    const char *failure;
  } cases[] = {
      {"as built", [](std::string &) {}, ""},
      {"with a comment that holds an end signature",
       [](std::string &b) {
         // A backward search meets this false signature before the real one. Read as an end
         // record, the zeros after it give a comment length of 0, which ends the record 26 bytes
         // before the end of the file.
         const std::string comment = "built here PK\x05\x06" + std::string(40, '\0') + " end";
         // The comment length is the last field of the end record, so it is set before the comment
         // is appended.
         put(b, b.size() - 2, comment.size(), 2);
         b += comment;
       },
       ""},
      {"behind a launcher", [](std::string &b) { b = std::string(1000, '#') + b; }, ""},
      {"followed by padding", [](std::string &b) { b += std::string(1000, '\0'); }, ""},
      {"its end in the zip64 form", [](std::string &b) { b = zip64_form(b); }, ""},
      {"the check's sizes and place in the zip64 form", [&](std::string &b) { b = zip64_entry(b, check); }, ""},
      {"the check's place in the zip64 form past its data",
       [&](std::string &b) {
         b = zip64_entry(b, check);
         const size_t header = layout(b).central(b, check);
         // The last 8 bytes of the extra field are the local header's offset. Ten bytes before the
         // directory there is no room for a 30-byte header.
         put(b, header + 46 + check.size() + (get32(b, header + 30) & 0xFFFF) - 8, layout(b).directory - 10, 8);
       },
       "its kiro/jms/config/PrereqCheck.class is damaged"},
      {"empty", [](std::string &b) { b.clear(); }, "it is empty"},
      {"a text", [](std::string &b) { b = "Main-Class: kiro.jms.config.PrereqCheck\n"; },
       "no zip directory at its end: not a class archive, or cut short"},
      {"the end record alone", [](std::string &b) { b = b.substr(layout(b).end); }, "its zip directory is damaged"},
      {"a directory header overwritten", [](std::string &b) { put(b, layout(b).directory, 0x12345678, 4); },
       "its zip directory is damaged"},
      {"more entries counted than the directory holds",
       [](std::string &b) {
         // Both counts are raised alike, so they still agree with each other and only the headers
         // themselves contradict them.
         put(b, layout(b).end + 8, layout(b).entries + 1, 2);
         put(b, layout(b).end + 10, layout(b).entries + 1, 2);
       },
       "its zip directory is damaged"},
      {"the directory said to start past its end", [](std::string &b) { put(b, layout(b).end + 16, layout(b).end, 4); },
       "its zip directory is damaged"},
      {"the check's data overwritten", [&](std::string &b) { put(b, layout(b).local(b, check), 0, 4); },
       "its kiro/jms/config/PrereqCheck.class is damaged"},
      {"the check said to be larger than the archive",
       [&](std::string &b) { put(b, layout(b).central(b, check) + 20, 0x7FFFFFFF, 4); },
       "its kiro/jms/config/PrereqCheck.class is cut short"},
      {"the check encrypted", [&](std::string &b) { put(b, layout(b).central(b, check) + 8, 1, 2); },
       "its kiro/jms/config/PrereqCheck.class is encrypted"},
      {"the check compressed by another method",
       [&](std::string &b) { put(b, layout(b).central(b, check) + 10, 12, 2); },
       "its kiro/jms/config/PrereqCheck.class is compressed by a method that Java does not read"},
      {"the configuration class under another name",
       [](std::string &b) {
         // Renames local and directory headers alike without changing a length, so offsets stay
         // valid. The loop ends because a changed name no longer matches.
         for (size_t at; (at = b.find("JmsConfig.class")) != std::string::npos;) b[at] = 'X';
       },
       "it holds no kiro/jms/config/JmsConfig.class"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole_;
    c.change(bytes);
    EXPECT_EQ(failure(bytes), c.failure);
  }
}

TEST_F(ClassArchive, EveryCutIsRefused) {
  const std::string path = tmp_.file("kiro.jar");
  for (const std::string &archive : {whole_, zip64_form(whole_)}) {
    tsxr_test::write_file(path, archive);
    // Shortens the same file byte by byte down to 0, so it is written only once for each form. The
    // full length is not tried, as size is decremented before the body runs.
    for (size_t size = archive.size(); size-- > 0;) {
      ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
      EXPECT_NE(cfg_zip_failure(path, kClasses), "") << size << " of " << archive.size() << " bytes";
    }
  }
}

TEST_F(ClassArchive, WhatIsNoFileIsRefusedWithoutWaiting) {
  EXPECT_EQ(cfg_zip_failure(tmp_.file("none"), kClasses), "No such file or directory");
  EXPECT_EQ(cfg_zip_failure(tmp_.path().string(), kClasses), "not a file");
  // Nothing ever opens the other end of this FIFO, so a plain blocking open for reading would hang
  // the test.
  const std::string fifo = tmp_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(cfg_zip_failure(fifo, kClasses), "not a file");
}

}  // namespace
