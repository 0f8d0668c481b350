/* Controls of the queue-manager layer that the XR API has no call for; for tests. */
#ifndef XRM_CONTROL_H
#define XRM_CONTROL_H

#include "xrc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Environment (XRXE_*) that the API-exit context of the calling thread's next connections
   reports; XRXE_OTHER until set. Only a process of the user owning the installation folder
   (FilePath), the account of the channel programs, may set it; any other call changes
   nothing. Exported by the server library only. */
void xrmSetExitEnvironment(XRINT32 Environment);

#ifdef __cplusplus
}
#endif

#endif
