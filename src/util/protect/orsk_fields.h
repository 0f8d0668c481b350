// Small helpers over message fields: byte order and the middleware's character conversion
// (called through the entry table).
#pragma once

#include <stddef.h>

#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

void orsk_reverse_bytes(void *bytes, size_t count);
// The middleware's character conversion (default options) of length bytes into target, which
// holds as many; 0 converted, else the reason (2195 when the entry is not bound).
XRINT32 orsk_xr_convert(XRHCONN hconn, XRINT32 source_ccsid, const char *source, XRINT32 length, XRINT32 target_ccsid,
                        char *target);

#ifdef __cplusplus
}
#endif
