// Process-wide object-context and dynamic-queue lists, each under a lock of its own.
#include <ctype.h>
#include <limits.h>
#include <stddef.h>

#include <string.h>
#include <cstddef>

#include <iterator>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "orsk_calls.h"
#include "orsk_util.h"

namespace {

struct ContextEntry {
  alignas(std::max_align_t) unsigned char context[ORSK_OBJECT_CONTEXT_SIZE];
};

// Requests naming the same reply queue share one entry; each close of it takes one use back.
struct DynamicQueueEntry {
  std::string qmgr;
  std::string model;
  std::string dynamic;
  unsigned uses = 1;
};

// Never destroyed: contexts handed out stay valid while hooks run during process exit.
std::list<ContextEntry> &contexts() {
  static auto *list = new std::list<ContextEntry>;
  return *list;
}
std::mutex &contexts_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}
std::list<DynamicQueueEntry> &dynamic_queues() {
  static auto *list = new std::list<DynamicQueueEntry>;
  return *list;
}
std::mutex &dynamic_queues_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}

void set_keys(ContextEntry &entry, XRHCONN hconn, XRHOBJ hobj) {
  memset(entry.context, 0, sizeof entry.context);
  memcpy(entry.context, &hconn, sizeof hconn);
  memcpy(entry.context + sizeof hconn, &hobj, sizeof hobj);
}

bool has_keys(const ContextEntry &entry, XRHCONN hconn, XRHOBJ hobj) {
  XRHCONN c;
  XRHOBJ o;
  memcpy(&c, entry.context, sizeof c);
  memcpy(&o, entry.context + sizeof c, sizeof o);
  return c == hconn && o == hobj;
}

std::list<ContextEntry>::iterator find_context(XRHCONN hconn, XRHOBJ hobj) {
  auto &list = contexts();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (has_keys(*it, hconn, hobj)) return it;
  }
  return list.end();
}

// The form in which names are stored and compared: up to the first white-space character,
// at most 48 characters.
std::string key_form(const char *name) {
  size_t n = 0;
  while (n < XR_NAME_LENGTH && name[n] != '\0' && !isspace((unsigned char)name[n])) ++n;
  return std::string(name, n);
}

bool missing(const char *name) { return name == nullptr || key_form(name).empty(); }

std::list<DynamicQueueEntry>::iterator find_dynamic(const char *qmgr, const char *dynamic) {
  auto &list = dynamic_queues();
  std::string q = key_form(qmgr), d = key_form(dynamic);
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->qmgr == q && it->dynamic == d) return it;
  }
  return list.end();
}

}  // namespace

tsxr_u32 orsk_util_ctx_get(XRHCONN hconn, XRHOBJ hobj, void **context) {
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto it = find_context(hconn, hobj);
  if (it == contexts().end()) {
    try {
      it = contexts().emplace(contexts().end());
    } catch (const std::bad_alloc &) {
      return ORSK_NO_MEMORY;
    }
  }
  set_keys(*it, hconn, hobj);
  *context = it->context;
  return 0;
}

tsxr_u32 orsk_util_ctx_find(XRHCONN hconn, XRHOBJ hobj, void **context) {
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto it = find_context(hconn, hobj);
  if (it == contexts().end()) return ORSK_CTX_NOT_FOUND;
  *context = it->context;
  return 0;
}

tsxr_u32 orsk_util_ctx_remove(XRHCONN hconn, XRHOBJ hobj) {
  std::lock_guard<std::mutex> lock(contexts_mutex());
  auto it = find_context(hconn, hobj);
  if (it == contexts().end()) return ORSK_CTX_NOT_FOUND;
  contexts().erase(it);
  return 0;
}

void orsk_util_ctx_remove_connection(XRHCONN hconn, void (*release)(void *context)) {
  std::list<ContextEntry> taken;
  {
    std::lock_guard<std::mutex> lock(contexts_mutex());
    auto &list = contexts();
    for (auto it = list.begin(); it != list.end();) {
      XRHCONN c;
      memcpy(&c, it->context, sizeof c);
      auto next = std::next(it);
      if (c == hconn) taken.splice(taken.end(), list, it);
      it = next;
    }
  }
  if (release)
    for (auto &entry : taken) release(entry.context);
}

tsxr_u32 orsk_util_dynq_add(const char *qmgr, const char *model, const char *dynamic) {
  if (missing(qmgr) || missing(model) || missing(dynamic)) return 1;
  std::lock_guard<std::mutex> lock(dynamic_queues_mutex());
  auto &list = dynamic_queues();
  try {
    DynamicQueueEntry entry{key_form(qmgr), key_form(model), key_form(dynamic)};
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->qmgr != entry.qmgr || it->dynamic != entry.dynamic || it->model != entry.model) continue;
      entry.uses = it->uses < UINT_MAX ? it->uses + 1 : it->uses;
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
  for (auto it = find_dynamic(qmgr, dynamic); it != dynamic_queues().end(); it = find_dynamic(qmgr, dynamic)) {
    dynamic_queues().erase(it);
    found = true;
  }
  return found ? 0 : ORSK_DYNQ_NOT_FOUND;
}
