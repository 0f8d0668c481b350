#include "tools/tsxrcfg/gui/core/gui_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "xfile.h"

ConfigLog::ConfigLog(GuiClock clock) : clock_(std::move(clock)) {}

ConfigLog::~ConfigLog() { close(); }

bool ConfigLog::open(const std::string &dir) {
  close();
  path_ = dir + "/" GUI_LOG_FILE;
  // The tools' output may name users and objects: readable by the owner only. The log folder
  // may be one that others may write: a name planted there is never followed, and the GUI run
  // as root puts its own log in its place.
  fd_ = xfile_open_reclaiming(path_.c_str(), O_RDWR | O_CREAT | O_APPEND, S_IRUSR | S_IWUSR);
  return fd_ >= 0;
}

void ConfigLog::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ConfigLog::write_text(const std::string &text) {
  if (fd_ < 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string ConfigLog::local_time(const char *format) const {
  std::time_t now = clock_();
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[256];
  size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

void ConfigLog::write_banner(char mark) {
  const std::string rule(80, '>');
  std::string banner = "\n";
  banner.append(rule).append("\n").append(1, mark).append("   ").append(local_time("%x  -  %X"));
  banner.append("\n").append(rule).append("\n");
  write_text(banner);
}

void ConfigLog::write_start_banner() { write_banner('<'); }
void ConfigLog::write_end_banner() { write_banner('>'); }

void ConfigLog::write_line(const std::string &text) {
  std::string line = "\n";
  line.append(local_time("%d-%H:%M:%S")).append(" ").append(text).append("\n");
  write_text(line);
}

std::string ConfigLog::read_all() const {
  std::string all;
  if (fd_ < 0) return all;
  char buf[8192];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return all;
}
