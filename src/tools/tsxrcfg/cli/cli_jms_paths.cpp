/*
 * Reads and edits text files that hold one path a line. Lookups load the whole list and compare
 * each line in canonical form where it resolves; additions append one line; removals rebuild the
 * text and replace the file. Nothing is kept between calls, so each one sees the file as it is
 * then.
 */
#include "tools/tsxrcfg/cli/cli_jms_paths.h"

#include "tools/tsxrcfg/common/cfg_files.h"
#include "xfile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A lone "/" is kept, since stripping it would leave an empty path.
std::string without_trailing_slash(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool cli_jms_short_path(const std::string &path, std::string *out) {
  char resolved[PATH_MAX];
  if (path.empty() || !realpath(path.c_str(), resolved)) return false;
  *out = resolved;
  return true;
}

int cli_jms_same_path(const std::string &a, const std::string &b) {
  return without_trailing_slash(a) == without_trailing_slash(b) ? 0 : 1;
}

int cli_jms_read_path_list(const std::string &file, std::vector<std::string> *lines) {
  return cfg_read_lines(file, lines);
}

int cli_jms_path_listed(const std::string &file, const std::string &path, int *error) {
  std::vector<std::string> lines;
  *error = cli_jms_read_path_list(file, &lines);
  for (const auto &line : lines) {
    std::string form;
    // A folder that has since been deleted no longer resolves; its line is then compared as
    // written, so it can still be found.
    if (!cli_jms_short_path(line, &form)) form = line;
    if (cli_jms_same_path(form, path) == 0) return 1;
  }
  return 0;
}

int cli_jms_append_path(const std::string &path, const std::string &file) {
  // A line end would make the line name another path.
  if (path.find('\n') != std::string::npos) return 2;
  const int fd = xfile_open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return 2;
  const std::string line = path + "\n";
  // A short write counts as failure, and the descriptor is closed either way.
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  return close(fd) == 0 && written ? 0 : 2;
}

// Lines are compared as written, without resolving links.
int cli_jms_remove_path(const std::string &path, const std::string &file) {
  std::vector<std::string> lines;
  if (cli_jms_read_path_list(file, &lines) != 0) return 2;
  std::string text;
  for (const auto &line : lines)
    if (cli_jms_same_path(line, path) != 0) text += line + "\n";
  if (text.empty()) return unlink(file.c_str()) != 0 ? 1 : 0;
  return xfile_replace(file.c_str(), text.data(), text.size(), 0644) == 0 ? 0 : 1;
}
