// The stored password as older releases wrote it: each byte scrambled, no length.
#pragma once

#include <string>

#include "util/login/tsxr_ilogin.h"

inline std::string tsxr_ilogin_older_form(const std::string &clear) {
  std::string out = clear;
  for (char &c : out) c = (char)(c ^ TSXR_ILOGIN_SCRAMBLE_KEY);
  return out;
}
