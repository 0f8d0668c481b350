// The middleware's own queues, which control leaves alone. One rule for the interceptors and
// for the tools that give queues their protected objects (xr2ts).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 for a name that begins with "SYSTEM." (any case), except the JMS queues "SYSTEM.JMS.D."
// and "SYSTEM.JMS.ND.", which carry applications' messages and are controlled; else 0.
int orsk_util_is_system_queue(const char *queue);

#ifdef __cplusplus
}
#endif
