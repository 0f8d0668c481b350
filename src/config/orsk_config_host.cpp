// The host table and map.conf: operating-system users with their key database profile and
// key label.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "config/config_line.h"
#include "config/orsk_config_internal.h"
#include "xfile.h"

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

OrskMapReadHook g_map_read_hook = nullptr;
OrskMapClock g_map_clock = nullptr;

// A changed map.conf is taken once it has stood unchanged this long, so that an editor that
// truncates the file and writes it again in place is never caught half-way.
constexpr int64_t kMapSettleNs = 2'000'000'000;

int64_t ns_of(const timespec &t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

timespec map_clock_now() {
  if (g_map_clock) return g_map_clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// What tells one state of a file from another: a file written in place changes its size or
// its modification and change times, a file replaced is another file.
struct FileState {
  dev_t dev;
  ino_t ino;
  off_t size;
  timespec mtime;
  timespec ctime;
  bool operator==(const FileState &o) const {
    return dev == o.dev && ino == o.ino && size == o.size && ns_of(mtime) == ns_of(o.mtime) &&
           ns_of(ctime) == ns_of(o.ctime);
  }
  // The last change lies the settling time behind: nobody is writing it now.
  bool settled() const { return ns_of(map_clock_now()) - ns_of(ctime) >= kMapSettleNs; }
};

bool file_state(int fd, FileState *state) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *state = FileState{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

enum class MapRead { Done, Unreadable, Invalid, Changing, Settling };

struct MapFault {
  int line = 0;
  const char *reason = nullptr;
};

// The users of one open map file, or the first line that cannot be taken.
MapRead read_map_lines(FILE *file, std::vector<UserCacheEntry> *users, MapFault *fault) {
  // Room for the longest line and a CRLF line end; anything longer is refused whole.
  char line[kMapLineMax + 3];
  for (int number = 1;; ++number) {
    ConfigLine got = config_read_line(file, line, kMapLineMax + 2);
    if (got == ConfigLine::End) return MapRead::Done;
    fault->line = number;
    if (got == ConfigLine::Failed) {
      fault->reason = strerror(errno);
      return MapRead::Invalid;
    }
    if (got == ConfigLine::TooLong) {
      fault->reason = "longer than 255 characters";
      return MapRead::Invalid;
    }
    if (got == ConfigLine::HasNul) {
      fault->reason = "holds a NUL character";
      return MapRead::Invalid;
    }
    MapLine entry;
    MapLineKind kind = orsk_config_parse_map_line(number == 1 ? config_skip_byte_order_mark(line) : line, &entry);
    if (kind == MAP_LINE_SKIP) continue;
    if (kind == MAP_LINE_INVALID) {
      fault->reason = "not three fields of at most 255 characters in all";
      return MapRead::Invalid;
    }
    users->push_back(UserCacheEntry{entry.userid, entry.userprof, entry.userkey});
  }
}

// Reads the whole file once: Settling, unread, when it changed within the settling time and
// take_unsettled is false; Changing when it did not stay the same file, of the same size and
// times, from the open to the end of the read. *settled tells whether what was read had
// settled before the read (and, unchanged, still has).
MapRead read_map_once(const std::string &path, bool take_unsettled, std::vector<UserCacheEntry> *users,
                      MapFault *fault, bool *settled) {
  int fd = xfile_open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    int err = errno;
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(218), "%s%s", path.c_str(),
             strerror(err));
    return MapRead::Unreadable;
  }
  FILE *file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    return MapRead::Unreadable;
  }
  FileState before{}, after{};
  MapRead result = MapRead::Unreadable;
  if (file_state(fd, &before)) {
    *settled = before.settled();
    result = *settled || take_unsettled ? read_map_lines(file, users, fault) : MapRead::Settling;
  }
  if (result != MapRead::Settling && g_map_read_hook) g_map_read_hook();
  if (result != MapRead::Unreadable && result != MapRead::Settling) {
    struct stat now_at_path;
    bool same = file_state(fd, &after) && after == before && stat(path.c_str(), &now_at_path) == 0 &&
                now_at_path.st_dev == before.dev && now_at_path.st_ino == before.ino;
    if (!same) result = MapRead::Changing;
  }
  fclose(file);
  return result;
}

enum class MapLoad { Taken, Failed, Kept };

// The users of map.conf: Taken; Failed (logged) when the file cannot be read or holds an
// invalid line; Kept when it is being written: changed within the settling time (unless
// take_unsettled), or changing while it was read.
MapLoad read_map_file(bool take_unsettled, std::vector<UserCacheEntry> *users, bool *settled) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    users->clear();
    MapFault fault;
    switch (read_map_once(cache.map_path, take_unsettled, users, &fault, settled)) {
      case MapRead::Done:
        return MapLoad::Taken;
      case MapRead::Unreadable:
        return MapLoad::Failed;
      case MapRead::Invalid:
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(210), "%s%d%s",
                 cache.map_path.c_str(), fault.line, fault.reason);
        return MapLoad::Failed;
      case MapRead::Settling:
        return MapLoad::Kept;
      case MapRead::Changing:
        break;
    }
  }
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "%s is being written; the users read before are kept.",
             cache.map_path.c_str());
  return MapLoad::Kept;
}

}  // namespace

void orsk_config_set_map_read_hook(OrskMapReadHook hook) { g_map_read_hook = hook; }
void orsk_config_set_map_clock(OrskMapClock clock) { g_map_clock = clock; }

int orsk_config_load_map_file(const char *name) {
  HostCacheEntry *h = nullptr;
  for (auto &host : cache.hosts)
    if (host->name == name) h = host.get();
  if (!h) return 1;  // only the local host exists
  const int64_t now = orsk_config_now();
  const int64_t seen = orsk_config_last_update();
  // Without users yet (the start) a file that stayed the same while it was read is taken even
  // when it changed just before: there is nothing to keep meanwhile. It is read again once it
  // has settled.
  bool first;
  {
    MonitorReadHold hold(h->monitor);
    first = !h->loaded;
  }
  // Read aside and put in place at once: readers see the old users or the new ones, and a
  // file that cannot be read leaves the old ones.
  std::vector<UserCacheEntry> users;
  bool settled = false;
  const MapLoad load = read_map_file(first, &users, &settled);
  MonitorWriteHold hold(h->monitor);
  switch (load) {
    case MapLoad::Taken:
      h->users.swap(users);
      h->loaded = true;
      // A file taken before it settled stays due: the next lookup looks at it again.
      if (settled) orsk_config_mark_checked(&h->times, now, seen);
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 9, "%s : %d\nHost info is updated for host %s", __FILE__,
                 __LINE__, name);
      return 0;
    case MapLoad::Failed:
      orsk_config_mark_checked(&h->times, now, seen);
      return 1;
    case MapLoad::Kept:
      // The users in force stay; the next lookup looks at the file again.
      break;
  }
  return h->loaded ? 0 : 1;
}
