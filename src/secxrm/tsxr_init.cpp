// Binding of the original server library and the once-initialisation that every export runs
// first. A process in which the library cannot work ends here, before any call of it runs
// half-initialised.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "common/tsxr_interposer_mark.h"
#include "secxrm/secxrm.h"
#include "trace/tsxr_svc.h"
#include "util/login/tsxr_ilogin.h"
#include "util/route/orsk_sysprog.h"
#include "util/stubs/orsk_calls.h"
#include "util/xr/orsk_xr_entries.h"
#include "util/xr/orsk_xr_original.h"

TSXR_INTERPOSER_MARK("secxrm");

namespace {

pthread_once_t g_once = PTHREAD_ONCE_INIT;
int g_exempt = 0;
decltype(&::XRXEP) g_xrxep = nullptr;
decltype(&::xrmSetExitEnvironment) g_set_exit_environment = nullptr;

[[noreturn]] void end_process() {
  fflush(stdout);
  fflush(stderr);
  _exit(SECXRM_FATAL_STATUS);
}

// The original by absolute path, never by the loader's search order: the library's own name
// is libxrm.so.1, so a search could find this library again.
void *load_original() {
  char path[PATH_MAX];
  int error = 0;
  const char *why = "";
  void *module = orsk_xr_load_original(SECXRM_ORIGINAL_FILE, path, sizeof path, &error, &why);
  if (module) return module;
  if (strcmp(path, SECXRM_ORIGINAL_FILE) == 0) {  // the registry names no installation folder
    fputs("XR is not installed properly\n", stderr);
  } else {
    fprintf(stderr, "can't load %s : error %d\n%s\n", path, error, why);
  }
  end_process();
}

void bind_original() {
  void *module = load_original();
  OrskXrEntries entries{};
  const int missing = orsk_xr_bind_entries(module, &entries);
  if (missing != 0) {
    fprintf(stderr, "%d\n%s: no entry %s in " SECXRM_ORIGINAL_FILE "\n", ENOENT, "libxrm.so.1",
            orsk_xr_entry_name(missing));
    end_process();
  }
  g_xrxep = reinterpret_cast<decltype(g_xrxep)>(dlsym(module, "XRXEP"));
  g_set_exit_environment = reinterpret_cast<decltype(g_set_exit_environment)>(dlsym(module, "xrmSetExitEnvironment"));
  orsk_xr_set_entries(&entries);
}

void tsxr_init_once() {
  bind_original();
  if (is_system_program() == 1) {
    g_exempt = 1;
    return;
  }
  int status = 0;
  tsxr_svc_init_program("tsxr_routing", orsk_program_name(), &status);
  if (status != 0) {
    fputs("Can't initialize serviceability code\n", stderr);
    end_process();
  }
  if (!orsk_idup_init()) end_process();  // the binding logged why
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1100), "");
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1101), "%s%s", __TIME__, __DATE__);
  if (tsxr_ilogin_init() != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_ERROR, TSXR_XRM(1103), "");
    end_process();
  }
  tsxr_u32 connected = orsk_calls_init() != 0 ? TSXR_XRM(1819) : orsk_connect_server();
  if (connected != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1819), "%lx",
             (unsigned long)connected);
    end_process();
  }
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_INFO, TSXR_XRM(1820), "");
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRINIT, TSXR_SEV_INFO, TSXR_XRM(1102), "");
}

}  // namespace

void secxrm_init(void) { pthread_once(&g_once, tsxr_init_once); }

int secxrm_exempt(void) { return g_exempt; }

decltype(&::XRXEP) secxrm_original_xrxep(void) { return g_xrxep; }

decltype(&::xrmSetExitEnvironment) secxrm_original_set_exit_environment(void) { return g_set_exit_environment; }
