// The checker's test of the middleware's API-exit definitions.
#pragma once

#include <string>

// Loads the module in a child process, limited to timeout_ms, and looks the function up;
// the checker's own process never runs the module's code. A module file writable by group
// or others is refused unloaded. True when it loaded; otherwise *error says why.
bool checker_try_load_exit(const char *path, const char *function, std::string *error, int timeout_ms = 10000);

// 1 for a path that starts at the root of the file system, else 0.
int checker_is_absolute_path(const char *path);

// 1 when the middleware's Components key says that its server is not installed.
int checker_xr_server_missing(void);

// The sequence number of an exit definition: decimal, hexadecimal after "0x", octal after a
// leading "0". False for an empty text, a trailing character, a sign or an overflow.
bool checker_parse_exit_sequence(const char *text, unsigned long *out);
