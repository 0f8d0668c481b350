// Common directories of the runtime, taken from the environment.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "ts_svc.h"

namespace {

std::mutex g_mutex;
std::deque<std::string> g_paths;  // every answer handed out stays valid

// The configured common log directory, or nullptr when it is not usable.
const char *common_log_dir() {
  const char *env = std::getenv("TS_COMMON_LOG_DIR");
  if (!env || env[0] != '/') return nullptr;
  std::string dir = env;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto &p : g_paths)
    if (p == dir) return p.c_str();
  g_paths.push_back(dir);
  return g_paths.back().c_str();
}

}  // namespace

extern "C" int ts_kestova_common_directory_init(const char *product) {
  if (!product || !*product) return static_cast<int>(TS_SVC_S_BAD_ARGUMENT);
  return common_log_dir() ? 0 : static_cast<int>(TS_SVC_S_NO_COMMON_DIR);
}

extern "C" const char *ts_get_path(const char *name) {
  if (!name || std::strcmp(name, TS_PATH_COMMON_LOGS) != 0) return nullptr;
  return common_log_dir();
}
