// Stopping and starting the daemon's service.
#include "tools/tsxrcfg/common/cfg_service.h"

#include "trace/tsxr_svc.h"
#include "xsvc.h"

tsxr_u32 cfg_stop_daemon_service(const char *name) {
  // A service that does not run is stopped already; every other refusal is a failure.
  int rc = xsvc_stop(name);
  if (rc != XSVC_OK && rc != XSVC_ERR_NOT_ACTIVE) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "service %s not stopped: %s", name, xsvc_strerror(rc));
    return CFG_SERVICE_STOP_FAILED;
  }
  rc = xsvc_set_start_type(name, XSVC_START_DISABLED);
  if (rc != XSVC_OK) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "service %s not disabled: %s", name, xsvc_strerror(rc));
    return CFG_SERVICE_STOP_FAILED;
  }
  return 0;
}

tsxr_u32 cfg_start_daemon_service(const char *name) {
  XsvcConfig config;
  int rc = xsvc_query_config(name, &config);
  if (rc == XSVC_OK && config.start_type == XSVC_START_DISABLED) rc = xsvc_set_start_type(name, XSVC_START_AUTO);
  if (rc == XSVC_OK) rc = xsvc_start(name);
  // What the start is for is met when the service runs already.
  if (rc != XSVC_OK && rc != XSVC_ERR_ALREADY_RUNNING) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "service %s not started: %s", name, xsvc_strerror(rc));
    return CFG_SERVICE_START_FAILED;
  }
  return 0;
}

int cfg_daemon_service_running(const char *name) {
  int running = 0;
  if (xsvc_query_status(name, &running, nullptr) != XSVC_OK) return -1;
  return running ? 1 : 0;
}
