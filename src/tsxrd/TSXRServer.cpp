#include "tsxrd/TSXRServer.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/tsxr_policy_generation.h"
#include "common/tsxr_port_file.h"
#include "config/orsk_config_update.h"
#include "config/orsk_settings.h"
#include "config/tsxr_ldap.h"
#include "trace/tsxr_svc.h"
#include "tsxrd/daemon_config.h"
#include "common/tsxr_daemon_lock.h"
#include "tsxrd/daemon_print.h"
#include "util/audit/tsxr_audit.h"
#include "util/azn/orsk_azn.h"
#include "util/mapping/tsxr_map.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

TSXRServer *g_instance = nullptr;

#define LOG_INIT(sev, id, ...) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, (sev), (id), __VA_ARGS__)

const char *skip_blanks(const char *p) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// An unsigned decimal number of at most 10 digits; false without a digit or on overflow.
bool read_number(const char **p, unsigned long *value) {
  const char *s = *p;
  if (!isdigit(static_cast<unsigned char>(*s))) return false;
  unsigned long v = 0;
  while (isdigit(static_cast<unsigned char>(*s))) {
    v = v * 10 + static_cast<unsigned long>(*s - '0');
    if (v > 0xFFFFFFFFul) return false;
    ++s;
  }
  *p = s;
  *value = v;
  return true;
}

bool write_number(int fd, long value) {
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", value);
  return write(fd, text, static_cast<size_t>(n)) == n && fsync(fd) == 0;
}

// Writes value into a new file beside path (mode 0644, locked exclusively for the service
// layer and the checker, which look at the pid file's lock) and renames it over path, so a
// reader never sees a partial file and nothing planted or held under the name is written. The
// new file's descriptor, kept open for the daemon's life, or -1 with errno.
int publish_number(const std::string &path, long value) {
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  if (fchmod(fd, 0644) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_number(fd, value) ||
      rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    unlink(temp.c_str());
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Removes a held file, then lets go of it: unlinking first means no other process can take
// the lock on the name between the two steps and lose its file to the unlink.
bool release_file(const std::string &path, int *fd) {
  bool removed = unlink(path.c_str()) == 0 || errno == ENOENT;
  int error = errno;
  close(*fd);
  *fd = -1;
  if (!removed) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(106), "%s%d", path.c_str(), error);
    return false;
  }
  return true;
}

}  // namespace

bool tsxrd_parse_port_range(const char *text, unsigned *first, unsigned *last) {
  const char *p = skip_blanks(text ? text : "");
  unsigned long low = 0, high = 0;
  if (!read_number(&p, &low) || low == 0) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
               "%s : %d\nFirst token in tsxr port could not be interpreted as a positive number: %s", __FILE__,
               __LINE__, text ? text : "");
    return false;
  }
  high = low;
  p = skip_blanks(p);
  if (*p == '-') {
    p = skip_blanks(p + 1);
    if (!read_number(&p, &high) || high == 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
                 "%s : %d\nSecond token in tsxr port could not be interpreted as a positive number: %s", __FILE__,
                 __LINE__, text);
      return false;
    }
    p = skip_blanks(p);
  }
  if (*p) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nInvalid trailing characters in tsxr port: %s",
               __FILE__, __LINE__, text);
    return false;
  }
  if (low > 65535 || high > 65535) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
               "%s : %d\nThe tsxr port must be less than or equal to 65535. %s specifies a port out of range.",
               __FILE__, __LINE__, text);
    return false;
  }
  if (high < low) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
               "%s : %d\nThe start of the tsxr port range must be less than or equal to the end of the tsxr port "
               "range.",
               __FILE__, __LINE__);
    return false;
  }
  *first = static_cast<unsigned>(low);
  *last = static_cast<unsigned>(high);
  return true;
}

tsxr_u32 tsxrd_listen_in_range(unsigned first, unsigned last, int *sock, unsigned *port) {
  tsxr_u32 status = ORSK_SOCK_BIND_FAILED;
  for (unsigned candidate = first; candidate <= last; ++candidate) {
    status = orsk_sock_listen_local(static_cast<uint16_t>(candidate), sock);
    if (status == 0) *port = candidate;
    if (status != ORSK_SOCK_BIND_FAILED) break;
  }
  return status;
}

TSXRServer::TSXRServer(const char *name) : name_(name ? name : "") {}

TSXRServer::~TSXRServer() {
  if (initialized_) {
    tsxr_u32 status = 0;
    terminate(&status);
  }
}

TSXRServer *TSXRServer::instance() { return g_instance; }

void TSXRServer::initialize(const std::string &install, tsxr_u32 *status) {
  *status = 0;
  if (initialized_) return;
  initialized_ = true;
  install_ = install;
  {
    std::lock_guard<std::mutex> lock(shutdown_mutex_);
    shutdown_requested_ = false;
  }
  g_instance = this;
  init(status);
  if (*status == 0) LOG_INIT(TSXR_SEV_INFO, TSXR_XRD(121), "");
}

void TSXRServer::init(tsxr_u32 *status) {
  *status = 0;
  // The one daemon that may run takes away the port file an unclean stop left before anything
  // that can wait: meanwhile interceptors find no daemon rather than whoever took its old port.
  claimLock(tsxrd_install_file(install_, "ipc", "TSXRdaemon.pid"), status);
  if (*status != 0) return;
  removeStalePortFile();
  tsxr_u32 rc = orsk_config_init();
  if (rc != 0) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_CONFIG_FAILED, "%x", static_cast<unsigned>(rc));
    *status = TSXRD_CONFIG_FAILED;
    return;
  }
  // Authorization comes up here, before the mapping library. Neither can while the user
  // directory cannot be reached: the daemon starts without them and tries them again.
  bool azn_away = false;
  rc = orsk_azn_init(&orsk_config_settings, &azn_away);
  if (rc != 0 && !azn_away) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_AZN_INIT_FAILED, "");
    *status = TSXRD_AZN_INIT_FAILED;
    return;
  }
  ts_svc_set_progname(name_.c_str());
  const int map_rc = tsxr_map_init(1);
  if (map_rc != 0 && map_rc != TSXR_MAP_UVR_NO_CONNECTION) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_MAP_INIT_FAILED, "");
    *status = TSXRD_MAP_INIT_FAILED;
    return;
  }
  if (rc != 0 || map_rc != 0) directory_retry_.start(rc == 0, map_rc == 0);
  // The PKI directory client comes up here, last: the PKI directory when one is configured,
  // else the user registry's directory holds the certificates.
  const LdapServerConfig *pki = orsk_config_settings.pki.host && *orsk_config_settings.pki.host
                                    ? &orsk_config_settings.pki
                                    : &orsk_config_settings.ldap;
  int ldap_rc = tsxr_pki_ldap_init(pki);
  if (ldap_rc != 0) {
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(141), "%d", ldap_rc);
    *status = TSXR_XRD(141);
    return;
  }
  // Changes of the policy store reach what the daemon keeps without an update request.
  try {
    policy_watch_.start();
  } catch (const std::system_error &e) {
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(114), "%d", e.code().value());
    *status = TSXR_XRD(114);
    return;
  }
  ready_ = true;
  writePidFile(tsxrd_install_file(install_, "ipc", "TSXRdaemon.pid"), status);
  if (*status == 0)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nTSXR Daemon initialization completed", __FILE__,
               __LINE__);
}

void TSXRServer::claimLock(const std::string &pid_path, tsxr_u32 *status) {
  *status = 0;
  if (lock_fd_ >= 0) return;
  // Whether another daemon runs is told by the lock file, which only the daemon's user may
  // open: a lock someone else holds on an old pid or port file stops nothing.
  const std::string lock_path = tsxrd_lock_file_path(pid_path);
  int lock = tsxrd_open_lock_file(lock_path, true);
  if (lock < 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXRD_FILE_OPEN_FAILED, "%s%d",
             lock_path.c_str(), errno);
    *status = TSXRD_FILE_OPEN_FAILED;
    return;
  }
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    long old_pid = tsxrd_read_number(lock);
    close(lock);
    tsxrd_print_msg_int(TSXRD_ALREADY_RUNNING, static_cast<int>(old_pid));
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_ALREADY_RUNNING, "%d", static_cast<int>(old_pid));
    *status = TSXRD_ALREADY_RUNNING;
    return;
  }
  // The own pid in the lock file, for the control options run by the daemon's user.
  if (ftruncate(lock, 0) != 0 || !write_number(lock, static_cast<long>(getpid()))) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(109), "%s%d", lock_path.c_str(), errno);
    close(lock);
    *status = TSXR_XRD(109);
    return;
  }
  lock_fd_ = lock;
}

void TSXRServer::removeStalePortFile() {
  const std::string path = tsxr_port_file_path(install_);
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "the stale port file %s cannot be removed (errno %d)",
               path.c_str(), errno);
}

void TSXRServer::writePidFile(const std::string &path, tsxr_u32 *status) {
  *status = 0;
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\npid_file is %s", __FILE__, __LINE__, path.c_str());
  claimLock(path, status);
  if (*status != 0) return;
  // The pid file everyone may read: a new file in place of whatever a crashed daemon left.
  int fd = publish_number(path, static_cast<long>(getpid()));
  if (fd < 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(109), "%s%d", path.c_str(), errno);
    close(lock_fd_);
    lock_fd_ = -1;
    *status = TSXR_XRD(109);
    return;
  }
  pid_fd_ = fd;
  pid_path_ = path;
}

void TSXRServer::writePortFile(const std::string &path, tsxr_u32 *status) {
  *status = 0;
  // The daemon holds the lock file: whatever stands under the name is stale, whoever holds a
  // lock on it, and gives way to a new file naming the port this daemon listens on.
  int fd = publish_number(path, static_cast<long>(port_));
  if (fd < 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(109), "%s%d", path.c_str(), errno);
    *status = TSXR_XRD(109);
    return;
  }
  port_fd_ = fd;
  port_path_ = path;
  // The daemon that holds the port tells the interceptors when their kept answers go stale.
  if (!orsk_config_publish_generation(tsxr_policy_generation_path(install_)))
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "the policy generation file cannot be published (errno %d)",
               errno);
}

void TSXRServer::start(tsxr_u32 *status) {
  *status = 0;
  if (!ready_) {
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(130), "");
    *status = TSXR_XRD(130);
    return;
  }
  // A service runs in the foreground under its service manager, which stops it with
  // SIGTERM; both forms therefore run and wait alike.
  run(status);
  if (*status != 0) return;
  waitForShutdown();
  if (listener_failed_) *status = TSXRD_LISTENER_ENDED;
}

void TSXRServer::startListener(const char *port_range, tsxr_u32 *status) {
  *status = 0;
  unsigned first = 0, last = 0;
  if (!tsxrd_parse_port_range(port_range, &first, &last)) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_BAD_PORT_RANGE, "");
    *status = TSXRD_BAD_PORT_RANGE;
    return;
  }
  int sock = -1;
  unsigned port = 0;
  if (tsxrd_listen_in_range(first, last, &sock, &port) != 0) {
    tsxrd_print_msg(TSXRD_LISTEN_FAILED);
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_LISTEN_FAILED, "");
    *status = TSXRD_LISTEN_FAILED;
    return;
  }
  listen_sock_ = sock;
  port_ = port;
  LOG_INIT(TSXR_SEV_INFO, TSXR_XRD(135), "%d", static_cast<int>(port));
  listener_failed_ = false;
  // A listener that cannot go on ends the daemon, so that its status tells the truth.
  if (!connections_.start(listen_sock_, limits_, [this] {
        listener_failed_ = true;
        requestShutdown();
      })) {
    tsxrd_print_msg_int(TSXR_XRD(114), errno);
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(114), "%d", errno);
    orsk_sock_close(listen_sock_);
    listen_sock_ = -1;
    *status = TSXR_XRD(114);
    return;
  }
}

void TSXRServer::run(tsxr_u32 *status) {
  startListener(orsk_config_settings.port_range, status);
  if (*status != 0) return;
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nRPC Port is %u\n", __FILE__, __LINE__, port_);
  writePortFile(tsxr_port_file_path(install_), status);
}

void TSXRServer::stop() {
  if (listen_sock_ >= 0) {
    // The workers finish the requests they are serving; then every connection is closed.
    connections_.stop();
    orsk_sock_close(listen_sock_);
    listen_sock_ = -1;
  }
}

void TSXRServer::waitForShutdown() {
  std::unique_lock<std::mutex> lock(shutdown_mutex_);
  shutdown_cond_.wait(lock, [&] { return shutdown_requested_; });
}

void TSXRServer::requestShutdown() {
  std::lock_guard<std::mutex> lock(shutdown_mutex_);
  shutdown_requested_ = true;
  shutdown_cond_.notify_all();
}

void TSXRServer::cleanup(tsxr_u32 *status) {
  *status = 0;
  // Connections end and their threads finish before anything they use goes away.
  stop();
  policy_watch_.stop();
  directory_retry_.stop();
  if (ready_) {
    tsxr_audit_detach();
    orsk_azn_shutdown();
    orsk_config_cleanup();
    tsxr_map_shutdown();
    tsxr_pki_ldap_shutdown();
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nconfig cleanup finished, exit from TSXR", __FILE__,
               __LINE__);
  }
}

void TSXRServer::terminate(tsxr_u32 *status) {
  *status = 0;
  if (!initialized_) return;
  orsk_config_stop_publishing();
  if (port_fd_ >= 0) {
    if (!release_file(port_path_, &port_fd_)) {
      *status = TSXRD_UNLINK_FAILED;
      return;
    }
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nRemoved the Port file ", __FILE__, __LINE__);
  }
  if (pid_fd_ >= 0) {
    if (!release_file(pid_path_, &pid_fd_)) {
      *status = TSXRD_UNLINK_FAILED;
      return;
    }
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nRemoved the Pid file", __FILE__, __LINE__);
  }
  // The lock file stays: removing it would let two daemons each lock a file of that name.
  if (lock_fd_ >= 0) {
    close(lock_fd_);
    lock_fd_ = -1;
  }
  cleanup(status);
  if (*status != 0) return;
  initialized_ = false;
  ready_ = false;
  if (g_instance == this) g_instance = nullptr;
}
