// Character rules for texts that are UTF-8 whatever the host's locale. The plug-ins run
// inside other programs and leave the process locale as they found it, so a conversion
// that needs multibyte rules takes these for the calling thread only.
#pragma once

#include <locale.h>

// The UTF-8 character rules, made once and kept for the life of the process; (locale_t)0
// when the system has none.
inline locale_t tsxr_utf8_locale() {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
  return utf8;
}

// The calling thread uses the UTF-8 rules while the scope lasts.
class TsxrUtf8Scope {
 public:
  TsxrUtf8Scope() : previous_(tsxr_utf8_locale() ? uselocale(tsxr_utf8_locale()) : (locale_t)0) {}
  ~TsxrUtf8Scope() {
    if (previous_) uselocale(previous_);
  }
  TsxrUtf8Scope(const TsxrUtf8Scope &) = delete;
  TsxrUtf8Scope &operator=(const TsxrUtf8Scope &) = delete;

 private:
  locale_t previous_;
};
