/*
 * Pulls a shared object's library needs out of its ELF file without loading it, by positioned
 * reads that leave the descriptor's own position where it was. module_read_dynamic goes from the
 * file header to the program headers, the dynamic entries and then the string table; every step
 * needs what an earlier one found, so their order is fixed. Sizes and counts that come from the
 * file are held to limits along the way. module_path_expanded works on plain text instead, with
 * values from its caller and from the loader's processor data.
 */
#include "tools/zchk/module_search_path.h"

#include <ctype.h>
#include <elf.h>
#include <endian.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "tools/zchk/loader_processor.h"

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER == __LITTLE_ENDIAN
constexpr unsigned char kData = ELFDATA2LSB;
#else
constexpr unsigned char kData = ELFDATA2MSB;
#endif
#if defined(__x86_64__)
// There is no fallback: on a processor not listed here kMachine stays undeclared and kind_of does
// not compile, so a port has to add its value.
constexpr uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr uint16_t kMachine = EM_386;
#endif
constexpr size_t kMaxPathText = 65536;  // a run path
constexpr size_t kMaxName = PATH_MAX;   // a needed name, with its end
constexpr size_t kMaxEntries = 4096;    // run path entries, and needed names
constexpr size_t kMaxDynamic = 65536;   // entries of the dynamic section

// pread may return fewer bytes than asked, so the loop goes on from where it stopped. An error or
// an early end of file gives false and may leave out partly filled; a count of 0 succeeds without
// reading.
template <typename T>
bool read_at(int fd, off_t offset, T *out, size_t count = 1) {
  const size_t size = sizeof(T) * count;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, reinterpret_cast<char *>(out) + done, size - done, offset + static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The file offset of a virtual address, through the loadable segments.
bool file_offset(const std::vector<Phdr> &headers, ElfW(Addr) address, off_t *out) {
  // Subtracting before comparing avoids an overflow in p_vaddr + p_filesz. The bound is the size
  // in the file, not in memory, since a zero-filled tail has no bytes to read. With p_vaddr 0x2000
  // and p_offset 0x1000, address 0x2345 gives offset 0x1345.
  for (const Phdr &h : headers)
    if (h.p_type == PT_LOAD && address >= h.p_vaddr && address - h.p_vaddr < h.p_filesz) {
      *out = static_cast<off_t>(h.p_offset + (address - h.p_vaddr));
      return true;
    }
  return false;
}

// The NUL-terminated text at offset, shorter than limit bytes; false when it has no end before.
bool read_text(int fd, off_t offset, size_t limit, std::string *out) {
  out->clear();
  char buffer[4096];
  while (out->size() < limit) {
    // The terminator must lie within the first limit bytes, so the longest text accepted has limit
    // - 1 characters.
    const size_t want = std::min(sizeof buffer, limit - out->size());
    const ssize_t n = pread(fd, buffer, want, offset + static_cast<off_t>(out->size()));
    if (n <= 0) return false;
    const void *end = memchr(buffer, '\0', static_cast<size_t>(n));
    if (end) {
      out->append(buffer, static_cast<size_t>(static_cast<const char *>(end) - buffer));
      return true;
    }
    out->append(buffer, static_cast<size_t>(n));
  }
  return false;
}

void split(const std::string &text, std::vector<std::string> *entries) {
  size_t from = 0;
  // Empty parts are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty entry.
  for (;;) {
    const size_t colon = text.find(':', from);
    entries->push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) return;
    from = colon + 1;
  }
}

// What the loader makes of the file by its header: the kind, and for one of its own class,
// whether the header is one it takes (else *error says why it refuses it).
ModuleDynamic::Kind kind_of(const Ehdr &header, bool complete, std::string *error) {
  // A file too short for a whole header counts as none, like one without the ELF magic.
  if (!complete || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return ModuleDynamic::Kind::none;
  if (header.e_ident[EI_CLASS] != kClass) return ModuleDynamic::Kind::other;
  // A refusal still returns own, so the caller has to look at error as well as at the kind.
  if (header.e_ident[EI_DATA] != kData || header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
    *error = "its ELF header is not one of this system";
  else if (header.e_machine != kMachine)
    return ModuleDynamic::Kind::other;
  else if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 || header.e_phnum >= PN_XNUM)
    *error = "its program headers cannot be read";
  return ModuleDynamic::Kind::own;
}

}  // namespace

bool module_read_dynamic(int fd, ModuleDynamic *out, std::string *error) {
  *out = ModuleDynamic{};
  error->clear();
  Ehdr header{};
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *error = strerror(errno);
    return false;
  }
  const bool complete = read_at(fd, 0, &header);
  out->kind = kind_of(header, complete, error);
  // For none and other this is a success, with the remaining fields at their defaults.
  if (out->kind != ModuleDynamic::Kind::own) return true;
  if (!error->empty()) return false;
  std::vector<Phdr> headers(header.e_phnum);
  if (!read_at(fd, static_cast<off_t>(header.e_phoff), headers.data(), headers.size())) {
    *error = "its program headers cannot be read";
    return false;
  }
  const Phdr *dynamic = nullptr;
  for (const Phdr &h : headers)
    if (h.p_type == PT_DYNAMIC) dynamic = &h;
  // An object without a dynamic segment needs nothing, which is a success with empty lists.
  if (!dynamic) return true;
  // The size comes from the file, so it is checked before it decides how much the vector
  // allocates.
  if (dynamic->p_filesz / sizeof(Dyn) > kMaxDynamic) {
    *error = "its dynamic section is too large";
    return false;
  }
  std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
  if (!read_at(fd, static_cast<off_t>(dynamic->p_offset), entries.data(), entries.size())) {
    *error = "its dynamic section cannot be read";
    return false;
  }
  // Offsets into the string table; of a tag but DT_NEEDED the loader keeps the last.
  ElfW(Addr) strings = 0;
  const Dyn *rpath = nullptr, *runpath = nullptr, *soname = nullptr;
  std::vector<ElfW(Xword)> needed;
  for (const Dyn &d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) strings = d.d_un.d_ptr;
    if (d.d_tag == DT_RPATH) rpath = &d;
    if (d.d_tag == DT_RUNPATH) runpath = &d;
    if (d.d_tag == DT_SONAME) soname = &d;
    if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    // Assigned rather than or-ed, so a later DT_FLAGS_1 replaces an earlier one, even to clear the
    // flag.
    if (d.d_tag == DT_FLAGS_1) out->nodeflib = (d.d_un.d_val & DF_1_NODEFLIB) != 0;
  }
  // Decided after the loop, because the two tags may come in either order.
  if (runpath) rpath = nullptr;  // the loader ignores DT_RPATH beside a DT_RUNPATH
  if (needed.size() > kMaxEntries) {
    *error = "it needs too many libraries";
    return false;
  }
  // With no text to fetch, the string table is not looked up, so failing to find it is no error
  // here.
  if (!rpath && !runpath && needed.empty() && !soname) return true;
  off_t table = 0;
  // DT_STRTAB holds a virtual address, while the reads below need a file offset.
  if (!file_offset(headers, strings, &table)) {
    *error = "its string table cannot be found";
    return false;
  }
  out->has_runpath = runpath != nullptr;
  for (const auto &[tag, into] : {std::pair{rpath, &out->rpath}, std::pair{runpath, &out->runpath}}) {
    if (!tag) continue;
    std::string text;
    if (!read_text(fd, table + static_cast<off_t>(tag->d_un.d_val), kMaxPathText, &text)) {
      *error = "its run path cannot be read";
      return false;
    }
    split(text, into);
    // The text limit already bounds the split: 65,535 colons would make 65,536 entries, which this
    // test then refuses.
    if (into->size() > kMaxEntries) {
      *error = "its run path has more than " + std::to_string(kMaxEntries) + " entries";
      return false;
    }
  }
  // Each name once: for a name it has met before, the loader takes the library it found then.
  std::set<ElfW(Xword)> read;
  std::set<std::string> names;
  size_t room = 0;
  for (ElfW(Xword) offset : needed) {
    // A repeated offset is skipped before it is read, so it is not counted in room either.
    if (!read.insert(offset).second) continue;
    std::string name;
    if (!read_text(fd, table + static_cast<off_t>(offset), kMaxName, &name)) {
      *error = "it needs a library by a name that cannot be read or is longer than a path may be";
      return false;
    }
    // Different offsets may point into one long string, each naming a tail of it. Three offsets at
    // the start of a 4,000-byte name would cost about 12,000 bytes here, so the sum is held to the
    // file's size.
    room += name.size() + 1;
    if (room > static_cast<size_t>(st.st_size)) {
      *error = "the names of the libraries it needs take more room than the file itself";
      return false;
    }
    // Equal names can also stand at different offsets, so the text is compared too; the first one
    // keeps its place in the order.
    if (names.insert(name).second) out->needed.push_back(std::move(name));
  }
  if (soname && !read_text(fd, table + static_cast<off_t>(soname->d_un.d_val), kMaxPathText, &out->soname)) {
    *error = "its own name cannot be read";
    return false;
  }
  return true;
}

namespace {

// The length of the token name at text ("NAME" or "{NAME}") when it is there, else 0: a name
// without braces ends where no letter, digit or '_' follows.
size_t token_at(const char *text, const char *name) {
  // "ORIGIN/lib" gives 6 and "{ORIGIN}/lib" gives 8, braces included, while "ORIGINAL" and
  // "{ORIGIN" give 0. Reading at[length] stays inside the text, because the match before it has
  // ruled out an earlier terminator.
  const bool braced = text[0] == '{';
  const size_t length = strlen(name);
  const char *at = text + (braced ? 1 : 0);
  if (strncmp(at, name, length) != 0) return 0;
  if (braced) return at[length] == '}' ? length + 2 : 0;
  return isalnum(static_cast<unsigned char>(at[length])) || at[length] == '_' ? 0 : length;
}

}  // namespace

bool module_path_expanded(const std::string &text, const std::string *origin, std::string *out) {
  out->clear();
  const LoaderProcessor &processor = loader_processor();
  for (size_t at = 0; at < text.size();) {
    if (text[at] != '$') {
      *out += text[at++];
      continue;
    }
    // Points at the terminator when '$' is the last character, so no token matches and the '$' is
    // kept.
    const char *rest = text.c_str() + at + 1;
    size_t length = 0;
    if ((length = token_at(rest, "ORIGIN")) != 0) {
      if (!origin) return false;
      *out += *origin;
    } else if ((length = token_at(rest, "PLATFORM")) != 0) {
      if (processor.platform_name.empty()) return false;
      *out += processor.platform_name;
    } else if ((length = token_at(rest, "LIB")) != 0) {
      *out += loader_lib_token();
    } else {
      *out += '$';
    }
    // Skips the '$' and the token, or the '$' alone when length is 0. With origin "/opt/x",
    // "$ORIGIN/../lib" moves at from 0 to 7 and ends as "/opt/x/../lib". Inserted values are not
    // scanned again, so a '$' in them stays.
    at += 1 + length;
  }
  return true;
}
