// Readers-writer monitor with writer preference guarding the configuration cache.
// A hold is not re-entrant: a thread never takes a monitor it already holds.
#pragma once

#include <pthread.h>

struct Monitor {
  pthread_mutex_t mutex;
  int writer_active;
  int active_readers;
  int waiting_writers;
  pthread_cond_t writer_cond;
  pthread_cond_t reader_cond;
};

// 0 and *monitor set, or 1 when it cannot be allocated.
int tsxr_monitor_create(Monitor **monitor);
void tsxr_monitor_write_lock(Monitor *monitor);
void tsxr_monitor_write_unlock(Monitor *monitor);
void tsxr_monitor_read_lock(Monitor *monitor);
void tsxr_monitor_read_unlock(Monitor *monitor);
void tsxr_monitor_free(Monitor *monitor);

// Scoped holds.
class MonitorReadHold {
 public:
  explicit MonitorReadHold(Monitor *m) : m_(m) { tsxr_monitor_read_lock(m_); }
  ~MonitorReadHold() { release(); }
  void release() {
    if (m_) tsxr_monitor_read_unlock(m_);
    m_ = nullptr;
  }
  MonitorReadHold(const MonitorReadHold &) = delete;
  MonitorReadHold &operator=(const MonitorReadHold &) = delete;

 private:
  Monitor *m_;
};

class MonitorWriteHold {
 public:
  explicit MonitorWriteHold(Monitor *m) : m_(m) { tsxr_monitor_write_lock(m_); }
  ~MonitorWriteHold() { tsxr_monitor_write_unlock(m_); }
  MonitorWriteHold(const MonitorWriteHold &) = delete;
  MonitorWriteHold &operator=(const MonitorWriteHold &) = delete;

 private:
  Monitor *m_;
};
