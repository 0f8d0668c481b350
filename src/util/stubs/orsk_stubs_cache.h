// The per-process policy cache behind the stubs. Records are only appended, so an index
// stays valid for the life of the process; a record's address does not (arrays grow), so
// callers hold the lock while they touch a record and keep only indexes across exchanges.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/tsxr.h"

struct QueuePolicy {
  std::string name;
  tsxr_i32 recipient_count = -1;
  std::vector<std::optional<std::string>> recipient_names;  // one slot per recipient; empty: not asked
  tsxr_i32 enc_qop = -1;
  tsxr_i32 sig_qop = -1;
};

struct QmgrPolicy {
  std::string name;
  tsxr_i32 ccsid = -1;
  std::string errorq;  // empty: not known
  std::vector<QueuePolicy> queues;
  tsxr_i32 pki_system = -1;
};

// The cache lock; every function below expects it held.
std::mutex &orsk_cache_mutex();
int orsk_cache_find_qmgr(const char *qmgr);
int orsk_cache_find_queue(int qmgr_index, const char *queue);
// The record's index, added when absent; -1 when no memory.
int orsk_cache_ensure_qmgr(const char *qmgr);
int orsk_cache_ensure_queue(int qmgr_index, const char *queue);
QmgrPolicy &orsk_cache_qmgr(int index);
QueuePolicy &orsk_cache_queue(int qmgr_index, int queue_index);
