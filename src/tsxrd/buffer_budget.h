// The bytes that the connections of one peer user hold in their input and output buffers,
// against a limit. A connection takes room before it grows its input and waits when there is
// none; a reply that is built already is counted whatever the limit says, so that the user's
// connections read nothing more until replies drain. Every give-back advances a counter, by
// which a connection that found no room learns whether trying again can help.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

class BufferBudget {
 public:
  explicit BufferBudget(size_t limit) : limit_(limit) {}
  BufferBudget(const BufferBudget &) = delete;
  BufferBudget &operator=(const BufferBudget &) = delete;

  // Takes bytes when they fit under the limit.
  bool try_take(size_t bytes) {
    size_t used = used_.load();
    do {
      if (used + bytes > limit_ || used + bytes < used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  // Takes bytes that are in use already.
  void take(size_t bytes) { used_.fetch_add(bytes); }
  void give_back(size_t bytes) {
    if (bytes == 0) return;
    used_.fetch_sub(bytes);
    give_backs_.fetch_add(1);
  }

  size_t used() const { return used_.load(); }
  size_t limit() const { return limit_; }
  // Advances with every give-back.
  uint64_t give_backs() const { return give_backs_.load(); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
  std::atomic<uint64_t> give_backs_{0};
};
