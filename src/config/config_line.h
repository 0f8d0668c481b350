// Bounded line reading for the configuration files root's programs read: a line is taken
// whole or refused, never grown without end nor cut at a NUL.
#pragma once

#include <stddef.h>
#include <stdio.h>

enum class ConfigLine { Line, End, TooLong, HasNul, Failed };

// Reads one line of at most max bytes, its line end included, into line (room for max + 1
// bytes) without its line end ("\n" or "\r\n"). TooLong and HasNul stop at the fault.
ConfigLine config_read_line(FILE *file, char *line, size_t max);

// text without a UTF-8 byte-order mark at its start.
const char *config_skip_byte_order_mark(const char *text);
