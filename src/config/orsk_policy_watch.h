// The daemon's watch on the policy store's change counter (its replica version). A change is
// taken like an update request: every decision and policy item the daemon keeps is checked
// again at its next use, and the published policy generation moves on so that the
// interceptors drop the answers they kept. One read of the counter per interval.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class PolicyWatch {
 public:
  static constexpr std::chrono::milliseconds kInterval{200};

  PolicyWatch() = default;
  PolicyWatch(const PolicyWatch &) = delete;
  PolicyWatch &operator=(const PolicyWatch &) = delete;
  ~PolicyWatch() { stop(); }

  // Reads the counter once: true when it differs from the last read, the change then noted.
  // The first read only sets the mark. A failed read is logged once until reads succeed again.
  bool check();
  // Checks every interval on a thread of its own until stop.
  void start(std::chrono::milliseconds interval = kInterval);
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
  std::mutex check_mutex_;
  int32_t seen_ = -1;  // -1: nothing read yet
  bool failing_ = false;
};
