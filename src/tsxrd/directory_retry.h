// The daemon's way back to the user directory after a start without it. The authorization
// runtime, and the mapping library, cannot come up while the directory cannot be reached; the
// daemon starts all the same, answers what needs no directory, and leaves every decision that
// needs it undecided (the runtime answers none). A thread of its own tries them again, after
// a pause that doubles from one second up to half a minute, until both are up. The log says
// once that the directory cannot be reached and once that it can be again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class DirectoryRetry {
 public:
  static constexpr std::chrono::milliseconds kFirstPause{1000};
  static constexpr std::chrono::milliseconds kLongestPause{30000};

  DirectoryRetry() = default;
  DirectoryRetry(const DirectoryRetry &) = delete;
  DirectoryRetry &operator=(const DirectoryRetry &) = delete;
  ~DirectoryRetry() { stop(); }

  // Logs that the directory cannot be reached and starts trying again what is not up:
  // azn_up and map_up tell what came up at the start.
  void start(bool azn_up, bool map_up);
  // Ends the tries (waits for one under way); the main thread calls it before the runtime and
  // the mapping library are shut down.
  void stop();

 private:
  void run(bool azn_up, bool map_up);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};
