// The signature algorithms and encryption strengths as the policy names them and as their
// codes travel in requests, protection records and audit events: one table of each.
#pragma once

#include <stddef.h>

#include "common/tsxr_inttypes.h"

#define TSXR_SIG_ALG_MD2 0x100
#define TSXR_SIG_ALG_MD5 0x200
#define TSXR_SIG_ALG_NONE 0xF00
#define TSXR_ENC_STRENGTH_NONE 0x1F00

// A name of the policy and its code.
struct TsxrCodeName {
  const char *text;
  tsxr_i32 code;
};

inline constexpr TsxrCodeName kTsxrSigAlgorithms[5] = {
    {"DEFAULT", 0}, {"MD2", TSXR_SIG_ALG_MD2}, {"MD5", TSXR_SIG_ALG_MD5}, {"SHA1", 0x300}, {"NONE", TSXR_SIG_ALG_NONE}};
inline constexpr TsxrCodeName kTsxrEncStrengths[7] = {{"DEFAULT", 0},
                                                      {"STRONG", 0x100},
                                                      {"MEDIUM", 0x200},
                                                      {"WEAK", 0x300},
                                                      {"AES128", 0x700},
                                                      {"AES256", 0x800},
                                                      {"NONE", TSXR_ENC_STRENGTH_NONE}};

// The name of code in table, or NULL when the table has none.
template <size_t N>
constexpr const char *tsxr_code_name(const TsxrCodeName (&table)[N], tsxr_i32 code) {
  for (const TsxrCodeName &row : table)
    if (row.code == code) return row.text;
  return nullptr;
}
