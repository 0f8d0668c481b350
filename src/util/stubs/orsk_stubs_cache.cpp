/*
 * Keeps one vector of qmgr records for the process, each with its own vector of queues, and finds
 * them by exact name in a linear search. The orsk_cache_ lookups work under a lock their caller
 * took, whereas the orsk_stubs_ functions take it themselves. A thread that already holds the lock
 * must not call the latter, since std::mutex is not recursive.
 */
#include "util/stubs/orsk_stubs_cache.h"

#include <pthread.h>

#include <new>

#include "util/stubs/orsk_stubs.h"

namespace {
std::vector<QmgrPolicy> &qmgrs() {
  // Never destroyed: interceptor threads may still ask while the process ends.
  static auto *records = new std::vector<QmgrPolicy>;
  return *records;
}

// Appends without looking for the name: on an empty cache two adds of "QM1" return 0 and then 1,
// while a find goes on returning 0. The caller rules out a null name, from which no std::string
// can be made.
int add_qmgr(const char *qmgr) {
  try {
    QmgrPolicy record;
    record.name = qmgr;
    qmgrs().push_back(std::move(record));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return (int)qmgrs().size() - 1;
}

int add_queue(int qmgr_index, const char *queue) {
  auto &queues = qmgrs()[qmgr_index].queues;
  try {
    QueuePolicy record;
    record.name = queue;
    queues.push_back(std::move(record));
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return (int)queues.size() - 1;
}

bool valid_qmgr(int index) { return index >= 0 && (size_t)index < qmgrs().size(); }
}  // namespace

// In a child just forked only the forking thread goes on: a lock another thread held is free
// again there.
std::mutex &orsk_cache_mutex() {
  static auto *mutex = new std::mutex;
  // Registered once, through the static. The child builds the new mutex at the same address, so
  // references handed out before the fork still work.
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { new (mutex) std::mutex; });
    return true;
  }();
  (void)forks_noticed;
  return *mutex;
}

int orsk_cache_find_qmgr(const char *qmgr) {
  if (qmgr == nullptr) return -1;
  const auto &records = qmgrs();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].name == qmgr) return (int)i;
  }
  return -1;
}

int orsk_cache_find_queue(int qmgr_index, const char *queue) {
  if (!valid_qmgr(qmgr_index) || queue == nullptr) return -1;
  const auto &queues = qmgrs()[qmgr_index].queues;
  for (size_t i = 0; i < queues.size(); ++i) {
    if (queues[i].name == queue) return (int)i;
  }
  return -1;
}

int orsk_cache_ensure_qmgr(const char *qmgr) {
  if (qmgr == nullptr) return -1;
  int index = orsk_cache_find_qmgr(qmgr);
  return index >= 0 ? index : add_qmgr(qmgr);
}

int orsk_cache_ensure_queue(int qmgr_index, const char *queue) {
  if (!valid_qmgr(qmgr_index) || queue == nullptr) return -1;
  int index = orsk_cache_find_queue(qmgr_index, queue);
  return index >= 0 ? index : add_queue(qmgr_index, queue);
}

// These two accessors do not check the index, so a -1 from a failed find or ensure must be caught
// before the call.
QmgrPolicy &orsk_cache_qmgr(int index) { return qmgrs()[index]; }
QueuePolicy &orsk_cache_queue(int qmgr_index, int queue_index) { return qmgrs()[qmgr_index].queues[queue_index]; }

int orsk_stubs_find_qmgr(const char *qmgr) {
  std::lock_guard<std::mutex> lock(orsk_cache_mutex());
  return orsk_cache_find_qmgr(qmgr);
}

int orsk_stubs_add_qmgr(const char *qmgr) {
  if (qmgr == nullptr) return -1;
  std::lock_guard<std::mutex> lock(orsk_cache_mutex());
  return add_qmgr(qmgr);
}

int orsk_stubs_find_queue(int qmgr_index, const char *queue) {
  std::lock_guard<std::mutex> lock(orsk_cache_mutex());
  return orsk_cache_find_queue(qmgr_index, queue);
}

int orsk_stubs_add_queue(int qmgr_index, const char *queue) {
  if (queue == nullptr) return -1;
  std::lock_guard<std::mutex> lock(orsk_cache_mutex());
  // Checked under the lock, since another thread may be appending to the records.
  if (!valid_qmgr(qmgr_index)) return -1;
  return add_queue(qmgr_index, queue);
}
