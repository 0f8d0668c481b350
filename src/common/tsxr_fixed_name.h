// Names in the middleware's fixed-width fields (queue, queue-manager, channel names): the
// middleware pads them with blanks or NULs, so a name ends at its first blank or NUL.
#pragma once

#include <stddef.h>

#include <string_view>

#include "common/tsxr.h"

// The name in a field of width characters; empty for a NULL field.
std::string_view tsxr_fixed_name(const char *field, size_t width = TSXR_NAME_LEN);

// The name copied into out, which holds width + 1 bytes, and terminated; returns out.
char *tsxr_copy_fixed_name(const char *field, size_t width, char *out);
