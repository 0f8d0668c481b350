// String distinguished names: reader and line printer (see kiro_axe_secexit_dn.h).
#include "axe/kiro_axe_secexit_dn.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

namespace {

struct Keyword {
  const char *printed;
  const char *oid;
  const char *aliases[3];
};

// The keywords the printer uses, with the other spellings the reader accepts.
const Keyword kKeywords[] = {
    {"CN", "2.5.4.3", {"commonName", nullptr, nullptr}},
    {"L", "2.5.4.7", {"localityName", nullptr, nullptr}},
    {"O", "2.5.4.10", {"organizationName", nullptr, nullptr}},
    {"OU", "2.5.4.11", {"organizationalUnitName", nullptr, nullptr}},
    {"C", "2.5.4.6", {"countryName", nullptr, nullptr}},
    {"S", "2.5.4.8", {"ST", "stateOrProvinceName", nullptr}},
    {"STREET", "2.5.4.9", {"streetAddress", nullptr, nullptr}},
    {"E", "1.2.840.113549.1.9.1", {"EMAIL", "emailAddress", nullptr}},
    {"DC", "0.9.2342.19200300.100.1.25", {"domainComponent", nullptr, nullptr}},
    {"T", "2.5.4.12", {"TITLE", nullptr, nullptr}},
    {"G", "2.5.4.42", {"GN", "givenName", nullptr}},
    {"I", "2.5.4.43", {"initials", nullptr, nullptr}},
    {"SN", "2.5.4.4", {"surname", nullptr, nullptr}},
    {"SERIALNUMBER", "2.5.4.5", {nullptr, nullptr, nullptr}},
    {"PostalCode", "2.5.4.17", {nullptr, nullptr, nullptr}},
};

// Digits in groups parted by single dots. The checks on the first and last character come first
// because the loop reads text[i + 1] after a dot; with no dot at the end that index stays in
// range.
bool is_numeric_oid(const std::string &text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.') {
      if (text[i + 1] == '.') return false;
    } else if (!isdigit((unsigned char)text[i])) {
      return false;
    }
  }
  return true;
}

// The printed type of a keyword or OID; empty when unknown.
std::string printed_type(const std::string &type) {
  // A bare "OID." leaves oid empty, falls through to the keywords, matches none and so ends as
  // unknown.
  std::string oid;
  if (strncasecmp(type.c_str(), "OID.", 4) == 0)
    oid = type.substr(4);
  else if (is_numeric_oid(type))
    oid = type;
  if (!oid.empty()) {
    if (!is_numeric_oid(oid)) return "";
    for (const Keyword &k : kKeywords)
      if (oid == k.oid) return k.printed;
    // An OID outside the table is still a usable type: "1.2.3" and "oid.1.2.3" both give
    // "OID.1.2.3".
    return "OID." + oid;
  }
  for (const Keyword &k : kKeywords) {
    if (strcasecmp(type.c_str(), k.printed) == 0) return k.printed;
    for (const char *alias : k.aliases)
      if (alias && strcasecmp(type.c_str(), alias) == 0) return k.printed;
  }
  return "";
}

// The digit's value from 0 to 15, or -1 for any other character, so callers test for >= 0.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = (char)tolower((unsigned char)c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Recursive-descent reader with one cursor, pos_, which only moves forward. Parse calls ReadType
// and ReadValue in turn; each leaves pos_ on the first character it did not use, and Parse decides
// from that character whether the RDN goes on. The text is held by reference and must outlive the
// Reader.
class Reader {
 public:
  explicit Reader(const std::string &text) : s_(text) {}

  bool Parse(std::vector<DnRdn> *rdns) {
    rdns->clear();
    SkipBlanks();
    // Empty or all-blank text is a name with no RDNs and succeeds. A trailing separator does not:
    // in "CN=a," the loop comes round once more and ReadType fails on the empty keyword.
    if (AtEnd()) return true;
    for (;;) {
      DnRdn rdn;
      for (;;) {
        DnAttribute attribute;
        if (!ReadType(&attribute.type) || !ReadValue(&attribute.value)) return false;
        rdn.push_back(std::move(attribute));
        if (AtEnd() || s_[pos_] != '+') break;
        ++pos_;
      }
      rdns->push_back(std::move(rdn));
      if (AtEnd()) return true;
      if (s_[pos_] != ',') return false;
      ++pos_;
    }
  }

 private:
  bool AtEnd() const { return pos_ >= s_.size(); }
  void SkipBlanks() {
    while (!AtEnd() && s_[pos_] == ' ') ++pos_;
  }

  // Blanks are allowed before the keyword and on both sides of '='. An unknown keyword fails the
  // whole parse here, because printed_type returns it as empty.
  bool ReadType(std::string *type) {
    SkipBlanks();
    size_t start = pos_;
    while (!AtEnd() && (isalnum((unsigned char)s_[pos_]) || s_[pos_] == '.' || s_[pos_] == '-')) ++pos_;
    std::string raw = s_.substr(start, pos_ - start);
    SkipBlanks();
    if (raw.empty() || AtEnd() || s_[pos_] != '=') return false;
    ++pos_;
    *type = printed_type(raw);
    return !type->empty();
  }

  // Reads up to the next unescaped ',' or '+' (or the end); trailing unescaped blanks go.
  bool ReadValue(std::string *value) {
    SkipBlanks();
    if (!AtEnd() && s_[pos_] == '#') return false;
    if (!AtEnd() && s_[pos_] == '"') return ReadQuoted(value);
    size_t keep = 0;  // length up to the last escaped or non-blank character
    while (!AtEnd() && s_[pos_] != ',' && s_[pos_] != '+') {
      char c = s_[pos_++];
      if (c == '\\') {
        if (!ReadEscape(value)) return false;
        keep = value->size();
        continue;
      }
      // A quote may only open a value; inside an unquoted one it must be escaped. An unescaped ';'
      // or '=' is taken as an ordinary character.
      if (c == '"') return false;
      value->push_back(c);
      if (c != ' ') keep = value->size();
    }
    value->resize(keep);
    return true;
  }

  // Between the quotes ',' and '+' are plain text and blanks are kept. After the closing quote
  // only blanks may come before the next separator or the end, so "a"b is an error.
  bool ReadQuoted(std::string *value) {
    ++pos_;
    for (;;) {
      if (AtEnd()) return false;
      char c = s_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        if (!ReadEscape(value)) return false;
      } else {
        value->push_back(c);
      }
    }
    SkipBlanks();
    return AtEnd() || s_[pos_] == ',' || s_[pos_] == '+';
  }

  // After a backslash: a special character, or two hex digits for one byte.
  bool ReadEscape(std::string *value) {
    if (AtEnd()) return false;
    int high = hex_value(s_[pos_]);
    // Hex pairs are tried first; no special character is a hex digit, so the two forms cannot be
    // confused. "\41" gives 4 * 16 + 1 = 65, 'A'. A character beyond ASCII takes one pair for each
    // of its bytes.
    if (high >= 0 && pos_ + 1 < s_.size() && hex_value(s_[pos_ + 1]) >= 0) {
      value->push_back((char)(high * 16 + hex_value(s_[pos_ + 1])));
      pos_ += 2;
      return true;
    }
    if (!strchr(" \"#+,;<=>\\", s_[pos_])) return false;
    value->push_back(s_[pos_++]);
    return true;
  }

  // Owned by the caller; kiro_dn_parse uses the Reader up within a single expression, while its
  // text argument is still alive.
  const std::string &s_;
  size_t pos_ = 0;
};

// A value as a distinguished name writes it: the characters that would end or join a value
// escaped, so that no value reads as more attributes; control characters as hex pairs, so
// that none splits a line.
std::string escaped_value(const std::string &value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const unsigned char c = (unsigned char)value[i];
    // A line feed becomes "\0A" and 0x7F becomes "\7F", which ReadEscape turns back into the same
    // bytes. Handling NUL here also keeps it from the strchr below, which would match it with the
    // end of its list.
    if (c < 0x20 || c == 0x7F) {
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    // Only a first or last blank needs the backslash, since the reader trims those; blanks inside
    // a value stay as they are.
    const bool edge_blank = c == ' ' && (i == 0 || i + 1 == value.size());
    if (strchr("\",+;<>\\", c) || edge_blank || (c == '#' && i == 0)) out += '\\';
    out += (char)c;
  }
  return out;
}

}  // namespace

bool kiro_dn_parse(const std::string &text, std::vector<DnRdn> *rdns) { return Reader(text).Parse(rdns); }

std::string kiro_dn_print_lines(const std::vector<DnRdn> &rdns) {
  std::string out;
  for (size_t i = 0; i < rdns.size(); ++i) {
    if (i) out += "\r\n";
    for (size_t j = 0; j < rdns[i].size(); ++j) {
      if (j) out += ' ';
      out += rdns[i][j].type + "=" + escaped_value(rdns[i][j].value);
    }
  }
  return out;
}
