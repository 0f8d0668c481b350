// Typed formatting: catalog text is never used as a printf format for the
// caller's va_list. Each conversion is rebuilt from its parsed parts and
// handed exactly one value of the type it names.
#include "svc_format.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tssvc {
namespace {

// Caps keep one conversion from producing more than a record can hold.
constexpr int kMaxWidth = 4096;

// Length modifiers of a conversion. pull_one uses them to choose the type it takes from the
// va_list; render_one uses hh and h to narrow the value it shows.
enum class Len { None, hh, h, l, ll, L, j, z, t };

// The parsed parts of one conversion. A width or precision of -1 means none was written; a star is
// only flagged, because its number comes from the arguments. "%-8.3lx" at index 0 gives flags "-",
// width 8, prec 3, len l, conv x and end 7.
struct Conv {
  std::string flags;
  int width = -1;
  bool width_star = false;
  int prec = -1;
  bool prec_star = false;
  Len len = Len::None;
  char conv = 0;
  size_t end = 0;  // index just past the conversion character
};

int read_number(const char *s, size_t &i) {
  long long v = 0;
  while (s[i] >= '0' && s[i] <= '9') {
    // Digits past the cap are still consumed but no longer added, so a long number can neither
    // overflow nor be left behind as text. "99999" stops growing at 9999 and returns 4096. No
    // digits at all give 0, the meaning printf gives to a lone "." precision.
    if (v <= kMaxWidth) v = v * 10 + (s[i] - '0');
    ++i;
  }
  return v > kMaxWidth ? kMaxWidth : static_cast<int>(v);
}

// Parses the conversion that starts at s[pos] == '%'. False when it is
// malformed (unknown conversion, positional argument, text ends).
bool parse_conv(const char *s, size_t pos, Conv &c) {
  size_t i = pos + 1;
  while (s[i] && std::strchr("-+ #0", s[i])) c.flags += s[i++];
  if (s[i] == '*') {
    c.width_star = true;
    ++i;
  } else if (s[i] >= '0' && s[i] <= '9') {
    c.width = read_number(s, i);
    // Positional forms such as "%1$s" are refused because values are handed out strictly in order.
    if (s[i] == '$') return false;
  }
  if (s[i] == '.') {
    ++i;
    if (s[i] == '*') {
      c.prec_star = true;
      ++i;
    } else {
      c.prec = read_number(s, i);
    }
  }
  switch (s[i]) {
    case 'h':
      c.len = Len::h;
      if (s[++i] == 'h') c.len = Len::hh, ++i;
      break;
    case 'l':
      c.len = Len::l;
      if (s[++i] == 'l') c.len = Len::ll, ++i;
      break;
    case 'q':
      c.len = Len::ll, ++i;
      break;
    case 'L':
      c.len = Len::L, ++i;
      break;
    case 'j':
      c.len = Len::j, ++i;
      break;
    case 'z':
      c.len = Len::z, ++i;
      break;
    case 't':
      c.len = Len::t, ++i;
      break;
    default:
      break;
  }
  // The end of the text is tested first because strchr also finds the terminating zero and would
  // take it for a valid conversion.
  if (!s[i] || !std::strchr("diouxXcspfFeEgGaAn%", s[i])) return false;
  c.conv = s[i];
  c.end = i + 1;
  return true;
}

// bits is the width the argument had when it was passed, not that of the field holding it;
// as_unsigned needs it to cut off the sign extension.
FmtArg signed_arg(int64_t v, int bits) {
  FmtArg a;
  a.kind = ArgKind::Signed;
  a.sval = v;
  a.bits = bits;
  return a;
}

FmtArg unsigned_arg(uint64_t v, int bits) {
  FmtArg a;
  a.kind = ArgKind::Unsigned;
  a.uval = v;
  a.bits = bits;
  return a;
}

// Takes exactly one argument off the list for each conversion but "%%". The type read must be the
// one the caller passed, or this argument and those after it are misread.
FmtArg pull_one(const Conv &c, va_list *ap) {
  FmtArg a;
  switch (c.conv) {
    case 'd':
    case 'i':
      switch (c.len) {
        case Len::hh:
          // Types narrower than int arrive promoted to int, so they are read as int and cut down
          // afterwards: 200 under %hhd becomes -56.
          return signed_arg(static_cast<signed char>(va_arg(*ap, int)), 8);
        case Len::h:
          return signed_arg(static_cast<short>(va_arg(*ap, int)), 16);
        case Len::l:
          return signed_arg(va_arg(*ap, long), 8 * sizeof(long));
        case Len::ll:
          return signed_arg(va_arg(*ap, long long), 64);
        case Len::j:
          return signed_arg(va_arg(*ap, intmax_t), 64);
        case Len::z:
          return signed_arg(va_arg(*ap, ptrdiff_t), 8 * sizeof(size_t));
        case Len::t:
          return signed_arg(va_arg(*ap, ptrdiff_t), 8 * sizeof(ptrdiff_t));
        default:
          return signed_arg(va_arg(*ap, int), 32);
      }
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      switch (c.len) {
        case Len::hh:
          return unsigned_arg(static_cast<unsigned char>(va_arg(*ap, unsigned)), 8);
        case Len::h:
          return unsigned_arg(static_cast<unsigned short>(va_arg(*ap, unsigned)), 16);
        case Len::l:
          return unsigned_arg(va_arg(*ap, unsigned long), 8 * sizeof(long));
        case Len::ll:
          return unsigned_arg(va_arg(*ap, unsigned long long), 64);
        case Len::j:
          return unsigned_arg(va_arg(*ap, uintmax_t), 64);
        case Len::z:
          return unsigned_arg(va_arg(*ap, size_t), 8 * sizeof(size_t));
        case Len::t:
          return unsigned_arg(static_cast<uint64_t>(va_arg(*ap, ptrdiff_t)), 8 * sizeof(ptrdiff_t));
        default:
          return unsigned_arg(va_arg(*ap, unsigned), 32);
      }
    case 'c':
      return signed_arg(va_arg(*ap, int), 32);
    case 's':
      if (c.len == Len::l) break;  // wide text: kept as an address, never read
      a.kind = ArgKind::String;
      a.str = va_arg(*ap, const char *);
      return a;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      a.kind = ArgKind::Double;
      a.dval = c.len == Len::L ? static_cast<double>(va_arg(*ap, long double)) : va_arg(*ap, double);
      return a;
    default:
      break;
  }
  // The argument is consumed even where it cannot be shown, which keeps the following ones in
  // step. Its kind also makes a later %s refuse it.
  a.kind = ArgKind::Pointer;  // %p, %n, %ls
  a.ptr = va_arg(*ap, const void *);
  return a;
}

bool is_integer(const FmtArg &a) { return a.kind == ArgKind::Signed || a.kind == ArgKind::Unsigned; }

int64_t as_signed(const FmtArg &a) { return a.kind == ArgKind::Signed ? a.sval : static_cast<int64_t>(a.uval); }

// The bits of the value as it was passed: -1 passed as a 32-bit int is
// 0xffffffff, as it was on the platform the texts were written for.
uint64_t as_unsigned(const FmtArg &a) {
  uint64_t v = a.kind == ArgKind::Signed ? static_cast<uint64_t>(a.sval) : a.uval;
  // A 16-bit -2 becomes 0xfffe. A full 64-bit value skips the mask, since shifting by 64 is
  // undefined.
  if (a.bits < 64) v &= (uint64_t{1} << a.bits) - 1;
  return v;
}

// Flags that printf leaves undefined for a conversion are dropped.
std::string usable_flags(const Conv &c) {
  // Strings, characters and pointers keep only "-"; %d, %i and %u lose "#"; the other conversions
  // keep their flags.
  const char *refused = std::strchr("scp", c.conv) ? "0#+ " : std::strchr("diu", c.conv) ? "#" : "";
  std::string flags;
  for (char f : c.flags)
    if (!std::strchr(refused, f)) flags += f;
  return flags;
}

// Builds the format up to, but not including, the length modifier. The text's own modifier is left
// out on purpose: render_one adds the one that matches the type it really passes. Stars are
// already resolved to numbers here.
std::string conversion_prefix(const Conv &c, int width, int prec) {
  std::string f = "%";
  f += usable_flags(c);
  if (width >= 0) f += std::to_string(width);
  if (prec >= 0 && c.conv != 'c' && c.conv != 'p') {
    f += '.';
    f += std::to_string(prec);
  }
  return f;
}

// T must be the type that the conversion in fmt names, as snprintf cannot check it.
template <typename T>
void append_formatted(std::string &out, const std::string &fmt, T value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
  if (n < 0) {
    out += kPlaceholder;
    return;
  }
  // snprintf returns the full length without the terminator, so up to 127 bytes fit in small.
  // Anything longer is formatted a second time into a buffer of n + 1 bytes.
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

// Renders one conversion with one value; false when the value cannot serve.
bool render_one(std::string &out, const Conv &c, int width, int prec, const FmtArg &a, size_t budget) {
  std::string f = conversion_prefix(c, width, prec);
  switch (c.conv) {
    case 'd':
    case 'i': {
      if (!is_integer(a)) return false;
      int64_t v = as_signed(a);
      // The value is narrowed to what the text asks for, whatever size was passed: 300 shown with
      // %hhd gives 44.
      if (c.len == Len::hh) v = static_cast<signed char>(v);
      if (c.len == Len::h) v = static_cast<short>(v);
      append_formatted(out, f + "lld", static_cast<long long>(v));
      return true;
    }
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      if (!is_integer(a)) return false;
      uint64_t v = as_unsigned(a);
      if (c.len == Len::hh) v &= 0xFF;
      if (c.len == Len::h) v &= 0xFFFF;
      append_formatted(out, f + "ll" + c.conv, static_cast<unsigned long long>(v));
      return true;
    }
    case 'c':
      if (!is_integer(a)) return false;
      append_formatted(out, f + "c", static_cast<int>(static_cast<unsigned char>(as_signed(a))));
      return true;
    case 's': {
      // A number where the text wants a string is refused here, so it is never followed as an
      // address.
      if (a.kind != ArgKind::String || c.len == Len::l) return false;
      // Never read more of the string than the text can take.
      int cap = budget > INT_MAX ? INT_MAX : static_cast<int>(budget);
      // A precision is set even when the text has none, since it is what stops snprintf from
      // reading on. With a budget of 104, "%s" becomes "%.104s" while "%.20s" stays as it is.
      int p = prec < 0 || prec > cap ? cap : prec;
      append_formatted(out, conversion_prefix(c, width, p) + "s", a.str ? a.str : "(null)");
      return true;
    }
    case 'p':
      if (a.kind == ArgKind::Double) return false;
      append_formatted(out, f + "p",
                       a.kind == ArgKind::Pointer  ? a.ptr
                       : a.kind == ArgKind::String ? static_cast<const void *>(a.str)
                                                   : reinterpret_cast<const void *>(as_unsigned(a)));
      return true;
    // render deals with "%%" and %n itself, so only the floating conversions get here. Integers
    // are accepted too: 3 under "%.1f" gives "3.0".
    default: {  // floating conversions
      double d;
      if (a.kind == ArgKind::Double) {
        d = a.dval;
      } else if (a.kind == ArgKind::Signed) {
        d = static_cast<double>(a.sval);
      } else if (a.kind == ArgKind::Unsigned) {
        d = static_cast<double>(a.uval);
      } else {
        return false;
      }
      append_formatted(out, f + c.conv, d);
      return true;
    }
  }
}

}  // namespace

std::vector<FmtArg> pull_args(const char *argtypes, va_list ap) {
  std::vector<FmtArg> args;
  if (!argtypes) return args;
  va_list aq;
  // Works on a copy, so the caller's va_list is not advanced.
  va_copy(aq, ap);
  for (size_t i = 0; argtypes[i];) {
    if (argtypes[i] != '%') {
      ++i;
      continue;
    }
    Conv c;
    // The size of an argument behind a malformed conversion is unknown, so pulling stops there.
    // The values already collected are kept, and conversions beyond them find no value.
    if (!parse_conv(argtypes, i, c)) break;
    i = c.end;
    if (c.conv == '%') continue;
    // Star numbers precede their value, as in printf: "%*d" with 6 and 42 stores 6, then 42.
    // render takes them back in the same order.
    if (c.width_star) args.push_back(signed_arg(va_arg(aq, int), 32));
    if (c.prec_star) args.push_back(signed_arg(va_arg(aq, int), 32));
    args.push_back(pull_one(c, &aq));
  }
  va_end(aq);
  return args;
}

// Walks the text and gives each conversion the next value from args. The loop runs until out is
// longer than max, not just equal to it, so that cut_text can tell that something was lost and add
// its mark.
std::string render(const char *text, const std::vector<FmtArg> &args, size_t max) {
  std::string out;
  if (!text) return out;
  size_t next = 0;
  auto take = [&]() -> const FmtArg * { return next < args.size() ? &args[next++] : nullptr; };
  // A star takes an int; anything else leaves the field at its default.
  auto star_value = [&](int fallback) {
    const FmtArg *a = take();
    if (!a || !is_integer(*a)) return fallback;
    int64_t v = as_signed(*a);
    // Clamping to 4096 either way bounds the padding, and it also means INT_MIN can never be a
    // real star value.
    return v > kMaxWidth ? kMaxWidth : v < -kMaxWidth ? -kMaxWidth : static_cast<int>(v);
  };
  for (size_t i = 0; text[i] && out.size() <= max;) {
    if (text[i] != '%') {
      const char *pct = std::strchr(text + i, '%');
      size_t n = pct ? static_cast<size_t>(pct - (text + i)) : std::strlen(text + i);
      out.append(text + i, n);
      i += n;
      continue;
    }
    Conv c;
    if (!parse_conv(text, i, c)) {  // not a conversion: the percent sign stands for itself
      out += '%';
      ++i;
      continue;
    }
    i = c.end;
    if (c.conv == '%') {
      out += '%';
      continue;
    }
    int width = c.width;
    int prec = c.prec;
    if (c.width_star) {
      // INT_MIN marks a star that found no integer; the width is then dropped.
      width = star_value(INT_MIN);
      if (width == INT_MIN) {
        width = -1;
      } else if (width < 0) {
        // A negative star width means left-justified, as in printf: -6 becomes the flag "-" with
        // width 6.
        c.flags += '-';
        width = -width;
      }
    }
    if (c.prec_star) prec = star_value(-1);
    if (prec < -1) prec = -1;
    // The value is taken before %n is tested, so a refused %n still uses up its argument and later
    // conversions stay aligned.
    const FmtArg *a = take();
    if (c.conv == 'n' || !a) {
      out += kPlaceholder;
      continue;
    }
    // The 4 extra bytes let an overlong string push out past max. With max 100 and 90 bytes
    // written, a 200-byte string adds 14, and cut_text then shortens the 104 bytes and marks the
    // cut.
    size_t budget = max >= out.size() ? max - out.size() + 4 : 4;
    if (!render_one(out, c, width, prec, *a, budget)) out += kPlaceholder;
  }
  cut_text(out, max);
  return out;
}

// The result never exceeds max, mark included: 12 bytes cut to 10 keep 7 and gain "...". When max
// is below 3 there is no room for the mark and the text becomes empty.
void cut_text(std::string &s, size_t max) {
  if (s.size() <= max) return;
  static constexpr char kMark[] = "...";
  size_t keep = max >= sizeof kMark - 1 ? max - (sizeof kMark - 1) : 0;
  // Back off over continuation bytes so no character is split.
  size_t lead = keep;
  while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
  // s[lead] is the first byte dropped. If a two-byte character sits at 6 and 7 and keep was 7, the
  // loop steps back to 6 and the whole character goes.
  keep = lead;
  s.resize(keep);
  if (max >= sizeof kMark - 1) s += kMark;
}

}  // namespace tssvc
