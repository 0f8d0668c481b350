/*
 * The product's serviceability set-up: its six components and their
 * sub-components, the message catalog registration, the routing of the
 * message log and the debug trace, and the debug print most code uses.
 *
 * Logging a catalog message (source file and line are filled in):
 *   TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR,
 *            TSXR_XRM(1200), "%s%d", name, rc);
 * The fifth argument lists the printf conversions of the arguments that
 * follow, in order ("" when there are none); the catalog text's own
 * placeholders are filled from them (see ts_svc.h).
 *
 * Writing a debug line (nothing is formatted below the level):
 *   TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "queue %s", q);
 *
 * Start-up: tools call tsxr_svc_init("<install>/etc/tsxr_routing", &st);
 * run-time programs call tsxr_svc_init_program("tsxr_routing", "<program>",
 * &st) once, before other threads start. Statuses: 0 success, else the
 * serviceability layer's status or 1.
 */
#ifndef TSXR_SVC_H
#define TSXR_SVC_H

#include "common/tsxr.h"
#include "ts_svc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One sub-component row; matches ts_svc_subcomp_t in layout. */
typedef struct TsxrSvcSubcomp {
  const char *name;
  const char *description;
  tsxr_u32 description_msgid;
  tsxr_u32 debug_level; /* always 0 here; the layer keeps the current level */
} TsxrSvcSubcomp;

/* Sub-component numbers (row indexes of the tables below). */
enum {
  TSXR_XRM_SUB_GENERAL = 0,
  TSXR_XRM_SUB_XRINIT = 1,
  TSXR_XRM_SUB_XRCONN = 2,
  TSXR_XRM_SUB_XROPEN = 3,
  TSXR_XRM_SUB_XRPUT = 4,
  TSXR_XRM_SUB_XRGET = 5,
  TSXR_XRM_SUB_XRCONFIG = 6,
  TSXR_XRM_SUB_MESSAGE = 7,
  TSXR_XRM_SUB_UTILITY = 8,
  TSXR_XRM_SUB_AXESPECIFIC = 9,
  TSXR_XRM_SUB_CLIENTSPECIFIC = 10
};
enum {
  TSXR_XRT_SUB_INIT = 0,
  TSXR_XRT_SUB_XR2TS = 1,
  TSXR_XRT_SUB_CFG = 2,
  TSXR_XRT_SUB_DLLSWAP = 3,
  TSXR_XRT_SUB_TSXRCFG = 4,
  TSXR_XRT_SUB_TSXRCLICFG = 5,
  TSXR_XRT_SUB_TSXRJMSCFG = 6,
  TSXR_XRT_SUB_TSXRCFGGUI = 7
};
enum {
  TSXR_XRD_SUB_INIT = 0,
  TSXR_XRD_SUB_CONFIG = 1,
  TSXR_XRD_SUB_CMD = 2,
  TSXR_XRD_SUB_UTIL = 3,
  TSXR_XRD_SUB_JCLIENT = 4
};
enum { TSXR_DLH_SUB_INIT = 0, TSXR_DLH_SUB_UTIL = 1 };
enum { TSXR_KLX_SUB_DEBUG = 0 };
enum { TSXR_ZHK_SUB_INIT = 0, TSXR_ZHK_SUB_MAP = 1, TSXR_ZHK_SUB_OBJ = 2, TSXR_ZHK_SUB_AXE = 3 };

/* Sub-component tables, each ended by an all-zero row. */
extern const TsxrSvcSubcomp tsxr_svc_subcomps_xrm[];
extern const TsxrSvcSubcomp tsxr_svc_subcomps_xrt[];
extern const TsxrSvcSubcomp tsxr_svc_subcomps_xrd[];
extern const TsxrSvcSubcomp tsxr_svc_subcomps_dlh[];
extern const TsxrSvcSubcomp tsxr_svc_subcomps_klx[];
extern const TsxrSvcSubcomp tsxr_svc_subcomps_zhk[];

/* Component handles: NULL before tsxr_svc_init registered them. Written only
 * on the start-up path, read by everything that logs. */
extern ts_svc_handle_t tsxr_svc_handle_xrm;
extern ts_svc_handle_t tsxr_svc_handle_xrt;
extern ts_svc_handle_t tsxr_svc_handle_xrd;
extern ts_svc_handle_t tsxr_svc_handle_dlh;
extern ts_svc_handle_t tsxr_svc_handle_klx;
extern ts_svc_handle_t tsxr_svc_handle_zhk;

/* "<install>/sbin/start_twctl.bat", set by tsxr_svc_init_program; NULL before. */
extern const char *tsxr_trace_start_script;

/* The install path tsxr_svc_init_program read; NULL before. The process's
 * locale and environment are left as they were (a tool of our own that wants
 * TSXRDIR for its children sets it itself). */
extern const char *tsxr_install_path;

/* Hands the routing file (when given and a regular file) to the layer with
 * ts_svc_set_routing_file, leaving the environment as it is, registers the six
 * components and defines the six message tables. */
void tsxr_svc_init(const char *routing_file, int *status);

/* Defines the six message tables alone: for a library that keeps a serviceability state of its
 * own, so that its records carry their texts without reading any routing. */
void tsxr_svc_define_messages(int *status);

/* Full start of a run-time program: reads the install path into
 * tsxr_install_path, runs tsxr_svc_init with <install>/etc/<routing_name> (none when NULL) and
 * routes the message log to <log dir>/msg__<log_base>-%ld.log and the trace
 * to <install>/log/trace__<log_base>-%ld.log. Separators in log_base become
 * '_'; an install path whose paths do not fit TSXR_PATH_MAX is refused (1). */
void tsxr_svc_init_program(const char *routing_name, const char *log_base, int *status);

/* Routes FATAL to path (numbered form when first != 0 and path is not an
 * existing directory: first = KiB per file, second = number of files), then
 * ERROR and WARNING to FATAL. */
void tsxr_svc_route_messages(const char *path, unsigned int first, unsigned int second, int *status);

/* Routes klx:debug levels up to 9 to path (numbers as above). */
void tsxr_svc_route_trace(const char *path, unsigned int first, unsigned int second, int *status);

/* The common log directory (created when missing), or NULL; computed on the
 * first call, the same answer afterwards. */
const char *tsxr_svc_log_dir(void);

/* Removes the last component of path in place ('/' and '\' both separate);
 * returns path. */
char *tsxr_path_strip_last(char *path);

/* Creates path with its missing parents: 0 when path was created, 1 otherwise
 * (also when it already exists). */
int tsxr_mkdir_recursive(const char *path);

/* Unregisters every registered component and clears its handle. */
void tsxr_svc_unregister_all(void);

/* First-failure report of the daemon's exception handlers: writes a debug
 * note naming the data file. There is no automatic-trace facility here, so
 * the result is always 0. */
int tsxr_svc_exception_filter(const char *ffdc_path);

/* One debug record "<file>-<line>\n<text>\n" when the sub-component's level is
 * at least level; the text is cut at 4095 bytes; an empty text writes nothing. */
void tsxr_svc_debug_printf(ts_svc_handle_t handle, unsigned int subcomp, unsigned int level, const char *file, int line,
                           const char *format, ...) __attribute__((format(printf, 6, 7)));

/* Logs catalog message id of severity sev; argtypes lists the conversions of
 * the arguments that follow. */
#define TSXR_LOG(handle, sub, sev, id, argtypes, ...) \
  ts_svc_printf_withfile((handle), __FILE__, __LINE__, (argtypes), (sub), (sev), (id), ##__VA_ARGS__)

/* Writes a debug line at level when the sub-component's level allows it. */
#define TSXR_DEBUG(handle, sub, level, ...) \
  tsxr_svc_debug_printf((handle), (sub), (level), __FILE__, __LINE__, __VA_ARGS__)

#ifdef __cplusplus
}
#endif

#endif /* TSXR_SVC_H */
