/*
 * Finds a name's end by scanning to the first blank, the first NUL or the field's width, then
 * copies that view and terminates it.
 */
#include "common/tsxr_fixed_name.h"

#include <string.h>

std::string_view tsxr_fixed_name(const char *field, size_t width) {
  size_t n = 0;
  while (field && n < width && field[n] != '\0' && field[n] != ' ') ++n;
  return std::string_view(field, n);
}

char *tsxr_copy_fixed_name(const char *field, size_t width, char *out) {
  const std::string_view name = tsxr_fixed_name(field, width);
  if (!name.empty()) memcpy(out, name.data(), name.size());
  out[name.size()] = '\0';
  return out;
}
