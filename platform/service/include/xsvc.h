/*
 * xsvc: services on a machine without a service manager.
 *
 * A service is the registry key SYSTEM\CurrentControlSet\Services\<name> (machine root) with
 *   ImagePath     REG_SZ     the program (an absolute path)
 *   Arguments     REG_BINARY its arguments, each ended by a NUL byte
 *   Start         REG_DWORD  2 automatic, 3 on demand, 4 disabled
 *   PidFile       REG_SZ     the file the running program holds locked (flock)
 *   StartTimeout  REG_DWORD  milliseconds a start may take
 *   StopTimeout   REG_DWORD  milliseconds a stop may take
 *
 * Running means: the pid file is locked, and the process it names, of the file's owner,
 * holds that very file open (a lock anyone else takes on a file left behind means nothing).
 * Start spawns the program in a session of its own, with its standard streams on /dev/null and
 * no other descriptors, and waits until it runs. Stop sends SIGTERM to the process that holds the pid file open and waits
 * until the lock is released. Every wait is bounded by the service's timeout.
 *
 * Status codes keep the numbers of the equivalent Windows service errors.
 */
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#define XSVC_SERVICES_KEY "SYSTEM\\CurrentControlSet\\Services\\"

#define XSVC_START_AUTO 2u
#define XSVC_START_DEMAND 3u
#define XSVC_START_DISABLED 4u

#define XSVC_OK 0
#define XSVC_ERR_INVALID 87    /* bad name or configuration */
#define XSVC_ERR_REGISTRY 1016 /* the registry cannot be read or written */
#define XSVC_ERR_TIMEOUT 1053  /* did not start or stop in time */
#define XSVC_ERR_SPAWN 1054    /* the program cannot be started */
#define XSVC_ERR_ALREADY_RUNNING 1056
#define XSVC_ERR_DISABLED 1058
#define XSVC_ERR_NO_SERVICE 1060
#define XSVC_ERR_NOT_ACTIVE 1062
#define XSVC_ERR_DIED 1067      /* the program ended before it was running */
#define XSVC_ERR_NOT_OWNER 1068 /* the pid file's process does not hold it open */

struct XsvcConfig {
  std::string program;
  std::vector<std::string> args;
  uint32_t start_type = XSVC_START_DEMAND;
  std::string pid_file;
  uint32_t start_timeout_ms = 30000;
  uint32_t stop_timeout_ms = 30000;
};

/* Creates or replaces the service's entry. */
int xsvc_create(const char *name, const XsvcConfig &config);

/* Removes the service's entry (a running program is not touched). */
int xsvc_delete(const char *name);

/* Reads the service's entry. */
int xsvc_query_config(const char *name, XsvcConfig *config);

/* Changes the start type alone. */
int xsvc_set_start_type(const char *name, uint32_t start_type);

/* Whether the service runs: *running 1 when it runs (see above); *pid the number the file
 * holds (0 when not running). Either out argument may be NULL. */
int xsvc_query_status(const char *name, int *running, pid_t *pid);

/* Starts the service. Refused when it is disabled or already runs. A program that has not
 * locked its pid file when the start timeout ends is killed (XSVC_ERR_TIMEOUT). */
int xsvc_start(const char *name);

/* Stops the service; XSVC_ERR_NOT_ACTIVE when it does not run. */
int xsvc_stop(const char *name);

/* Short English text of a status. */
const char *xsvc_strerror(int status);
