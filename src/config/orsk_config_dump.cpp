// The text dump of the cache.
#include "config/orsk_config_internal.h"

namespace {

ConfigCache &cache = orsk_config_cache;

// Brings one queue manager up to date and then prints it. The results of the reloads don't stop
// the dump, so what the cache holds is printed even when a refresh fails.
void dump_qmgr(FILE *out, int index) {
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  if (!e) return;
  // The name can be read without a hold because it never changes once added. Passing true also
  // loads an entry that was never loaded, if its version has moved.
  orsk_config_check_qmgr(e->name.c_str(), true);
  // Stale queues are reloaded before the entry is held: holds are not re-entrant.
  std::vector<std::string> stale;
  {
    MonitorReadHold hold(e->monitor);
    for (auto &q : e->queues)
      if (q->stale) stale.push_back(q->name);
  }
  for (auto &name : stale)
    if (orsk_config_find_queue(index, name.c_str()) < 0)
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "Could not update queue info.");
  MonitorReadHold hold(e->monitor);
  fprintf(out, "qmgrs[%d].qmname: %s\n", index, e->name.c_str());
  fprintf(out, "qmgrs[%d].errorq: %s\n", index, e->has_errorq ? e->errorq.c_str() : "");
  for (size_t qi = 0; qi < e->queues.size(); ++qi) {
    const QueueCacheEntry &q = *e->queues[qi];
    fprintf(out, "qmgrs[%d].queues[%zu].qname: %s\n", index, qi, q.name.c_str());
    // A queue that isn't loaded shows its name only.
    if (!q.loaded) continue;
    for (size_t r = 0; r < q.recipients.size(); ++r)
      fprintf(out, "qmgrs[%d].queues[%zu].recipients[%zu]:%s\n", index, qi, r, q.recipients[r].c_str());
  }
}

}  // namespace

void orsk_config_write_dump(FILE *out) {
  if (!cache.initialised) return;
  size_t count;
  {
    // Released before dump_qmgr, which takes the same monitor again through orsk_config_qmgr_at.
    // Queue managers added after this count are left out.
    MonitorReadHold hold(cache.table_monitor);
    count = cache.qmgrs.size();
  }
  if (count > 0) fprintf(out, "Queue Information:\n");
  for (size_t i = 0; i < count; ++i) dump_qmgr(out, static_cast<int>(i));
  if (!cache.hosts.empty()) fprintf(out, "Host Information:\n");
  for (size_t i = 0; i < cache.hosts.size(); ++i) {
    HostCacheEntry *h = cache.hosts[i].get();
    fprintf(out, "hosts[%zu].name:%s\n", i, h->name.c_str());
    // Must come before the hold below: a due host may be reloaded here, which takes the same
    // monitor for writing and would wait forever on this thread's own read hold.
    orsk_config_find_host(h->name.c_str());
    MonitorReadHold hold(h->monitor);
    for (size_t u = 0; u < h->users.size(); ++u) {
      const UserCacheEntry &user = h->users[u];
      if (!user.userid.empty()) fprintf(out, "hosts[%zu].users[%zu].userid:%s\n", i, u, user.userid.c_str());
      if (!user.userkey.empty()) fprintf(out, "hosts[%zu].users[%zu].userkey:%s\n", i, u, user.userkey.c_str());
      if (!user.userprof.empty()) fprintf(out, "hosts[%zu].users[%zu].userprof:%s\n", i, u, user.userprof.c_str());
    }
  }
}
