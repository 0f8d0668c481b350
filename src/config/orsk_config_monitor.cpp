/*
 * Builds a readers-writer lock from one mutex and two condition variables. The mutex is held only
 * while the counters are checked or changed; a hold itself is just the state left in writer_active
 * or active_readers, so each lock needs its matching unlock.
 */
#include "config/orsk_config_monitor.h"

#include <stdlib.h>

int tsxr_monitor_create(Monitor **monitor) {
  auto *m = static_cast<Monitor *>(calloc(1, sizeof(Monitor)));
  if (!m) return 1;
  if (pthread_mutex_init(&m->mutex, nullptr) != 0) {
    free(m);
    return 1;
  }
  if (pthread_cond_init(&m->writer_cond, nullptr) != 0) {
    pthread_mutex_destroy(&m->mutex);
    free(m);
    return 1;
  }
  if (pthread_cond_init(&m->reader_cond, nullptr) != 0) {
    pthread_cond_destroy(&m->writer_cond);
    pthread_mutex_destroy(&m->mutex);
    free(m);
    return 1;
  }
  *monitor = m;
  return 0;
}

void tsxr_monitor_write_lock(Monitor *m) {
  pthread_mutex_lock(&m->mutex);
  // Counted before waiting, so readers arriving from now on queue behind this writer.
  ++m->waiting_writers;
  while (m->writer_active || m->active_readers > 0) pthread_cond_wait(&m->writer_cond, &m->mutex);
  --m->waiting_writers;
  m->writer_active = 1;
  pthread_mutex_unlock(&m->mutex);
}

void tsxr_monitor_write_unlock(Monitor *m) {
  pthread_mutex_lock(&m->mutex);
  m->writer_active = 0;
  // Readers and one writer are both woken; if a reader gets the mutex first, the writer finds
  // active_readers above 0 and waits again.
  pthread_cond_broadcast(&m->reader_cond);
  if (m->waiting_writers > 0) pthread_cond_signal(&m->writer_cond);
  pthread_mutex_unlock(&m->mutex);
}

// A reader arriving while writers wait lets at least one of them go first; once woken it
// waits only for an active writer, so readers cannot starve either.
void tsxr_monitor_read_lock(Monitor *m) {
  pthread_mutex_lock(&m->mutex);
  if (m->writer_active || m->waiting_writers > 0) {
    // Waits at least once even with no active writer: with one reader in and one writer waiting, a
    // new reader sleeps until that writer unlocks.
    do pthread_cond_wait(&m->reader_cond, &m->mutex);
    while (m->writer_active);
  }
  ++m->active_readers;
  pthread_mutex_unlock(&m->mutex);
}

void tsxr_monitor_read_unlock(Monitor *m) {
  pthread_mutex_lock(&m->mutex);
  --m->active_readers;
  pthread_cond_signal(&m->writer_cond);
  pthread_mutex_unlock(&m->mutex);
}

// No thread may still hold the monitor or wait on it.
void tsxr_monitor_free(Monitor *m) {
  if (!m) return;
  pthread_cond_destroy(&m->reader_cond);
  pthread_cond_destroy(&m->writer_cond);
  pthread_mutex_destroy(&m->mutex);
  free(m);
}
