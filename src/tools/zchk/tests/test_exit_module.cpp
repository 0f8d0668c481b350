// A stand-in API-exit module for the checker's load test; built a second time with
// ZCHK_ABORT_ON_LOAD, when its start-up code ends the process that loads it.
#include <stdlib.h>

#ifdef ZCHK_ABORT_ON_LOAD
__attribute__((constructor)) static void end_the_loader(void) { abort(); }
#endif

extern "C" __attribute__((visibility("default"))) void kiro_axe_init(void) {}
