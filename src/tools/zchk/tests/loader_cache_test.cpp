// The reader of the loader's cache over cache files made here: the current form alone and after a
// table of the first form, and files cut short, with texts out of bounds, or of another form,
// each of which reads as an empty cache; and the one entry of a name that the loader takes for a
// processor. (The load test holds caches of the system's ldconfig against the loader itself.)
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/zchk/loader_cache.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

namespace {

struct Listed {
  std::string name, path;
  uint64_t hwcap;
  int32_t flags = 0x0303;  // glibc, x86-64
};

template <typename T>
void put(std::string *out, T value) {
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A glibc-hwcaps level's entry: its index among the levels the cache names.
constexpr uint64_t level(uint32_t index) { return (uint64_t{1} << 62) | index; }

// A cache of the current form: the header, the entries, their texts (each offset counted from
// the header's start), then an extension that names the glibc-hwcaps levels.
std::string current_form(const std::vector<Listed> &listed, const std::vector<std::string> &levels = {}) {
  constexpr size_t kHeader = 48, kEntry = 24;
  std::string texts;
  std::string entries;
  const size_t texts_at = kHeader + listed.size() * kEntry;
  for (const Listed &l : listed) {
    put<int32_t>(&entries, l.flags);
    put<uint32_t>(&entries, static_cast<uint32_t>(texts_at + texts.size()));
    texts += l.name + '\0';
    put<uint32_t>(&entries, static_cast<uint32_t>(texts_at + texts.size()));
    texts += l.path + '\0';
    put<uint32_t>(&entries, 0);
    put<uint64_t>(&entries, l.hwcap);
  }
  std::string level_offsets;
  for (const std::string &name : levels) {
    put<uint32_t>(&level_offsets, static_cast<uint32_t>(texts_at + texts.size()));
    texts += name + '\0';
  }
  if (!levels.empty()) texts.resize((texts.size() + 3) / 4 * 4, '\0');
  const size_t extension_at = texts_at + texts.size();
  std::string out = "glibc-ld.so.cache1.1";
  put<uint32_t>(&out, static_cast<uint32_t>(listed.size()));
  put<uint32_t>(&out, static_cast<uint32_t>(texts.size()));
  out += std::string(4, '\0');  // flags and padding
  put<uint32_t>(&out, levels.empty() ? 0 : static_cast<uint32_t>(extension_at));
  out += std::string(12, '\0');  // unused
  out += entries + texts;
  if (levels.empty()) return out;
  put<uint32_t>(&out, 0xeaa42174);  // the extension's magic
  put<uint32_t>(&out, 1);           // one section: the levels' names
  put<uint32_t>(&out, 1);
  put<uint32_t>(&out, 0);
  put<uint32_t>(&out, static_cast<uint32_t>(extension_at + 8 + 16));
  put<uint32_t>(&out, static_cast<uint32_t>(level_offsets.size()));
  return out + level_offsets;
}

// The first form's header and one entry ahead of the current form, at its alignment; the
// current form's offsets from the file's start move with it.
std::string after_first_form(const std::vector<Listed> &listed, const std::vector<std::string> &levels) {
  std::string current = current_form(listed, levels);
  constexpr size_t kAhead = 32;
  uint32_t extension = 0;
  memcpy(&extension, current.data() + 32, sizeof extension);
  if (extension != 0) extension += kAhead;
  memcpy(current.data() + 32, &extension, sizeof extension);
  if (extension != 0) {
    uint32_t section = 0;
    memcpy(&section, current.data() + extension - kAhead + 16, sizeof section);
    section += kAhead;
    memcpy(current.data() + extension - kAhead + 16, &section, sizeof section);
  }
  std::string out = "ld.so-1.7.0";
  out += '\0';
  put<uint32_t>(&out, 1);
  out += std::string(12, '\0');
  out += std::string(4, '\0');  // to a multiple of 8
  return out + current;
}

const std::vector<Listed> kListed = {
    {"libbar.so", "/lib/libbar.so", 0},
    {"libfoo.so.1", "/usr/lib/glibc-hwcaps/x86-64-v3/libfoo.so.1", level(0)},
    {"libfoo.so.1", "/usr/lib/libfoo.so.1", 0},
};
const std::vector<std::string> kLevels = {"x86-64-v3"};

LoaderProcessor processor(std::vector<std::string> levels, uint64_t hwcap = 1u << 1, uint64_t platform = 0) {
  LoaderProcessor p;
  p.levels = std::move(levels);
  p.hwcap = hwcap;
  p.platform = platform;
  return p;
}

TEST(LoaderCache, ReadsItsFormsAndTakesWhatItCannotReadForEmpty) {
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("loader-cache"));
  const std::string good = current_form(kListed, kLevels);
  const std::string v3_foo = "/usr/lib/glibc-hwcaps/x86-64-v3/libfoo.so.1", foo = "/usr/lib/libfoo.so.1";
  struct Case {
    const char *what;
    std::string bytes;  // empty: no file
    std::string foo;    // what the loader takes for libfoo.so.1; empty: the cache is not read
  } cases[] = {
      {"the current form", good, v3_foo},
      {"after a table of the first form", after_first_form(kListed, kLevels), v3_foo},
      {"no file", "", ""},
      {"another form", "ld.so-9.9.9" + good.substr(11), ""},
      {"the first form alone", after_first_form({}, {}).substr(0, 28), ""},
      {"cut short in the entries", good.substr(0, 48 + 24 * 2), ""},
      {"a text without its end", current_form(kListed).substr(0, current_form(kListed).size() - 1), ""},
      {"more entries than it holds",
       [&] {
         std::string bytes = good;
         const uint32_t entries = 1000;
         memcpy(bytes.data() + 20, &entries, sizeof entries);
         return bytes;
       }(),
       ""},
      // The loader then knows no level's name: it passes over the levels' entries.
      {"an extension beyond its end",
       [&] {
         std::string bytes = good;
         const uint32_t extension = static_cast<uint32_t>(bytes.size());
         memcpy(bytes.data() + 32, &extension, sizeof extension);
         return bytes;
       }(),
       foo},
  };
  const LoaderProcessor v3 = processor({"x86-64-v3", "x86-64-v2"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp.file("ld.so.cache");
    std::filesystem::remove(path);
    if (!c.bytes.empty()) tsxr_test::write_file(path, c.bytes);
    const LoaderCache cache(path.c_str());
    EXPECT_EQ(cache.lookup("libfoo.so.1", v3), c.foo);
    EXPECT_EQ(cache.lookup("libbar.so", v3), c.foo.empty() ? "" : "/lib/libbar.so");
    EXPECT_EQ(cache.lookup("libfoo.so", v3), "");
  }
}

// Of the entries of a name, the loader takes the one of the best level the processor supports;
// else the first of this class whose legacy capabilities and platform suit the processor. Names
// compare with their numbers by value.
TEST(LoaderCache, TakesTheOneEntryTheLoaderTakes) {
  tsxr_test::TempDir tmp;
  ASSERT_NO_FATAL_FAILURE(tmp.create("loader-cache"));
  constexpr uint64_t kTls = uint64_t{1} << 63, kX86_64 = 1u << 1, kHaswell = uint64_t{1} << 50;
  const std::vector<std::string> levels = {"x86-64-v2", "x86-64-v3", "x86-64-v4"};
  struct Case {
    const char *what;
    std::vector<Listed> listed;
    LoaderProcessor processor;
    std::string name, taken;
  } cases[] = {
      {"the best level supported",
       {{"libfoo.so.1", "/l/v2", level(0)},
        {"libfoo.so.1", "/l/v3", level(1)},
        {"libfoo.so.1", "/l/v4", level(2)},
        {"libfoo.so.1", "/l/plain", 0}},
       processor({"x86-64-v3", "x86-64-v2"}),
       "libfoo.so.1",
       "/l/v3"},
      {"no level supported",
       {{"libfoo.so.1", "/l/v4", level(2)}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/plain"},
      {"a level's entry that needs a later processor",
       {{"libfoo.so.1", "/l/v3", level(1) | (uint64_t{3} << 32)}, {"libfoo.so.1", "/l/plain", 0}},
       processor({"x86-64-v3", "x86-64-v2"}),
       "libfoo.so.1",
       "/l/plain"},
      {"tls before the plain one",
       {{"libfoo.so.1", "/l/tls", kTls}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/tls"},
      {"the processor's capability",
       {{"libfoo.so.1", "/l/x86_64", kX86_64}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/x86_64"},
      {"a capability the processor lacks",
       {{"libfoo.so.1", "/l/avx512_1", 1u << 2}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/plain"},
      {"another platform",
       {{"libfoo.so.1", "/l/haswell", kHaswell}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/plain"},
      {"its platform",
       {{"libfoo.so.1", "/l/haswell", kHaswell}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}, kX86_64, kHaswell),
       "libfoo.so.1",
       "/l/haswell"},
      {"another class",
       {{"libfoo.so.1", "/l/32", 0, 0x0003}, {"libfoo.so.1", "/l/plain", 0}},
       processor({}),
       "libfoo.so.1",
       "/l/plain"},
      {"a number written otherwise", {{"libfoo.so.1", "/l/plain", 0}}, processor({}), "libfoo.so.01", "/l/plain"},
      {"another number", {{"libfoo.so.1", "/l/plain", 0}}, processor({}), "libfoo.so.10", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = tmp.file("ld.so.cache");
    tsxr_test::write_file(path, current_form(c.listed, levels));
    EXPECT_EQ(LoaderCache(path.c_str()).lookup(c.name, c.processor), c.taken);
  }
}

}  // namespace
