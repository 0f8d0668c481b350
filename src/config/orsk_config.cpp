// The configuration cache: start, clean-up, the global policy data, queue managers and queues.
#include "config/orsk_config.h"

#include <stdlib.h>
#include <time.h>

#include <map>
#include <mutex>
#include <utility>

#include "config/orsk_config_internal.h"
#include "config/orsk_policy_info.h"

// table_monitor guards the list of queue managers, and each entry's own monitor guards that entry
// and its queues. Entries are only appended until orsk_config_cache_cleanup drops them all, so an
// index or entry pointer stays good after the hold that found it has ended.
ConfigCache orsk_config_cache;

namespace {

ConfigCache &cache = orsk_config_cache;

int search_qmgr(const char *name) {
  MonitorReadHold hold(cache.table_monitor);
  for (size_t i = 0; i < cache.qmgrs.size(); ++i)
    if (cache.qmgrs[i]->name == name) return static_cast<int>(i);
  return -1;
}

// Under the entry's hold.
int search_queue(const QmgrCacheEntry &e, const char *name) {
  for (size_t i = 0; i < e.queues.size(); ++i)
    if (e.queues[i]->name == name) return static_cast<int>(i);
  return -1;
}

// Adds the entry unless another thread added it meanwhile; -1 without memory.
int add_qmgr(const char *name, int64_t seen) {
  tsxr_u32 status = 0;
  int32_t version = orsk_get_version_number(&status);
  MonitorWriteHold hold(cache.table_monitor);
  // Two threads may both have missed the name; the second finds the first one's entry here and
  // returns its index instead of adding a duplicate.
  for (size_t i = 0; i < cache.qmgrs.size(); ++i)
    if (cache.qmgrs[i]->name == name) return static_cast<int>(i);
  auto entry = std::make_unique<QmgrCacheEntry>();
  if (tsxr_monitor_create(&entry->monitor) != 0) return -1;
  entry->name = name;
  orsk_config_mark_checked(&entry->times, orsk_config_now(), seen);
  entry->replica_version = version;
  cache.qmgrs.push_back(std::move(entry));
  return static_cast<int>(cache.qmgrs.size() - 1);
}

}  // namespace

int64_t orsk_config_now(void) { return static_cast<int64_t>(time(nullptr)); }

// Due when expired, or when an update request came after the last check. Comparing with the
// update time seen at that check (not the check's own second) makes a request revalidate
// each item once even when both fall in the same second.
bool orsk_config_due(const CheckTimes &times, int64_t now) {
  // With an interval of 60, a check at 1000 sets expiry to 1060: the item is current at 1059 and
  // due at 1060, or sooner once the last update time passes seen_update.
  return now >= times.expiry || times.seen_update < orsk_config_last_update();
}

// seen must be read before the policy is asked for; if the update time moves during the reading,
// seen_update lags behind and the item is due again.
void orsk_config_mark_checked(CheckTimes *times, int64_t now, int64_t seen) {
  times->last_check = now;
  times->expiry = now + cache.interval;
  times->seen_update = seen;
}

void orsk_config_log(tsxr_u32 id) { TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, id, ""); }

// Limits repeats for each pair of message and name: logged at 100, the pair is refused up to 159
// and allowed again at 160. Refused calls do not renew the time, so a lasting failure keeps being
// reported.
bool orsk_config_log_due(tsxr_u32 id, const std::string &name) {
  constexpr int64_t kQuietSeconds = 60;
  constexpr size_t kNamesKept = 4096;
  static std::mutex mutex;
  static std::map<std::pair<tsxr_u32, std::string>, int64_t> logged;
  const int64_t now = orsk_config_now();
  std::lock_guard<std::mutex> lock(mutex);
  // Bounds the map: at 4096 pairs, those at least 60 seconds old go; if that frees nothing, all
  // go, at the price of some early repeats.
  if (logged.size() >= kNamesKept) {
    std::erase_if(logged, [&](const auto &entry) { return now - entry.second >= kQuietSeconds; });
    if (logged.size() >= kNamesKept) logged.clear();
  }
  auto [it, added] = logged.try_emplace({id, name}, now);
  if (!added && now - it->second < kQuietSeconds) return false;
  it->second = now;
  return true;
}

// A search result of -1 can be passed straight in and gives null. The hold covers only the lookup,
// so the caller takes the entry's own monitor for the fields that change.
QmgrCacheEntry *orsk_config_qmgr_at(int index) {
  if (!cache.table_monitor || index < 0) return nullptr;
  MonitorReadHold hold(cache.table_monitor);
  return static_cast<size_t>(index) < cache.qmgrs.size() ? cache.qmgrs[index].get() : nullptr;
}

bool orsk_config_initialized(void) { return cache.initialised; }
const ConfigSettings *orsk_config_cache_settings(void) { return cache.settings; }
const char *orsk_config_local_host(void) {
  return cache.local_host >= 0 ? cache.hosts[cache.local_host]->name.c_str() : "";
}

// Fills the cache without holds, so it must finish before other threads use it. The settings are
// kept by pointer and must outlive the cache.
int orsk_config_cache_init(const ConfigSettings *settings, const char *install_path) {
  cache.settings = settings;
  cache.map_path = std::string(install_path) + "/etc/map.conf";
  // The host is loaded before the interval is known, so its first lookup checks the file.
  cache.interval = 0;
  auto host = std::make_unique<HostCacheEntry>();
  if (tsxr_monitor_create(&host->monitor) != 0) {
    orsk_config_log(TSXR_XRD(213));
    return 1;
  }
  host->name = settings->host_name ? settings->host_name : "";
  cache.hosts.push_back(std::move(host));
  cache.local_host = 0;
  if (orsk_config_load_map_file(cache.hosts[0]->name.c_str()) != 0) {
    orsk_config_log(TSXR_XRD(212));
    orsk_config_cache_cleanup();
    return 1;
  }
  if (tsxr_monitor_create(&cache.global.monitor) != 0 || tsxr_monitor_create(&cache.table_monitor) != 0) {
    orsk_config_log(TSXR_XRD(213));
    orsk_config_cache_cleanup();
    return 1;
  }
  cache.global.pki_system = -1;
  cache.global.replica_version = -1;
  int64_t interval = ORSK_CACHE_INTERVAL_DEFAULT;
  if (settings->cache_interval) orsk_settings_parse_interval(settings->cache_interval, &interval);
  cache.interval = interval;
  cache.initialised = true;
  return 0;
}

// No other thread may still use the cache, as entry pointers handed out earlier end here. Monitors
// are freed while their entries still exist; the final assignment then resets all remaining
// fields.
void orsk_config_cache_cleanup(void) {
  for (auto &e : cache.qmgrs) tsxr_monitor_free(e->monitor);
  cache.qmgrs.clear();
  for (auto &h : cache.hosts) tsxr_monitor_free(h->monitor);
  cache.hosts.clear();
  tsxr_monitor_free(cache.table_monitor);
  tsxr_monitor_free(cache.global.monitor);
  cache = ConfigCache{};
}

// Returns 0 when the global policy data is current or was reloaded, 1 when it could not be read. A
// failed reading leaves the old values and check times, so the next call tries again.
int orsk_config_refresh_global(int64_t now) {
  GlobalPolicyCache &g = cache.global;
  const int64_t seen = orsk_config_last_update();
  int32_t version = -1;
  {
    MonitorReadHold hold(g.monitor);
    if (g.loaded && !orsk_config_due(g.times, now)) return 0;
    // Asked only when due: one round trip per interval or update request.
    tsxr_u32 status = 0;
    version = orsk_get_version_number(&status);
    // With replica 7 cached and 7 reported, only the check times move on; with 8 reported, the
    // data is read anew.
    if (g.loaded && !(g.replica_version < version)) {
      hold.release();
      MonitorWriteHold write(g.monitor);
      orsk_config_mark_checked(&g.times, now, seen);
      return 0;
    }
  }
  if (g.loaded) orsk_config_policy_changed();
  ProductPolicyInfo info{};
  // Read into a local record with no hold, so other threads go on with the old values until one
  // write hold replaces them together.
  if (orsk_azn_get_product_info(cache.settings, &info) != 0) {
    orsk_azn_free_product_info(&info);
    orsk_config_log(TSXR_XRD(207));
    return 1;
  }
  MonitorWriteHold write(g.monitor);
  orsk_config_mark_checked(&g.times, now, seen);
  g.pki_system = info.pki_system;
  g.enc_algorithm = info.enc_strength;
  g.sig_algorithm = info.sig_algorithm;
  g.resolution_type = info.resolution_type;
  g.replica_version = version;
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 9, "%s : %d\nPolicy DB replica version for tsxr updated to %d",
             __FILE__, __LINE__, version);
  g.loaded = true;
  orsk_azn_free_product_info(&info);
  return 0;
}

// Invalidates without removing: queues are marked stale, so their indexes stay valid and
// orsk_config_find_queue reloads each when it is next asked for. Clearing loaded makes
// orsk_config_load_qmgr read the entry again instead of returning at once.
int refresh_qmgr(int index, int32_t version) {
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  if (!e) return 0;
  orsk_config_policy_changed();
  MonitorWriteHold hold(e->monitor);
  e->loaded = false;
  e->has_errorq = false;
  e->errorq.clear();
  for (auto &q : e->queues) q->stale = true;
  e->replica_version = version;
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 9,
             "%s : %d\nPolicy DB replica version for qmgr %s updated to %d", __FILE__, __LINE__, e->name.c_str(),
             version);
  return 0;
}

// Returns the index of a cached queue manager, rechecked when due, or -1 when it is not cached. A
// failed reload still returns the index. load_unloaded also loads an entry that was not loaded
// before.
int orsk_config_check_qmgr(const char *name, bool load_unloaded) {
  if (!cache.table_monitor) return -1;
  int index = search_qmgr(name);
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  if (!e) return -1;
  int64_t now = orsk_config_now();
  const int64_t seen = orsk_config_last_update();
  int32_t version;
  bool loaded;
  {
    MonitorReadHold hold(e->monitor);
    if (!orsk_config_due(e->times, now)) return index;
    tsxr_u32 status = 0;
    version = orsk_get_version_number(&status);
    loaded = e->loaded;
    if (!(e->replica_version < version)) {
      hold.release();
      MonitorWriteHold write(e->monitor);
      orsk_config_mark_checked(&e->times, now, seen);
      return index;
    }
  }
  if (loaded) refresh_qmgr(index, version);
  if ((loaded || load_unloaded) && orsk_config_load_qmgr(name) != 0) {
    if (load_unloaded)
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "Could not update qmgr info.");
    else if (orsk_config_log_due(TSXR_XRD(212), name))
      orsk_config_log(TSXR_XRD(212));
  }
  return index;
}

int orsk_config_find_qmgr(const char *name) { return orsk_config_check_qmgr(name, false); }

// Returns -1 when the queue manager or queue is not cached, or when a stale queue cannot be
// reloaded.
int orsk_config_find_queue(int index, const char *name) {
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  if (!e) return -1;
  int qi;
  {
    MonitorReadHold hold(e->monitor);
    qi = search_queue(*e, name);
    if (qi < 0 || !e->queues[qi]->stale) return qi;
  }
  // The stale entry stays readable until the load replaces it in one write hold.
  if (orsk_config_load_queue(e->name.c_str(), name) != 0) {
    if (orsk_config_log_due(TSXR_XRD(212), e->name + "/" + name)) orsk_config_log(TSXR_XRD(212));
    return -1;
  }
  // Still the right index: a reload overwrites the entry in place, and new queues go to the end.
  return qi;
}

int orsk_config_load_qmgr(const char *name) {
  if (!cache.table_monitor) return 1;
  int index = search_qmgr(name);
  if (QmgrCacheEntry *e = orsk_config_qmgr_at(index)) {
    MonitorReadHold hold(e->monitor);
    if (e->loaded) return 0;
  }
  // Read first: an entry is added only for a queue manager that exists in the object space.
  const int64_t seen = orsk_config_last_update();
  QmgrPolicyInfo info{};
  if (orsk_azn_get_qmgr_info(cache.settings, name, &info) != 0) {
    orsk_azn_free_qmgr_info(&info);
    if (orsk_config_log_due(TSXR_XRD(209), name)) orsk_config_log(TSXR_XRD(209));
    return 1;
  }
  int64_t now = orsk_config_now();
  // Done before the entry is marked loaded, so that orsk_config_load_queue finds the global
  // algorithms it uses as defaults.
  if (orsk_config_refresh_global(now) != 0) {
    orsk_azn_free_qmgr_info(&info);
    orsk_config_log(TSXR_XRD(207));
    return 1;
  }
  if (index < 0) index = add_qmgr(name, seen);
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  if (!e) {
    orsk_azn_free_qmgr_info(&info);
    orsk_config_log(TSXR_XRD(213));
    return 1;
  }
  {
    MonitorWriteHold hold(e->monitor);
    orsk_config_mark_checked(&e->times, now, seen);
    e->has_errorq = info.errorq != nullptr;
    e->errorq = info.errorq ? info.errorq : "";
    e->loaded = true;
  }
  orsk_azn_free_qmgr_info(&info);
  return 0;
}

int orsk_config_load_queue(const char *qmgr, const char *queue) {
  if (orsk_config_load_qmgr(qmgr) != 0) return 1;
  QmgrCacheEntry *e = orsk_config_qmgr_at(search_qmgr(qmgr));
  if (!e) return 1;
  QueuePolicyInfo info{};
  tsxr_u32 status;
  int32_t read_on;  // the entry's replica version when the queue's policy was read
  {
    MonitorReadHold hold(e->monitor);
    int qi = search_queue(*e, queue);
    if (qi >= 0 && e->queues[qi]->loaded && !e->queues[qi]->stale) return 0;
    // Remembered with the reading: if refresh_qmgr moves the entry from 7 to 8 before the write
    // hold below, the queue is stored as stale and read again.
    read_on = e->replica_version;
    status = orsk_azn_get_queue_info(cache.settings, qmgr, queue, &info);
  }
  if (status != 0) {
    orsk_azn_free_queue_info(&info);
    if (orsk_config_log_due(TSXR_XRD(208), std::string(qmgr) + "/" + queue)) orsk_config_log(TSXR_XRD(208));
    return 1;
  }
  int32_t enc_default, sig_default;
  {
    MonitorReadHold hold(cache.global.monitor);
    enc_default = cache.global.enc_algorithm;
    sig_default = cache.global.sig_algorithm;
  }
  {
    MonitorWriteHold hold(e->monitor);
    // Searched again, as another thread may have added the queue while no hold was kept.
    int qi = search_queue(*e, queue);
    if (qi < 0) {
      e->queues.push_back(std::make_unique<QueueCacheEntry>());
      e->queues.back()->name = queue;
      qi = static_cast<int>(e->queues.size() - 1);
    }
    QueueCacheEntry *q = e->queues[qi].get();
    q->recipients.assign(info.recipients, info.recipients + info.recipient_count);
    q->recipient_count = static_cast<int32_t>(info.recipient_count);
    // Here -1 means the queue's policy sets no algorithm of its own: with a global default of 2,
    // -1 becomes 2 while 1 stays 1.
    q->enc_algorithm = info.enc_strength != -1 ? info.enc_strength : enc_default;
    q->sig_algorithm = info.sig_algorithm != -1 ? info.sig_algorithm : sig_default;
    q->loaded = true;
    // A policy that moved on while it was read is read again at the next lookup.
    q->stale = e->replica_version != read_on;
  }
  orsk_azn_free_queue_info(&info);
  return 0;
}
