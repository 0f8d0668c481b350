#include "tools/tsxrcfg/common/cfg_printable.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>

// mbrtowc gives the character's Unicode code point only where wide characters are ISO 10646.
#ifndef __STDC_ISO_10646__
#error "wide characters are not Unicode code points here"
#endif

namespace {

// A character the terminal draws as nothing, or that changes what it shows around it, though
// the locale counts it printable: every format character (the bidirectional marks, embeddings,
// overrides and isolates, zero-width characters, the soft hyphen, tags, invisible operators,
// prepended number signs) and every default-ignorable one (variation selectors, fillers).
// Either would let a text pass for another.
bool hides_text(wchar_t c) {
  const auto code_point = static_cast<UChar32>(c);
  return u_charType(code_point) == U_FORMAT_CHAR || u_hasBinaryProperty(code_point, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

}  // namespace

CfgCharacter cfg_character_at(const char *text, size_t size) {
  if (size == 0) return {0, false};
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t length = std::mbrtowc(&wide, text, size, &state);
  // A NUL, an invalid or an incomplete sequence: one byte that is not shown.
  if (length == 0 || length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2)) return {1, false};
  // The locale rules out the controls, surrogates and what it does not know as assigned.
  return {length, std::iswprint(static_cast<wint_t>(wide)) != 0 && !hides_text(wide)};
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
