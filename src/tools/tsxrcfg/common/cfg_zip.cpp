#include "tools/tsxrcfg/common/cfg_zip.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint64_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kEnd64LocatorSize = 20;
constexpr uint64_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;
constexpr uint32_t kZip64Mark = 0xFFFFFFFF;
// Far more than a class archive's directory takes (some 80 bytes an entry): a foreign file
// costs no more memory than this.
constexpr uint64_t kMaxDirectory = 64u << 20;

constexpr const char *kDamaged = "its zip directory is damaged";

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char *p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// Reads size bytes at offset; false when they are not all there (errno 0 past the end).
bool read_at(int fd, unsigned char *out, uint64_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    out += got;
    size -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

std::string read_failure() { return errno ? strerror(errno) : "it changed while it was read"; }

// Closes the descriptor it holds.
struct Descriptor {
  int fd;
  explicit Descriptor(int owned) : fd(owned) {}
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  ~Descriptor() { close(fd); }
};

// Where the central directory lies. Offsets in the archive count from base, which is not 0
// when something stands before the archive's first entry.
struct Directory {
  uint64_t start = 0, size = 0, entries = 0, base = 0;
};

// The directory that the end record at end_at names, through the zip64 end record when a
// locator of one stands before it. "" found; kDamaged; or a read failure. Unless the record's
// comment reaches the file's end (its signature may then be bytes of a comment or of data), a
// directory entry must stand where it points.
std::string directory_at(int fd, const unsigned char *end, uint64_t end_at, bool reaches_end, Directory *dir) {
  dir->entries = le16(end + 10);
  dir->size = le32(end + 12);
  uint64_t offset = le32(end + 16), directory_end = end_at;
  if (end_at >= kEnd64LocatorSize) {
    unsigned char locator[kEnd64LocatorSize], end64[kEnd64Size];
    if (!read_at(fd, locator, sizeof locator, end_at - kEnd64LocatorSize)) return read_failure();
    const uint64_t end64_at = le64(locator + 8);
    if (le32(locator) == kEnd64LocatorSignature && end64_at <= end_at - kEnd64LocatorSize &&
        end_at - kEnd64LocatorSize - end64_at >= kEnd64Size && read_at(fd, end64, sizeof end64, end64_at) &&
        le32(end64) == kEnd64Signature) {
      dir->entries = le64(end64 + 32);
      dir->size = le64(end64 + 40);
      offset = le64(end64 + 48);
      directory_end = end64_at;
    }
  }
  if (dir->size > directory_end || offset > directory_end - dir->size) return kDamaged;
  dir->start = directory_end - dir->size;
  dir->base = dir->start - offset;
  if (!reaches_end) {
    unsigned char signature[4];
    if (dir->size < sizeof signature || !read_at(fd, signature, sizeof signature, dir->start) ||
        le32(signature) != kCentralSignature)
      return kDamaged;
  }
  return std::string();
}

// The archive's directory, from the last end record that names one. "" found, else why not.
std::string find_directory(int fd, uint64_t file_size, Directory *dir) {
  const uint64_t tail_size = std::min(file_size, kEndSize + kMaxComment), tail_at = file_size - tail_size;
  std::string tail(tail_size, '\0');
  auto *bytes = reinterpret_cast<unsigned char *>(tail.data());
  if (!read_at(fd, bytes, tail_size, tail_at)) return read_failure();
  for (uint64_t at = tail_size >= kEndSize ? tail_size - kEndSize + 1 : 0; at-- > 0;) {
    if (le32(bytes + at) != kEndSignature) continue;
    const bool reaches_end = tail_at + at + kEndSize + le16(bytes + at + 20) == file_size;
    const std::string failure = directory_at(fd, bytes + at, tail_at + at, reaches_end, dir);
    if (failure != kDamaged || reaches_end) return failure;
  }
  return "no zip directory at its end: not a class archive, or cut short";
}

// The values of an entry's zip64 extra field that its header marks as there.
void zip64_values(const unsigned char *extra, size_t extra_size, const unsigned char *header, uint64_t *packed,
                  uint64_t *local) {
  for (size_t at = 0; at + 4 <= extra_size;) {
    const uint16_t id = le16(extra + at), size = le16(extra + at + 2);
    if (at + 4 + size > extra_size) return;
    if (id == kZip64Extra) {
      // In this order, each only when its header field holds the mark.
      size_t value = at + 4;
      const size_t end = value + size;
      if (le32(header + 24) == kZip64Mark) value += 8;
      if (le32(header + 20) == kZip64Mark && value + 8 <= end) {
        *packed = le64(extra + value);
        value += 8;
      }
      if (le32(header + 42) == kZip64Mark && value + 8 <= end) *local = le64(extra + value);
      return;
    }
    at += 4 + size;
  }
}

// Whether the runtime can read the entry whose directory header (with its name and extra
// field) is header: "" so, else why not.
std::string entry_failure(int fd, const Directory &dir, const unsigned char *header) {
  const uint16_t flags = le16(header + 8), method = le16(header + 10);
  if (flags & 1) return "is encrypted";
  if (method != 0 && method != 8) return "is compressed by a method that Java does not read";
  uint64_t packed = le32(header + 20), local = le32(header + 42);
  zip64_values(header + kCentralSize + le16(header + 28), le16(header + 30), header, &packed, &local);
  unsigned char local_header[kLocalSize];
  if (local > dir.start - dir.base || dir.start - dir.base - local < kLocalSize ||
      !read_at(fd, local_header, sizeof local_header, dir.base + local) || le32(local_header) != kLocalSignature)
    return "is damaged";
  const uint64_t data_at = dir.base + local + kLocalSize + le16(local_header + 26) + le16(local_header + 28);
  if (data_at > dir.start || dir.start - data_at < packed) return "is cut short";
  return std::string();
}

}  // namespace

std::string cfg_zip_failure(const std::string &path, const std::vector<std::string> &entries) {
  // Opened as the caller may open it; a FIFO neither blocks nor counts.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  const Descriptor owned{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a file";
  if (st.st_size == 0) return "it is empty";
  Directory dir;
  if (std::string failure = find_directory(fd, static_cast<uint64_t>(st.st_size), &dir); !failure.empty())
    return failure;
  if (dir.size > kMaxDirectory) return "its zip directory is larger than a class archive's";
  std::string directory(dir.size, '\0');
  const auto *bytes = reinterpret_cast<const unsigned char *>(directory.data());
  if (!read_at(fd, reinterpret_cast<unsigned char *>(directory.data()), dir.size, dir.start)) return read_failure();
  // Every header is read, as the runtime does when it opens the archive; each takes at least
  // kCentralSize bytes, so a count past what the directory holds ends as damage.
  std::vector<bool> found(entries.size());
  uint64_t at = 0;
  for (uint64_t n = 0; n < dir.entries; ++n) {
    const unsigned char *header = bytes + at;
    if (dir.size - at < kCentralSize || le32(header) != kCentralSignature) return kDamaged;
    const uint64_t next = at + kCentralSize + le16(header + 28) + le16(header + 30) + le16(header + 32);
    if (next > dir.size) return kDamaged;
    const std::string_view name(reinterpret_cast<const char *>(header + kCentralSize), le16(header + 28));
    for (size_t i = 0; i < entries.size(); ++i) {
      if (found[i] || name != entries[i]) continue;
      if (std::string failure = entry_failure(fd, dir, header); !failure.empty())
        return "its " + entries[i] + " " + failure;
      found[i] = true;
    }
    at = next;
  }
  for (size_t i = 0; i < entries.size(); ++i)
    if (!found[i]) return "it holds no " + entries[i];
  return std::string();
}
