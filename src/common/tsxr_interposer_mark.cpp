/*
 * Inspects a library as an ELF file without loading it. The file is mapped read-only for the
 * length of one call, its header is checked against this machine's class, and then either the note
 * segments are searched for the mark or the dynamic symbols are compared with the given names.
 * Offsets and sizes come from the file itself, so they pass through the bounds check of at()
 * before the bytes are read. An error met while mapping is kept in the view until the header check
 * hands it to errno.
 */
#include "common/tsxr_interposer_mark.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

constexpr off_t kLargestLibrary = off_t{1} << 30;
constexpr unsigned char kNativeClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;

// A read-only view of a whole file.
class MappedFile {
 public:
  explicit MappedFile(const char *path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; map() then refuses anything
    // but a regular file.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      error_ = errno;
      return;
    }
    map(fd);
    // The mapping outlives the descriptor, and a mapping error is already stored, so close cannot
    // disturb either.
    close(fd);
  }
  // A view of what an open descriptor holds; the descriptor stays the caller's.
  explicit MappedFile(int fd) {
    if (fd < 0)
      error_ = EBADF;
    else
      map(fd);
  }
  ~MappedFile() {
    if (data_) munmap(const_cast<unsigned char *>(data_), size_);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  bool ok() const { return data_ != nullptr; }
  int error() const { return error_; }
  // A pointer to count bytes at offset, or NULL when they are not all in the file.
  const unsigned char *at(uint64_t offset, uint64_t count) const {
    // Subtracting after the first test avoids the overflow that offset + count could have: in a
    // file of 100 bytes, offset 90 with count 20 fails since 20 > 10.
    if (offset > size_ || count > size_ - offset) return nullptr;
    return data_ + offset;
  }

 private:
  void map(int fd) {
    struct stat st;
    // An empty file gets its own error before the mapping, because mmap refuses a length of zero.
    if (fstat(fd, &st) != 0)
      error_ = errno;
    else if (!S_ISREG(st.st_mode) || st.st_size > kLargestLibrary)
      error_ = EINVAL;
    else if (st.st_size == 0)
      error_ = ENOEXEC;
    else {
      size_ = static_cast<size_t>(st.st_size);
      void *at = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (at == MAP_FAILED)
        error_ = errno;
      else
        data_ = static_cast<const unsigned char *>(at);
    }
  }

  const unsigned char *data_ = nullptr;
  size_t size_ = 0;
  int error_ = 0;
};

// Rounds up to the 4-byte padding of notes: 5 becomes 8. The value is widened before the addition,
// so a size near the 32-bit limit does not wrap where size_t has 64 bits.
size_t padded(uint32_t size) { return (static_cast<size_t>(size) + 3) & ~static_cast<size_t>(3); }

// Looks through the notes in [offset, offset + size) for ours; true with its route name.
bool find_mark(const MappedFile &file, uint64_t offset, uint64_t size, std::string *route) {
  const unsigned char *notes = file.at(offset, size);
  if (!notes) return false;
  size_t pos = 0;
  while (size - pos >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) header;
    memcpy(&header, notes + pos, sizeof header);
    pos += sizeof header;
    size_t name_space = padded(header.n_namesz), desc_space = padded(header.n_descsz);
    // A note that claims more than is left ends the search; this also keeps pos at or below size,
    // so the subtraction in the loop condition cannot wrap.
    if (name_space > size - pos || desc_space > size - pos - name_space) return false;
    const char *name = reinterpret_cast<const char *>(notes + pos);
    const char *desc = name + name_space;
    pos += name_space + desc_space;
    // n_namesz counts the terminating NUL, so the owner must be 5 bytes; testing that first keeps
    // memcmp inside the name.
    if (header.n_type != TSXR_INTERPOSER_NOTE_TYPE || header.n_namesz != sizeof(TSXR_INTERPOSER_NOTE_OWNER) ||
        memcmp(name, TSXR_INTERPOSER_NOTE_OWNER, sizeof(TSXR_INTERPOSER_NOTE_OWNER)) != 0)
      continue;
    route->assign(desc, strnlen(desc, header.n_descsz));
    return true;
  }
  return false;
}

// The ELF header of a file for this machine's class and byte order, or NULL.
const ElfW(Ehdr) * native_header(const MappedFile &file) {
  const auto *ehdr = reinterpret_cast<const ElfW(Ehdr) *>(file.at(0, sizeof(ElfW(Ehdr))));
  if (!ehdr || memcmp(ehdr->e_ident, ELFMAG, SELFMAG) != 0 || ehdr->e_ident[EI_CLASS] != kNativeClass ||
      ehdr->e_ident[EI_DATA] != ELFDATA2LSB || ehdr->e_phentsize != sizeof(ElfW(Phdr)))
    return nullptr;
  return ehdr;
}

// The native ELF header of a mapped file, or NULL with errno.
const ElfW(Ehdr) * mapped_native_header(const MappedFile &file) {
  if (!file.ok()) {
    errno = file.error();
    return nullptr;
  }
  const ElfW(Ehdr) *ehdr = native_header(file);
  if (!ehdr) errno = ENOEXEC;
  return ehdr;
}

// The section header at index, or NULL when it is not in the file.
const ElfW(Shdr) * section(const MappedFile &file, const ElfW(Ehdr) & ehdr, unsigned index) {
  if (ehdr.e_shentsize != sizeof(ElfW(Shdr)) || index >= ehdr.e_shnum) return nullptr;
  return reinterpret_cast<const ElfW(Shdr) *>(
      file.at(ehdr.e_shoff + uint64_t{index} * sizeof(ElfW(Shdr)), sizeof(ElfW(Shdr))));
}

}  // namespace

int tsxr_library_defines_any(const char *path, const char *const *names, size_t count) {
  if (!path || (!names && count)) {
    errno = EINVAL;
    return -1;
  }
  MappedFile file(path);
  const ElfW(Ehdr) *ehdr = mapped_native_header(file);
  if (!ehdr) return -1;
  // The dynamic symbol table, which the loader resolves names in, and its strings.
  for (unsigned i = 0; i < ehdr->e_shnum; ++i) {
    const ElfW(Shdr) *symbols = section(file, *ehdr, i);
    if (!symbols) {
      errno = ENOEXEC;
      return -1;
    }
    if (symbols->sh_type != SHT_DYNSYM) continue;
    const ElfW(Shdr) *strings = section(file, *ehdr, symbols->sh_link);
    const unsigned char *table = file.at(symbols->sh_offset, symbols->sh_size);
    const unsigned char *text = strings ? file.at(strings->sh_offset, strings->sh_size) : nullptr;
    if (!table || !text || symbols->sh_entsize != sizeof(ElfW(Sym))) {
      errno = ENOEXEC;
      return -1;
    }
    for (uint64_t at = 0; at + sizeof(ElfW(Sym)) <= symbols->sh_size; at += sizeof(ElfW(Sym))) {
      ElfW(Sym) symbol;
      // Copied out because the table's offset in the file need not be aligned for the type.
      memcpy(&symbol, table + at, sizeof symbol);
      // An undefined symbol is one the library imports, not one it defines.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings->sh_size) continue;
      const char *name = reinterpret_cast<const char *>(text) + symbol.st_name;
      // Bounded by the rest of the string table, in case no NUL follows; equal lengths are
      // required below, so a mere prefix does not match.
      const size_t length = strnlen(name, strings->sh_size - symbol.st_name);
      for (size_t n = 0; n < count; ++n)
        if (strlen(names[n]) == length && memcmp(names[n], name, length) == 0) return 1;
    }
  }
  return 0;
}

namespace {

int interposer_of(const MappedFile &file, char *route, size_t route_size) {
  const ElfW(Ehdr) *ehdr = mapped_native_header(file);
  if (!ehdr) return -1;
  // The note segments, as the loader sees the file.
  std::string found;
  bool marked = false;
  for (unsigned i = 0; i < ehdr->e_phnum && !marked; ++i) {
    const auto *ph = reinterpret_cast<const ElfW(Phdr) *>(
        file.at(ehdr->e_phoff + uint64_t{i} * sizeof(ElfW(Phdr)), sizeof(ElfW(Phdr))));
    if (!ph) {
      errno = ENOEXEC;
      return -1;
    }
    if (ph->p_type == PT_NOTE) marked = find_mark(file, ph->p_offset, ph->p_filesz, &found);
  }
  if (!marked) return 0;
  if (route && route_size) {
    // Leaves room for the NUL: with route_size 4, "secxrm" is cut to "sec".
    size_t n = found.size() < route_size - 1 ? found.size() : route_size - 1;
    memcpy(route, found.data(), n);
    route[n] = '\0';
  }
  return 1;
}

}  // namespace

int tsxr_library_interposer(const char *path, char *route, size_t route_size) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return interposer_of(MappedFile(path), route, route_size);
}

// Mapping does not move the descriptor's file offset, so the caller can go on reading from where
// it was.
int tsxr_library_interposer_fd(int fd, char *route, size_t route_size) {
  return interposer_of(MappedFile(fd), route, route_size);
}
