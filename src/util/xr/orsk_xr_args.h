// The middleware's own checks of the records and buffers a verb is given: the reason it
// refuses such a call with, or 0. A route hands a call these checks refuse to the middleware
// untouched, which answers it as it would without the interceptor (after its own checks of
// the handles), and does nothing of its own with it: nothing is protected, read or audited,
// and no pointer the caller gave is followed. Records may lie at any address.
#pragma once

#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

XRINT32 orsk_xr_open_args_error(const XROD *od, const XRHOBJ *hobj);
XRINT32 orsk_xr_put_args_error(const XRMD *md, const XrPutMsgOptions *pmo, XRINT32 length, const void *buffer);
XRINT32 orsk_xr_put1_args_error(const XROD *od, const XRMD *md, const XrPutMsgOptions *pmo, XRINT32 length,
                                const void *buffer);
XRINT32 orsk_xr_get_args_error(const XRMD *md, const XRGMO *gmo, XRINT32 length, const void *buffer,
                               const XRINT32 *data_length);

#ifdef __cplusplus
}
#endif
