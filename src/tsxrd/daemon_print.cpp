/*
 * Formats a catalog text with no value, a number or a string; print_text then owns the result,
 * prints it, flushes at once and frees it.
 */
#include "tsxrd/daemon_print.h"

#include <stdio.h>

#include "trace/tsxr_svc.h"

namespace {

void print_text(char *text) {
  printf("\n%s\n\n", text ? text : "");
  fflush(stdout);
  ts_free(text);
}

}  // namespace

void tsxrd_print_msg(tsxr_u32 id) {
  int status = 0;
  print_text(ts_sprintf(id, &status, ""));
}

void tsxrd_print_msg_int(tsxr_u32 id, int value) {
  int status = 0;
  print_text(ts_sprintf(id, &status, "%d", value));
}

void tsxrd_print_msg_str(tsxr_u32 id, const char *value) {
  int status = 0;
  print_text(ts_sprintf(id, &status, "%s", value));
}
