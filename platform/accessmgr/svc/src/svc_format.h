// Typed formatting of catalog texts: arguments are pulled by the caller's
// argument-type list, then the text's own conversions are rendered from them.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace tssvc {

enum class ArgKind { Signed, Unsigned, Double, String, Pointer };

// One pulled argument; bits is the width of an integer as it was passed.
struct FmtArg {
  ArgKind kind = ArgKind::Signed;
  int bits = 32;
  int64_t sval = 0;
  uint64_t uval = 0;
  double dval = 0;
  const char *str = nullptr;
  const void *ptr = nullptr;
};

// What a missing, mismatched or refused conversion renders as.
inline constexpr const char *kPlaceholder = "<?>";

// Pulls one value per conversion of argtypes (a '*' pulls an int). Stops at
// the first conversion it does not understand, since the type of that
// argument and of everything after it is unknown.
std::vector<FmtArg> pull_args(const char *argtypes, va_list ap);

// Renders text with the pulled values; the result holds at most max bytes.
std::string render(const char *text, const std::vector<FmtArg> &args, size_t max);

// Cuts s to at most max bytes without splitting a UTF-8 sequence, marking the
// cut with "...".
void cut_text(std::string &s, size_t max);

}  // namespace tssvc
