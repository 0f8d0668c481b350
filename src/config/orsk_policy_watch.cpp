/*
 * A thread polls the policy store's version and passes each change it sees to
 * orsk_config_note_update; check_mutex_ guards what check remembers, mutex_ only the stop flag.
 */
#include "config/orsk_policy_watch.h"

#include "config/orsk_config_update.h"
#include "config/orsk_policy_info.h"
#include "trace/tsxr_svc.h"

bool PolicyWatch::check() {
  std::lock_guard<std::mutex> lock(check_mutex_);
  int32_t version = -1;
  uint32_t status = orsk_azn_read_version(&version);
  if (status != 0) {
    if (!failing_) orsk_azn_log_version_failure(status);
    failing_ = true;
    return false;
  }
  failing_ = false;
  // Any difference counts, 7 to 5 as well. A failed read leaves seen_ alone, so a change meanwhile
  // is still noticed.
  bool changed = seen_ >= 0 && version != seen_;
  seen_ = version;
  if (changed) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 3, "the policy store changed (version %d)", version);
    orsk_config_note_update();
  }
  return changed;
}

void PolicyWatch::start(std::chrono::milliseconds interval) {
  stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }
  check();
  thread_ = std::thread([this, interval] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, interval, [this] { return stopping_; })) {
      // Released so that stop can set the flag while a read is under way.
      lock.unlock();
      check();
      lock.lock();
    }
  });
}

void PolicyWatch::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}
