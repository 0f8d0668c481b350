// Key paths, value names and the store file format.
//
// The file is text, one record a line:
//   "xreg 1"                           first line
//   "key :<path>"                      a key, its names joined by '\' (":" alone is the root)
//   "val :<name> <type> :<hex data>"   a value of the key above
// Names are written with '%XX' for '%', space, control bytes and DEL, so any name and any
// data survive a round trip. The ':' prefix keeps empty fields visible.
#include "xreg_tree.h"

#include "xreg.h"

#include <cstring>

namespace xreg {
namespace {

// Converts between a tree of keys and the store file's text, and holds the name rules that both
// the file and the C interface obey. serialize walks the tree depth first and writes each key
// followed by its values; parse reads the records back, with each value going to the key record
// last seen. parse sends paths through split_path and make_key, so a path in a file meets the same
// limits as one from a caller. Lookups fold names first, while the original case stays in the key.
const char kHeader[] = "xreg 1";
const char kHex[] = "0123456789abcdef";

// Space separates fields and newline ends a record, so neither may appear raw in a name. '%' must
// be escaped because it starts an escape itself. Bytes from 0x80 up pass unchanged, as does '\',
// which keeps paths splittable after unescaping.
bool needs_escape(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '%'; }

// "a b%" is written as ":a%20b%25"; an empty name becomes a lone ":".
void append_escaped(std::string &out, std::string_view text) {
  out += ':';
  for (unsigned char c : text) {
    if (needs_escape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unescape(std::string_view field, std::string &out) {
  if (field.empty() || field[0] != ':') return false;
  out.clear();
  for (size_t i = 1; i < field.size(); ++i) {
    if (field[i] != '%') {
      out += field[i];
      continue;
    }
    // Both digits must lie inside the field: ":%41" gives "A", while ":%4" is refused.
    if (i + 2 >= field.size()) return false;
    int hi = hex_digit(field[i + 1]), lo = hex_digit(field[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

bool unhex(std::string_view field, std::string &out) {
  // After the ':' the digit count must be even, which also keeps field[i + 1] in range below.
  // ":2a01" gives two bytes and ":" gives empty data.
  if (field.empty() || field[0] != ':' || (field.size() - 1) % 2 != 0) return false;
  out.clear();
  for (size_t i = 1; i < field.size(); i += 2) {
    int hi = hex_digit(field[i]), lo = hex_digit(field[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

bool parse_type(std::string_view text, uint32_t &type) {
  // Ten digits are enough for the largest 32-bit number, 4294967295, and cannot overflow the
  // 64-bit sum, so one range check after the loop suffices.
  if (text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > UINT32_MAX) return false;
  type = static_cast<uint32_t>(n);
  return true;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  // The "<=" lets a trailing space produce a final empty field, and an empty line one empty field,
  // so parse sees the wrong shape and refuses the line.
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

void serialize_key(const Key &key, std::string &path, std::string &out) {
  out += "key ";
  append_escaped(out, path);
  out += '\n';
  for (const auto &[name, value] : key.values) {
    out += "val ";
    append_escaped(out, name);
    out += ' ';
    out += std::to_string(value.type);
    out += " :";
    for (unsigned char c : value.data) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '\n';
  }
  for (const auto &[folded, sub] : key.subkeys) {
    // One path buffer serves the whole recursion: "A" grows to "A\B" for the subkey and is cut
    // back to "A" before the next one.
    size_t mark = path.size();
    if (!path.empty()) path += '\\';
    path += sub->name;
    serialize_key(*sub, path, out);
    path.resize(mark);
  }
}

}  // namespace

// Changes only A to Z, independent of locale, because the result is the index of subkeys and must
// be the same in every process.
std::string fold(std::string_view name) {
  std::string out(name);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int split_path(const char *path, std::vector<std::string> &names) {
  names.clear();
  if (path == nullptr || *path == '\0') return XREG_OK;
  std::string_view rest(path);
  if (rest.size() > XREG_MAX_KEY_PATH) return XREG_ERR_BAD_NAME;
  // Only one separator is dropped, so "A\\" written with two still ends in an empty name and is
  // refused, as is "\" alone.
  if (rest.back() == '\\') rest.remove_suffix(1);  // "A\B\" names the same key as "A\B"
  if (rest.empty()) return XREG_ERR_BAD_NAME;
  size_t start = 0;
  while (true) {
    size_t end = rest.find('\\', start);
    std::string_view name = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || name.size() > XREG_MAX_KEY_NAME || name == "." || name == "..") return XREG_ERR_BAD_NAME;
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) return XREG_ERR_BAD_NAME;
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return XREG_OK;
}

int check_value_name(const char *name) {
  // strnlen stops one byte past the limit, so an overlong name is not scanned to its end. NULL
  // passes, as it stands for the empty name.
  if (name != nullptr && strnlen(name, XREG_MAX_VALUE_NAME + 1) > XREG_MAX_VALUE_NAME) return XREG_ERR_BAD_NAME;
  return XREG_OK;
}

// An empty list gives the root itself; the first name that is missing ends the walk with nullptr,
// and nothing is created.
Key *find_key(Key &root, const std::vector<std::string> &names) {
  Key *key = &root;
  for (const auto &name : names) {
    auto it = key->subkeys.find(fold(name));
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

const Key *find_key(const Key &root, const std::vector<std::string> &names) {
  // The walk only reads, so the cast merely lets both overloads share one loop; the result is
  // const again.
  return find_key(const_cast<Key &>(root), names);
}

Key &make_key(Key &root, const std::vector<std::string> &names) {
  Key *key = &root;
  for (const auto &name : names) {
    auto &slot = key->subkeys[fold(name)];
    // A new slot is empty until filled here. An existing key keeps its first spelling: making
    // "ABC" after "abc" returns the key still named "abc".
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = name;
    }
    key = slot.get();
  }
  return *key;
}

std::string serialize(const Key &root) {
  std::string out = kHeader;
  out += '\n';
  std::string path;
  serialize_key(root, path, out);
  return out;
}

// On false the root may be partly filled, so the caller must discard it.
bool parse(std::string_view text, Key &root) {
  root.values.clear();
  root.subkeys.clear();
  if (text.empty()) return true;  // a store that was never written
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos || text.substr(0, eol) != kHeader) return false;
  text.remove_prefix(eol + 1);
  Key *current = nullptr;
  std::string name, data;
  std::vector<std::string> names;
  while (!text.empty()) {
    eol = text.find('\n');
    // Every record ends in a newline, so a last line without one means lost text; accepting it
    // could take shortened data for the whole value.
    if (eol == std::string_view::npos) return false;  // cut short
    auto fields = split_fields(text.substr(0, eol));
    text.remove_prefix(eol + 1);
    if (fields.size() == 2 && fields[0] == "key") {
      if (!unescape(fields[1], name)) return false;
      // split_path stops at the first NUL, so "A%00B" would otherwise be read as the key "A".
      if (name.find('\0') != std::string::npos) return false;
      if (split_path(name.c_str(), names) != XREG_OK) return false;
      current = &make_key(root, names);
    } else if (fields.size() == 4 && fields[0] == "val" && current != nullptr) {
      Value value;
      if (!unescape(fields[1], name) || !parse_type(fields[2], value.type) || !unhex(fields[3], value.data))
        return false;
      if (name.find('\0') != std::string::npos || name.size() > XREG_MAX_VALUE_NAME) return false;
      if ((value.type == XREG_DWORD || value.type == XREG_DWORD_BIG_ENDIAN) && value.data.size() != 4) return false;
      // When a name occurs twice under a key, the later record wins.
      current->values[name] = std::move(value);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace xreg
