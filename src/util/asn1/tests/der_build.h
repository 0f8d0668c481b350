// Hand-built DER for tests, independent of the encoder under test.
#pragma once

#include <string>
#include <vector>

namespace der_test {

using Bytes = std::vector<unsigned char>;

// The low byte of n is inserted at the front each time, so the length ends up most significant
// byte first: 300 gives 0x82 0x01 0x2C.
inline Bytes element(unsigned char tag, const Bytes &content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes len;
    for (; n; n >>= 8) len.insert(len.begin(), static_cast<unsigned char>(n));
    out.push_back(static_cast<unsigned char>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Tags are written as plain numbers so that a wrong constant in the coder shows up as a mismatch.
inline Bytes seq(const Bytes &content) { return element(0x30, content); }
inline Bytes utf8(const std::string &s) { return element(0x0C, Bytes(s.begin(), s.end())); }

// Leaving out children still adds an empty SEQUENCE, 30 00, because the schema requires all three
// elements.
inline Bytes item(const std::string &name, std::initializer_list<std::string> values, const Bytes &children = {}) {
  Bytes vals;
  for (const std::string &v : values) vals = cat({vals, utf8(v)});
  return seq(cat({utf8(name), seq(vals), seq(children)}));
}

}  // namespace der_test
