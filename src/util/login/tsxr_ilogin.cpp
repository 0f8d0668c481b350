#include "tsxr_ilogin.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <mutex>
#include <string>

#include "getregval.h"
#include "tsxr_svc.h"

namespace {

bool g_login_on = false;
char *g_login_command = nullptr;

// The in-memory copy of the last context read.
struct Context {
  char *key_label = nullptr;
  char *key_database = nullptr;
  char *password = nullptr;
  long long timestamp = 0;
  long long lifetime = 0;
};
Context g_context;

std::mutex &context_mutex() {
  static auto *mutex = new std::mutex;
  return *mutex;
}

void wipe_and_free(char *text) {
  if (text == nullptr) return;
  explicit_bzero(text, strlen(text));
  free(text);
}

void clear_locked() {
  free(g_context.key_label);
  free(g_context.key_database);
  wipe_and_free(g_context.password);
  g_context = Context{};
}

bool valid_locked() {
  return g_context.key_label && g_context.key_database && g_context.password &&
         (long long)time(nullptr) < g_context.timestamp + g_context.lifetime;
}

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
  if (*key_label && *key_database && *password) return true;
  free(*key_label);
  free(*key_database);
  wipe_and_free(*password);
  *key_label = *key_database = *password = nullptr;
  return false;
}

}  // namespace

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
  clear_locked();

  const char *names[] = {TSXR_ILOGIN_LABEL, TSXR_ILOGIN_KDB, TSXR_ILOGIN_PASSWORD, TSXR_ILOGIN_TIMESTAMP,
                         TSXR_ILOGIN_TTL};
  char *values[5] = {};
  bool logged_in = true;
  for (int i = 0; i < 5; ++i) {
    values[i] = tsxr_reg_get_user_string(TSXR_ILOGIN_KEY, names[i]);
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
    wipe_and_free(values[2]);
    return 0;
  }
  size_t kdb_length = strlen(values[1]);
  if (kdb_length >= 4 && strcmp(values[1] + kdb_length - 4, ".kdb") == 0) values[1][kdb_length - 4] = '\0';
  g_context.key_label = values[0];
  g_context.key_database = values[1];
  g_context.password = tsxr_ilogin_unscramble(values[2]);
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
  // A byte equal to the key would become a terminator; the login program never writes one.
  size_t length = strlen(text);
  for (size_t i = 0; i < length; ++i) text[i] = (char)(text[i] ^ TSXR_ILOGIN_SCRAMBLE_KEY);
  return text;
}

void tsxr_ilogin_term(void) {
  free(g_login_command);
  g_login_command = nullptr;
  g_login_on = false;
}
