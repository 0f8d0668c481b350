// Seams of the API exit for its own tests; not exported from the plug-in.
#pragma once

#include <stddef.h>

#include "kiro_axe.h"

#ifdef __cplusplus
extern "C" {
#endif

// The registration call kiro_axe_init uses (XRXEP unless a test replaces it).
typedef void KiroAxeRegisterFn(XRHCONFIG hconfig, XRINT32 reason, XRINT32 function, XRPFN entry, void *options,
                               XRINT32 *cc, XRINT32 *rc);
extern KiroAxeRegisterFn *kiro_axe_register_fn;

// The exemption rule over given paths: 1 exempt, 0 not; name receives the program name.
int kiro_axe_classify_program(const char *exe_path, const char *install_path, const char *xr_path, char *name,
                              size_t name_size);

#ifdef __cplusplus
}
#endif
