// Services as registry entries, started and stopped by their pid file's lock.
#include "xsvc.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "xreg.h"

// Keeps a service as one registry key and judges from its pid file whether it runs; no handle or
// pid stays in memory between calls. The calls that take a name check it before they touch the
// registry. Start, stop and status load the entry through xsvc_query_config, then probe the pid
// file with read_pid_file. Start spawns the program and polls until runs() holds; stop sends
// SIGTERM and polls until the lock is gone. A service program must therefore take an exclusive
// flock on its configured pid file, write its pid there and keep that file open.
extern char **environ;

namespace {

// Pause between two looks at a pid file while start or stop waits. The loops test the deadline
// before they sleep, so a wait can end up to one pause late: with a limit of 300 ms, a look at 290
// ms sleeps until 340 ms, looks once more and only then times out.
constexpr auto kPoll = std::chrono::milliseconds(50);

// A name is one key name: no separator, no control character.
bool valid_name(const char *name) {
  if (!name || !*name || strlen(name) > XREG_MAX_KEY_NAME) return false;
  // The cast matters where char is signed: the bytes of a UTF-8 name from 0x80 up would be
  // negative there and be refused as control characters.
  for (const char *p = name; *p; ++p)
    if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
  return true;
}

// The name is appended as it is, so valid_name must have passed first: a backslash in it would
// address a key further down.
std::string key_path(const char *name) { return std::string(XSVC_SERVICES_KEY) + name; }

class Key {
 public:
  // Closing here covers the early returns of the callers. An object is used for one open or one
  // create, since a second would overwrite the handle to be closed.
  ~Key() { xreg_close_key(key_); }
  int open(const char *name, unsigned access) {
    int rc = xreg_open_key(XREG_LOCAL_MACHINE, key_path(name).c_str(), access, &key_);
    // A missing key gets its own status, so that callers can tell an unknown service from a
    // registry that fails.
    if (rc == XREG_ERR_NOT_FOUND) return XSVC_ERR_NO_SERVICE;
    return rc == XREG_OK ? XSVC_OK : XSVC_ERR_REGISTRY;
  }
  int create(const char *name) {
    return xreg_create_key(XREG_LOCAL_MACHINE, key_path(name).c_str(), &key_) == XREG_OK ? XSVC_OK : XSVC_ERR_REGISTRY;
  }
  xreg_key *get() const { return key_; }

 private:
  xreg_key *key_ = nullptr;
};

// Takes only a value of type XREG_SZ; on a missing value or another type *out keeps what it had.
// The buffer is allocated by the registry call and freed here on both outcomes.
bool get_string(xreg_key *key, const char *value, std::string *out) {
  void *data = nullptr;
  size_t size = 0;
  uint32_t type = 0;
  if (xreg_get_value_alloc(key, value, &type, &data, &size) != XREG_OK) return false;
  bool ok = type == XREG_SZ;
  if (ok) *out = static_cast<const char *>(data);
  free(data);
  return ok;
}

bool get_dword(xreg_key *key, const char *value, uint32_t *out) {
  unsigned char data[4];
  size_t size = sizeof data;
  uint32_t type = 0;
  // A missing value ends the expression before the decoder runs, so *out is then untouched.
  // xsvc_query_config relies on this for the two timeouts.
  return xreg_get_value(key, value, &type, data, &size) == XREG_OK &&
         xreg_dword_decode(type, data, size, out) == XREG_OK;
}

bool set_dword(xreg_key *key, const char *value, uint32_t number) {
  unsigned char data[4];
  return xreg_dword_encode(XREG_DWORD, number, data) == XREG_OK &&
         xreg_set_value(key, value, XREG_DWORD, data, sizeof data) == XREG_OK;
}

bool set_string(xreg_key *key, const char *value, const std::string &text) {
  // The size counts the closing NUL, because get_string reads the stored bytes back as a C string.
  return xreg_set_value(key, value, XREG_SZ, text.c_str(), text.size() + 1) == XREG_OK;
}

// Applied both before an entry is written and after one is read. Paths must be absolute because
// the caller's working directory would otherwise decide which program or pid file is meant.
bool valid_config(const XsvcConfig &c) {
  return !c.program.empty() && c.program[0] == '/' && !c.pid_file.empty() && c.pid_file[0] == '/' &&
         c.start_type >= XSVC_START_AUTO && c.start_type <= XSVC_START_DISABLED;
}

// The pid file's state: whether a process holds its lock, and the number in it.
struct PidFileState {
  bool locked = false;
  // 0 stands for no usable number: the file is empty, unreadable or holds something else.
  pid_t pid = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  uid_t owner = 0;
};

PidFileState read_pid_file(const std::string &path) {
  PidFileState state;
  // A file that is absent, unreadable or a symbolic link gives the default state, which callers
  // see as not locked.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return state;
  // A shared lock is refused only while another opener holds an exclusive one, so two probes at
  // the same time do not take each other for a service. LOCK_NB keeps the probe from waiting for
  // the service to end.
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) {
    state.locked = errno == EWOULDBLOCK;
  } else {
    flock(fd, LOCK_UN);
  }
  char text[32] = {0};
  // One byte is held back so that the text stays NUL-terminated for strtol.
  ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n > 0) {
    char *end = nullptr;
    long value = strtol(text, &end, 10);
    // "412\n" gives 412, while "412x" stops at the x and leaves pid at 0. Values below 2 are
    // refused because kill takes 0 and negative numbers as process groups, and 1 is the init
    // process.
    if (end != text && (*end == '\n' || *end == '\0') && value > 1 && value <= 0x3fffffff)
      state.pid = static_cast<pid_t>(value);
  }
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the identity belongs to the file just
  // probed even if the path has been replaced since.
  if (fstat(fd, &st) == 0) {
    state.dev = st.st_dev;
    state.ino = st.st_ino;
    state.owner = st.st_uid;
  }
  close(fd);
  return state;
}

// True when process pid has the file (dev, ino) open: the pid in a file is only trusted
// when its process holds that very file.
bool process_holds_file(pid_t pid, dev_t dev, ino_t ino) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    // stat follows the descriptor's link to the open file itself. Comparing device and inode still
    // works after the file was renamed or unlinked, where comparing paths would not.
    if (stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// True when the service runs: its pid file is locked, and the process it names, of the file's
// owner, holds that very file. Anyone who may read a pid file may lock it; a lock on a file a
// program left when it ended is no running service.
bool runs(const PidFileState &state) {
  if (!state.locked || state.pid <= 0) return false;
  struct stat st {};
  std::string proc = "/proc/" + std::to_string(state.pid);
  return stat(proc.c_str(), &st) == 0 && st.st_uid == state.owner &&
         process_holds_file(state.pid, state.dev, state.ino);
}

// The environment for a service: ours without the secret hand-over of a starting tool.
std::vector<char *> service_environment() {
  std::vector<char *> env;
  // The compared prefix includes the equals sign, so a longer variable name that merely starts
  // alike is kept. The entries are pointers into environ, not copies: the environment must not
  // change before the spawn.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "TSXR_SECRET_FD=", 15) != 0) env.push_back(*e);
  env.push_back(nullptr);
  return env;
}

int spawn_service(const XsvcConfig &config, pid_t *pid) {
  // args owns the text that argv points into. It is filled completely before the first pointer is
  // taken, because growing it could move the strings.
  std::vector<std::string> args;
  args.push_back(config.program);
  args.insert(args.end(), config.args.begin(), config.args.end());
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char *> env = service_environment();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in the order they are added: descriptor 1 must be open
  // before it is duplicated to 2, and closing from 3 up leaves just the standard three.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  // Ignored signals stay ignored across exec, and so does a blocked mask. Without this reset a
  // caller that ignores or blocks SIGTERM would hand that on to the service, and xsvc_stop depends
  // on SIGTERM arriving.
  sigfillset(&defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask and the default set count only with their flags. The new session detaches the service
  // from the caller's terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawn(pid, argv[0], &actions, &attr, argv.data(), env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? XSVC_OK : XSVC_ERR_SPAWN;
}

// On the steady clock, so that setting the system time neither shortens nor stretches a wait.
std::chrono::steady_clock::time_point deadline_after(uint32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

}  // namespace

int xsvc_create(const char *name, const XsvcConfig &config) {
  if (!valid_name(name) || !valid_config(config)) return XSVC_ERR_INVALID;
  std::string packed;
  for (const auto &a : config.args) {
    // A NUL inside an argument would read back as two arguments. The list {"a b", ""} packs into
    // five bytes: three characters and a NUL, then a lone NUL for the empty one.
    if (a.find('\0') != std::string::npos) return XSVC_ERR_INVALID;
    packed += a;
    packed.push_back('\0');
  }
  Key key;
  if (int rc = key.create(name); rc != XSVC_OK) return rc;
  bool ok = set_string(key.get(), "ImagePath", config.program) &&
            xreg_set_value(key.get(), "Arguments", XREG_BINARY, packed.data(), packed.size()) == XREG_OK &&
            set_dword(key.get(), "Start", config.start_type) && set_string(key.get(), "PidFile", config.pid_file) &&
            set_dword(key.get(), "StartTimeout", config.start_timeout_ms) &&
            set_dword(key.get(), "StopTimeout", config.stop_timeout_ms);
  return ok ? XSVC_OK : XSVC_ERR_REGISTRY;
}

int xsvc_delete(const char *name) {
  if (!valid_name(name)) return XSVC_ERR_INVALID;
  // Removes the entry alone and sends no signal. Once it is gone, xsvc_stop answers
  // XSVC_ERR_NO_SERVICE even if the program still runs.
  int rc = xreg_delete_key(XREG_LOCAL_MACHINE, key_path(name).c_str());
  if (rc == XREG_ERR_NOT_FOUND) return XSVC_ERR_NO_SERVICE;
  return rc == XREG_OK ? XSVC_OK : XSVC_ERR_REGISTRY;
}

int xsvc_query_config(const char *name, XsvcConfig *config) {
  if (!valid_name(name) || !config) return XSVC_ERR_INVALID;
  Key key;
  if (int rc = key.open(name, XREG_ACCESS_READ); rc != XSVC_OK) return rc;
  XsvcConfig c;
  // These three values are required; the timeouts and arguments below are optional.
  if (!get_string(key.get(), "ImagePath", &c.program) || !get_string(key.get(), "PidFile", &c.pid_file) ||
      !get_dword(key.get(), "Start", &c.start_type))
    return XSVC_ERR_INVALID;
  // The results are ignored on purpose: without a stored timeout the value that XsvcConfig starts
  // with stays.
  get_dword(key.get(), "StartTimeout", &c.start_timeout_ms);
  get_dword(key.get(), "StopTimeout", &c.stop_timeout_ms);
  void *data = nullptr;
  size_t size = 0;
  uint32_t type = 0;
  if (xreg_get_value_alloc(key.get(), "Arguments", &type, &data, &size) == XREG_OK) {
    const char *p = static_cast<const char *>(data);
    // Each argument ends with a NUL byte; a last one without its NUL is taken as it is.
    for (size_t start = 0; start < size;) {
      // The bound keeps the scan inside the value. For the five bytes of {"a b", ""}, start goes
      // 0, 4, 5 and yields both arguments, the empty one included.
      size_t len = strnlen(p + start, size - start);
      c.args.emplace_back(p + start, len);
      start += len + 1;
    }
    free(data);
  }
  // The registry may hold values that xsvc_create never checked. The caller's config is assigned
  // only after this test, so a failure leaves it unchanged.
  if (!valid_config(c)) return XSVC_ERR_INVALID;
  *config = std::move(c);
  return XSVC_OK;
}

int xsvc_set_start_type(const char *name, uint32_t start_type) {
  if (!valid_name(name) || start_type < XSVC_START_AUTO || start_type > XSVC_START_DISABLED) return XSVC_ERR_INVALID;
  Key key;
  if (int rc = key.open(name, XREG_ACCESS_ALL); rc != XSVC_OK) return rc;
  return set_dword(key.get(), "Start", start_type) ? XSVC_OK : XSVC_ERR_REGISTRY;
}

int xsvc_query_status(const char *name, int *running, pid_t *pid) {
  XsvcConfig config;
  if (int rc = xsvc_query_config(name, &config); rc != XSVC_OK) return rc;
  PidFileState state = read_pid_file(config.pid_file);
  const bool runs_now = runs(state);
  // Either pointer may be null. The pid is reported only for a running service; a number left in
  // an unlocked file comes out as 0.
  if (running) *running = runs_now ? 1 : 0;
  if (pid) *pid = runs_now ? state.pid : 0;
  return XSVC_OK;
}

int xsvc_start(const char *name) {
  XsvcConfig config;
  if (int rc = xsvc_query_config(name, &config); rc != XSVC_OK) return rc;
  if (config.start_type == XSVC_START_DISABLED) return XSVC_ERR_DISABLED;
  if (runs(read_pid_file(config.pid_file))) return XSVC_ERR_ALREADY_RUNNING;
  pid_t pid = -1;
  if (int rc = spawn_service(config, &pid); rc != XSVC_OK) return rc;
  auto deadline = deadline_after(config.start_timeout_ms);
  for (;;) {
    // Looked at before the child's exit, and without comparing pids: if the program hands over to
    // another process, the start succeeds once that process holds the file, even when the spawned
    // one has ended. Ending before that counts as XSVC_ERR_DIED.
    if (runs(read_pid_file(config.pid_file))) return XSVC_OK;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return XSVC_ERR_DIED;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Nothing could stop it later without its pid file: it goes now.
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return XSVC_ERR_TIMEOUT;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

int xsvc_stop(const char *name) {
  XsvcConfig config;
  if (int rc = xsvc_query_config(name, &config); rc != XSVC_OK) return rc;
  PidFileState state = read_pid_file(config.pid_file);
  // Asks for the lock alone and not for runs(), since a holder that has not yet written its number
  // must still be waited for.
  if (!state.locked) return XSVC_ERR_NOT_ACTIVE;
  // The holder locks the file before it writes its number: give it a moment.
  auto deadline = deadline_after(config.stop_timeout_ms);
  while (state.locked && state.pid == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
    state = read_pid_file(config.pid_file);
  }
  // The holder let go by itself during the wait, which is the outcome the caller asked for.
  if (!state.locked) return XSVC_OK;
  // Checked right before the signal, so that a stale or foreign number in the file does not get an
  // unrelated process terminated.
  if (state.pid == 0 || !process_holds_file(state.pid, state.dev, state.ino)) return XSVC_ERR_NOT_OWNER;
  if (kill(state.pid, SIGTERM) != 0) return XSVC_ERR_NOT_OWNER;
  for (;;) {
    // The end is judged by the lock. The kernel drops it when the last descriptor closes, so a
    // crash counts as well as an orderly exit, and a removed file reads as unlocked. A timeout
    // leaves the program running.
    if (!read_pid_file(config.pid_file).locked) {
      waitpid(state.pid, nullptr, WNOHANG);  // reaps it when it was our own child
      return XSVC_OK;
    }
    if (std::chrono::steady_clock::now() >= deadline) return XSVC_ERR_TIMEOUT;
    std::this_thread::sleep_for(kPoll);
  }
}

const char *xsvc_strerror(int status) {
  switch (status) {
    case XSVC_OK:
      return "success";
    case XSVC_ERR_INVALID:
      return "invalid service name or configuration";
    case XSVC_ERR_REGISTRY:
      return "the service entry cannot be read or written";
    case XSVC_ERR_TIMEOUT:
      return "the service did not respond in time";
    case XSVC_ERR_SPAWN:
      return "the service program cannot be started";
    case XSVC_ERR_ALREADY_RUNNING:
      return "the service is already running";
    case XSVC_ERR_DISABLED:
      return "the service is disabled";
    case XSVC_ERR_NO_SERVICE:
      return "the service does not exist";
    case XSVC_ERR_NOT_ACTIVE:
      return "the service is not running";
    case XSVC_ERR_DIED:
      return "the service program ended before it was running";
    case XSVC_ERR_NOT_OWNER:
      return "the pid file names no process that holds it";
    default:
      return "unknown service status";
  }
}
