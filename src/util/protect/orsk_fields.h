// Small helpers over message fields: fixed-width names, byte order and the middleware's
// character conversion (called through the entry table).
#pragma once

#include <stddef.h>

#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// A fixed character field up to its first blank or NUL as a new text (malloc; NULL: no memory).
char *orsk_dup_fixed_field(const char *field, size_t length);
void orsk_reverse_bytes(void *bytes, size_t count);
// The middleware's character conversion (default options) of length bytes into target, which
// holds as many; 0 converted, else the reason (2195 when the entry is not bound).
XRINT32 orsk_xr_convert(XRHCONN hconn, XRINT32 source_ccsid, const char *source, XRINT32 length, XRINT32 target_ccsid,
                        char *target);

#ifdef __cplusplus
}
#endif
