// The server interceptor library's connection list: which queue manager each connection
// handle reached. Open, put and get receive only the handle, while every policy question is
// asked by queue-manager name. Process-wide, under a lock of its own.
#pragma once

#include "common/tsxr.h"
#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

// Appends (hconn, name cut at its first white-space character, at most 48 characters). The
// same handle may be recorded more than once. 0, or TSXR_XRM(1000) (logged) without memory
// or with no name.
tsxr_u32 orsk_qmhconn_add(XRHCONN hconn, const char *name);
// Forgets the first record of the handle; 0 whether or not there was one.
tsxr_u32 orsk_qmhconn_remove(XRHCONN hconn);
// The name of the first record of the handle into name (49 bytes); 0, or TSXR_XRM(1000)
// when the handle is not recorded.
tsxr_u32 orsk_qmhconn_get_qmgr(XRHCONN hconn, char name[XR_NAME_LENGTH + 1]);

#ifdef __cplusplus
}
#endif
