// A library to swap: tells which one it is (SWAP_IDENTITY, set per build). The interceptor's
// build carries the interposer mark, as the interceptor libraries do.
#ifdef SWAP_MARKED
#include "common/tsxr_interposer_mark.h"

TSXR_INTERPOSER_MARK("swaptest");
#endif

extern "C" __attribute__((visibility("default"))) const char *swap_identity() { return SWAP_IDENTITY; }
