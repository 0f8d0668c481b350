// The cache's records, shared by its units.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/orsk_config.h"
#include "config/orsk_config_monitor.h"
#include "config/orsk_config_update.h"
#include "trace/tsxr_svc.h"

// When an item was last confirmed current, and the last-update time in force then.
struct CheckTimes {
  int64_t last_check = 0;
  int64_t expiry = 0;
  int64_t seen_update = 0;
};

struct QueueCacheEntry {
  std::string name;
  int32_t recipient_count = -1;
  std::vector<std::string> recipients;
  int32_t enc_algorithm = -1;
  int32_t sig_algorithm = -1;
  bool loaded = false;
  bool stale = false;
};

// Entries live behind pointers so that growing a table never moves one in use.
struct QmgrCacheEntry {
  Monitor *monitor = nullptr;
  std::string name;  // never changes once added
  CheckTimes times;
  bool has_errorq = false;
  std::string errorq;
  std::vector<std::unique_ptr<QueueCacheEntry>> queues;
  int32_t replica_version = -1;
  bool loaded = false;
};

struct UserCacheEntry {
  std::string userid, userprof, userkey;  // empty: absent
};

struct HostCacheEntry {
  Monitor *monitor = nullptr;
  CheckTimes times;  // last_check is the last refresh from map.conf
  std::string name;
  std::vector<UserCacheEntry> users;
  bool loaded = false;
};

struct GlobalPolicyCache {
  Monitor *monitor = nullptr;
  CheckTimes times;
  int32_t pki_system = -1;
  int32_t enc_algorithm = 0;
  int32_t sig_algorithm = 0;
  int32_t resolution_type = 0;
  int32_t replica_version = -1;
  bool loaded = false;
};

struct ConfigCache {
  bool initialised = false;
  const ConfigSettings *settings = nullptr;
  int64_t interval = 0;
  std::string map_path;
  GlobalPolicyCache global;
  Monitor *table_monitor = nullptr;
  std::vector<std::unique_ptr<QmgrCacheEntry>> qmgrs;
  std::vector<std::unique_ptr<HostCacheEntry>> hosts;  // written only at start and clean-up
  int local_host = -1;
};

extern ConfigCache orsk_config_cache;

int64_t orsk_config_now(void);
bool orsk_config_due(const CheckTimes &times, int64_t now);
// Marks an item confirmed current at now, with seen the last-update time read before its
// policy was read: a change noted meanwhile leaves the item due.
void orsk_config_mark_checked(CheckTimes *times, int64_t now, int64_t seen);
// The entry at index, fetched under the table's read hold; nullptr when out of range.
QmgrCacheEntry *orsk_config_qmgr_at(int index);
// find_qmgr with the dump's rule: a moved version also loads an entry that was not loaded.
int orsk_config_check_qmgr(const char *qmgr, bool load_unloaded);
void orsk_config_log(tsxr_u32 id);
// The user of the local host named userid (case ignored), copied under the host's hold.
bool orsk_config_copy_user(const char *userid, UserCacheEntry *user);
