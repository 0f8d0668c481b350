// Secret hand-over between a tool and the programs it starts, prompting and masking.
//
// The pipe carries records "<option>\0<value>\0". The reader takes what it finds once and
// keeps it only until each value is taken.
#include "tools/tsxrcfg/common/cfg_secret.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <utility>

#include "common/tsxr_secret.h"

namespace {

// Password options, and the shortest start of each that a tool may take for it (before
// that, "-admin" and "-admin_" are the administrator's id).
const struct {
  const char *name;
  size_t shortest;
} kSecretOptions[] = {{"-password", 2}, {"-admin_pwd", 8}};

struct HandedSecrets {
  bool read = false;
  std::vector<CfgSecret> secrets;
  ~HandedSecrets() {
    for (auto &s : secrets) tsxr_wipe(s.value);
  }
};

HandedSecrets g_handed;

// The inherited descriptor CFG_SECRET_FD_ENV names, when it names a pipe; else -1.
int handed_descriptor() {
  const char *text = getenv(CFG_SECRET_FD_ENV);
  if (!text || !*text) return -1;
  char *end = nullptr;
  long fd = strtol(text, &end, 10);
  if (*end != '\0' || fd < 3 || fd > 1024) return -1;
  struct stat st {};
  if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return -1;
  return static_cast<int>(fd);
}

void read_handed_secrets() {
  g_handed.read = true;
  int fd = handed_descriptor();
  unsetenv(CFG_SECRET_FD_ENV);
  if (fd < 0) return;
  std::string data;
  char buffer[512];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > 65536) break;
  }
  tsxr_wipe(buffer, sizeof buffer);
  close(fd);
  // Whole records only: an option and a value, each ended by a NUL byte.
  size_t pos = 0;
  while (pos < data.size()) {
    size_t option_end = data.find('\0', pos);
    if (option_end == std::string::npos) break;
    size_t value_end = data.find('\0', option_end + 1);
    if (value_end == std::string::npos) break;
    g_handed.secrets.push_back(
        {data.substr(pos, option_end - pos), data.substr(option_end + 1, value_end - option_end - 1)});
    pos = value_end + 1;
  }
  tsxr_wipe(data);
}

}  // namespace

std::string cfg_secret_fault(const std::string &value) {
  if (value.find('\0') != std::string::npos) return "it holds a NUL byte";
  if (value.size() > CFG_SECRET_MAX_LENGTH)
    return "it is longer than " + std::to_string(CFG_SECRET_MAX_LENGTH) + " bytes";
  return "";
}

bool cfg_secret_take(const char *option, std::string *value) {
  if (!option || !value) return false;
  if (!g_handed.read) read_handed_secrets();
  for (auto it = g_handed.secrets.begin(); it != g_handed.secrets.end(); ++it) {
    if (it->option != option) continue;
    *value = std::move(it->value);
    tsxr_wipe(it->value);
    g_handed.secrets.erase(it);
    return true;
  }
  return false;
}

bool cfg_secret_prompt(const char *prompt, std::string *value) {
  if (!value) return false;
  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct termios old_mode {};
  bool have_mode = tcgetattr(fd, &old_mode) == 0;
  if (have_mode) {
    struct termios quiet = old_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  if (prompt) {
    fputs(prompt, stderr);
    fflush(stderr);
  }
  std::string line;
  bool ended = false;
  char ch = 0;
  for (;;) {
    ssize_t n = read(fd, &ch, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (ch == '\n') {
      ended = true;
      break;
    }
    line.push_back(ch);
  }
  ch = 0;
  if (have_mode) tcsetattr(fd, TCSAFLUSH, &old_mode);
  close(fd);
  fputc('\n', stderr);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!ended && line.empty()) return false;
  *value = std::move(line);
  return true;
}

bool cfg_secret_read(const char *option, std::string *value) {
  if (!value) return false;
  if (cfg_secret_take(option, value)) return true;
  if (!isatty(STDIN_FILENO)) {
    if (!std::getline(std::cin, *value)) return false;
    if (!value->empty() && value->back() == '\r') value->pop_back();
    return !value->empty();
  }
  return cfg_secret_prompt("password: ", value) && !value->empty();
}

int cfg_is_secret_option(const char *arg) {
  if (!arg) return 0;
  size_t len = strlen(arg);
  for (const auto &option : kSecretOptions) {
    size_t name_len = strlen(option.name);
    // The whole name, perhaps followed by more (some tools accept that), or a start of it.
    if (strncmp(arg, option.name, name_len) == 0) return 1;
    if (len >= option.shortest && len < name_len && strncmp(option.name, arg, len) == 0) return 1;
  }
  return 0;
}

const char *cfg_masked_argument(int argc, char *const argv[], int i, const char *mask) {
  if (i < 0 || i >= argc) return "";
  if (i > 0 && cfg_is_secret_option(argv[i - 1])) return mask;
  return argv[i];
}

std::string cfg_masked_command_line(const std::vector<std::string> &argv, const char *mask) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    line += i > 0 && cfg_is_secret_option(argv[i - 1].c_str()) ? mask : argv[i];
  }
  return line;
}
