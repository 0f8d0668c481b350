// Log files and the writing of records. File state lives under one mutex. A file that
// never rotates is written without it: each record goes out in one append, which the
// kernel keeps whole, so records of different threads never interleave.
#include "svc_output.h"

#include "xfile.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace tssvc {

struct Sink {
  std::string templ;
  unsigned long count = 0;  // 0: plain form, always index 1
  unsigned long kib = 0;
  unsigned long index = 1;
  std::atomic<int> fd{-1};  // set under the mutex; closed only when a rotating set moves on
  bool fallback_noted = false;
};

namespace {

std::mutex g_mutex;
std::vector<std::unique_ptr<Sink>> g_sinks;
std::shared_mutex g_program_mutex;
std::string g_program;

constexpr mode_t kFileMode = 0640;
constexpr mode_t kDirMode = 0750;

bool parse_ulong(const std::string &s, unsigned long &out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoul(s.c_str(), nullptr, 10);
  return true;
}

bool is_simple(const std::string &text, const char *word) {
  return text == word || text == std::string(word) + ":-" || text == std::string(word) + ":";
}

Sink *find_or_add_sink(const std::string &templ, unsigned long count, unsigned long kib) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto &s : g_sinks)
    if (s->templ == templ && s->count == count && s->kib == kib) return s.get();
  auto s = std::make_unique<Sink>();
  s->templ = templ;
  s->count = count;
  s->kib = kib;
  g_sinks.push_back(std::move(s));
  return g_sinks.back().get();
}

void make_parent_dirs(const std::string &path) {
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string dir = path.substr(0, pos);
    if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) return;
  }
}

// Log folders may be shared with other users: a name another user planted is never written,
// and a program of root's puts a log of its own in its place, however often it is planted
// again (xfile_open_reclaiming).
int open_log(const std::string &path, bool truncate) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | (truncate ? O_TRUNC : 0);
  int fd = xfile_open_reclaiming(path.c_str(), flags, kFileMode);
  if (fd < 0 && errno == ENOENT) {
    make_parent_dirs(path);
    fd = xfile_open_reclaiming(path.c_str(), flags, kFileMode);
  }
  return fd;
}

void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool rotates(const Sink &s) { return s.count > 0 && s.kib > 0 && s.templ.find("%ld") != std::string::npos; }

// Moves to the next file of a full rotating set; the reused file starts afresh.
void rotate_if_full(Sink &s, size_t incoming) {
  if (s.fd < 0 || !rotates(s)) return;
  struct stat st;
  if (fstat(s.fd, &st) != 0) return;
  if (st.st_size == 0 || static_cast<unsigned long long>(st.st_size) + incoming <= s.kib * 1024ull) return;
  close(s.fd);
  s.index = s.index % s.count + 1;
  s.fd = open_log(expand_file_name(s.templ, s.index), true);
}

// The file's descriptor when records may go to it without the mutex, else -1.
int unlocked_fd(const Sink &s) { return rotates(s) ? -1 : s.fd.load(std::memory_order_acquire); }

void write_to_sink(Sink &s, const std::string &record) {
  if (s.fd < 0) s.fd = open_log(expand_file_name(s.templ, s.index), false);
  rotate_if_full(s, record.size());
  if (s.fd >= 0) {
    write_all(s.fd, record);
    return;
  }
  // The record is not lost: it goes to standard error, with one note per file.
  if (!s.fallback_noted) {
    s.fallback_noted = true;
    std::string note = "ts_svc: cannot open log file " + expand_file_name(s.templ, s.index) + ": " +
                       std::strerror(errno) + "; writing to standard error\n";
    write_all(STDERR_FILENO, note);
  }
  write_all(STDERR_FILENO, record);
}

}  // namespace

std::string expand_file_name(const std::string &templ, unsigned long n) {
  std::string out;
  std::string idx = std::to_string(n);
  for (size_t i = 0; i < templ.size();) {
    if (templ.compare(i, 3, "%ld") == 0) {
      out += idx;
      i += 3;
    } else {
      out += templ[i++];
    }
  }
  return out;
}

bool parse_dest(const std::string &text, Dest &out) {
  if (is_simple(text, "STDERR")) {
    out = Dest{DestKind::Stderr, nullptr};
    return true;
  }
  if (is_simple(text, "STDOUT")) {
    out = Dest{DestKind::Stdout, nullptr};
    return true;
  }
  if (is_simple(text, "DISCARD")) {
    out = Dest{DestKind::Discard, nullptr};
    return true;
  }
  if (text.compare(0, 4, "FILE") != 0) return false;
  size_t colon = text.find(':', 4);
  if (colon == std::string::npos) return false;
  std::string numbers = text.substr(4, colon - 4);
  std::string path = text.substr(colon + 1);
  if (path.empty() || path[0] != '/') return false;
  unsigned long count = 0, kib = 0;
  if (!numbers.empty()) {
    // ".<files>.<kib>"
    size_t dot = numbers.find('.', 1);
    if (numbers[0] != '.' || dot == std::string::npos || !parse_ulong(numbers.substr(1, dot - 1), count) ||
        !parse_ulong(numbers.substr(dot + 1), kib))
      return false;
  }
  out = Dest{DestKind::File, find_or_add_sink(path, count, kib)};
  return true;
}

namespace {

std::atomic<unsigned> g_forks{0};

// Process and thread id of the calling thread, asked of the kernel once per thread and
// again in the child after a fork.
std::pair<long, long> thread_ids() {
  static const int registered = pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1); });
  (void)registered;
  struct Ids {
    unsigned forks = ~0u;
    long pid = 0, tid = 0;
  };
  thread_local Ids ids;
  unsigned forks = g_forks.load(std::memory_order_relaxed);
  if (ids.forks != forks) ids = {forks, static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid))};
  return {ids.pid, ids.tid};
}

// "YYYY-MM-DDTHH:MM:SS" of a second, worked out again only when the second changes.
const char *utc_second(time_t sec) {
  thread_local time_t shown = -1;
  thread_local char text[64];
  if (sec != shown) {
    struct tm tm;
    gmtime_r(&sec, &tm);
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    shown = sec;
  }
  return text;
}

}  // namespace

std::string record_head(const char *word) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  auto [pid, tid] = thread_ids();
  std::string program;
  {
    std::shared_lock<std::shared_mutex> lock(g_program_mutex);
    program = g_program.empty() ? program_invocation_short_name : g_program;
  }
  char head[128];
  std::snprintf(head, sizeof head, "%s.%03ldZ %ld:%ld ", utc_second(ts.tv_sec), ts.tv_nsec / 1000000, pid, tid);
  return head + escape_text(program, false) + " " + word + " ";
}

std::string escape_text(const std::string &text, bool multiline) {
  size_t end = text.size();
  if (multiline)
    while (end > 0 && text[end - 1] == '\n') --end;
  std::string out;
  out.reserve(end + 16);
  for (size_t i = 0; i < end; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch == '\n') {
      out += multiline ? "\n    " : "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if ((ch < 0x20 && ch != '\t') || ch == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void write_record(const Dest &dest, const std::string &record) {
  if (dest.kind == DestKind::Discard) return;
  if (dest.kind == DestKind::File) {
    int fd = unlocked_fd(*dest.sink);
    if (fd >= 0) {
      write_all(fd, record);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  switch (dest.kind) {
    case DestKind::Discard:
      return;
    case DestKind::Stdout:
      write_all(STDOUT_FILENO, record);
      return;
    case DestKind::Stderr:
      write_all(STDERR_FILENO, record);
      return;
    case DestKind::File:
      write_to_sink(*dest.sink, record);
      return;
  }
}

void set_program_name(const char *name) {
  std::lock_guard<std::shared_mutex> lock(g_program_mutex);
  g_program = name ? name : "";
}

}  // namespace tssvc
