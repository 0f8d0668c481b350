/*
 * Reads configuration text one bounded, NUL-checked line at a time and skips a leading byte-order
 * mark.
 */
#include "config/config_line.h"

#include <string.h>

ConfigLine config_read_line(FILE *file, char *line, size_t max) {
  size_t len = 0;
  int c;
  while ((c = getc(file)) != EOF) {
    // With max 4, "abc\n" fits because its line end counts, while "abcd\n" is TooLong.
    if (len == max) return ConfigLine::TooLong;
    if (c == '\0') return ConfigLine::HasNul;
    line[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (ferror(file)) return ConfigLine::Failed;
  if (len == 0) return ConfigLine::End;
  if (line[len - 1] == '\n') {
    --len;
    if (len > 0 && line[len - 1] == '\r') --len;
  }
  line[len] = '\0';
  return ConfigLine::Line;
}

const char *config_skip_byte_order_mark(const char *text) {
  return strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? text + 3 : text;
}
