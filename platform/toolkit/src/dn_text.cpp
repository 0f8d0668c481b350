/*
 * Turns distinguished names from text into attribute lists and from there into OpenSSL names, and
 * compares or prints such names. parse_dn splits the text at unescaped separators and hands each
 * piece to parse_attribute, which resolves the type to a NID and undoes the escapes. The resulting
 * list keeps the order of the text, whereas an X509_NAME is stored the other way round, so
 * dn_matches and dn_to_name each walk one side backwards.
 */
#include "dn_text.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cctype>

namespace trm {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool parse_attribute(std::string_view type_text, std::string_view raw_value, DnAttributes &out) {
  std::string type(trim(type_text));
  if (type.empty()) return false;
  int nid = OBJ_txt2nid(type.c_str());
  if (nid == NID_undef) {
    // Attribute types ignore case; OpenSSL knows the short ones in capitals.
    for (auto &c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    nid = OBJ_txt2nid(type.c_str());
  }
  if (nid == NID_undef) return false;
  raw_value = trim(raw_value);
  std::string value;
  for (size_t i = 0; i < raw_value.size(); ++i) {
    char c = raw_value[i];
    if (c != '\\') {
      value += c;
      continue;
    }
    if (++i >= raw_value.size()) return false;
    int hi = hex_value(raw_value[i]);
    // Two hex digits after the backslash make one byte: \C3 gives 12 * 16 + 3 = 195. Anything else
    // stands for itself, so \, yields a comma and a lone hex digit stays that character.
    if (hi >= 0 && i + 1 < raw_value.size() && hex_value(raw_value[i + 1]) >= 0) {
      value += static_cast<char>(hi * 16 + hex_value(raw_value[i + 1]));
      ++i;
    } else {
      value += raw_value[i];
    }
  }
  if (value.empty()) return false;
  out.push_back({nid, std::move(value)});
  return true;
}

}  // namespace

std::optional<DnAttributes> parse_dn(std::string_view text) {
  DnAttributes out;
  size_t start = 0;
  size_t equals = std::string_view::npos;
  // The index runs one past the end so that the last attribute, which has no separator after it,
  // is closed too. In CN=Ann\, B,O=X the comma at 7 is skipped with its backslash and the one at
  // 10 ends the first attribute.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '\\') {
      if (++i == text.size()) return std::nullopt;  // nothing to escape
      continue;
    }
    // Only the first equals sign of a piece splits type from value; later ones belong to the
    // value.
    if (i < text.size() && text[i] == '=' && equals == std::string_view::npos) {
      equals = i;
      continue;
    }
    if (i == text.size() || text[i] == ',' || text[i] == ';' || text[i] == '+') {
      // A piece without an equals sign fails the whole text, which covers empty text and a
      // trailing separator.
      if (equals == std::string_view::npos) return std::nullopt;
      if (!parse_attribute(text.substr(start, equals - start), text.substr(equals + 1, i - equals - 1), out))
        return std::nullopt;
      start = i + 1;
      equals = std::string_view::npos;
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string dn_to_text(const X509_NAME *name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return {};
  char *data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

bool dn_matches(const DnAttributes &dn, const X509_NAME *name) {
  int count = X509_NAME_entry_count(name);
  // Equal counts keep the indexes into both sides in range below.
  if (count != static_cast<int>(dn.size())) return false;
  for (int i = 0; i < count; ++i) {
    // The text runs from the most specific attribute; the name stores the reverse.
    const X509_NAME_ENTRY *entry = X509_NAME_get_entry(name, count - 1 - i);
    const DnAttribute &want = dn[static_cast<size_t>(i)];
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != want.nid) return false;
    unsigned char *utf8 = nullptr;
    int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    if (len < 0) return false;
    // Every byte counts: a value may hold a NUL, where strncasecmp would stop.
    bool same = static_cast<size_t>(len) == want.value.size() &&
                std::equal(want.value.begin(), want.value.end(), utf8, [](char a, unsigned char b) {
                  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(b);
                });
    OPENSSL_free(utf8);
    if (!same) return false;
  }
  return true;
}

X509NamePtr dn_to_name(const DnAttributes &dn) {
  X509NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  for (auto it = dn.rbegin(); it != dn.rend(); ++it) {
    // Location -1 with set 0 appends each entry as an RDN of its own.
    if (!X509_NAME_add_entry_by_NID(name.get(), it->nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char *>(it->value.c_str()),
                                    static_cast<int>(it->value.size()), -1, 0))
      return nullptr;
  }
  return name;
}

}  // namespace trm
