// Alignment helpers for records laid out at fixed offsets.
#pragma once

#include <stddef.h>

// Rounds n up to a multiple of a (a power of two).
#define TSXR_ALIGN_UP(n, a) (((n) + ((a)-1)) & ~((size_t)(a)-1))

// Compile-time check of a record's offset or size, where a peer or a stored file depends on it.
#ifdef __cplusplus
#define TSXR_LAYOUT(cond) static_assert(cond, #cond)
#else
#define TSXR_LAYOUT(cond) _Static_assert(cond, #cond)
#endif
