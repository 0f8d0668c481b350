// Catalog texts on the daemon's standard output: one newline before, two after.
#pragma once

#include "common/tsxr.h"

void tsxrd_print_msg(tsxr_u32 id);
void tsxrd_print_msg_int(tsxr_u32 id, int value);
void tsxrd_print_msg_str(tsxr_u32 id, const char *value);
