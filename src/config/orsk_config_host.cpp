// The host table and map.conf: operating-system users with their key database profile and
// key label.
#include <ctype.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "config/orsk_config_internal.h"

namespace {

ConfigCache &cache = orsk_config_cache;

// Longest line accepted, without its line end.
constexpr size_t kMapLineMax = 255;

std::string strip(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

HostCacheEntry *host_at(int index) {
  return index >= 0 && static_cast<size_t>(index) < cache.hosts.size() ? cache.hosts[index].get() : nullptr;
}

}  // namespace

int orsk_config_count_commas(const char *text) {
  int n = 0;
  for (; *text; ++text) n += *text == ',';
  return n;
}

void orsk_config_split_field(const char *text, std::string *field, const char **rest) {
  while (isspace(static_cast<unsigned char>(*text))) ++text;
  const char *comma = strchr(text, ',');
  if (!comma) {
    *field = strip(text);
    *rest = text + strlen(text);
    return;
  }
  *field = strip(std::string(text, comma));
  *rest = comma + 1;
}

MapLineKind orsk_config_parse_map_line(const char *line, MapLine *out) {
  if (line[0] == '#') return MAP_LINE_SKIP;
  std::string trimmed = line;
  while (!trimmed.empty() && isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
  if (trimmed.empty()) return MAP_LINE_SKIP;
  if (trimmed.size() > kMapLineMax || orsk_config_count_commas(trimmed.c_str()) != 2) return MAP_LINE_INVALID;
  const char *rest = trimmed.c_str();
  orsk_config_split_field(rest, &out->userid, &rest);
  orsk_config_split_field(rest, &out->userprof, &rest);
  out->userkey = strip(rest);
  return MAP_LINE_USER;
}

int orsk_config_find_host(const char *name) {
  int index = -1;
  for (size_t i = 0; i < cache.hosts.size() && index < 0; ++i)
    if (cache.hosts[i]->name == name) index = static_cast<int>(i);
  HostCacheEntry *h = host_at(index);
  if (!h) return -1;
  int64_t now = orsk_config_now();
  bool loaded;
  {
    MonitorReadHold hold(h->monitor);
    if (!orsk_config_due(h->times, now)) return index;
    struct stat st;
    if (stat(cache.map_path.c_str(), &st) != 0) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(226), "%s", cache.map_path.c_str());
      return index;
    }
    // A file written in the second of the last refresh may be newer than it: reload then too.
    if (h->times.last_check > static_cast<int64_t>(st.st_mtime)) {
      hold.release();
      MonitorWriteHold write(h->monitor);
      orsk_config_mark_checked(&h->times, now, orsk_config_last_update());
      return index;
    }
    loaded = h->loaded;
  }
  if (loaded) orsk_config_load_map_file(name);
  return index;
}

bool orsk_config_copy_user(const char *userid, UserCacheEntry *user) {
  HostCacheEntry *h = host_at(orsk_config_find_host(orsk_config_local_host()));
  if (!h) return false;
  MonitorReadHold hold(h->monitor);
  for (const UserCacheEntry &candidate : h->users) {
    if (strcasecmp(candidate.userid.c_str(), userid) != 0) continue;
    *user = candidate;
    return true;
  }
  return false;
}

namespace {

// The users of map.conf; 0, or 1 (logged) when the file cannot be read or holds an invalid line.
int read_map_file(std::vector<UserCacheEntry> *users) {
  FILE *file = fopen(cache.map_path.c_str(), "re");
  if (!file) {
    orsk_config_log(TSXR_XRD(218));
    return 1;
  }
  char *line = nullptr;
  size_t capacity = 0;
  int result = 0;
  while (getline(&line, &capacity, file) >= 0) {
    MapLine entry;
    MapLineKind kind = orsk_config_parse_map_line(line, &entry);
    if (kind == MAP_LINE_SKIP) continue;
    if (kind == MAP_LINE_INVALID) {
      orsk_config_log(TSXR_XRD(210));
      result = 1;
      break;
    }
    users->push_back(UserCacheEntry{entry.userid, entry.userprof, entry.userkey});
  }
  if (ferror(file)) result = 1;
  free(line);
  fclose(file);
  return result;
}

}  // namespace

int orsk_config_load_map_file(const char *name) {
  HostCacheEntry *h = nullptr;
  for (auto &host : cache.hosts)
    if (host->name == name) h = host.get();
  if (!h) return 1;  // only the local host exists
  const int64_t now = orsk_config_now();
  const int64_t seen = orsk_config_last_update();
  // Read aside and put in place at once: readers see the old users or the new ones, and a
  // file that cannot be read leaves the old ones.
  std::vector<UserCacheEntry> users;
  int result = read_map_file(&users);
  MonitorWriteHold hold(h->monitor);
  orsk_config_mark_checked(&h->times, now, seen);
  if (result == 0) {
    h->users.swap(users);
    h->loaded = true;
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 9, "%s : %d\nHost info is updated for host %s", __FILE__,
               __LINE__, name);
  }
  return result;
}
