#include "tools/zchk/loader_cache.h"

#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kMaxCacheSize = 64u << 20;

// The cache's current form; older caches carry it after a table of the first form.
constexpr char kMagic[] = "glibc-ld.so.cache1.1";
constexpr char kFirstMagic[] = "ld.so-1.7.0";

struct Header {
  char magic[sizeof kMagic - 1];
  uint32_t entries;
  uint32_t strings_size;
  uint8_t flags;
  uint8_t padding[3];
  uint32_t extension_offset;
  uint32_t unused[3];
};
struct Entry {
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
static_assert(sizeof(Header) == 48 && sizeof(Entry) == 24 && sizeof(FirstHeader) == 16 && sizeof(FirstEntry) == 12);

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
      (sizeof first + first.entries * sizeof(FirstEntry) + alignof(Entry) - 1) & ~(alignof(Entry) - 1);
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

}  // namespace

LoaderCache::LoaderCache(const char *path) {
  const std::string data = read_file(path);
  const size_t base = header_offset(data);
  if (base == std::string::npos) return;
  Header header{};
  memcpy(&header, data.data() + base, sizeof header);
  const size_t table = base + sizeof header;
  if ((data.size() - table) / sizeof(Entry) < header.entries) return;
  for (uint32_t i = 0; i < header.entries; ++i) {
    Entry entry{};
    memcpy(&entry, data.data() + table + i * sizeof entry, sizeof entry);
    std::string name, file;
    if (!text_at(data, base + entry.name, &name) || !text_at(data, base + entry.file, &file)) {
      entries_.clear();
      return;
    }
    entries_.emplace_back(std::move(name), File{std::move(file), entry.hwcap != 0});
  }
}

std::vector<LoaderCache::File> LoaderCache::files(const std::string &name) const {
  std::vector<File> found;
  for (const auto &[entry_name, file] : entries_)
    if (entry_name == name) found.push_back(file);
  return found;
}
