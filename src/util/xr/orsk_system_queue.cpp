/*
 * Decides by prefix alone, testing "SYSTEM." first and the JMS exceptions second; a null name
 * gives 0.
 */
#include "util/xr/orsk_system_queue.h"

#include <strings.h>

int orsk_util_is_system_queue(const char *queue) {
  if (queue == nullptr) return 0;
  if (strncasecmp(queue, "SYSTEM.", 7) != 0) return 0;
  if (strncasecmp(queue, "SYSTEM.JMS.D.", 13) == 0 || strncasecmp(queue, "SYSTEM.JMS.ND.", 14) == 0) return 0;
  return 1;
}
