// The exemption test shared by every route: the middleware's own programs and the
// provisioning tool pass through untouched. It decides once per process and never ends the
// process: when its registry values or the program path cannot be had it says so on standard
// error and treats the process as not exempt, so control still applies.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when this process is exempt, 0 when it is secured; decided at the first call and kept.
int is_system_program(void);
// The program name it recorded (the base of the process's log file names).
const char *orsk_program_name(void);
// Starts serviceability for an interceptor (routing file tsxr_routing, log files named after
// the program). 0, or 1 after "Cannot initialize serviceability, exiting" on standard error.
int orsk_svc_init_interceptor(void);
// The rule over given paths: 1 exempt, 0 not; name receives the program name.
int orsk_classify_program(const char *exe_path, const char *install_path, const char *xr_path, char *name,
                          size_t name_size);
// Whether a program that the rule made exempt is the one installed there: neither the
// program nor a folder above it may be written by anyone but root and the owner of home (the
// installation or the middleware folder it was found in), and it runs as root or as that
// owner. 1 trusted; 0 not, a program others could replace said on standard error with the
// reason.
int orsk_exempt_program_guarded(const char *exe_path, const char *home);

#ifdef __cplusplus
}
#endif
