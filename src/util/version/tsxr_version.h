// The installed middleware level, read from the middleware's registry key, and its
// comparison; and the re-entrant tokenizer the tools and interceptors share.
#pragma once

#include "common/tsxr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TSXR_XR_VERSION_KEY "SOFTWARE\\Norvane\\Dravix\\CurrentVersion"
#define TSXR_XR_CSDS_SUBKEY "CSDS Applied"

// Level 5.3.0 with maintenance level 10 is {5, 3, 0, 10}.
typedef struct XrVersion {
  tsxr_u32 version;
  tsxr_u32 release;
  tsxr_u32 modification;
  tsxr_u32 maintenance;
} XrVersion;

// 1 when the level was read; 0 when the key or either version value is missing or not a
// REG_DWORD (the output is then left as it was).
int orsk_util_get_xr_version(XrVersion *out);

// -1, 0 or 1 comparing version, release, modification and maintenance in that order.
int orsk_util_version_compare(const XrVersion *a, const XrVersion *b);

// 1 for one to four decimal parts separated by single dots ("5.3.0.10"); 0 otherwise.
int orsk_util_parse_version(const char *text, XrVersion *out);

// The next token of text (or, with text NULL, of the text saved in *position): leading
// delimiters are skipped, the delimiter after the token is overwritten with a terminator.
// NULL when no token is left.
char *orsk_strtok_r(char *text, const char *delimiters, char **position);

#ifdef __cplusplus
}
#endif
