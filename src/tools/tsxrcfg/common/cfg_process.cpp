// Running programs, and the processes that have a library mapped.
#include "tools/tsxrcfg/common/cfg_process.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/tsxr_secret.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "trace/tsxr_svc.h"

extern char **environ;

namespace {

// Descriptor the hand-over pipe gets in the child.
constexpr int kSecretChildFd = 3;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Writes the secrets into a new pipe and returns its read end (write end closed); -1 on failure.
int secret_pipe(const std::vector<CfgSecret> &secrets) {
  std::string data;
  for (const auto &s : secrets) {
    if (s.option.find('\0') != std::string::npos || s.value.find('\0') != std::string::npos) return -1;
    data += s.option;
    data.push_back('\0');
    data += s.value;
    data.push_back('\0');
  }
  bool fits = data.size() <= CFG_SECRET_HANDOVER_MAX;
  int fds[2];
  if (!fits || pipe2(fds, O_CLOEXEC) != 0) {
    tsxr_wipe(data);
    return -1;
  }
  Fd read_end(fds[0]), write_end(fds[1]);
  // Above the standard descriptors, which the child's own streams take.
  if (read_end.get() < 3) read_end.reset(fcntl(read_end.get(), F_DUPFD_CLOEXEC, 3));
  if (read_end.get() < 0) {
    tsxr_wipe(data);
    return -1;
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(write_end.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool complete = done == data.size();
  tsxr_wipe(data);
  if (!complete) return -1;
  return read_end.release();
}

// Our environment without a hand-over of our own starter; with one of ours when given.
std::vector<std::string> child_environment(bool with_secrets) {
  std::vector<std::string> env;
  const std::string prefix = std::string(CFG_SECRET_FD_ENV) + "=";
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
  if (with_secrets) env.push_back(prefix + std::to_string(kSecretChildFd));
  return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> out;
  for (auto &s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t cfg_start_process(const std::vector<std::string> &argv, const CfgRunIo &io,
                        const std::vector<CfgSecret> &secrets) {
  if (argv.empty() || argv[0].empty()) {
    errno = EINVAL;
    return -1;
  }
  Fd secret_fd;
  if (!secrets.empty()) {
    secret_fd.reset(secret_pipe(secrets));
    if (secret_fd.get() < 0) return -1;
  }
  std::vector<std::string> args = argv;
  std::vector<std::string> env = child_environment(!secrets.empty());
  std::vector<char *> arg_ptrs = pointers(args), env_ptrs = pointers(env);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The standard streams first (dup2 clears close-on-exec), then the hand-over, then
  // everything else closed.
  const int *streams[3] = {io.input, io.output, io.error};
  for (int target = 0; target < 3; ++target)
    if (streams[target] && *streams[target] != target)
      posix_spawn_file_actions_adddup2(&actions, *streams[target], target);
  if (secret_fd.get() >= 0) posix_spawn_file_actions_adddup2(&actions, secret_fd.get(), kSecretChildFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, secret_fd.get() >= 0 ? kSecretChildFd + 1 : 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env_ptrs.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "cannot start %s: %s", argv[0].c_str(), strerror(rc));
    errno = rc;
    return -1;
  }
  return pid;
}

int cfg_wait_process(pid_t pid, int *exit_code) {
  if (pid <= 0 || !exit_code) return 0;
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return 0;
  if (WIFEXITED(status)) {
    *exit_code = WEXITSTATUS(status);
  } else {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "process %d ended by signal %d", static_cast<int>(pid),
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    *exit_code = 1;
  }
  return 1;
}

int cfg_run_and_wait(const std::vector<std::string> &argv, int *exit_code, const CfgRunIo &io,
                     const std::vector<CfgSecret> &secrets) {
  if (argv.empty() || !exit_code) {
    errno = EINVAL;
    return 0;
  }
  pid_t pid = cfg_start_process(argv, io, secrets);
  if (pid < 0) return 0;
  return cfg_wait_process(pid, exit_code);
}

namespace {

// True when one line of /proc/<pid>/maps names the file (dev, ino).
bool maps_line_matches(const char *line, dev_t dev, ino_t ino) {
  // address perms offset major:minor inode path
  unsigned long long inode = 0;
  unsigned int major_no = 0, minor_no = 0;
  if (sscanf(line, "%*s %*s %*s %x:%x %llu", &major_no, &minor_no, &inode) != 3) return false;
  return inode != 0 && inode == static_cast<unsigned long long>(ino) && major_no == major(dev) &&
         minor_no == minor(dev);
}

bool process_maps_file(pid_t pid, dev_t dev, ino_t ino) {
  std::string path = "/proc/" + std::to_string(pid) + "/maps";
  FILE *maps = fopen(path.c_str(), "re");
  if (!maps) return false;
  char *line = nullptr;
  size_t capacity = 0;
  bool found = false;
  while (!found && getline(&line, &capacity, maps) > 0) found = maps_line_matches(line, dev, ino);
  free(line);
  fclose(maps);
  return found;
}

}  // namespace

namespace {

// Opens path as a place (O_PATH), the last name not followed, without passing through a
// link of /proc that leads into another process's view (its root, its working folder or a
// descriptor: RESOLVE_NO_MAGICLINKS, which refuses such a link with ELOOP). A kernel without
// openat2 resolves the path as open does; the mount check below still holds there.
int open_own_view(const char *path) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const int fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
  if (fd >= 0 || errno != ENOSYS) return fd;
  return open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// The id of the mount the open file lies on; false when it cannot be told.
bool mount_id_of(int fd, unsigned long long *id) {
  struct statx stx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID)) {
    *id = stx.stx_mnt_id;
    return true;
  }
  // Kernels before statx's mount id give it in the descriptor's record.
  FILE *info = fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
  if (!info) return false;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, info)) found = sscanf(line, "mnt_id: %llu", id) == 1;
  fclose(info);
  return found;
}

// True when the mount is one of this process's own mount table: a mount that another mount
// namespace made (one a local user's namespace binds a file on) is not.
bool own_mount(unsigned long long id) {
  FILE *table = fopen("/proc/self/mountinfo", "re");
  if (!table) return false;
  char *line = nullptr;
  size_t capacity = 0;
  bool found = false;
  while (!found && getline(&line, &capacity, table) > 0) {
    unsigned long long listed = 0;
    found = sscanf(line, "%llu ", &listed) == 1 && listed == id;
  }
  free(line);
  fclose(table);
  return found;
}

// The folder within/<folder> (folder relative, empty for within itself) opened as a place
// without leaving within: RESOLVE_BENEATH refuses a link that leads out of it (an absolute one
// included) and ".." above it with EXDEV, and, with RESOLVE_NO_MAGICLINKS, a link of /proc with
// ELOOP. A kernel without openat2 opens it as openat does, then walks up from it: within must
// be one of the folders above it (else EXDEV).
int open_folder_beneath(int within_fd, const std::string &folder) {
  const char *name = folder.empty() ? "." : folder.c_str();
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int fd = -1;
  // EAGAIN: a rename elsewhere in the file system meanwhile; the kernel asks for another try.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = static_cast<int>(syscall(SYS_openat2, within_fd, name, &how, sizeof how));
    if (fd >= 0 || errno != EAGAIN) break;
  }
  if (fd >= 0 || errno != ENOSYS) return fd;
  Fd opened(openat(within_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (opened.get() < 0) return -1;
  struct stat top {};
  if (fstat(within_fd, &top) != 0) return -1;
  Fd at(fcntl(opened.get(), F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; at.get() >= 0 && depth < 4096; ++depth) {
    struct stat here {};
    if (fstat(at.get(), &here) != 0) return -1;
    if (here.st_dev == top.st_dev && here.st_ino == top.st_ino) return opened.release();
    Fd up(openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (up.get() < 0 || fstat(up.get(), &above) != 0) return -1;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) break;  // the root
    at.reset(up.release());
  }
  errno = EXDEV;
  return -1;
}

// The way to path from within: the folder of path relative to within, and its last name.
// false when path does not lie under within.
bool split_under(const char *path, const char *within, std::string *folder, std::string *name) {
  std::string top = within;
  while (top.size() > 1 && top.back() == '/') top.pop_back();
  const std::string whole = path;
  if (whole.compare(0, top.size(), top) != 0) return false;
  if (top != "/" && (whole.size() <= top.size() || whole[top.size()] != '/')) return false;
  const size_t start = whole.find_first_not_of('/', top.size());
  if (start == std::string::npos) return false;
  const std::string rest = whole.substr(start);
  const size_t slash = rest.rfind('/');
  *folder = slash == std::string::npos ? "" : rest.substr(0, slash);
  *name = slash == std::string::npos ? rest : rest.substr(slash + 1);
  return !name->empty() && *name != "." && *name != "..";
}

// Opens the folder of path (under within) as open_folder_beneath does. The descriptor, or -1
// and *refusal: CFG_MODULE_OUTSIDE_OWN_VIEW when the way leaves within or runs through /proc,
// else CFG_MODULE_WALK_FAILED.
int open_library_folder(const char *path, const char *within, std::string *name, tsxr_u32 *refusal) {
  *refusal = CFG_MODULE_WALK_FAILED;
  std::string folder;
  if (!path || !within || !split_under(path, within, &folder, name)) {
    *refusal = CFG_MODULE_OUTSIDE_OWN_VIEW;
    return -1;
  }
  const Fd top(open(within, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return -1;
  const int fd = open_folder_beneath(top.get(), folder);
  if (fd >= 0) return fd;
  // ELOOP also says a loop of links, which an open that follows every link meets too.
  if (errno == EXDEV ||
      (errno == ELOOP && Fd(openat(top.get(), folder.empty() ? "." : folder.c_str(), O_PATH | O_CLOEXEC)).get() >= 0)) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1,
               "library %s: its way leaves %s or runs through a link of /proc: its users are not looked for", path,
               within);
    *refusal = CFG_MODULE_OUTSIDE_OWN_VIEW;
  }
  return -1;
}

// The library's own file at path as this process sees the file system (in folder when given):
// 0 and *st for a regular file, CFG_MODULE_IS_LINK for a link at the last name,
// CFG_MODULE_OUTSIDE_OWN_VIEW for a path through a link of /proc into another view, a folder
// out of the one it must lie in, or a file on another namespace's mount, else
// CFG_MODULE_WALK_FAILED. *st is taken from the file opened, so the users looked for are those
// of the file checked, whatever the path leads to later.
tsxr_u32 module_file(const char *path, const CfgLibraryFolder *folder, struct stat *st) {
  if (!path) return CFG_MODULE_WALK_FAILED;
  Fd file;
  if (folder) {
    if (!folder->opened()) return folder->status();
    const std::string name = folder->name_of(path);
    if (name.empty()) return CFG_MODULE_OUTSIDE_OWN_VIEW;
    file.reset(openat(folder->fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) return CFG_MODULE_WALK_FAILED;
  } else {
    file.reset(open_own_view(path));
    if (file.get() < 0) {
      // ELOOP also says a loop of links, which an open that follows /proc's links meets too.
      if (errno != ELOOP || Fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC)).get() < 0) return CFG_MODULE_WALK_FAILED;
      TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1,
                 "library %s: its path runs through a link of /proc: its users are not looked for", path);
      return CFG_MODULE_OUTSIDE_OWN_VIEW;
    }
  }
  if (fstat(file.get(), st) != 0) return CFG_MODULE_WALK_FAILED;
  if (S_ISLNK(st->st_mode)) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "library %s is a symbolic link: its users are not looked for",
               path);
    return CFG_MODULE_IS_LINK;
  }
  unsigned long long mount = 0;
  if (!mount_id_of(file.get(), &mount)) return CFG_MODULE_WALK_FAILED;
  if (!own_mount(mount)) {
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1,
               "library %s lies on mount %llu, which is not in this process's mount table: its users are not "
               "looked for",
               path, mount);
    return CFG_MODULE_OUTSIDE_OWN_VIEW;
  }
  return S_ISREG(st->st_mode) ? 0 : CFG_MODULE_WALK_FAILED;
}

// The processes that map the file (dev, ino); false when the process list cannot be read.
bool users_of_file(const struct stat &st, std::vector<pid_t> *pids) {
  pids->clear();
  DIR *proc = opendir("/proc");
  if (!proc) return false;
  while (dirent *e = readdir(proc)) {
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    pid_t pid = static_cast<pid_t>(strtol(e->d_name, nullptr, 10));
    // A process that cannot be read (gone, or not ours to read) is skipped.
    if (pid > 0 && process_maps_file(pid, st.st_dev, st.st_ino)) pids->push_back(pid);
  }
  closedir(proc);
  return true;
}

}  // namespace

bool cfg_module_path_refused(tsxr_u32 status) {
  return status == CFG_MODULE_IS_LINK || status == CFG_MODULE_OUTSIDE_OWN_VIEW;
}

tsxr_u32 cfg_module_path_status(const char *path, const CfgLibraryFolder *folder) {
  struct stat st {};
  return module_file(path, folder, &st);
}

CfgLibraryFolder::CfgLibraryFolder(const std::string &library, const std::string &within) {
  std::string name;
  tsxr_u32 refusal = 0;
  Fd folder(open_library_folder(library.c_str(), within.c_str(), &name, &refusal));
  if (folder.get() < 0) {
    status_ = refusal;
    return;
  }
  unsigned long long mount = 0;
  if (!mount_id_of(folder.get(), &mount)) return;
  if (!own_mount(mount)) {
    status_ = CFG_MODULE_OUTSIDE_OWN_VIEW;
    return;
  }
  fd_ = folder.release();
  status_ = 0;
  folder_ = library.substr(0, library.size() - name.size());
}

CfgLibraryFolder::~CfgLibraryFolder() {
  if (fd_ >= 0) close(fd_);
}

std::string CfgLibraryFolder::name_of(const std::string &path) const {
  if (fd_ < 0 || path.size() <= folder_.size() || path.compare(0, folder_.size(), folder_) != 0) return "";
  const std::string name = path.substr(folder_.size());
  return name.find('/') == std::string::npos && name != "." && name != ".." ? name : "";
}

std::string CfgLibraryFolder::at(const std::string &path) const {
  const std::string name = name_of(path);
  return name.empty() ? "" : "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
}

bool cfg_module_present(const char *path) {
  struct stat st {};
  return path && lstat(path, &st) == 0;
}

bool cfg_module_users(const char *path, std::vector<pid_t> *pids, const CfgLibraryFolder *folder) {
  pids->clear();
  struct stat st {};
  return module_file(path, folder, &st) == 0 && users_of_file(st, pids);
}

tsxr_u32 cfg_module_in_use(const char *path, const CfgLibraryFolder *folder) {
  struct stat st {};
  if (tsxr_u32 rc = module_file(path, folder, &st)) return rc;
  std::vector<pid_t> pids;
  if (!users_of_file(st, &pids)) return CFG_MODULE_WALK_FAILED;
  return pids.empty() ? 0 : 1;
}

namespace {

// True when pid is gone (or a zombie of ours, which is reaped).
bool process_gone(pid_t pid) {
  if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
  if (kill(pid, 0) != 0) return errno == ESRCH;
  // A zombie of another parent maps nothing any more.
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return true;
  char state = 0;
  int matched = fscanf(f, "%*d %*s %c", &state);
  fclose(f);
  return matched == 1 && (state == 'Z' || state == 'X');
}

// The process's program (its file, else its name) and the user it runs as.
CfgEndedProcess describe(pid_t pid) {
  CfgEndedProcess p;
  p.pid = pid;
  const std::string dir = "/proc/" + std::to_string(pid);
  char exe[PATH_MAX];
  ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
  if (n > 0) {
    p.program.assign(exe, static_cast<size_t>(n));
  } else if (FILE *comm = fopen((dir + "/comm").c_str(), "re")) {
    char name[64] = "";
    if (fgets(name, sizeof name, comm)) p.program = name;
    fclose(comm);
    if (!p.program.empty() && p.program.back() == '\n') p.program.pop_back();
  }
  p.program = cfg_printable(p.program);
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) {
    std::vector<char> buffer(1024);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
      p.user = cfg_printable(std::string(found->pw_name));
    else
      p.user = std::to_string(st.st_uid);
  }
  return p;
}

}  // namespace

tsxr_u32 cfg_kill_module_users(const char *path, int wait_ms, std::vector<CfgEndedProcess> *ended,
                               const CfgLibraryFolder *folder) {
  struct stat st {};
  if (tsxr_u32 rc = module_file(path, folder, &st)) return rc;
  std::vector<pid_t> pids;
  if (!users_of_file(st, &pids)) return CFG_MODULE_WALK_FAILED;
  std::vector<pid_t> asked;
  for (pid_t pid : pids) {
    if (pid == getpid() || pid == 1) continue;
    CfgEndedProcess who = describe(pid);
    if (kill(pid, SIGTERM) == 0) {
      if (ended) ended->push_back(who);
      TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "asked process %d to stop: it uses %s",
                 static_cast<int>(pid), path);
      asked.push_back(pid);
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!asked.empty()) {
    std::erase_if(asked, process_gone);
    if (asked.empty() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : asked)
    if (kill(pid, SIGKILL) == 0)
      TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "killed process %d: it did not stop within %d ms",
                 static_cast<int>(pid), wait_ms);
  // A killed process unmaps its libraries at once; wait a moment for that to show.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!asked.empty() && std::chrono::steady_clock::now() < deadline) {
    std::erase_if(asked, process_gone);
    if (!asked.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}
