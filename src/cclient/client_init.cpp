// Binding of the original client library and the initialisation every export runs first. A
// failed initialisation fails only the call that ran it (2/2109); the next call of any export
// goes on from the first step not yet done. The application always lives on.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>

#include "cclient/cclient.h"
#include "cclient/client_dataconv.h"
#include "common/tsxr_interposer_mark.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/route/orsk_sysprog.h"
#include "util/stubs/orsk_calls.h"
#include "util/xr/orsk_xr_original.h"

TSXR_INTERPOSER_MARK("secxric32");

namespace {

pthread_once_t g_once = PTHREAD_ONCE_INIT;
pthread_mutex_t g_init_mutex;
bool g_initialised = false;

// Steps done so far; each is done once.
bool g_serviceability = false;
void *g_module = nullptr;
bool g_bound = false;
bool g_toolkit = false;
bool g_login = false;
bool g_transport = false;

OrskXrEntries g_original = {};

void tsxr_client_init_once() { pthread_mutex_init(&g_init_mutex, nullptr); }

bool bind_original() {
  if (!g_module) {
    char path[4096];
    int error = 0;
    const char *why = "";
    g_module = orsk_xr_load_original(CCLIENT_ORIGINAL_FILE, path, sizeof path, &error, &why);
    if (!g_module) {
      fprintf(stderr, "can't load %s : error %d\n%s\n", path, error, why);
      return false;
    }
  }
  OrskXrEntries entries = {};
  const int missing = orsk_xr_bind_entries(g_module, &entries);
  if (missing != 0) {
    fprintf(stderr, "%d\n", ENOENT);
    return false;
  }
  g_original = entries;
  // The hooks and the core convert characters with this library's own conversion.
  entries.XRXCNVC = tsxr_client_xcnvc;
  orsk_xr_set_entries(&entries);
  return true;
}

// The steps of a process that is not exempt, each skipped once done.
bool initialise_secured() {
  if (!g_serviceability && !(g_serviceability = orsk_svc_init_interceptor() == 0)) return false;
  if (!g_bound && !(g_bound = bind_original())) return false;
  if (!g_toolkit && !(g_toolkit = orsk_idup_init() != 0)) return false;  // the binding logged why
  if (!g_login) {
    if (tsxr_ilogin_init() != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, TSXR_XRM(1103), "");
      return false;
    }
    g_login = true;
  }
  if (!g_transport && !(g_transport = orsk_calls_init() == 0)) return false;
  orsk_connect_server_at_start(TSXR_XRM_SUB_UTILITY);  // the daemon may come later
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1102), "");
  tsxr_hconn_table_init();
  tsxr_codeset_cache_init();
  return true;
}

}  // namespace

void tsxr_client_init(XRINT32 *cc, XRINT32 *rc) {
  *cc = XRCC_OK;
  *rc = XRRC_NONE;
  const bool exempt = is_system_program() == 1;
  pthread_once(&g_once, tsxr_client_init_once);
  pthread_mutex_lock(&g_init_mutex);
  if (!g_initialised) {
    if (exempt)
      g_initialised = g_bound || (g_bound = bind_original());
    else
      g_initialised = initialise_secured();
  }
  if (!g_initialised) {
    *cc = XRCC_FAILED;
    *rc = XRRC_SUPPRESSED_BY_EXIT;
  }
  pthread_mutex_unlock(&g_init_mutex);
}

const OrskXrEntries *tsxr_client_original(void) { return &g_original; }
