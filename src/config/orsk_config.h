// The daemon's configuration cache: global policy of /TSXR, the queue managers and queues
// asked about so far, the local host with the users of map.conf, and the settings record.
// Filled on demand, revalidated by the policy's replica version and map.conf's time after
// the cache interval or an update request, guarded by writer-preferring monitors.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

#include "common/tsxr.h"
#include "config/orsk_settings.h"

#define ORSK_CONFIG_NOT_INITIALIZED TSXR_XRD(201)  // 0x34d830c9

// Steps of the start that follow the settings and the registry check: the local host
// (settings->host_name) and its users from <install_path>/etc/map.conf, the monitors and the
// interval. settings stays the caller's and must outlive the cache. 0, or 1 (logged).
int orsk_config_cache_init(const ConfigSettings *settings, const char *install_path);
void orsk_config_cache_cleanup(void);
bool orsk_config_initialized(void);
const ConfigSettings *orsk_config_cache_settings(void);
const char *orsk_config_local_host(void);

// Writes the cache as text (queue managers, then hosts), reloading what is due first.
void orsk_config_write_dump(FILE *out);

// Lookups (index or -1); a lookup of a due item revalidates it first.
int orsk_config_find_qmgr(const char *qmgr);
int orsk_config_find_queue(int qmgr_index, const char *queue);
int orsk_config_find_host(const char *host);

// Loads from the object space, adding the entry only when its object exists. 0, or 1.
int orsk_config_load_qmgr(const char *qmgr);
int orsk_config_load_queue(const char *qmgr, const char *queue);
// Reads map.conf aside and then replaces the host's users with it; a file that cannot be read
// or holds an invalid line leaves them as they were. A changed file is taken only once it has
// stood unchanged for two seconds (its change time) and stayed so while it was read: until
// then the users in force stay and the next lookup looks again. Without users yet (the first
// load) a file that stayed the same while read is taken at once, and read again once settled.
// 0 when the host has users (taken now or kept); 1 when it has none, or the file cannot be
// read or holds an invalid line (logged).
int orsk_config_load_map_file(const char *host);
// Called after each read of map.conf, before the file is checked for change; tests change the
// file there. NULL: none.
typedef void (*OrskMapReadHook)(void);
void orsk_config_set_map_read_hook(OrskMapReadHook hook);
// The wall clock map.conf's change time is compared with (tests set time); NULL: the real one.
typedef struct timespec (*OrskMapClock)(void);
void orsk_config_set_map_clock(OrskMapClock clock);
int orsk_config_refresh_global(int64_t now);
int refresh_qmgr(int qmgr_index, int32_t version);

// True when error id about name has not been logged in the last minute, which then counts as
// logged now: a client that asks again and again about a name the policy does not know does
// not fill the log.
bool orsk_config_log_due(tsxr_u32 id, const std::string &name);

// One line of map.conf.
struct MapLine {
  std::string userid, userprof, userkey;
};
enum MapLineKind { MAP_LINE_SKIP, MAP_LINE_USER, MAP_LINE_INVALID };
MapLineKind orsk_config_parse_map_line(const char *line, MapLine *out);
// Splits at the first comma: field without surrounding blanks, rest after the comma.
void orsk_config_split_field(const char *text, std::string *field, const char **rest);
int orsk_config_count_commas(const char *text);
