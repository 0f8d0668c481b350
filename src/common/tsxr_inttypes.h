// Fixed-width integer names used in records that cross process boundaries.
#pragma once

#include <stdint.h>

typedef int32_t tsxr_i32;
typedef uint32_t tsxr_u32;
typedef int64_t tsxr_i64;
typedef uint64_t tsxr_u64;
typedef uint8_t tsxr_byte;
