// The middleware entry points the interceptor core calls. The API exit fills the table from
// the middleware library it is loaded into; the interposer libraries fill it from the
// original library they load, so that no call of theirs re-enters themselves.
#pragma once

#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrskXrEntries {
  void (*open)(XRHCONN, XROD *, XRINT32, XRHOBJ *, XRINT32 *, XRINT32 *);
  void (*close)(XRHCONN, XRHOBJ *, XRINT32, XRINT32 *, XRINT32 *);
  void (*inq)(XRHCONN, XRHOBJ, XRINT32, XRINT32 *, XRINT32, XRINT32 *, XRINT32, XRCHAR *, XRINT32 *, XRINT32 *);
  void (*disc)(XRHCONN *, XRINT32 *, XRINT32 *);
  void (*put1)(XRHCONN, XROD *, XRMD *, XrPutMsgOptions *, XRINT32, void *, XRINT32 *, XRINT32 *);
  void (*get)(XRHCONN, XRHOBJ, XRMD *, XRGMO *, XRINT32, void *, XRINT32 *, XRINT32 *, XRINT32 *);
} OrskXrEntries;

// Copies the table; set once during process initialisation, before any call uses it.
void orsk_xr_set_entries(const OrskXrEntries *entries);
// The table; an entry not set is NULL, and the core's calls through it then fail with
// completion code 2 and reason 2195.
const OrskXrEntries *orsk_xr_entries(void);

#ifdef __cplusplus
}
#endif
