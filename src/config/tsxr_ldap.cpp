#include "config/tsxr_ldap.h"

#include <ctype.h>
#include <ldap.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/tsxr_proto.h"
#include "trace/tsxr_svc.h"

namespace {

// Seconds allowed for reaching the server, for each operation, and for waiting for a free
// session.
constexpr int kTimeoutSeconds = 10;
// Lookups run side by side on this many bound sessions at most.
constexpr size_t kMaxSessions = 4;

// A bound session, and the initialisation it belongs to: one kept past a shutdown is dropped.
struct Session {
  LDAP *ld = nullptr;
  unsigned generation = 0;
};

const LdapServerConfig *g_server = nullptr;
std::mutex g_lock;  // guards what follows; never held over a directory operation
std::condition_variable g_session_freed;
std::vector<Session> g_idle;
size_t g_sessions = 0;  // sessions in use or idle
unsigned g_generation = 0;

// The LDAP library writes with write(2): a server that has dropped the connection would
// raise SIGPIPE and end the daemon. The signal is held back on this thread while the
// session is used, and one that the session raised is dropped afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      const timespec no_wait = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard &) = delete;
  SigpipeGuard &operator=(const SigpipeGuard &) = delete;

 private:
  sigset_t pipe_, saved_;
  bool was_pending_;
};

int port_number(const char *text) { return text ? atoi(text) : 0; }

std::string server_url(const LdapServerConfig &server) {
  std::string host = server.host ? server.host : "";
  int port = port_number(server.ssl ? server.ssl_port : server.port);
  bool v6 = host.find(':') != std::string::npos;
  return std::string(server.ssl ? "ldaps://" : "ldap://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A new session handle with our options; NULL when none can be made.
LDAP *open_session(const LdapServerConfig *server) {
  if (!server || !server->host || !*server->host) return nullptr;
  LDAP *ld = nullptr;
  if (ldap_initialize(&ld, server_url(*server).c_str()) != LDAP_SUCCESS) return nullptr;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval tv = {kTimeoutSeconds, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  if (server->ssl) {
    // The server's certificate must chain to the configured CA certificates.
    int demand = LDAP_OPT_X_TLS_DEMAND, is_server = 0;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, server->keyfile) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server) != LDAP_OPT_SUCCESS) {
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return nullptr;
    }
  }
  return ld;
}

void close_session(LDAP *ld) {
  if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
}

bool server_gone(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_UNAVAILABLE; }

// Opens and binds a session on the record: 0 bound, TSXR_LDAP_SERVER_DOWN when no session
// could be opened, else the bind's result code (logged as KLXDD0228E).
int open_bound_session(const LdapServerConfig *server, LDAP **out) {
  int status;
  LDAP *ld = open_session(server);
  if (!ld) {
    status = TSXR_LDAP_SERVER_DOWN;
  } else {
    struct berval cred;
    const char *pwd = server->bind_pwd ? server->bind_pwd : "";
    cred.bv_val = const_cast<char *>(pwd);
    cred.bv_len = strlen(pwd);
    const char *bind_dn = server->bind_dn && *server->bind_dn ? server->bind_dn : nullptr;
    status = ldap_sasl_bind_s(ld, bind_dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (status == LDAP_SERVER_DOWN) status = TSXR_LDAP_SERVER_DOWN;
    if (status == LDAP_SUCCESS)
      *out = ld;
    else
      close_session(ld);
  }
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(228), "%d", status);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "ldap_simple_bind_s() failed with reason %s",
               ldap_err2string(status == TSXR_LDAP_SERVER_DOWN ? LDAP_SERVER_DOWN : status));
  }
  return status;
}

// A bound session for one lookup: an idle one (unless fresh is asked for), else a new one
// while fewer than kMaxSessions exist, else the first that comes back within the time limit.
// 0, or the status of open_bound_session (TSXR_LDAP_SERVER_DOWN also when none came back).
int take_session(bool fresh, Session *out) {
  std::unique_lock<std::mutex> lock(g_lock);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeoutSeconds);
  const auto can_go_on = [fresh] { return (!fresh && !g_idle.empty()) || g_sessions < kMaxSessions; };
  if (!g_session_freed.wait_until(lock, deadline, can_go_on)) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "no PKI directory session came free within %d seconds",
               kTimeoutSeconds);
    return TSXR_LDAP_SERVER_DOWN;
  }
  if (!fresh && !g_idle.empty()) {
    *out = g_idle.back();
    g_idle.pop_back();
    return 0;
  }
  ++g_sessions;
  const LdapServerConfig *server = g_server;
  const unsigned generation = g_generation;
  lock.unlock();
  LDAP *ld = nullptr;
  int status = open_bound_session(server, &ld);
  lock.lock();
  if (status != 0) {
    --g_sessions;
    g_session_freed.notify_one();
    return status;
  }
  *out = Session{ld, generation};
  return 0;
}

// Hands a session back: kept for the next lookup, or closed when it is broken or belongs to
// an earlier initialisation.
void give_back(Session session, bool broken) {
  std::unique_lock<std::mutex> lock(g_lock);
  if (!broken && session.generation == g_generation && g_server) {
    g_idle.push_back(session);
  } else {
    --g_sessions;
    lock.unlock();
    close_session(session.ld);
    lock.lock();
  }
  g_session_freed.notify_one();
}

int search_entry(LDAP *ld, const char *base, LDAPMessage **result) {
  *result = nullptr;
  struct timeval limit = {kTimeoutSeconds, 0};
  return ldap_search_ext_s(ld, base, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr, &limit, 1,
                           result);
}

// True when the backslash at p starts an escape already: two hex digits or a character
// that is escaped in DNs and filters.
bool is_escape(const char *p) {
  if (p[1] && isxdigit(static_cast<unsigned char>(p[1])) && isxdigit(static_cast<unsigned char>(p[2]))) return true;
  return p[1] && strchr(",+\"\\<>;=# *()", p[1]) != nullptr;
}

}  // namespace

char *tsxr_ldap_escape_dn(const char *dn) {
  if (!dn) return nullptr;
  size_t n = strlen(dn);
  char *out = static_cast<char *>(malloc(3 * n + 1));
  if (!out) return nullptr;
  mbstate_t state{};
  size_t i = 0, o = 0;
  while (i < n) {
    size_t len = mbrlen(dn + i, n - i, &state);
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2) || len == 0) {
      len = 1;  // not a valid character here: taken as one byte
      state = mbstate_t{};
    }
    if (len == 1) {
      char c = dn[i];
      if (c == '\\' && is_escape(dn + i)) {
        out[o++] = dn[i++];  // an escape already: its backslash and next character stay as they are
        out[o++] = dn[i++];
        continue;
      }
      // DN syntax knows no backslash before '*', '(' or ')': they take the hex form.
      const char *hex = c == '*' ? "\\2a" : c == '(' ? "\\28" : c == ')' ? "\\29" : c == '\\' ? "\\\\" : nullptr;
      if (hex) {
        size_t k = strlen(hex);
        memcpy(out + o, hex, k);
        o += k;
        ++i;
        continue;
      }
    }
    memcpy(out + o, dn + i, len);
    o += len;
    i += len;
  }
  out[o] = '\0';
  return out;
}

int tsxr_pki_ldap_init(const LdapServerConfig *server) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_server = server;
  if (!server || !server->ssl) return 0;
  // The stand-in for the SSL client set-up: the CA certificates must be readable.
  int rc = 0;
  if (!server->keyfile || !*server->keyfile)
    rc = LDAP_PARAM_ERROR;
  else if (access(server->keyfile, R_OK) != 0)
    rc = LDAP_LOCAL_ERROR;
  if (rc != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(227), "%d", rc);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "ldap_ssl_client_init() failed :  %s, reason code %d",
               ldap_err2string(rc), rc);
  }
  return rc;
}

int connect_pki_ldap_server(void) {
  SigpipeGuard no_sigpipe;
  Session session;
  int status = take_session(false, &session);
  if (status == 0) give_back(session, false);
  return status;
}

tsxr_u32 tsxr_ldap_query_cert(const char *dn, unsigned char **cert, tsxr_i32 *length) {
  if (!dn || !*dn) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_LDAP_EMPTY_DN, "");
    return TSXR_LDAP_EMPTY_DN;
  }
  const size_t dn_length = strnlen(dn, TSXRD_MAX_DN_LENGTH + 1);
  if (dn_length > TSXRD_MAX_DN_LENGTH) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_LDAP_DN_TOO_LONG, "%d%d",
             static_cast<int>(strlen(dn)), static_cast<int>(TSXRD_MAX_DN_LENGTH));
    return TSXR_LDAP_DN_TOO_LONG;
  }
  char *base = tsxr_ldap_escape_dn(dn);
  if (!base) return 1;

  SigpipeGuard no_sigpipe;
  Session session;
  if (take_session(false, &session) != 0) {
    free(base);
    return 1;
  }
  LDAPMessage *result = nullptr;
  int rc = search_entry(session.ld, base, &result);
  if (server_gone(rc)) {
    // The server dropped the session (a restart, an idle timeout): open a new one once.
    if (result) ldap_msgfree(result);
    result = nullptr;
    give_back(session, true);
    if (take_session(true, &session) != 0) {
      free(base);
      return 1;
    }
    rc = search_entry(session.ld, base, &result);
  }
  free(base);
  // A session whose operation ran out of time may still have it pending: it is not reused.
  const bool broken = server_gone(rc) || rc == LDAP_TIMEOUT;
  if (rc != LDAP_SUCCESS || !result) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(230), "%s%d", dn, rc);
    if (result) ldap_msgfree(result);
    give_back(session, broken);
    return 1;
  }

  tsxr_u32 status = 1;
  LDAPMessage *entry = ldap_first_entry(session.ld, result);
  if (!entry) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "Could not find entry for %s", dn);
  } else {
    struct berval **values = ldap_get_values_len(session.ld, entry, "userCertificate;binary");
    if (!values) values = ldap_get_values_len(session.ld, entry, "usercertificate");
    if (!values || !values[0]) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(232), "%s", dn);
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "Could not find attribute userCertificate for %s", dn);
    } else if (values[0]->bv_len > static_cast<ber_len_t>(INT32_MAX)) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(232), "%s", dn);
    } else {
      size_t len = values[0]->bv_len;
      unsigned char *copy = static_cast<unsigned char *>(malloc(len ? len : 1));
      if (!copy) {
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(451), "");
      } else {
        memcpy(copy, values[0]->bv_val, len);
        *cert = copy;
        *length = static_cast<tsxr_i32>(len);
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_INFO, TSXR_XRD(231), "%s", dn);
        status = 0;
      }
    }
    if (values) ldap_value_free_len(values);
  }
  ldap_msgfree(result);
  give_back(session, false);
  return status;
}

void tsxr_pki_ldap_shutdown(void) {
  std::vector<Session> idle;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    idle.swap(g_idle);
    g_sessions -= idle.size();
    g_server = nullptr;
    ++g_generation;  // a session in use now is closed when it comes back
  }
  SigpipeGuard no_sigpipe;
  for (const Session &session : idle) close_session(session.ld);
  g_session_freed.notify_all();
}
