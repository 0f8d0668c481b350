// The load test of the product's API-exit module. A module runs code as soon as it is
// loaded, so the checker, which runs as root with the administrator's password, never loads
// it itself: a helper program, started afresh (fork and exec) as an unprivileged user with
// nothing but the pipe for its answer, loads it, within a time limit.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "util/version/tsxr_version.h"

namespace {

constexpr const char *kHelperName = "tsxrzchk_load";
constexpr const char *kLoaded = "loaded";
// Where the helper finds its answer pipe and its own program file before the exec.
constexpr int kAnswerFd = 3, kProgramFd = 4;
// The parent's descriptors move above these before the fork, out of the way of the above.
constexpr int kFirstFreeFd = 10;
constexpr size_t kAnswerMax = 2047;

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

// The queue manager's owner: the owner of its data folder (of the middleware's folder for a
// global definition), when that is an account other than root; else nobody. The checker
// that is not root cannot switch and runs the test as itself.
Account load_account(const char *qmgr) {
  if (geteuid() != 0) return {geteuid(), getegid()};
  char *file_path = tsxr_reg_get_string(TSXR_XR_VERSION_KEY, "FilePath");
  std::string folder = file_path ? file_path : "";
  free(file_path);
  if (!folder.empty() && qmgr) folder += "/qmgrs/" + cfg_qmgr_key_name(qmgr);
  struct stat st {};
  Account owner;
  if (!folder.empty() && stat(folder.c_str(), &st) == 0 && st.st_uid != 0 && account_of(st.st_uid, &owner))
    return owner;
  return nobody();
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

// In the forked child, where only async-signal-safe calls belong: the answer that the
// helper could not be started, with the step and the error number.
[[noreturn]] void child_fails(const char *step) {
  char number[16] = {};
  int value = errno, at = sizeof number - 1;
  do number[--at] = static_cast<char>('0' + value % 10);
  while ((value /= 10) > 0 && at > 0);
  const char *parts[] = {"the load test could not start (", step, ": error ", number + at, ")"};
  for (const char *part : parts)
    if (write(kAnswerFd, part, strlen(part)) < 0) break;
  _exit(127);
}

// In the forked child: the helper's descriptors, its own process group (so that a timeout
// ends whatever the module started), the unprivileged account, the limits, a clean
// environment, then the helper.
[[noreturn]] void start_helper(int answer_fd, int program_fd, const Account &account, const char *module,
                               const char *function, int timeout_ms) {
  setpgid(0, 0);
  if (dup2(answer_fd, kAnswerFd) < 0) _exit(127);
  // Not close-on-exec: should it land on a standard descriptor, it stays there.
  int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) child_fails("/dev/null");
  for (int fd = 0; fd < 3; ++fd)
    if (dup2(null_fd, fd) < 0) child_fails("standard streams");
  if (dup3(program_fd, kProgramFd, O_CLOEXEC) < 0) child_fails("helper program");
  if (close_range(kProgramFd + 1, ~0U, 0) != 0) child_fails("descriptors");
  if (chdir("/") != 0) child_fails("working folder");
  if (geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(account.gid, account.gid, account.gid) != 0 ||
        setresuid(account.uid, account.uid, account.uid) != 0)
      child_fails("user switch");
    if (account.uid != 0 && setuid(0) == 0) child_fails("user switch");
  }
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  const rlim_t seconds = static_cast<rlim_t>(timeout_ms / 1000 + 1);
  const struct rlimit cpu = {seconds, seconds}, no_core = {0, 0};
  setrlimit(RLIMIT_CPU, &cpu);
  setrlimit(RLIMIT_CORE, &no_core);
  char name[] = "tsxrzchk_load";
  char *argv[] = {name, const_cast<char *>(module), const_cast<char *>(function), nullptr};
  char path[] = "PATH=/usr/bin:/bin";
  char *envp[] = {path, nullptr};
  fexecve(kProgramFd, argv, envp);
  child_fails("helper program");
}

// Reads the helper's answer until it closes the pipe; false when the time ran out first.
bool read_answer(int fd, long deadline, std::string *answer) {
  char buffer[512];
  for (;;) {
    const long left = deadline - now_ms();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    if (ready == 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    if (answer->size() < kAnswerMax)
      answer->append(buffer, std::min(static_cast<size_t>(n), kAnswerMax - answer->size()));
  }
}

// Waits, without reaping, until the helper has ended; false when the time ran out first.
bool wait_for_end(pid_t child, long deadline) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return true;  // nothing left to wait for
    }
    if (info.si_pid == child) return true;
    if (now_ms() >= deadline) return false;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool checker_try_load_exit(const char *path, const char *function, std::string *error, const ZchkLoadTest &test) {
  error->clear();
  if (const std::string failure = tsxr_path_guard_failure(path, geteuid()); !failure.empty()) {
    *error = "the module was not loaded: " + cfg_printable(failure);
    return false;
  }
  const std::string helper = helper_path(test);
  int program_fd = moved_up(open(helper.c_str(), O_RDONLY | O_CLOEXEC));
  if (program_fd < 0) {
    *error = "the load test program " + cfg_printable(helper) + " cannot be opened: " + strerror(errno);
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = strerror(errno);
    close(program_fd);
    return false;
  }
  int answer_read = moved_up(fds[0]), answer_write = moved_up(fds[1]);
  const Account account = load_account(test.qmgr);
  const long deadline = now_ms() + test.timeout_ms;
  fflush(nullptr);
  pid_t child = answer_read >= 0 && answer_write >= 0 ? fork() : -1;
  if (child == 0) start_helper(answer_write, program_fd, account, path, function, test.timeout_ms);
  const int fork_errno = errno;
  close(program_fd);
  if (answer_write >= 0) close(answer_write);
  if (child < 0) {
    if (answer_read >= 0) close(answer_read);
    *error = strerror(fork_errno);
    return false;
  }
  std::string answer;
  bool finished = read_answer(answer_read, deadline, &answer) && wait_for_end(child, deadline);
  close(answer_read);
  // The helper is gone or is ended now; whatever the module started in its group goes too.
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) {
    *error = "the module did not finish loading within " + std::to_string(test.timeout_ms / 1000) + " seconds";
    return false;
  }
  if (WIFSIGNALED(status)) {
    *error = std::string("loading the module ended the process with signal ") + std::to_string(WTERMSIG(status)) +
             " (" + strsignal(WTERMSIG(status)) + ")";
    return false;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer == kLoaded) return true;
  *error = answer.empty() || answer == kLoaded ? "the module could not be loaded" : cfg_printable(answer);
  return false;
}
