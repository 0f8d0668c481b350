// The daemon as a service: stop and start through the service layer.
#pragma once

#include "common/tsxr.h"

// The daemon's service name.
#define CFG_DAEMON_SERVICE "TSXRDService"

// Statuses: KLXDT2501E (cannot be started) and KLXDT2502E (cannot be stopped).
#define CFG_SERVICE_START_FAILED TSXR_XRT(2501)
#define CFG_SERVICE_STOP_FAILED TSXR_XRT(2502)

// Stops the service (when it runs, bounded by its stop timeout) and sets its start type to
// disabled. 0, or CFG_SERVICE_STOP_FAILED when it is unknown, does not stop in time, or
// its start type cannot be changed.
tsxr_u32 cfg_stop_daemon_service(const char *name = CFG_DAEMON_SERVICE);

// Sets a disabled service to automatic and starts it. 0 when it started or ran already,
// CFG_SERVICE_START_FAILED when it is unknown or does not start.
tsxr_u32 cfg_start_daemon_service(const char *name = CFG_DAEMON_SERVICE);

// 1 when the service runs, 0 when it does not, -1 when it is unknown or cannot be asked.
int cfg_daemon_service_running(const char *name = CFG_DAEMON_SERVICE);
