#include "tools/tsxrcfg/common/cfg_printable.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>

namespace {

// The bidirectional controls (marks, embeddings, overrides, isolates): the locale counts them
// printable, yet each reorders what the terminal shows after it, so a text could pass for
// another.
bool is_bidi_control(wchar_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

CfgCharacter cfg_character_at(const char *text, size_t size) {
  if (size == 0) return {0, false};
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t length = std::mbrtowc(&wide, text, size, &state);
  // A NUL, an invalid or an incomplete sequence: one byte that is not shown.
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) return {1, false};
  return {length, std::iswprint(static_cast<wint_t>(wide)) != 0 && !is_bidi_control(wide)};
}

std::string cfg_printable(const char *text, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t at = 0; at < size;) {
    const CfgCharacter c = cfg_character_at(text + at, size - at);
    if (c.printable)
      out.append(text + at, c.length);
    else
      out.append(c.length, '.');
    at += c.length;
  }
  return out;
}
