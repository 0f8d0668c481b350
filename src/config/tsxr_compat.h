// Location of the access-management runtime and of its two configuration files; with the
// product key and the registry value functions, everything a program needs to find its
// install path and the runtime.
//
// Process-wide state, set once by tsxr_find_ts_runtime and cleared by tsxr_free_ts_runtime.
// Both run without a lock: call them on start-up and shutdown paths only.
#pragma once

#include "common/getregval.h"
#include "common/tsxr.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runtime keys under the machine-wide root, newest first. The first is followed by the
// runtime's major version to form the key it keeps its values under.
#define TSXR_TS_RUNTIME_KEY "SOFTWARE\\Kestova\\Pelladon Runtime\\"
#define TSXR_TS_RUNTIME_KEY_39 "SOFTWARE\\Kestova\\Pelladon Runtime\\3.9"
#define TSXR_TS_BASE_KEY_38 "SOFTWARE\\Pellwick Inc.\\Pelladon Base\\3.8"
#define TSXR_TS_BASE_KEY_37 "SOFTWARE\\Pellwick Inc.\\Pelladon Base\\3.7"

// Runtime levels: levels 1 and 2 keep their LDAP settings under the runtime key.
#define TSXR_TS_LEVEL_NONE 0
#define TSXR_TS_LEVEL_BASE_37 1
#define TSXR_TS_LEVEL_BASE_38 2
#define TSXR_TS_LEVEL_CURRENT 3

extern int tsxr_ts_runtime_level;
extern char *tsxr_ts_runtime_key;  // key under the machine-wide root, or NULL
extern char *tsxr_ts_conf_path;    // <Path>/etc/ts.conf (<Path>/lib at level 1), or NULL
extern char *tsxr_ldap_conf_path;  // <Path>/etc/ldap.conf (<Path>/lib at level 1), or NULL

// 0 when the runtime is located (now or by an earlier call), 1 when it is not found.
int tsxr_find_ts_runtime(void);

// Frees the key and both paths, sets them to NULL and the level to 0.
void tsxr_free_ts_runtime(void);

#ifdef __cplusplus
}
#endif
