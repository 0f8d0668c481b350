// Pieces shared by the stanza reader and writers; not part of the module's interface.
#pragma once

#include <stdio.h>

#include "config/stanza.h"

enum class StzLineRead { Line, End, TooLong, Failed };

// Reads one line into line (room for STZ_MAX_LINE + 1 bytes) without its line end.
StzLineRead stz_read_line(FILE *file, char *line);

// false, after logging the routine's name and recording STZ_NULL_ARGUMENT, when arg is NULL.
bool stz_check_null(StzHandle *handle, const void *arg, const char *routine);

// Read-only handles, also those asking for both modes, never open the file for writing.
inline const char *stz_fopen_mode(const StzHandle *handle) { return (handle->mode & STZ_MODE_READ) ? "rbe" : "r+be"; }
