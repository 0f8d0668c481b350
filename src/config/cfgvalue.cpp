/*
 * Reads one value through a local administration context and returns a heap copy, wiping the
 * runtime's own texts before their memory is freed.
 */
#include "config/cfgvalue.h"

#include <stdlib.h>
#include <string.h>

#include "accessmgr/oxadmin.h"

int tsxr_cfg_get_value(const char *file, const char *stanza, const char *key, char **out) {
  if (!out) return 1;
  *out = NULL;
  oxadmin_context ctx = NULL;
  oxadmin_response resp = NULL;
  if (!oxadmin_context_createlocal(NULL, NULL, NULL, "local", &ctx, &resp)) {
    oxadmin_free(resp);
    return 1;
  }
  unsigned long count = 0;
  char **values = NULL;
  int read_ok = oxadmin_cfg_getvalue(ctx, file, stanza, key, &count, &values, &resp);
  int deleted = oxadmin_context_delete(ctx, &resp);
  oxadmin_free(ctx);
  oxadmin_free(resp);

  int rc = 1;
  // Two values for one key are refused just like none, and a context that could not be deleted
  // also fails the call.
  if (read_ok && deleted && count == 1 && values && values[0]) {
    *out = strdup(values[0]);
    rc = *out ? 0 : 1;
  }
  if (values) {
    // Clear texts must not linger in freed memory.
    for (unsigned long i = 0; i < count; ++i)
      if (values[i]) memset(values[i], 0, strlen(values[i]));
    oxadmin_free(values);
  }
  return rc;
}
