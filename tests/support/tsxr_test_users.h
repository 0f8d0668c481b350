// A second operating-system user for tests: parts of a test that a local user without rights
// would do run in a forked child switched to the account nobody.
#pragma once

#include <errno.h>
#include <grp.h>
#include <pwd.h>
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

// Runs body in a forked child as the account named (no supplementary groups); the child ends
// with body's result. The child's exit status, 125 when it could not switch, -1 when it did not
// exit.
inline int run_as(const char *account, const std::function<int()> &body) {
  const passwd *pw = getpwnam(account);
  const uid_t uid = pw ? pw->pw_uid : static_cast<uid_t>(-1);
  const gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(-1);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(125);
    _exit(body());
  }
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
