#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "config/orsk_config_monitor.h"

namespace {

// Many readers and writers: a writer is always alone, readers may overlap each other, and
// every writer gets through while readers keep arriving.
TEST(ConfigMonitor, WritersAreExclusiveUnderLoad) {
  Monitor *m = nullptr;
  ASSERT_EQ(tsxr_monitor_create(&m), 0);
  std::atomic<int> readers{0}, writers{0}, violations{0}, writes{0};
  long shared = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 5 == 0) {
          tsxr_monitor_write_lock(m);
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
          ++shared;
          writers.fetch_sub(1);
          ++writes;
          tsxr_monitor_write_unlock(m);
        } else {
          tsxr_monitor_read_lock(m);
          readers.fetch_add(1);
          if (writers.load() != 0) ++violations;
          volatile long seen = shared;
          (void)seen;
          readers.fetch_sub(1);
          tsxr_monitor_read_unlock(m);
        }
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(shared, writes.load());
  tsxr_monitor_free(m);
}

// A reader arriving while a writer waits lets the writer go first.
TEST(ConfigMonitor, WaitingWriterGoesBeforeNewReaders) {
  Monitor *m = nullptr;
  ASSERT_EQ(tsxr_monitor_create(&m), 0);
  tsxr_monitor_read_lock(m);
  std::atomic<int> order{0};
  int writer_at = 0, reader_at = 0;
  std::thread writer([&] {
    tsxr_monitor_write_lock(m);
    writer_at = ++order;
    tsxr_monitor_write_unlock(m);
  });
  while (true) {
    pthread_mutex_lock(&m->mutex);
    int waiting = m->waiting_writers;
    pthread_mutex_unlock(&m->mutex);
    if (waiting) break;
    std::this_thread::yield();
  }
  std::thread reader([&] {
    tsxr_monitor_read_lock(m);
    reader_at = ++order;
    tsxr_monitor_read_unlock(m);
  });
  // Give the reader time to arrive; the order must hold whenever it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  tsxr_monitor_read_unlock(m);
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
  tsxr_monitor_free(m);
}

}  // namespace
