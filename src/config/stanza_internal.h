// Pieces shared by the stanza reader and writers; not part of the module's interface.
#pragma once

#include <stdio.h>

#include "config/stanza.h"

// false, after logging the routine's name and recording STZ_NULL_ARGUMENT, when arg is NULL.
bool stz_check_null(StzHandle *handle, const void *arg, const char *routine);

// Opens the handle's file without blocking, regular files only (errno EINVAL for anything
// else). Read-only handles, also those asking for both modes, never open it for writing.
FILE *stz_fopen(const StzHandle *handle, const char *path);
