#include "tools/zchk/module_search_path.h"

#include <ctype.h>
#include <elf.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

#include "common/tsxr_path_guard.h"

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr size_t kMaxPathText = 65536;
constexpr size_t kMaxEntries = 4096;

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
  for (const Phdr &h : headers)
    if (h.p_type == PT_LOAD && address >= h.p_vaddr && address - h.p_vaddr < h.p_filesz) {
      *out = static_cast<off_t>(h.p_offset + (address - h.p_vaddr));
      return true;
    }
  return false;
}

// The NUL-terminated text at offset, at most kMaxPathText bytes.
bool read_text(int fd, off_t offset, std::string *out) {
  out->clear();
  char buffer[512];
  while (out->size() < kMaxPathText) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset + static_cast<off_t>(out->size()));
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
  for (;;) {
    const size_t colon = text.find(':', from);
    entries->push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) return;
    from = colon + 1;
  }
}

// entry with $ORIGIN and ${ORIGIN} replaced by origin; false when it uses another substitution.
bool substituted(const std::string &entry, const std::string &origin, std::string *out) {
  out->clear();
  for (size_t at = 0; at < entry.size();) {
    if (entry[at] != '$') {
      *out += entry[at++];
      continue;
    }
    const char *rest = entry.c_str() + at + 1;
    if (strncmp(rest, "{ORIGIN}", 8) == 0) {
      *out += origin;
      at += 9;
    } else if (strncmp(rest, "ORIGIN", 6) == 0 && !(isalnum(static_cast<unsigned char>(rest[6])) || rest[6] == '_')) {
      *out += origin;
      at += 7;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool module_run_path_entries(int fd, std::vector<std::string> *entries, std::string *error) {
  entries->clear();
  Ehdr header{};
  if (!read_at(fd, 0, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass)
    return true;  // not a module of ours to load: the loader says so
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0 || header.e_phnum >= PN_XNUM) {
    *error = "its program headers cannot be read";
    return false;
  }
  std::vector<Phdr> headers(header.e_phnum);
  if (!read_at(fd, static_cast<off_t>(header.e_phoff), headers.data(), headers.size())) {
    *error = "its program headers cannot be read";
    return false;
  }
  const Phdr *dynamic = nullptr;
  for (const Phdr &h : headers)
    if (h.p_type == PT_DYNAMIC) dynamic = &h;
  if (!dynamic) return true;
  std::vector<Dyn> entries_read(dynamic->p_filesz / sizeof(Dyn));
  if (!read_at(fd, static_cast<off_t>(dynamic->p_offset), entries_read.data(), entries_read.size())) {
    *error = "its dynamic section cannot be read";
    return false;
  }
  ElfW(Addr) strings = 0;
  std::vector<ElfW(Xword)> paths;  // offsets into the string table
  for (const Dyn &d : entries_read) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) strings = d.d_un.d_ptr;
    if (d.d_tag == DT_RPATH || d.d_tag == DT_RUNPATH) paths.push_back(d.d_un.d_val);
  }
  if (paths.empty()) return true;
  off_t table = 0;
  if (!file_offset(headers, strings, &table)) {
    *error = "its string table cannot be found";
    return false;
  }
  for (ElfW(Xword) offset : paths) {
    std::string text;
    if (!read_text(fd, table + static_cast<off_t>(offset), &text)) {
      *error = "its run path cannot be read";
      return false;
    }
    split(text, entries);
    if (entries->size() > kMaxEntries) {
      *error = "its run path has too many entries";
      return false;
    }
  }
  return true;
}

std::string module_run_path_failure(int fd, const std::string &module_path, uid_t also_owner) {
  std::vector<std::string> entries;
  std::string error;
  if (!module_run_path_entries(fd, &entries, &error)) return module_path + ": " + error;
  const size_t slash = module_path.find_last_of('/');
  const std::string origin = slash == 0 ? "/" : module_path.substr(0, slash);
  for (const std::string &entry : entries) {
    std::string folder;
    if (!substituted(entry, origin, &folder))
      return "the run path entry '" + entry + "' of " + module_path + " cannot be checked";
    if (const std::string failure = tsxr_path_guard_failure(folder, also_owner); !failure.empty())
      return "the run path entry '" + entry + "' of " + module_path + " is not safe: " + failure;
  }
  return std::string();
}
