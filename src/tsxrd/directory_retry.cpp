/*
 * Runs one background thread that retries whichever of the two libraries is not up, and ends when
 * both are or stop() is called. mutex_ guards stopping_, and wake_ cuts a pause short.
 */
#include "tsxrd/directory_retry.h"

#include <algorithm>

#include "trace/tsxr_svc.h"
#include "util/azn/orsk_azn.h"
#include "util/mapping/tsxr_map.h"

void DirectoryRetry::start(bool azn_up, bool map_up) {
  // Assigning to a thread_ that is still joinable would terminate the process, so an earlier run
  // is joined first.
  stop();
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_WARNING, TSXR_XRD(242), "");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this, azn_up, map_up] { run(azn_up, map_up); });
}

void DirectoryRetry::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DirectoryRetry::run(bool azn_up, bool map_up) {
  std::chrono::milliseconds pause = kFirstPause;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, pause, [this] { return stopping_; })) {
    // Unlocked during the tries, so stop() can set the flag meanwhile; the next wait_for sees it
    // without pausing.
    lock.unlock();
    if (!azn_up) azn_up = orsk_azn_init_again(nullptr) == 0;
    // The mapping library also comes up by itself at a lookup; whichever is first.
    if (!map_up) map_up = tsxr_map_init(1) == TSXR_MAP_OK;
    lock.lock();
    if (azn_up && map_up) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_INFO, TSXR_XRD(243), "");
      return;
    }
    // Pauses run 1, 2, 4, 8, 16, then 30 seconds.
    pause = std::min(pause * 2, kLongestPause);
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "the user directory is still away; next try in %d ms",
               static_cast<int>(pause.count()));
  }
}
