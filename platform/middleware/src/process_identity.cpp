#include "process_identity.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace xrm {
namespace {

// Field 22 of /proc/<pid>/stat, the start time in clock ticks since boot; empty when gone.
std::string start_time(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::string();
  // The command name may hold blanks and parentheses; fields resume after the last ')'.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::string();
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) return field;
  }
  return std::string();
}

}  // namespace

int current_pid() { return (int)getpid(); }

std::string process_identity() {
  // Not cached: a forked child is another process.
  return std::to_string(getpid()) + "." + start_time(getpid());
}

bool process_alive(const std::string &identity) {
  size_t dot = identity.find('.');
  if (dot == std::string::npos) return false;
  int pid = std::atoi(identity.substr(0, dot).c_str());
  if (pid <= 0) return false;
  std::string started = start_time(pid);
  return !started.empty() && started == identity.substr(dot + 1);
}

std::string connection_owner(int connection) { return process_identity() + ":" + std::to_string(connection); }

bool owner_alive(const std::string &owner) {
  size_t last = owner.rfind(':');
  return process_alive(last == std::string::npos ? owner : owner.substr(0, last));
}

std::string program_name() {
  // The program of a process image never changes; an exec starts with this unset again.
  static const std::string name = [] {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return std::string();
    std::string full(path, (size_t)n);
    size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
  }();
  return name;
}

std::string user_name() {
  // Looked up again only when the process takes another effective user.
  static std::mutex mutex;
  static uid_t known_uid = (uid_t)-1;
  static std::string known_name;
  const uid_t uid = geteuid();
  std::lock_guard<std::mutex> lock(mutex);
  if (uid != known_uid || known_name.empty()) {
    struct passwd pw, *found = nullptr;
    char buffer[1024];
    known_name =
        getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found ? found->pw_name : std::to_string(uid);
    known_uid = uid;
  }
  return known_name;
}

}  // namespace xrm
