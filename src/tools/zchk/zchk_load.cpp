// The load test of the product's API-exit module. A module runs code as soon as it is
// loaded, so the checker, which runs as root with the administrator's password, never loads
// it itself. It opens the module and each library it needs once, checks the open files, and
// hands those descriptors to a helper program, started afresh (fork and exec) as an
// unprivileged user with nothing but those files, its loader's audit library and the pipe for
// its answer, which loads exactly those files within a time limit (load_helper.h). The helper
// runs in a process-ID namespace of its own under a small reaper, so that whatever the module
// starts ends with the test, and the number of processes it may start is limited. A checker
// that runs as root gives the helper an identity no other process has: in a user namespace of
// the reaper's, made by root, the helper has the user and group IDs of the account it runs as,
// which stand outside for an ID that no account, no other process and no range of subordinate
// IDs has; so no other process may trace it, signal it or open what it holds, and its answer
// comes back on a pipe of root's that only it holds. What keeps the test from being made at all
// (no namespace may be made, the helper cannot be started) comes back on a pipe of its own,
// which the helper's program never holds: the module cannot pass its own failure off as such.
// Every wait has a deadline: the test ends within its time limit and a moment for the reaper to
// end once it is killed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/capability.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/getregval.h"
#include "common/tsxr_path_guard.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/load_helper.h"
#include "tools/zchk/loader_environment.h"
#include "tools/zchk/module_dependencies.h"
#include "util/version/tsxr_version.h"

namespace {

using zchk_load::kAnswerFd;
using zchk_load::kAuditFd;
using zchk_load::kFirstLibraryFd;
using zchk_load::kModuleFd;
using zchk_load::kStartFd;

constexpr const char *kLoaded = "loaded";
// Processes (and threads) the helper and what its module starts may add to those of its user.
constexpr rlim_t kSpareTasks = 64;
// The helper's own user and group ID outside its user namespace: this plus the reaper's process
// ID, which no other reaper has while this one lives; far above the IDs accounts are given, and
// below 2^31 with any process ID.
constexpr unsigned long kFirstOwnId = 0x7f000000;
// How long the reaper has to end once it is killed.
constexpr long kReapMs = 500;

struct Account {
  uid_t uid;
  gid_t gid;
};

long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

bool account_of(uid_t uid, Account *out) {
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  *out = {found->pw_uid, found->pw_gid};
  return true;
}

Account nobody() {
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(4096);
  if (getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return {found->pw_uid, found->pw_gid};
  return {65534, 65534};
}

// The account the module runs as: the middleware's (the owner of its folder FilePath), when
// that is not root, for a global definition; for a queue manager's, the middleware's account
// only when the queue manager's data folder is a real folder (not a link) that it owns, since
// whoever may write <FilePath>/qmgrs could otherwise choose the account. Else nobody. The helper
// has the account's IDs in its own user namespace, standing for an ID of its own outside, so
// that it shares neither the account's rights nor its processes' reach. The checker that is not
// root cannot switch and runs the test as itself.
Account load_account(const char *qmgr) {
  if (geteuid() != 0) return {geteuid(), getegid()};
  char *file_path = tsxr_reg_get_string(TSXR_XR_VERSION_KEY, "FilePath");
  const std::string middleware = file_path ? file_path : "";
  free(file_path);
  struct stat st {};
  if (middleware.empty() || stat(middleware.c_str(), &st) != 0 || st.st_uid == 0) return nobody();
  const uid_t owner = st.st_uid;
  if (qmgr) {
    const std::string folder = middleware + "/qmgrs/" + cfg_qmgr_key_name(qmgr);
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner) return nobody();
  }
  Account account;
  return account_of(owner, &account) ? account : nobody();
}

// Calls see(status) with the status text of every process.
template <typename See>
void each_process_status(See see) {
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (const struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/status";
    FILE *status = fopen(path.c_str(), "re");
    if (!status) continue;
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, status)) text += line;
    fclose(status);
    see(text);
  }
  closedir(proc);
}

// The numbers of the status line that starts with key ("Uid:", "Gid:", "Threads:").
std::vector<unsigned long> status_numbers(const std::string &status, const std::string &key) {
  std::vector<unsigned long> numbers;
  for (size_t at = 0; at < status.size();) {
    const size_t end = std::min(status.find('\n', at), status.size());
    if (status.compare(at, key.size(), key) == 0) {
      const std::string values = status.substr(at + key.size(), end - at - key.size());
      const char *p = values.c_str();
      for (char *after = nullptr;; p = after) {
        const unsigned long number = strtoul(p, &after, 10);
        if (after == p) break;
        numbers.push_back(number);
      }
    }
    at = end + 1;
  }
  return numbers;
}

// The processes and threads whose real user is uid, as the system counts them against the
// account's process limit.
rlim_t tasks_of(uid_t uid) {
  rlim_t tasks = 0;
  each_process_status([&](const std::string &status) {
    const std::vector<unsigned long> ids = status_numbers(status, "Uid:"), threads = status_numbers(status, "Threads:");
    if (!ids.empty() && ids[0] == uid && !threads.empty()) tasks += threads[0];
  });
  return tasks;
}

// Whether id falls in a range of subordinate IDs that file (/etc/subuid, /etc/subgid) gives a user
// ("<user>:<first>:<count>" a line), which that user may take in namespaces of his own.
bool subordinate(const char *file, unsigned long id) {
  FILE *ranges = fopen(file, "re");
  if (!ranges) return false;
  bool in = false;
  char line[512];
  while (!in && fgets(line, sizeof line, ranges)) {
    const char *first = strchr(line, ':');
    char *end = nullptr;
    const unsigned long from = first ? strtoul(first + 1, &end, 10) : 0;
    const unsigned long count = end && *end == ':' ? strtoul(end + 1, nullptr, 10) : 0;
    in = id >= from && id - from < count;
  }
  fclose(ranges);
  return in;
}

// Why id may not serve as the helper's own user and group ID (an account's or a group's, in a
// range of subordinate IDs, or among the IDs of a process); empty when it may.
std::string own_id_taken(unsigned long id) {
  struct passwd user, *user_found = nullptr;
  struct group group, *group_found = nullptr;
  std::vector<char> buffer(16384);
  getpwuid_r(static_cast<uid_t>(id), &user, buffer.data(), buffer.size(), &user_found);
  if (user_found) return "an account has it";
  getgrgid_r(static_cast<gid_t>(id), &group, buffer.data(), buffer.size(), &group_found);
  if (group_found) return "a group has it";
  if (subordinate("/etc/subuid", id) || subordinate("/etc/subgid", id)) return "a user's subordinate IDs hold it";
  bool used = false;
  each_process_status([&](const std::string &status) {
    for (const char *key : {"Uid:", "Gid:"})
      for (unsigned long number : status_numbers(status, key)) used = used || number == id;
  });
  return used ? "a process has it" : "";
}

std::string helper_path(const ZchkLoadTest &test) {
  if (!test.helper.empty()) return test.helper;
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) return std::string();
  std::string path = self;
  return path.substr(0, path.find_last_of('/') + 1) + zchk_load::kHelperName;
}

// The helper's audit library lies beside it.
std::string audit_path(const std::string &helper) {
  return helper.substr(0, helper.find_last_of('/') + 1) + zchk_load::kAuditName;
}

// A copy of fd at first_free or above, out of the way of the descriptors that the child sets up
// below; -1 on failure.
int copied_up(int fd, int first_free) { return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, first_free); }

// Moves fd as copied_up does; -1 on failure (fd closed either way).
int moved_up(int fd, int first_free) {
  const int moved = copied_up(fd, first_free);
  if (fd >= 0) close(fd);
  return moved;
}

// Descriptors closed together, at the latest when the object ends.
class Descriptors {
 public:
  Descriptors() = default;
  ~Descriptors() { close_all(); }
  Descriptors(const Descriptors &) = delete;
  Descriptors &operator=(const Descriptors &) = delete;
  // Takes fd (-1 is kept out) and gives it back.
  int hold(int fd) {
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  void close_all() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// What the forked processes need; set up before the fork, where allocating is allowed.
struct HelperStart {
  int answer_fd, program_fd, module_fd, audit_fd, status_fd, start_fd;
  const int *load_fds;
  int loads;
  Account account;
  // When the checker is root: the helper runs under an identity of its own, and identity_fd is
  // the reaper's end of the socket on which it says that it has made its user namespace and
  // waits until the checker has mapped the helper's IDs there.
  bool own_identity;
  int identity_fd;
  char *const *argv;
  char *const *envp;
  int timeout_ms;
  rlim_t task_limit;
};

// In the forked processes, where only async-signal-safe calls belong: says on start_fd that the
// helper could not be started, with the step and the error number.
[[noreturn]] void child_fails(int start_fd, const char *step) {
  char number[16] = {};
  int value = errno, at = sizeof number - 1;
  do number[--at] = static_cast<char>('0' + value % 10);
  while ((value /= 10) > 0 && at > 0);
  const char *parts[] = {step, ": error ", number + at};
  for (const char *part : parts)
    if (write(start_fd, part, strlen(part)) < 0) break;
  _exit(127);
}

// In the helper's process: its descriptors, the unprivileged account, the limits, a clean
// environment, then the helper program.
[[noreturn]] void start_helper(const HelperStart &start) {
  // Open across the exec: the helper says on it why the test cannot be made, until it lets go
  // of it before the module's code runs.
  if (dup2(start.start_fd, kStartFd) < 0) child_fails(start.start_fd, "start pipe");
  const int start_fd = kStartFd;
  if (dup2(start.answer_fd, kAnswerFd) < 0) child_fails(start_fd, "answer pipe");
  // Not close-on-exec: should it land on a standard descriptor, it stays there.
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) child_fails(start_fd, "/dev/null");
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(null_fd, fd) < 0) child_fails(start_fd, "standard streams");
  if (dup2(start.module_fd, kModuleFd) < 0) child_fails(start_fd, "module");
  if (dup2(start.audit_fd, kAuditFd) < 0) child_fails(start_fd, "audit library");
  for (int i = 0; i < start.loads; ++i)
    if (dup2(start.load_fds[i], kFirstLibraryFd + i) < 0) child_fails(start_fd, "libraries");
  const int program_fd = kFirstLibraryFd + start.loads;
  if (dup3(start.program_fd, program_fd, O_CLOEXEC) < 0) child_fails(start_fd, "helper program");
  if (close_range(static_cast<unsigned>(program_fd) + 1, ~0U, 0) != 0) child_fails(start_fd, "descriptors");
  if (chdir("/") != 0) child_fails(start_fd, "working folder");
  // Counted against the processes of its user once it runs as that.
  const struct rlimit tasks = {start.task_limit, start.task_limit};
  if (setrlimit(RLIMIT_NPROC, &tasks) != 0) child_fails(start_fd, "process limit");
  if (start.own_identity) {
    // In the reaper's user namespace, where only the account's IDs are mapped (to the helper's
    // own), and root's are not: switching to them keeps the capabilities the namespace gave, so
    // they are dropped as well, before anything of the module's can use them.
    const Account &account = start.account;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct no_capabilities[_LINUX_CAPABILITY_U32S_3] = {};
    if (setgroups(0, nullptr) != 0 || setresgid(account.gid, account.gid, account.gid) != 0 ||
        setresuid(account.uid, account.uid, account.uid) != 0 || syscall(SYS_capset, &header, no_capabilities) != 0)
      child_fails(start_fd, "user switch");
    if (setuid(0) == 0) child_fails(start_fd, "user switch");
  }
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  const rlim_t seconds = static_cast<rlim_t>(start.timeout_ms / 1000 + 1);
  const struct rlimit cpu = {seconds, seconds}, no_core = {0, 0};
  setrlimit(RLIMIT_CPU, &cpu);
  setrlimit(RLIMIT_CORE, &no_core);
  fexecve(program_fd, start.argv, start.envp);
  child_fails(start_fd, "helper program");
}

// In the first process of the namespace: makes the helper's user namespace (when the checker
// is root), starts the helper, reaps whatever is left to it, and, once the helper has ended,
// writes the helper's wait status on status_fd and ends, which ends every process left in the
// namespace.
[[noreturn]] void run_reaper(const HelperStart &start) {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // the helper may not look into it
  if (start.own_identity) {
    // Made by root, so that no process but root's has a right over it; the checker maps the IDs.
    if (unshare(CLONE_NEWUSER) != 0) child_fails(start.start_fd, "no user namespace may be made for it");
    char said = 'u';
    if (write(start.identity_fd, &said, 1) != 1 || read(start.identity_fd, &said, 1) != 1) _exit(1);
    close(start.identity_fd);
  }
  const pid_t helper = _Fork();
  if (helper == 0) start_helper(start);
  if (helper < 0) child_fails(start.start_fd, "helper process");
  close(start.answer_fd);
  close(start.start_fd);
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended == helper) {
      if (write(start.status_fd, &status, sizeof status) != sizeof status) _exit(1);
      _exit(0);
    }
    if (ended < 0 && errno != EINTR) _exit(1);
  }
}

// A child in a new process-ID namespace (like fork otherwise); without root, in a new user
// namespace too. 0 in the child, its process ID in the parent, -1 with errno.
pid_t fork_into_namespace() {
  pid_t child = static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  if (child < 0 && errno == EPERM && geteuid() != 0)
    child = static_cast<pid_t>(
        syscall(SYS_clone, CLONE_NEWUSER | CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  return child;
}

void append_answer(int fd, std::string *answer, bool *open) {
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) *open = false;
    if (n <= 0) return;
    if (answer->size() < kCheckerTextMax)
      answer->append(buffer, std::min(static_cast<size_t>(n), kCheckerTextMax - answer->size()));
  }
}

// Waits until the reaper has ended, gathering what comes through the answer pipe meanwhile;
// false when the time ran out first.
bool wait_for_reaper(pid_t reaper, int answer_fd, long deadline, std::string *answer) {
  bool open = true;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(reaper), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == reaper) return true;
    const long left = deadline - now_ms();
    if (left <= 0) return false;
    const int slice = static_cast<int>(std::min(left, 20L));
    if (open) {
      struct pollfd p = {answer_fd, POLLIN, 0};
      if (poll(&p, 1, slice) > 0) append_answer(answer_fd, answer, &open);
    } else {
      struct timespec pause = {0, slice * 1000L * 1000L};
      nanosleep(&pause, nullptr);
    }
  }
}

// Reaps the process, waiting for it to end until the deadline at most; false when it had not
// ended by then.
bool reaped(pid_t pid, long deadline) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) return true;
    if (now_ms() >= deadline) return false;
    struct timespec pause = {0, 5 * 1000L * 1000L};
    nanosleep(&pause, nullptr);
  }
}

// Writes text into the file (of /proc) at once; false with errno on failure.
bool write_file(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_errno = errno;
  close(fd);
  errno = write_errno;
  return written;
}

// Once the reaper has made its user namespace, maps the account's IDs there to the helper's own
// ID, and lets the reaper go on. Empty when done, else why the test cannot be made (a reaper that
// could not make the namespace says why itself, on the start pipe).
std::string give_own_identity(pid_t reaper, int identity_fd, const Account &account, long deadline) {
  struct pollfd ready = {identity_fd, POLLIN, 0};
  int polled;
  while ((polled = poll(&ready, 1, static_cast<int>(std::max(deadline - now_ms(), 0L)))) < 0 && errno == EINTR) {
  }
  char said = 0;
  if (polled <= 0) return "its user namespace was not made in time";
  if (read(identity_fd, &said, 1) != 1) return "its user namespace was not made";
  const unsigned long own = kFirstOwnId + static_cast<unsigned long>(reaper);
  if (const std::string taken = own_id_taken(own); !taken.empty())
    return "the user ID " + std::to_string(own) + " meant for it alone is in use (" + taken + ")";
  const std::string proc = "/proc/" + std::to_string(reaper);
  if (!write_file(proc + "/gid_map", std::to_string(account.gid) + " " + std::to_string(own) + " 1\n") ||
      !write_file(proc + "/uid_map", std::to_string(account.uid) + " " + std::to_string(own) + " 1\n"))
    return std::string("its IDs could not be mapped (") + strerror(errno) + ")";
  if (write(identity_fd, &said, 1) != 1) return "its user namespace was not made";
  return std::string();
}

bool read_status(int fd, int *status) {
  ssize_t n;
  while ((n = read(fd, status, sizeof *status)) < 0 && errno == EINTR) {
  }
  return n == sizeof *status;
}

}  // namespace

ZchkLoad checker_try_load_exit(const char *path, const char *function, std::string *error, const ZchkLoadTest &test) {
  error->clear();
  auto not_tested = [error](const std::string &why) {
    *error = why;
    return ZchkLoad::not_tested;
  };
  const auto refused = [error](const std::string &failure) {
    *error = checker_bounded_text("the module was not loaded: " + cfg_printable(failure));
    return ZchkLoad::not_loaded;
  };
  // A module named through a link is opened at the link's end when the link and the folders
  // of both its ends pass the guard; its $ORIGIN stays the link's folder, as for the loader.
  std::string failure, opened_path = path;
  struct stat named {};
  if (lstat(path, &named) == 0 && S_ISLNK(named.st_mode)) {
    if (failure = tsxr_path_guard_failure(path, geteuid()); !failure.empty()) return refused(failure);
    char real[PATH_MAX];
    if (!realpath(path, real)) {
      if (errno != ENOENT) return refused(std::string(path) + ": " + strerror(errno));
      *error = strerror(ENOENT);
      return ZchkLoad::not_loaded;
    }
    opened_path = real;
  }
  const int opened = tsxr_path_guard_open(opened_path, geteuid(), &failure);
  if (opened < 0) {
    if (errno == ENOENT) {
      *error = strerror(ENOENT);
      return ZchkLoad::not_loaded;
    }
    return refused(failure);
  }
  // The module as opened; what the helper's processes get, closed here once they have them; what
  // the checker reads.
  Descriptors module_file, child_side, parent_side;
  module_file.hold(opened);
  // The libraries found as a program started with the checker's environment finds them, which
  // the helper loads; and as the loaders of the queue manager's processes would find them.
  const LoaderCache cache;
  const std::optional<LoaderLibraryPath> own_library_path = loader_library_path_own();
  ModuleLoadPlan plan;
  failure = module_dependencies_failure(opened, path, geteuid(), cache, own_library_path ? &*own_library_path : nullptr,
                                        &plan);
  for (const LoaderLibraryPath &elsewhere : loader_library_paths_of_queue_managers()) {
    if (!failure.empty()) break;
    ModuleLoadPlan unused;
    failure = module_dependencies_failure(opened, path, elsewhere.account, cache, &elsewhere, &unused);
  }
  if (!failure.empty()) return refused(failure);
  std::vector<std::pair<std::string, std::string>> answers;
  if (!module_load_answers(plan, zchk_load::kModulePath, kFirstLibraryFd, &answers, &failure)) return refused(failure);
  // Above the descriptors the helper gets (load_helper.h), its program after the libraries.
  const int first_free = kFirstLibraryFd + static_cast<int>(plan.loads.size()) + 1;
  const auto cannot_set_up = [&not_tested]() {
    return not_tested(std::string("its descriptors could not be set up (") + strerror(errno) + ")");
  };
  const int module_fd = child_side.hold(copied_up(opened, first_free));
  if (module_fd < 0) return cannot_set_up();
  std::vector<std::string> args = {zchk_load::kHelperName, function, std::to_string(plan.loads.size()),
                                   zchk_load::kModulePath, zchk_load::kModulePath};
  for (const auto &[name, answer] : answers) {
    args.push_back(name);
    args.push_back(answer);
  }
  std::vector<int> load_fds;
  for (const ModuleLoad &load : plan.loads) {
    load_fds.push_back(child_side.hold(copied_up(load.fd, first_free)));
    if (load_fds.back() < 0) return cannot_set_up();
  }
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string path_variable = "PATH=/usr/bin:/bin", audit_variable = std::string("LD_AUDIT=") + zchk_load::kAuditPath;
  char *envp[] = {path_variable.data(), audit_variable.data(), nullptr};
  const std::string helper = helper_path(test);
  const int program_fd = child_side.hold(moved_up(open(helper.c_str(), O_RDONLY | O_CLOEXEC), first_free));
  if (program_fd < 0)
    return not_tested("the load test program " + cfg_printable(helper) + " cannot be opened: " + strerror(errno));
  const std::string audit = audit_path(helper);
  const int audit_fd = child_side.hold(moved_up(open(audit.c_str(), O_RDONLY | O_CLOEXEC), first_free));
  if (audit_fd < 0)
    return not_tested("the load test's audit library " + cfg_printable(audit) +
                      " cannot be opened: " + strerror(errno));
  int answer[2], status[2], start_pipe[2];
  for (int *pipe_fds : {answer, status, start_pipe}) {
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return cannot_set_up();
    pipe_fds[0] = parent_side.hold(moved_up(pipe_fds[0], first_free));
    pipe_fds[1] = child_side.hold(moved_up(pipe_fds[1], first_free));
    if (pipe_fds[0] < 0 || pipe_fds[1] < 0) return cannot_set_up();
  }
  const Account account = load_account(test.qmgr);
  const bool own_identity = geteuid() == 0;
  int identity[2] = {-1, -1};
  if (own_identity) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, identity) != 0) return cannot_set_up();
    identity[0] = parent_side.hold(moved_up(identity[0], first_free));
    identity[1] = child_side.hold(moved_up(identity[1], first_free));
    if (identity[0] < 0 || identity[1] < 0) return cannot_set_up();
  }
  const HelperStart start = {.answer_fd = answer[1],
                             .program_fd = program_fd,
                             .module_fd = module_fd,
                             .audit_fd = audit_fd,
                             .status_fd = status[1],
                             .start_fd = start_pipe[1],
                             .load_fds = load_fds.data(),
                             .loads = static_cast<int>(load_fds.size()),
                             .account = account,
                             .own_identity = own_identity,
                             .identity_fd = identity[1],
                             .argv = argv.data(),
                             .envp = envp,
                             .timeout_ms = test.timeout_ms,
                             // Its own ID has no other process.
                             .task_limit = (own_identity ? 0 : tasks_of(account.uid)) + kSpareTasks};
  const long deadline = now_ms() + test.timeout_ms;
  fflush(nullptr);
  const pid_t reaper = fork_into_namespace();
  if (reaper == 0) run_reaper(start);
  const int fork_errno = errno;
  child_side.close_all();
  if (reaper < 0) {
    if (fork_errno == EPERM)
      return not_tested(std::string("no process-ID namespace may be made for it (") + strerror(fork_errno) +
                        "); the checker needs the right to make namespaces (CAP_SYS_ADMIN)");
    return not_tested(std::string("its processes could not be started (") + strerror(fork_errno) + ")");
  }
  const std::string no_identity = own_identity ? give_own_identity(reaper, identity[0], account, deadline) : "";
  std::string text;
  const bool finished = no_identity.empty() && wait_for_reaper(reaper, answer[0], deadline, &text);
  // Ending the namespace's first process ends every process in it; none of them may be held by
  // another process, so that it ends at once.
  if (!finished) kill(reaper, SIGKILL);
  reaped(reaper, now_ms() + kReapMs);
  // Once it has ended, nothing in the namespace holds the pipes: what is in them is all there is.
  // They are read without waiting, should it not have ended.
  std::string not_started;
  for (const auto &[fd, into] : {std::pair{answer[0], &text}, std::pair{start_pipe[0], &not_started}}) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    bool still_open = true;
    append_answer(fd, into, &still_open);
  }
  fcntl(status[0], F_SETFL, O_NONBLOCK);
  int helper_status = 0;
  const bool told = read_status(status[0], &helper_status);
  if (!not_started.empty()) return not_tested("its helper could not be started (" + cfg_printable(not_started) + ")");
  if (!no_identity.empty()) return not_tested("no identity of its own could be given to its helper: " + no_identity);
  if (!finished) {
    *error = "the module did not finish loading within " + std::to_string(test.timeout_ms / 1000) + " seconds";
    return ZchkLoad::not_loaded;
  }
  if (told && WIFSIGNALED(helper_status)) {
    *error = std::string("loading the module ended the process with signal ") +
             std::to_string(WTERMSIG(helper_status)) + " (" + strsignal(WTERMSIG(helper_status)) + ")";
    return ZchkLoad::not_loaded;
  }
  if (told && WIFEXITED(helper_status) && WEXITSTATUS(helper_status) == 0 && text == kLoaded) return ZchkLoad::loaded;
  *error =
      text.empty() || text == kLoaded ? "the module could not be loaded" : checker_bounded_text(cfg_printable(text));
  return ZchkLoad::not_loaded;
}
