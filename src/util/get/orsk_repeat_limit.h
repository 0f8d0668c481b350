// A failure that repeats for one cause is logged once an interval: the others are counted,
// and the next record says how many there were. Shared between the threads of a process.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace orsk {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatLimit(Clock::duration interval) : interval_(interval) {}

  // -1 when a record of this cause is held back now; otherwise it is written, and this is how
  // many were held back since the one before. Causes are few (an error-handling queue and a
  // reason), so each is kept for the life of the process.
  long Admit(const std::string &cause, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, first] = causes_.try_emplace(cause);
    Cause &c = it->second;
    if (!first && now - c.written < interval_) {
      ++c.held_back;
      return -1;
    }
    const long held_back = c.held_back;
    c.written = now;
    c.held_back = 0;
    return held_back;
  }

  // In a child just forked only the forking thread goes on: a lock another thread held would
  // never be let go.
  void AfterForkInChild() { new (&mutex_) std::mutex; }

 private:
  struct Cause {
    Clock::time_point written;
    long held_back = 0;
  };
  const Clock::duration interval_;
  std::mutex mutex_;
  std::map<std::string, Cause> causes_;
};

// The limit of the records of failed moves to the error-handling queue (KLXDM1519E): once a
// minute for each queue and reason.
RepeatLimit &failed_move_limit();

}  // namespace orsk
