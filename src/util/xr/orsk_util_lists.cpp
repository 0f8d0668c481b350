// Process-wide object-context and dynamic-queue lists, each under a lock of its own.
#include <limits.h>
#include <pthread.h>
#include <string.h>

#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/tsxr_fixed_name.h"
#include "util/stubs/orsk_calls.h"
#include "util/xr/orsk_contexts.h"
#include "util/xr/orsk_util.h"

namespace {

// Requests naming the same reply queue share one entry; each close of it takes one use back.
struct DynamicQueueEntry {
  std::string qmgr;
  // orsk_util_dynq_add tells entries apart by model too, but look-ups go by qmgr and dynamic
  // alone, so one dynamic queue may have several entries.
  std::string model;
  std::string dynamic;
  // Counts the adding request itself. orsk_util_dynq_remove erases the entry on reaching 0, so a
  // listed entry has at least one use.
  unsigned uses = 1;
};

using ContextKey = std::pair<XRHCONN, XRHOBJ>;

// Never destroyed: exports may run while the process exits. In a child just forked only the
// forking thread goes on: a lock another thread held is free again there.
std::map<ContextKey, std::shared_ptr<OrskOpenedQueue>> &contexts() {
  static auto *map = new std::map<ContextKey, std::shared_ptr<OrskOpenedQueue>>;
  return *map;
}
std::mutex &contexts_mutex() {
  static auto *mutex = new std::mutex;
  static const bool forks_noticed = [] {
    // Only a child handler is registered. It builds a new mutex in the same storage, so the
    // pointer handed out by this function stays good in the child.
    pthread_atfork(nullptr, nullptr, [] { new (mutex) std::mutex; });
    return true;
  }();
  (void)forks_noticed;
  return *mutex;
}
std::list<DynamicQueueEntry> &dynamic_queues() {
  static auto *list = new std::list<DynamicQueueEntry>;
  return *list;
}
std::mutex &dynamic_queues_mutex() {
  static auto *mutex = new std::mutex;
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { new (mutex) std::mutex; });
    return true;
  }();
  (void)forks_noticed;
  return *mutex;
}

// Names are stored and compared as cut at their first blank.
std::string key_form(const char *name) { return std::string(tsxr_fixed_name(name)); }

// A null name counts as empty, and so does one that starts with a blank, since the cut leaves
// nothing of it.
bool missing(const char *name) { return tsxr_fixed_name(name).empty(); }

// The caller must hold dynamic_queues_mutex() for as long as it uses the iterator. Of several
// entries for the same queue the one nearest the front, added longest ago, is found.
std::list<DynamicQueueEntry>::iterator find_dynamic(const char *qmgr, const char *dynamic) {
  auto &list = dynamic_queues();
  std::string q = key_form(qmgr), d = key_form(dynamic);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->qmgr == q && it->dynamic == d) return it;
  }
  return list.end();
}

}  // namespace

namespace orsk_detail {

tsxr_u32 ctx_record(XRHCONN hconn, XRHOBJ hobj, std::shared_ptr<OrskOpenedQueue> context) {
  std::shared_ptr<OrskOpenedQueue> replaced;  // destroyed outside the lock: its destructor may call out
  std::lock_guard<std::mutex> lock(contexts_mutex());
  try {
    // For a new pair operator[] makes an empty slot and replaced stays null. This is the step that
    // may run out of memory; it comes before the moves, so a failure leaves the recorded contexts
    // as they were.
    std::shared_ptr<OrskOpenedQueue> &slot = contexts()[ContextKey(hconn, hobj)];
    replaced = std::move(slot);
    slot = std::move(context);
  } catch (const std::bad_alloc &) {
    return ORSK_NO_MEMORY;
  }
  return 0;
}

std::shared_ptr<OrskOpenedQueue> ctx_lookup(XRHCONN hconn, XRHOBJ hobj) {
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto it = contexts().find(ContextKey(hconn, hobj));
  // The shared_ptr is copied while the lock is held, so the caller's context outlives a removal by
  // another thread.
  return it == contexts().end() ? nullptr : it->second;
}

}  // namespace orsk_detail

tsxr_u32 orsk_util_ctx_remove(XRHCONN hconn, XRHOBJ hobj, const void *context) {
  // Declared before the lock so that it is destroyed after the unlock, as in ctx_record.
  std::shared_ptr<OrskOpenedQueue> removed;
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto it = contexts().find(ContextKey(hconn, hobj));
  // A null context matches whatever is recorded for the pair; otherwise the entry must hold that
  // very object.
  if (it == contexts().end() || (context && it->second.get() != context)) return ORSK_CTX_NOT_FOUND;
  removed = std::move(it->second);
  contexts().erase(it);
  return 0;
}

void orsk_util_ctx_remove_connection(XRHCONN hconn) {
  std::vector<std::shared_ptr<OrskOpenedQueue>> removed;
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto &map = contexts();
  // Keys sort by connection first, so one connection's entries lie side by side. Starting at the
  // smallest handle value takes in negative handles as well.
  for (auto it = map.lower_bound(ContextKey(hconn, std::numeric_limits<XRHOBJ>::min()));
       it != map.end() && it->first.first == hconn;) {
    try {
      removed.push_back(std::move(it->second));
    } catch (const std::bad_alloc &) {
      // Destroyed here, under the lock, rather than kept.
    }
    it = map.erase(it);
  }
}

tsxr_u32 orsk_util_dynq_add(const char *qmgr, const char *model, const char *dynamic) {
  if (missing(qmgr) || missing(model) || missing(dynamic)) return 1;
  std::lock_guard<std::mutex> lock(dynamic_queues_mutex());
  auto &list = dynamic_queues();
  try {
    DynamicQueueEntry entry{key_form(qmgr), key_form(model), key_form(dynamic)};
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->qmgr != entry.qmgr || it->dynamic != entry.dynamic || it->model != entry.model) continue;
      // The count stops at UINT_MAX instead of wrapping to 0.
      entry.uses = it->uses < UINT_MAX ? it->uses + 1 : it->uses;
      // Erasing and appending makes the entry the newest: with A, B in the list, adding A again
      // gives B, A with two uses, and B is now the first to be dropped.
      list.erase(it);
      break;
    }
    list.push_back(std::move(entry));
  } catch (const std::bad_alloc &) {
    return ORSK_NO_MEMORY;
  }
  // The queues used longest ago go first: replies to them are long overdue.
  while (list.size() > ORSK_DYNQ_MAX_ENTRIES) list.pop_front();
  return 0;
}

tsxr_u32 orsk_util_dynq_find(const char *qmgr, const char *dynamic, char *model) {
  if (missing(qmgr) || missing(dynamic)) return ORSK_DYNQ_NOT_FOUND;
  std::lock_guard<std::mutex> lock(dynamic_queues_mutex());
  auto it = find_dynamic(qmgr, dynamic);
  if (it == dynamic_queues().end()) return ORSK_DYNQ_NOT_FOUND;
  // The size plus 1 takes the terminator along: a 48-character name fills 49 bytes.
  memcpy(model, it->model.c_str(), it->model.size() + 1);
  return 0;
}

tsxr_u32 orsk_util_dynq_remove(const char *qmgr, const char *dynamic) {
  if (missing(qmgr) || missing(dynamic)) return 1;
  std::lock_guard<std::mutex> lock(dynamic_queues_mutex());
  auto it = find_dynamic(qmgr, dynamic);
  if (it == dynamic_queues().end()) return ORSK_DYNQ_NOT_FOUND;
  if (--it->uses == 0) dynamic_queues().erase(it);
  return 0;
}

tsxr_u32 orsk_util_dynq_forget(const char *qmgr, const char *dynamic) {
  if (missing(qmgr) || missing(dynamic)) return 1;
  std::lock_guard<std::mutex> lock(dynamic_queues_mutex());
  bool found = false;
  // The search starts afresh after each erase, which invalidates the iterator, and goes on until
  // the entries under other models are gone too.
  for (auto it = find_dynamic(qmgr, dynamic); it != dynamic_queues().end(); it = find_dynamic(qmgr, dynamic)) {
    dynamic_queues().erase(it);
    found = true;
  }
  return found ? 0 : ORSK_DYNQ_NOT_FOUND;
}
