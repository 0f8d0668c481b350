// The load test of the product's API-exit module. A module runs code as soon as it is
// loaded, so the checker, which runs as root with the administrator's password, never loads
// it itself. It opens the module once, checks the open file, and hands that descriptor to a
// helper program, started afresh (fork and exec) as an unprivileged user with nothing but the
// module and the pipe for its answer, which loads exactly that file within a time limit. The
// helper runs in a process-ID namespace of its own under a small reaper, so that whatever the
// module starts ends with the test, and the number of processes it may start is limited.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/getregval.h"
#include "common/tsxr_path_guard.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_qmgr.h"
#include "tools/zchk/kiro_axe_zchk.h"
#include "tools/zchk/module_search_path.h"
#include "util/version/tsxr_version.h"

namespace {

constexpr const char *kHelperName = "tsxrzchk_load";
constexpr const char *kLoaded = "loaded";
// Where the helper finds its answer pipe, its own program file (before the exec) and the module.
constexpr int kAnswerFd = 3, kProgramFd = 4, kModuleFd = 5;
// The parent's descriptors move above these before the fork, out of the way of the above.
constexpr int kFirstFreeFd = 10;
constexpr size_t kAnswerMax = 2047;
// Processes (and threads) the helper and what its module starts may add to the account's.
constexpr rlim_t kSpareTasks = 64;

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
// whoever may write <FilePath>/qmgrs could otherwise choose the account. Else nobody. The
// checker that is not root cannot switch and runs the test as itself.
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

// The processes and threads whose real user is uid, as the system counts them against the
// account's process limit.
rlim_t tasks_of(uid_t uid) {
  rlim_t tasks = 0;
  DIR *proc = opendir("/proc");
  if (!proc) return tasks;
  while (const struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/") + entry->d_name + "/status";
    FILE *status = fopen(path.c_str(), "re");
    if (!status) continue;
    char line[256];
    long real = -1, threads = 0;
    while (fgets(line, sizeof line, status)) {
      if (strncmp(line, "Uid:", 4) == 0) real = strtol(line + 4, nullptr, 10);
      if (strncmp(line, "Threads:", 8) == 0) threads = strtol(line + 8, nullptr, 10);
    }
    fclose(status);
    if (real == static_cast<long>(uid) && threads > 0) tasks += static_cast<rlim_t>(threads);
  }
  closedir(proc);
  return tasks;
}

std::string helper_path(const ZchkLoadTest &test) {
  if (!test.helper.empty()) return test.helper;
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self)) return std::string();
  std::string path = self;
  return path.substr(0, path.find_last_of('/') + 1) + kHelperName;
}

// Moves fd above the descriptors the child sets up; -1 on failure (fd closed either way).
int moved_up(int fd) {
  if (fd < 0) return -1;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
  close(fd);
  return moved;
}

// What the forked processes need; set up before the fork, where allocating is allowed.
struct HelperStart {
  int answer_fd, program_fd, module_fd, status_fd;
  Account account;
  const char *function;
  int timeout_ms;
  rlim_t task_limit;
};

// In the forked processes, where only async-signal-safe calls belong: the answer that the
// helper could not be started, with the step and the error number.
[[noreturn]] void child_fails(int answer_fd, const char *step) {
  char number[16] = {};
  int value = errno, at = sizeof number - 1;
  do number[--at] = static_cast<char>('0' + value % 10);
  while ((value /= 10) > 0 && at > 0);
  const char *parts[] = {"the load test could not start (", step, ": error ", number + at, ")"};
  for (const char *part : parts)
    if (write(answer_fd, part, strlen(part)) < 0) break;
  _exit(127);
}

// In the helper's process: its descriptors, the unprivileged account, the limits, a clean
// environment, then the helper program.
[[noreturn]] void start_helper(const HelperStart &start) {
  if (dup2(start.answer_fd, kAnswerFd) < 0) _exit(127);
  // Not close-on-exec: should it land on a standard descriptor, it stays there.
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) child_fails(kAnswerFd, "/dev/null");
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(null_fd, fd) < 0) child_fails(kAnswerFd, "standard streams");
  if (dup3(start.program_fd, kProgramFd, O_CLOEXEC) < 0) child_fails(kAnswerFd, "helper program");
  if (dup2(start.module_fd, kModuleFd) < 0) child_fails(kAnswerFd, "module");
  if (close_range(kModuleFd + 1, ~0U, 0) != 0) child_fails(kAnswerFd, "descriptors");
  if (chdir("/") != 0) child_fails(kAnswerFd, "working folder");
  // Counted against the account's processes once it runs as the account.
  const struct rlimit tasks = {start.task_limit, start.task_limit};
  if (setrlimit(RLIMIT_NPROC, &tasks) != 0) child_fails(kAnswerFd, "process limit");
  if (geteuid() == 0) {
    const Account &account = start.account;
    if (setgroups(0, nullptr) != 0 || setresgid(account.gid, account.gid, account.gid) != 0 ||
        setresuid(account.uid, account.uid, account.uid) != 0)
      child_fails(kAnswerFd, "user switch");
    if (account.uid != 0 && setuid(0) == 0) child_fails(kAnswerFd, "user switch");
  }
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  const rlim_t seconds = static_cast<rlim_t>(start.timeout_ms / 1000 + 1);
  const struct rlimit cpu = {seconds, seconds}, no_core = {0, 0};
  setrlimit(RLIMIT_CPU, &cpu);
  setrlimit(RLIMIT_CORE, &no_core);
  char name[] = "tsxrzchk_load";
  char *argv[] = {name, const_cast<char *>(start.function), nullptr};
  char path[] = "PATH=/usr/bin:/bin";
  char *envp[] = {path, nullptr};
  fexecve(kProgramFd, argv, envp);
  child_fails(kAnswerFd, "helper program");
}

// In the first process of the namespace: starts the helper, reaps whatever is left to it,
// and, once the helper has ended, writes the helper's wait status on status_fd and ends, which
// ends every process left in the namespace.
[[noreturn]] void run_reaper(const HelperStart &start) {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);  // the helper's account may not look into it
  const pid_t helper = _Fork();
  if (helper == 0) start_helper(start);
  if (helper < 0) child_fails(start.answer_fd, "helper process");
  close(start.answer_fd);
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
    if (answer->size() < kAnswerMax)
      answer->append(buffer, std::min(static_cast<size_t>(n), kAnswerMax - answer->size()));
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

bool read_status(int fd, int *status) {
  ssize_t n;
  while ((n = read(fd, status, sizeof *status)) < 0 && errno == EINTR) {
  }
  return n == sizeof *status;
}

}  // namespace

bool checker_try_load_exit(const char *path, const char *function, std::string *error, const ZchkLoadTest &test) {
  error->clear();
  std::string failure;
  const int opened = tsxr_path_guard_open(path, geteuid(), &failure);
  if (opened < 0) {
    *error = errno == ENOENT ? std::string(strerror(ENOENT)) : "the module was not loaded: " + cfg_printable(failure);
    return false;
  }
  int module_fd = moved_up(opened);
  if (module_fd >= 0) failure = module_run_path_failure(module_fd, path, geteuid());
  if (module_fd < 0 || !failure.empty()) {
    *error = module_fd < 0 ? std::string(strerror(errno)) : "the module was not loaded: " + cfg_printable(failure);
    if (module_fd >= 0) close(module_fd);
    return false;
  }
  const std::string helper = helper_path(test);
  int program_fd = moved_up(open(helper.c_str(), O_RDONLY | O_CLOEXEC));
  if (program_fd < 0) {
    *error = "the load test program " + cfg_printable(helper) + " cannot be opened: " + strerror(errno);
    close(module_fd);
    return false;
  }
  int answer[2], status[2];
  if (pipe2(answer, O_CLOEXEC) != 0) answer[0] = answer[1] = -1;
  if (pipe2(status, O_CLOEXEC) != 0) status[0] = status[1] = -1;
  for (int *fd : {&answer[0], &answer[1], &status[0], &status[1]}) *fd = moved_up(*fd);
  const Account account = load_account(test.qmgr);
  const HelperStart start = {.answer_fd = answer[1],
                             .program_fd = program_fd,
                             .module_fd = module_fd,
                             .status_fd = status[1],
                             .account = account,
                             .function = function,
                             .timeout_ms = test.timeout_ms,
                             .task_limit = tasks_of(account.uid) + kSpareTasks};
  const long deadline = now_ms() + test.timeout_ms;
  fflush(nullptr);
  const bool ready = answer[0] >= 0 && answer[1] >= 0 && status[0] >= 0 && status[1] >= 0;
  const pid_t reaper = ready ? fork_into_namespace() : -1;
  if (reaper == 0) run_reaper(start);
  const int fork_errno = ready ? errno : EMFILE;
  for (int fd : {program_fd, module_fd, answer[1], status[1]})
    if (fd >= 0) close(fd);
  if (reaper < 0) {
    for (int fd : {answer[0], status[0]})
      if (fd >= 0) close(fd);
    *error = strerror(fork_errno);
    return false;
  }
  std::string text;
  const bool finished = wait_for_reaper(reaper, answer[0], deadline, &text);
  // Ending the namespace's first process ends every process in it.
  if (!finished) kill(reaper, SIGKILL);
  int reaper_status = 0;
  while (waitpid(reaper, &reaper_status, 0) < 0 && errno == EINTR) {
  }
  // Nothing in the namespace holds the pipes any more: what is in them is all there is.
  fcntl(answer[0], F_SETFL, O_NONBLOCK);
  bool open = true;
  append_answer(answer[0], &text, &open);
  int helper_status = 0;
  const bool told = read_status(status[0], &helper_status);
  close(answer[0]);
  close(status[0]);
  if (!finished) {
    *error = "the module did not finish loading within " + std::to_string(test.timeout_ms / 1000) + " seconds";
    return false;
  }
  if (told && WIFSIGNALED(helper_status)) {
    *error = std::string("loading the module ended the process with signal ") +
             std::to_string(WTERMSIG(helper_status)) + " (" + strsignal(WTERMSIG(helper_status)) + ")";
    return false;
  }
  if (told && WIFEXITED(helper_status) && WEXITSTATUS(helper_status) == 0 && text == kLoaded) return true;
  *error = text.empty() || text == kLoaded ? "the module could not be loaded" : cfg_printable(text);
  return false;
}
