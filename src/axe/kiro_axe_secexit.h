// Inner functions of the channel security exit (securityExit is declared in kiro_axe.h).
#pragma once

#include <stddef.h>

#include "common/tsxr.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KiroSecexitReasonName {
  XRINT32 value;
  const char *name;
} KiroSecexitReasonName;

// The channel-exit reasons by name, for the trace.
const KiroSecexitReasonName *kiro_secexit_reason_table(size_t *rows);
// The name of value in table, "<unknown>" when absent.
const char *kiro_secexit_reason_name(XRINT32 value, const KiroSecexitReasonName *table, size_t rows);
// One "type=value" line with the attribute name shortened by the rename table; a heap copy.
char *kiro_secexit_rename_attr(const char *line);
// The DN with short names and the RDNs in reverse order as a new heap text, or dn itself
// when it cannot be read.
char *kiro_secexit_reformat_dn(char *dn);
// kiro_secexit_reformat_dn for a middleware older than 5.3.0.10, else dn itself.
char *kiro_secexit_normalize_dn(char *dn);
// The user of a peer DN through the daemon, retried with ';' separators; 0 and a heap user.
tsxr_u32 kiro_secexit_map_dn(char *peer_dn, char **user);

#ifdef __cplusplus
}
#endif
