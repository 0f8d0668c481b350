// The GUI log "msg__tsxrcfggui.log": banners around each tool run, stamped lines, and the
// tools' own output, which they write through the inherited descriptor.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#define GUI_LOG_FILE "msg__tsxrcfggui.log"

using GuiClock = std::function<std::time_t()>;

class ConfigLog {
 public:
  // clock gives the time of banners and stamps (local time).
  explicit ConfigLog(GuiClock clock = [] { return std::time(nullptr); });
  ~ConfigLog();
  ConfigLog(const ConfigLog &) = delete;
  ConfigLog &operator=(const ConfigLog &) = delete;

  // Opens or creates <dir>/GUI_LOG_FILE for appending. false when it cannot be opened:
  // then nothing is logged and tools run without redirected output.
  bool open(const std::string &dir);
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The descriptor that a tool gets as its standard output and error; -1 when closed.
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

  // A line of 80 '>', a line "<   <date>  -  <time>", a line of 80 '>'.
  void write_start_banner();
  // The same with '>' before the date.
  void write_end_banner();
  // "\n<day>-<hh>:<mm>:<ss> <text>\n".
  void write_line(const std::string &text);
  void write_text(const std::string &text);
  // The whole file; empty when the log is not open.
  std::string read_all() const;

 private:
  void write_banner(char mark);
  std::string local_time(const char *format) const;

  GuiClock clock_;
  int fd_ = -1;
  std::string path_;
};
