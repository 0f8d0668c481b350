// The reader of the loader's cache over cache files made here: the current form alone and after a
// table of the first form, and files cut short, with texts out of bounds, or of another form,
// each of which reads as an empty cache.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/zchk/loader_cache.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

struct Listed {
  std::string name, path;
  uint64_t hwcap;
};

template <typename T>
void put(std::string *out, T value) {
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A cache of the current form: the header, the entries, then their texts, each offset counted
// from the header's start.
std::string current_form(const std::vector<Listed> &listed) {
  constexpr size_t kHeader = 48, kEntry = 24;
  std::string texts;
  std::string entries;
  const size_t texts_at = kHeader + listed.size() * kEntry;
  for (const Listed &l : listed) {
    put<int32_t>(&entries, 0x0303);
    put<uint32_t>(&entries, static_cast<uint32_t>(texts_at + texts.size()));
    texts += l.name + '\0';
    put<uint32_t>(&entries, static_cast<uint32_t>(texts_at + texts.size()));
    texts += l.path + '\0';
    put<uint32_t>(&entries, 0);
    put<uint64_t>(&entries, l.hwcap);
  }
  std::string out = "glibc-ld.so.cache1.1";
  put<uint32_t>(&out, static_cast<uint32_t>(listed.size()));
  put<uint32_t>(&out, static_cast<uint32_t>(texts.size()));
  out += std::string(4, '\0');   // flags and padding
  out += std::string(16, '\0');  // extension offset and unused
  return out + entries + texts;
}

// The first form's header and one entry ahead of the current form, at its alignment.
std::string after_first_form(const std::string &current) {
  std::string out = "ld.so-1.7.0";
  out += '\0';
  put<uint32_t>(&out, 1);
  out += std::string(12, '\0');
  out += std::string(4, '\0');  // to a multiple of 8
  return out + current;
}

const std::vector<Listed> kListed = {
    {"libbar.so", "/lib/libbar.so", 0},
    {"libfoo.so.1", "/usr/lib/glibc-hwcaps/x86-64-v3/libfoo.so.1", (1ull << 62) | 1},
    {"libfoo.so.1", "/usr/lib/libfoo.so.1", 0},
};

TEST(LoaderCache, ReadsItsFormsAndTakesWhatItCannotReadForEmpty) {
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("loader-cache"));
  const std::string good = current_form(kListed);
  struct Case {
    const char *what;
    std::string bytes;  // empty: no file
    bool read;
  } cases[] = {
      {"the current form", good, true},
      {"after a table of the first form", after_first_form(good), true},
      {"no file", "", false},
      {"another form", "ld.so-9.9.9" + good.substr(11), false},
      {"the first form alone", after_first_form("").substr(0, 28), false},
      {"cut short in the entries", good.substr(0, 48 + 24 * 2), false},
      {"a text without its end", good.substr(0, good.size() - 1), false},
      {"more entries than it holds",
       [&] {
         std::string bytes = good;
         const uint32_t entries = 1000;
         memcpy(bytes.data() + 20, &entries, sizeof entries);
         return bytes;
       }(),
       false},
  };
  for (const Case &c : cases) {
    const std::string path = tmp.file("ld.so.cache");
    std::filesystem::remove(path);
    if (!c.bytes.empty()) tsxr_test::write_file(path, c.bytes);
    const LoaderCache cache(path.c_str());
    const std::vector<LoaderCache::File> foo = cache.files("libfoo.so.1");
    if (!c.read) {
      EXPECT_TRUE(foo.empty()) << c.what;
      EXPECT_TRUE(cache.files("libbar.so").empty()) << c.what;
      continue;
    }
    ASSERT_EQ(foo.size(), 2u) << c.what;
    EXPECT_EQ(foo[0].path, "/usr/lib/glibc-hwcaps/x86-64-v3/libfoo.so.1") << c.what;
    EXPECT_TRUE(foo[0].variant) << c.what;
    EXPECT_EQ(foo[1].path, "/usr/lib/libfoo.so.1") << c.what;
    EXPECT_FALSE(foo[1].variant) << c.what;
    ASSERT_EQ(cache.files("libbar.so").size(), 1u) << c.what;
    EXPECT_TRUE(cache.files("libfoo.so").empty()) << c.what;
  }
}

}  // namespace
