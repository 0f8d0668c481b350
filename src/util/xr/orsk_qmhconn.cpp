/*
 * Keeps pairs of handle and name in the order they were added and answers from the oldest pair of
 * a handle, so a removal uncovers the next one recorded for it. Each export holds the lock
 * throughout its list access, since the iterator from find must not outlive a change by another
 * thread.
 */
#include "util/xr/orsk_qmhconn.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <list>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_svc.h"

namespace {

// Never destroyed: exports may run while the process exits. In a child just forked only the
// forking thread goes on: a lock another thread held is free again there.
std::list<std::pair<XRHCONN, std::string>> &connections() {
  static auto *list = new std::list<std::pair<XRHCONN, std::string>>;
  return *list;
}
std::mutex &connections_mutex() {
  static auto *mutex = new std::mutex;
  // A static initializer, so the fork handler is registered once, on first use of the lock.
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { new (mutex) std::mutex; });
    return true;
  }();
  (void)forks_noticed;
  return *mutex;
}

auto find(XRHCONN hconn) {
  auto &list = connections();
  auto it = list.begin();
  while (it != list.end() && it->first != hconn) ++it;
  return it;
}

}  // namespace

tsxr_u32 orsk_qmhconn_add(XRHCONN hconn, const char *name) {
  try {
    // A missing name takes the same logged path as a failed allocation.
    if (!name) throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(connections_mutex());
    connections().emplace_back(hconn, std::string(tsxr_fixed_name(name)));
    return 0;
  } catch (const std::bad_alloc &) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, TSXR_XRM(1000), "");
    return TSXR_XRM(1000);
  }
}

tsxr_u32 orsk_qmhconn_remove(XRHCONN hconn) {
  std::lock_guard<std::mutex> lock(connections_mutex());
  auto it = find(hconn);
  if (it != connections().end()) connections().erase(it);
  return 0;
}

tsxr_u32 orsk_qmhconn_get_qmgr(XRHCONN hconn, char name[XR_NAME_LENGTH + 1]) {
  std::lock_guard<std::mutex> lock(connections_mutex());
  auto it = find(hconn);
  if (it == connections().end()) return TSXR_XRM(1000);
  // Copied under the lock, so the caller's name survives a later removal.
  snprintf(name, XR_NAME_LENGTH + 1, "%s", it->second.c_str());
  return 0;
}
