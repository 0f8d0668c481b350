/*
 * Keeps the login context of an interactive login in memory and starts the launcher program that
 * lets a user log in. tsxr_ilogin_init must run first, since the launcher's path and environment
 * come from the settings it stores. A context request is answered from the copy in memory while
 * that has time left; otherwise the copy is wiped and the user's registry values are read,
 * checked, decoded and kept. One mutex guards that copy, and callers get heap duplicates of it.
 * Running the launcher returns no context, so it has to be fetched afterwards.
 */
#include "util/login/tsxr_ilogin.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/getregval.h"
#include "common/tsxr_secret.h"
#include "trace/tsxr_svc.h"

extern char **environ;

namespace {

bool g_login_on = false;
char *g_login_command = nullptr;
std::string g_install;
unsigned g_wait_limit = TSXR_ILOGIN_WAIT_SECONDS;

// The in-memory copy of the last context read.
struct Context {
  char *key_label = nullptr;
  char *key_database = nullptr;
  char *password = nullptr;
  // Start of the login and its length, both in seconds on the time() clock. Both stay 0 until a
  // context is complete, which makes it count as expired.
  long long timestamp = 0;
  long long lifetime = 0;
};
Context g_context;

// The mutex is allocated once and never deleted, so it can still be locked while static objects
// are being destroyed at process exit.
std::mutex &context_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}

// The caller holds context_mutex(), as for the other _locked functions. Resetting the struct nulls
// the freed pointers, so clearing twice does no double free.
void clear_locked() {
  free(g_context.key_label);
  free(g_context.key_database);
  tsxr_wipe_free(g_context.password);
  g_context = Context{};
}

// The end second is already outside the lifetime: with timestamp 1000 and lifetime 60 the context
// is valid at 1059 and expired at 1060.
bool valid_locked() {
  return g_context.key_label && g_context.key_database && g_context.password &&
         (long long)time(nullptr) < g_context.timestamp + g_context.lifetime;
}

// Accepts a whole decimal number from 0 to 2^40 and leaves *value alone on failure. "60" gives 60,
// while "60s" fails because end stops at the 's'. The upper bound keeps the sum of timestamp and
// lifetime far from overflowing.
bool parse_seconds(const char *text, long long *value) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  long long parsed = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 0 || parsed > (1LL << 40)) return false;
  *value = parsed;
  return true;
}

// Heap copies of the in-memory texts; false (and nothing handed out) when memory runs out.
bool hand_out_locked(char **key_label, char **key_database, char **password) {
  *key_label = strdup(g_context.key_label);
  *key_database = strdup(g_context.key_database);
  *password = strdup(g_context.password);
  // If one strdup failed, the copies that succeeded are released, so the caller never owns a
  // partial set.
  if (*key_label && *key_database && *password) return true;
  free(*key_label);
  free(*key_database);
  tsxr_wipe_free(*password);
  *key_label = *key_database = *password = nullptr;
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The host's environment with TSXRDIR naming the install path, for the launcher alone.
std::vector<std::string> launcher_environment() {
  std::vector<std::string> env;
  // An inherited TSXRDIR is dropped first, so the launcher sees one definition. The 8 characters
  // compared include '=', so a name that merely starts with TSXRDIR is kept.
  for (char **e = environ; e && *e; ++e)
    if (strncmp(*e, "TSXRDIR=", 8) != 0) env.emplace_back(*e);
  env.push_back("TSXRDIR=" + g_install);
  return env;
}

// The host's controlling terminal while the host is in its foreground, else -1.
int foreground_terminal() {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return -1;
  // A host in the background must not take the terminal from the job using it. A failing tcgetpgrp
  // gives -1, which also differs from the host's group.
  if (tcgetpgrp(tty) != getpgrp()) {
    close(tty);
    return -1;
  }
  return tty;
}

// Makes group the terminal's foreground. A caller out of the foreground would be stopped for
// it unless SIGTTOU is blocked, which this thread does meanwhile.
void give_terminal(int tty, pid_t group) {
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(tty, group);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Waits for the child until the deadline; true when it ended (or is no longer the caller's).
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    // The deadline is tested after waitpid, so even a limit of 0 checks the child once, and a
    // child that ended during the last sleep still counts as ended.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Globals change only after the checks have passed, so a failed call leaves the earlier settings
// in place. The toolkit's path is demanded only when login is switched on.
int tsxr_ilogin_init(void) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (install == nullptr || install[0] == '\0') {
    free(install);
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1623), "");
    return 1;
  }
  char *setting = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH);
  bool on = setting != nullptr && strcmp(setting, "1") == 0;
  free(setting);
  if (on) {
    char *toolkit = tsxr_reg_get_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE);
    bool found = toolkit != nullptr && toolkit[0] != '\0';
    free(toolkit);
    if (!found) {
      free(install);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, TSXR_XRM(1623), "");
      return 1;
    }
    // The launcher is taken from the install tree, never from the search path.
    free(g_login_command);
    g_login_command = strdup((std::string(install) + "/bin/tsxrlogin").c_str());
    g_install = install;
  }
  free(install);
  g_login_on = on;
  return 0;
}

int tsxr_ilogin_is_on(void) { return g_login_on ? 1 : 0; }

const char *tsxr_ilogin_command(void) { return g_login_on ? g_login_command : nullptr; }

int tsxr_ilogin_get_context(char **key_label, char **key_database, char **password) {
  *key_label = *key_database = *password = nullptr;
  std::lock_guard<std::mutex> lock(context_mutex());
  if (valid_locked()) return hand_out_locked(key_label, key_database, password) ? 1 : 0;
  // An expired password is wiped before the store is read, so it does not stay in memory when
  // nobody is logged in.
  clear_locked();

  const char *names[] = {TSXR_ILOGIN_LABEL, TSXR_ILOGIN_KDB, TSXR_ILOGIN_PASSWORD, TSXR_ILOGIN_TIMESTAMP,
                         TSXR_ILOGIN_TTL};
  char *values[5] = {};
  bool logged_in = true;
  for (int i = 0; i < 5; ++i) {
    values[i] = tsxr_reg_get_user_string(TSXR_ILOGIN_KEY, names[i]);
    // The loop goes on after a missing or "na" value, so the cleanup below handles all five
    // entries alike.
    if (values[i] == nullptr || strcasecmp(values[i], "na") == 0) logged_in = false;
  }
  long long timestamp = 0, lifetime = 0;
  if (logged_in && (!parse_seconds(values[3], &timestamp) || !parse_seconds(values[4], &lifetime))) {
    logged_in = false;
  }
  free(values[3]);
  free(values[4]);
  if (!logged_in || (long long)time(nullptr) >= timestamp + lifetime) {
    free(values[0]);
    free(values[1]);
    tsxr_wipe_free(values[2]);
    return 0;
  }
  size_t kdb_length = strlen(values[1]);
  // The database is kept without its suffix: "/a/key.kdb" becomes "/a/key". The comparison is
  // case-sensitive, so "/a/key.KDB" stays as it is.
  if (kdb_length >= 4 && strcmp(values[1] + kdb_length - 4, ".kdb") == 0) values[1][kdb_length - 4] = '\0';
  // The label and database strings now belong to g_context, which is why a failed decode below
  // releases them through clear_locked.
  g_context.key_label = values[0];
  g_context.key_database = values[1];
  g_context.password = tsxr_ilogin_decode_password(values[2]);
  tsxr_wipe_free(values[2]);
  if (g_context.password == nullptr) {
    clear_locked();
    return 0;
  }
  g_context.timestamp = timestamp;
  g_context.lifetime = lifetime;
  return hand_out_locked(key_label, key_database, password) ? 1 : 0;
}

int tsxr_ilogin_is_valid(void) {
  std::lock_guard<std::mutex> lock(context_mutex());
  return valid_locked() ? 1 : 0;
}

void tsxr_ilogin_clear(void) {
  std::lock_guard<std::mutex> lock(context_mutex());
  clear_locked();
}

char *tsxr_ilogin_unscramble(char *text) {
  // The length is taken before the loop because a byte equal to the key becomes NUL and would
  // otherwise look like the end of the text.
  size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) text[i] = (char)(text[i] ^ TSXR_ILOGIN_SCRAMBLE_KEY);
  return text;
}

// In the marked form "Z2:3b38" declares two bytes: 0x3b and 0x38 exclusive-or'ed with 0x5A give
// 0x61 and 0x62, the text "ab". A value without the mark is copied and unscrambled whole.
char *tsxr_ilogin_decode_password(const char *stored) {
  if (stored[0] != TSXR_ILOGIN_PASSWORD_MARK) {
    if (strlen(stored) > TSXR_ILOGIN_PASSWORD_MAX) return nullptr;
    char *copy = strdup(stored);
    return copy ? tsxr_ilogin_unscramble(copy) : nullptr;
  }
  const char *digits = stored + 1;
  // strtoul would itself skip blanks and accept a sign, so the first character has to be a digit.
  if (*digits < '0' || *digits > '9') return nullptr;
  char *end = nullptr;
  errno = 0;
  const unsigned long length = strtoul(digits, &end, 10);
  if (errno != 0 || *end != ':' || length > TSXR_ILOGIN_PASSWORD_MAX) return nullptr;
  const char *hex = end + 1;
  const size_t hex_length = strlen(hex);
  // The declared length must match the hex digits exactly, so a truncated or extended value is
  // refused before anything is allocated.
  if (hex_length % 2 != 0 || hex_length / 2 != length) return nullptr;
  char *password = static_cast<char *>(malloc(length + 1));
  if (password == nullptr) return nullptr;
  for (size_t i = 0; i < length; ++i) {
    const int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
    const char byte = (char)(((high << 4) | low) ^ TSXR_ILOGIN_SCRAMBLE_KEY);
    // A bad digit shows as -1 from hex_value. The part already decoded is wiped before the buffer
    // is freed.
    if (high < 0 || low < 0 || byte == '\0') {
      tsxr_wipe(password, length + 1);
      free(password);
      return nullptr;
    }
    password[i] = byte;
  }
  password[length] = '\0';
  return password;
}

int tsxr_ilogin_run_launcher(void) {
  const char *command = tsxr_ilogin_command();
  if (command == nullptr) return 1;
  char *argv[] = {const_cast<char *>(command), nullptr};
  std::vector<std::string> env = launcher_environment();
  std::vector<char *> envp;
  // envp borrows the strings' buffers, so env must stay alive and unchanged until posix_spawn has
  // returned.
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The launcher inherits the terminal and nothing else of the host process, and has a
  // process group of its own, which ends with it: what it starts cannot outlive a time-out.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 1;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 1;
  }
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, which is why -pid addresses the whole group in
  // the kill calls below.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, command, &actions, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 1;

  // It asks the user at the host's terminal, as the terminal's foreground; one that tried to
  // read before it had the terminal was stopped and goes on.
  const int tty = foreground_terminal();
  if (tty >= 0) {
    give_terminal(tty, pid);
    kill(-pid, SIGCONT);
  }
  // The exit status is not looked at: a launcher that ended by itself gives 0 even if the user did
  // not log in.
  const bool ended = wait_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(g_wait_limit));
  if (!ended) {
    kill(-pid, SIGKILL);
    // The killed launcher is still reaped, so no zombie is left; a signal that interrupts the wait
    // just repeats it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XROPEN, TSXR_SEV_ERROR, TSXR_XRM(1329), "%d", (int)g_wait_limit);
  }
  if (tty >= 0) {
    // The terminal goes back to the host's group after either outcome; otherwise the host would
    // stay in the background and be stopped at its next read.
    give_terminal(tty, getpgrp());
    close(tty);
  }
  return ended ? 0 : 1;
}

void tsxr_ilogin_set_wait_limit(unsigned seconds) { g_wait_limit = seconds; }

// A pointer obtained from tsxr_ilogin_command is dangling after this. The login context is
// separate and is wiped by tsxr_ilogin_clear.
void tsxr_ilogin_term(void) {
  free(g_login_command);
  g_login_command = nullptr;
  g_install.clear();
  g_login_on = false;
}
