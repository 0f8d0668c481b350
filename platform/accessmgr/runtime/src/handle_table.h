// Handles handed across the C interfaces are 32-bit ids looked up here, never pointers:
// an id that was never issued, or was released, finds nothing. Ids are not reused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace am {

template <class T>
class HandleTable {
 public:
  uint32_t add(std::shared_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mu_);
    do {
      ++next_;
    } while (next_ == 0 || items_.count(next_));
    items_[next_] = std::move(item);
    return next_;
  }
  std::shared_ptr<T> get(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }
  bool remove(uint32_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.erase(id) != 0;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    items_.clear();
  }

 private:
  std::mutex mu_;
  std::unordered_map<uint32_t, std::shared_ptr<T>> items_;
  uint32_t next_ = 0;
};

}  // namespace am
