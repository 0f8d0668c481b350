// Queue definitions of a queue manager as its administrator makes them, for tests of the
// middleware's users: what they may change in a queue manager without its private store API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qm_config.h"
#include "qm_store.h"
#include "xrc.h"

namespace xrm_test {

// Defines a queue as def describes it (a fatal failure otherwise).
inline void define_queue(const std::string &qm, const xrm::QueueDef &def) {
  std::string error;
  auto store = xrm::open_qm_store(qm, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_EQ(store->define_queue(def, false), xrm::StoreStatus::Ok) << def.name;
}

// Defines a local queue, or an alias, model, remote or cluster queue with its target.
inline void define_queue(const std::string &qm, const std::string &name, int type = XRQT_LOCAL,
                         const std::string &target = "", const std::string &remote_qm = "",
                         const std::string &remote_q = "") {
  xrm::QueueDef def;
  def.name = name;
  def.type = type;
  def.target = target;
  def.remote_qm = remote_qm;
  def.remote_q = remote_q;
  define_queue(qm, def);
}

// Deletes a queue with its messages (a fatal failure otherwise).
inline void delete_queue(const std::string &qm, const std::string &name) {
  std::string error;
  auto store = xrm::open_qm_store(qm, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_EQ(store->delete_queue(name, true), xrm::StoreStatus::Ok) << name;
}

inline bool queue_exists(const std::string &qm, const std::string &name) {
  std::string error;
  auto store = xrm::open_qm_store(qm, &error);
  return store && store->queue(name).has_value();
}

// The names of the queue manager's queues, in order.
inline std::vector<std::string> queue_names(const std::string &qm) {
  std::string error;
  auto store = xrm::open_qm_store(qm, &error);
  EXPECT_TRUE(store) << error;
  std::vector<std::string> names;
  if (store)
    for (const xrm::QueueDef &q : store->queues()) names.push_back(q.name);
  return names;
}

// The messages on a queue, as the administrator sees them.
inline size_t queue_depth(const std::string &qm, const std::string &name) {
  std::string error;
  auto store = xrm::open_qm_store(qm, &error);
  EXPECT_TRUE(store) << error;
  return store ? (size_t)store->depth(name) : 0;
}

}  // namespace xrm_test
