#include "tools/zchk/loader_cache.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr size_t kMaxCacheSize = 64u << 20;

// The cache's current form; older caches carry it after a table of the first form.
constexpr char kMagic[] = "glibc-ld.so.cache1.1";
constexpr char kFirstMagic[] = "ld.so-1.7.0";
constexpr uint32_t kExtensionMagic = 0xeaa42174;
constexpr uint32_t kHwcapsSection = 1;  // the names of the glibc-hwcaps levels

// The entries of this program's class: ELF, glibc, and the processor's 64-bit flavour.
#if defined(__x86_64__) && defined(__LP64__)
constexpr int32_t kOwnClass = 0x0303;
#elif defined(__aarch64__)
constexpr int32_t kOwnClass = 0x0a03;
#else
constexpr int32_t kOwnClass = 0x0003;
#endif
// An entry's capability bits: a glibc-hwcaps level (its index in the low half), with the
// processor generation it needs above; else legacy capabilities, platforms and tls.
constexpr uint64_t kHwcapsLevel = uint64_t{1} << 62;
constexpr uint64_t kLegacyPlatforms = uint64_t{0xf} << 48, kLegacyTls = uint64_t{1} << 63;

struct Header {
  char magic[sizeof kMagic - 1];
  uint32_t entries;
  uint32_t strings_size;
  uint8_t flags;
  uint8_t padding[3];
  uint32_t extension_offset;  // from the start of the file
  uint32_t unused[3];
};
struct RawEntry {
  int32_t flags;
  uint32_t name, file;  // offsets of texts from the header's start
  uint32_t os_version;
  uint64_t hwcap;
};
struct FirstHeader {
  char magic[sizeof kFirstMagic - 1];
  uint32_t entries;
};
struct FirstEntry {
  int32_t flags;
  uint32_t name, file;
};
struct ExtensionSection {
  uint32_t tag, flags, offset, size;  // offset from the start of the file
};
static_assert(sizeof(Header) == 48 && sizeof(RawEntry) == 24 && sizeof(FirstHeader) == 16 && sizeof(FirstEntry) == 12 &&
              sizeof(ExtensionSection) == 16);

std::string read_file(const char *path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string();
  struct stat st {};
  std::string data;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxCacheSize) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    data.resize(done);
  }
  close(fd);
  return data;
}

// Where the current form's header begins: at the start, or after a table of the first form;
// npos when neither is there.
size_t header_offset(const std::string &data) {
  if (data.size() >= sizeof(Header) && data.compare(0, sizeof kMagic - 1, kMagic) == 0) return 0;
  if (data.size() < sizeof(FirstHeader) || data.compare(0, sizeof kFirstMagic - 1, kFirstMagic) != 0)
    return std::string::npos;
  FirstHeader first{};
  memcpy(&first, data.data(), sizeof first);
  if ((data.size() - sizeof first) / sizeof(FirstEntry) < first.entries) return std::string::npos;
  const size_t offset =
      (sizeof first + first.entries * sizeof(FirstEntry) + alignof(RawEntry) - 1) & ~(alignof(RawEntry) - 1);
  if (offset > data.size() || data.size() - offset < sizeof(Header) ||
      data.compare(offset, sizeof kMagic - 1, kMagic) != 0)
    return std::string::npos;
  return offset;
}

// The NUL-terminated text at offset within data, or false.
bool text_at(const std::string &data, size_t offset, std::string *out) {
  if (offset >= data.size()) return false;
  const size_t end = data.find('\0', offset);
  if (end == std::string::npos) return false;
  out->assign(data, offset, end - offset);
  return true;
}

// The names of the glibc-hwcaps levels that the extension at offset lists, their texts at
// offsets from base; false when it is malformed.
bool hwcaps_levels(const std::string &data, size_t base, size_t offset, std::vector<std::string> *levels) {
  uint32_t head[2];  // magic, number of sections
  if (offset % 4 != 0 || offset > data.size() || data.size() - offset < sizeof head) return false;
  memcpy(head, data.data() + offset, sizeof head);
  if (head[0] != kExtensionMagic || (data.size() - offset - sizeof head) / sizeof(ExtensionSection) < head[1])
    return false;
  for (uint32_t i = 0; i < head[1]; ++i) {
    ExtensionSection section{};
    memcpy(&section, data.data() + offset + sizeof head + i * sizeof section, sizeof section);
    if (section.offset > data.size() || data.size() - section.offset < section.size) return false;
    if (section.tag != kHwcapsSection || !levels->empty()) continue;
    for (uint32_t at = 0; at + sizeof(uint32_t) <= section.size; at += sizeof(uint32_t)) {
      uint32_t text = 0;
      memcpy(&text, data.data() + section.offset + at, sizeof text);
      std::string level;
      if (!text_at(data, base + text, &level)) return false;
      levels->push_back(std::move(level));
    }
  }
  return true;
}

// The loader's comparison of library names: runs of digits compare by their value.
bool same_name(const char *a, const char *b) {
  while (*a != '\0') {
    const bool digit_a = *a >= '0' && *a <= '9', digit_b = *b >= '0' && *b <= '9';
    if (digit_a != digit_b) return false;
    if (digit_a) {
      unsigned long long value_a = 0, value_b = 0;
      bool over = false;
      for (; *a >= '0' && *a <= '9'; ++a)
        over |= __builtin_mul_overflow(value_a, 10u, &value_a) || __builtin_add_overflow(value_a, *a - '0', &value_a);
      for (; *b >= '0' && *b <= '9'; ++b)
        over |= __builtin_mul_overflow(value_b, 10u, &value_b) || __builtin_add_overflow(value_b, *b - '0', &value_b);
      if (over || value_a != value_b) return false;
      continue;
    }
    if (*a++ != *b++) return false;
  }
  return *b == '\0';
}

}  // namespace

LoaderCache::LoaderCache(const char *path) {
  const std::string data = read_file(path);
  const size_t base = header_offset(data);
  if (base == std::string::npos) return;
  Header header{};
  data.copy(reinterpret_cast<char *>(&header), sizeof header, base);
  const size_t table = base + sizeof header;
  if ((data.size() - table) / sizeof(RawEntry) < header.entries) return;
  // An extension the loader cannot read leaves it no level's name; the entries still count.
  if (header.extension_offset != 0 && !hwcaps_levels(data, base, header.extension_offset, &levels_)) levels_.clear();
  for (uint32_t i = 0; i < header.entries; ++i) {
    RawEntry entry{};
    memcpy(&entry, data.data() + table + i * sizeof entry, sizeof entry);
    std::string name, file;
    if (!text_at(data, base + entry.name, &name) || !text_at(data, base + entry.file, &file)) {
      entries_.clear();
      levels_.clear();
      return;
    }
    entries_.push_back(Entry{std::move(name), std::move(file), entry.flags, entry.hwcap});
  }
}

std::string LoaderCache::lookup(const std::string &name, const LoaderProcessor &processor) const {
  // A level's rank among those the processor supports, 1 for the best; 0: not supported.
  auto rank = [&](uint64_t hwcap) -> size_t {
    const uint32_t index = static_cast<uint32_t>(hwcap);
    if (index >= levels_.size()) return 0;
    const auto at = std::find(processor.levels.begin(), processor.levels.end(), levels_[index]);
    return at == processor.levels.end() ? 0 : static_cast<size_t>(at - processor.levels.begin()) + 1;
  };
  const uint64_t excluded = ~(processor.hwcap | kLegacyPlatforms | kLegacyTls);
  const std::string *best = nullptr;
  size_t best_rank = 0;
  for (const Entry &entry : entries_) {
    if (entry.flags != kOwnClass || !same_name(name.c_str(), entry.name.c_str())) continue;
    const bool level = (entry.hwcap & kHwcapsLevel) != 0;
    if (level) {
#if defined(__x86_64__)
      // The processor generation the library itself needs.
      if (((entry.hwcap >> 32) & 0x3ff) > processor.levels.size()) continue;
#endif
      const size_t entry_rank = rank(entry.hwcap);
      if (entry_rank == 0 || (best && entry_rank >= best_rank)) continue;
      best_rank = entry_rank;
      best = &entry.path;
      continue;
    }
    // The levels' entries come first; a legacy one after them is taken only when none suited.
    if (best) break;
    const uint64_t platform = entry.hwcap & kLegacyPlatforms;
    if ((entry.hwcap & excluded) != 0 || (platform != 0 && platform != processor.platform)) continue;
    best = &entry.path;
    break;
  }
  return best ? *best : std::string();
}
