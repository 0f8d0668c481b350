// Seams of the API exit for its own tests; not exported from the plug-in.
#pragma once

#include <stddef.h>

#include "axe/kiro_axe.h"

#ifdef __cplusplus
extern "C" {
#endif

// The registration call kiro_axe_init uses (XRXEP unless a test replaces it).
typedef void KiroAxeRegisterFn(XRHCONFIG hconfig, XRINT32 reason, XRINT32 function, XRPFN entry, void *options,
                               XRINT32 *cc, XRINT32 *rc);
extern KiroAxeRegisterFn *kiro_axe_register_fn;

#ifdef __cplusplus
}
#endif
