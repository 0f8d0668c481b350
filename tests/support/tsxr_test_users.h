// A second operating-system user for tests: parts of a test that a local user without rights
// would do run in a forked child switched to the account nobody.
#pragma once

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tsxr_test {

// The account nobody's ids; (uid_t)-1 when the account does not exist.
inline uid_t nobody_uid() {
  const passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}
inline gid_t nobody_gid() {
  const passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_gid : static_cast<gid_t>(-1);
}

// True when this process may become nobody (it runs as root and the account exists).
inline bool can_switch_users() { return geteuid() == 0 && nobody_uid() != static_cast<uid_t>(-1); }

// Starts body in a forked child as the account named (no supplementary groups); the child ends
// with body's result, 125 when it could not switch, and is killed when the test process ends.
// The child's pid, -1 when it could not be started.
inline pid_t start_as(const char *account, const std::function<int()> &body) {
  const passwd *pw = getpwnam(account);
  const uid_t uid = pw ? pw->pw_uid : static_cast<uid_t>(-1);
  const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(-1);
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
  // Set after the switch, which clears it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(125);
  _exit(body());
}

// Runs body in a forked child as the account named (see start_as). The child's exit status,
// 125 when it could not switch, -1 when it did not exit.
inline int run_as(const char *account, const std::function<int()> &body) {
  const pid_t pid = start_as(account, body);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// run_as for nobody.
inline int run_as_nobody(const std::function<int()> &body) { return run_as("nobody", body); }

// A second local user without rights beside nobody, borrowed for tests that need two.
inline constexpr const char *kSecondAccount = "daemon";
inline bool has_second_account() { return getpwnam(kSecondAccount) != nullptr; }

}  // namespace tsxr_test
