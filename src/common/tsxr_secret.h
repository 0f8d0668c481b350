// Secrets (passwords, PINs, clear keys) are wiped before their memory is given back, so that
// no copy stays behind in freed memory; the wipe is never optimised away.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

void tsxr_wipe(void *bytes, size_t size);
// Wipes the string's characters and empties it.
void tsxr_wipe(std::string &secret);
// Wipes a malloc'd text up to its NUL and frees it; NULL is fine.
void tsxr_wipe_free(char *secret);

// A malloc'd secret text, wiped and freed when it goes.
struct TsxrWipeFree {
  void operator()(char *secret) const { tsxr_wipe_free(secret); }
};
using TsxrSecretText = std::unique_ptr<char, TsxrWipeFree>;
