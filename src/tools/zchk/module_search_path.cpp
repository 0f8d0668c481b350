#include "tools/zchk/module_search_path.h"

#include <ctype.h>
#include <elf.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
using Dyn = ElfW(Dyn);

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr size_t kMaxPathText = 65536;
constexpr size_t kMaxEntries = 4096;   // run path entries, and needed names
constexpr size_t kMaxDynamic = 65536;  // entries of the dynamic section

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

// The text at offset table + at, or false with *error.
bool read_string(int fd, off_t table, ElfW(Xword) at, const char *what, std::string *out, std::string *error) {
  if (read_text(fd, table + static_cast<off_t>(at), out)) return true;
  *error = std::string("its ") + what + " cannot be read";
  return false;
}

}  // namespace

bool module_read_dynamic(int fd, ModuleDynamic *out, std::string *error) {
  *out = ModuleDynamic{};
  Ehdr header{};
  if (!read_at(fd, 0, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != kClass)
    return true;  // not a module of ours to load: the loader says so
  out->elf = true;
  out->machine = header.e_machine;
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
  if (dynamic->p_filesz / sizeof(Dyn) > kMaxDynamic) {
    *error = "its dynamic section is too large";
    return false;
  }
  std::vector<Dyn> entries(dynamic->p_filesz / sizeof(Dyn));
  if (!read_at(fd, static_cast<off_t>(dynamic->p_offset), entries.data(), entries.size())) {
    *error = "its dynamic section cannot be read";
    return false;
  }
  ElfW(Addr) strings = 0;
  std::vector<ElfW(Xword)> rpaths, runpaths, needed;  // offsets into the string table
  bool has_soname = false;
  ElfW(Xword) soname = 0;
  for (const Dyn &d : entries) {
    if (d.d_tag == DT_NULL) break;
    if (d.d_tag == DT_STRTAB) strings = d.d_un.d_ptr;
    if (d.d_tag == DT_RPATH) rpaths.push_back(d.d_un.d_val);
    if (d.d_tag == DT_RUNPATH) runpaths.push_back(d.d_un.d_val);
    if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    if (d.d_tag == DT_SONAME) {
      has_soname = true;
      soname = d.d_un.d_val;
    }
    if (d.d_tag == DT_FLAGS_1 && (d.d_un.d_val & DF_1_NODEFLIB)) out->nodeflib = true;
  }
  if (needed.size() > kMaxEntries) {
    *error = "it needs too many libraries";
    return false;
  }
  if (rpaths.empty() && runpaths.empty() && needed.empty() && !has_soname) return true;
  off_t table = 0;
  if (!file_offset(headers, strings, &table)) {
    *error = "its string table cannot be found";
    return false;
  }
  for (const auto &[offsets, into] : {std::pair{&rpaths, &out->rpath}, std::pair{&runpaths, &out->runpath}}) {
    for (ElfW(Xword) offset : *offsets) {
      std::string text;
      if (!read_string(fd, table, offset, "run path", &text, error)) return false;
      split(text, into);
      if (into->size() > kMaxEntries) {
        *error = "its run path has too many entries";
        return false;
      }
    }
  }
  for (ElfW(Xword) offset : needed) {
    std::string name;
    if (!read_string(fd, table, offset, "needed libraries", &name, error)) return false;
    out->needed.push_back(name);
  }
  return !has_soname || read_string(fd, table, soname, "own name", &out->soname, error);
}

bool module_path_substituted(const std::string &text, const std::string &origin, std::string *out) {
  out->clear();
  for (size_t at = 0; at < text.size();) {
    if (text[at] != '$') {
      *out += text[at++];
      continue;
    }
    const char *rest = text.c_str() + at + 1;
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
