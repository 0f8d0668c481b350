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

#include <mutex>
#include <string>

#include "trace/tsxr_svc.h"

namespace {

const LdapServerConfig *g_server = nullptr;
LDAP *g_session = nullptr;
std::mutex g_lock;

// Seconds allowed for reaching the server and for each operation.
constexpr int kTimeoutSeconds = 10;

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

bool ssl_on() { return g_server && g_server->ssl; }

std::string server_url() {
  std::string host = g_server->host ? g_server->host : "";
  int port = port_number(ssl_on() ? g_server->ssl_port : g_server->port);
  bool v6 = host.find(':') != std::string::npos;
  return std::string(ssl_on() ? "ldaps://" : "ldap://") + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A new session handle with our options; NULL when none can be made.
LDAP *open_session() {
  if (!g_server || !g_server->host || !*g_server->host) return nullptr;
  LDAP *ld = nullptr;
  if (ldap_initialize(&ld, server_url().c_str()) != LDAP_SUCCESS) return nullptr;
  int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  struct timeval tv = {kTimeoutSeconds, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &tv);
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &tv);
  if (ssl_on()) {
    // The server's certificate must chain to the configured CA certificates.
    int demand = LDAP_OPT_X_TLS_DEMAND, is_server = 0;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, g_server->keyfile) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server) != LDAP_OPT_SUCCESS) {
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      return nullptr;
    }
  }
  return ld;
}

void drop_session() {
  if (g_session) ldap_unbind_ext_s(g_session, nullptr, nullptr);
  g_session = nullptr;
}

bool server_gone(int rc) { return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_UNAVAILABLE; }

int search_entry(const char *base, LDAPMessage **result) {
  *result = nullptr;
  return ldap_search_ext_s(g_session, base, LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr, nullptr,
                           LDAP_NO_LIMIT, result);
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
  if (!ssl_on()) return 0;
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
  if (g_session) return 0;
  int status;
  LDAP *ld = open_session();
  if (!ld) {
    status = TSXR_LDAP_SERVER_DOWN;
  } else {
    struct berval cred;
    const char *pwd = g_server->bind_pwd ? g_server->bind_pwd : "";
    cred.bv_val = const_cast<char *>(pwd);
    cred.bv_len = strlen(pwd);
    const char *bind_dn = g_server->bind_dn && *g_server->bind_dn ? g_server->bind_dn : nullptr;
    status = ldap_sasl_bind_s(ld, bind_dn, LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    if (status == LDAP_SERVER_DOWN) status = TSXR_LDAP_SERVER_DOWN;
    if (status == LDAP_SUCCESS)
      g_session = ld;
    else
      ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(228), "%d", status);
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "ldap_simple_bind_s() failed with reason %s",
               ldap_err2string(status == TSXR_LDAP_SERVER_DOWN ? LDAP_SERVER_DOWN : status));
  }
  return status;
}

tsxr_u32 tsxr_ldap_query_cert(const char *dn, unsigned char **cert, tsxr_i32 *length) {
  if (!dn || !*dn) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_LDAP_EMPTY_DN, "");
    return TSXR_LDAP_EMPTY_DN;
  }
  char *base = tsxr_ldap_escape_dn(dn);
  if (!base) return 1;

  std::lock_guard<std::mutex> lock(g_lock);
  SigpipeGuard no_sigpipe;
  if (connect_pki_ldap_server() != 0) {
    free(base);
    return 1;
  }
  LDAPMessage *result = nullptr;
  int rc = search_entry(base, &result);
  if (server_gone(rc)) {
    // The server dropped the session (a restart, an idle timeout): open a new one once.
    if (result) ldap_msgfree(result);
    drop_session();
    rc = connect_pki_ldap_server() == 0 ? search_entry(base, &result) : rc;
  }
  free(base);
  if (rc != LDAP_SUCCESS || !result) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(230), "%s%d", dn, rc);
    if (result) ldap_msgfree(result);
    return 1;
  }

  tsxr_u32 status = 1;
  LDAPMessage *entry = ldap_first_entry(g_session, result);
  if (!entry) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "Could not find entry for %s", dn);
  } else {
    struct berval **values = ldap_get_values_len(g_session, entry, "userCertificate;binary");
    if (!values) values = ldap_get_values_len(g_session, entry, "usercertificate");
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
  return status;
}

void tsxr_pki_ldap_shutdown(void) {
  std::lock_guard<std::mutex> lock(g_lock);
  SigpipeGuard no_sigpipe;
  drop_session();
  g_server = nullptr;
}
