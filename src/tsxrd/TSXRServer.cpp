#include "TSXRServer.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "daemon_config.h"
#include "daemon_print.h"
#include "orsk_azn.h"
#include "orsk_config_update.h"
#include "orsk_settings.h"
#include "orsk_socket_util.h"
#include "tsxr_audit.h"
#include "tsxr_ldap.h"
#include "tsxr_map.h"
#include "tsxr_policy_generation.h"
#include "tsxr_port_file.h"
#include "tsxr_svc.h"

namespace {

TSXRServer *g_instance = nullptr;

#define LOG_INIT(sev, id, ...) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, (sev), (id), __VA_ARGS__)

// The connections being served: their sockets, so that shutdown can end them, and their
// count, so that shutdown can wait for their threads. Process-wide and never destroyed,
// as a connection thread may still touch it while the server object goes away.
class ConnectionPool {
 public:
  // Waits until fewer than cap connections are open; false once the pool is closing.
  bool wait_for_slot(unsigned cap) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return closing_ || sockets_.size() < cap; });
    return !closing_;
  }
  // False when the pool is closing: the caller closes the socket itself.
  bool add(int sock) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return false;
    sockets_.insert(sock);
    return true;
  }
  // Closes the socket of a connection that has ended.
  void release(int sock) {
    std::lock_guard<std::mutex> lock(mutex_);
    sockets_.erase(sock);
    if (orsk_sock_close(sock) != 0)
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(439), "%d", errno);
    else
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nClosed the communication socket %d", __FILE__,
                 __LINE__, sock);
    changed_.notify_all();
  }
  void reopen() {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = false;
  }
  // Refuses new connections, ends every open one and waits until their threads are done.
  void close_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    for (int sock : sockets_) shutdown(sock, SHUT_RDWR);
    changed_.notify_all();
    changed_.wait(lock, [&] { return sockets_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<int> sockets_;
  bool closing_ = false;
};

ConnectionPool &connection_pool() {
  static ConnectionPool *pool = new ConnectionPool;
  return *pool;
}

void connection_thread(int sock, ConnectionLimits limits) {
  try {
    tsxrd_serve_connection(sock, limits);
  } catch (const std::exception &e) {
    // A fault while serving ends this connection alone.
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "%s : %d\nConnection %d ended: %s", __FILE__, __LINE__, sock,
               e.what());
  }
  connection_pool().release(sock);
}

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

// The decimal number at the start of a file; 0 when there is none.
long read_number_file(const std::string &path) {
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return 0;
  long value = 0;
  if (fscanf(f, "%ld", &value) != 1) value = 0;
  fclose(f);
  return value;
}

bool write_number(int fd, long value) {
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", value);
  return write(fd, text, static_cast<size_t>(n)) == n && fsync(fd) == 0;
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

TSXRServer::TSXRServer(const char *name, tsxr_u32 flags) : name_(name ? name : ""), flags_(flags) {}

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
  if (flags_ & TSXRD_FLAG_SERVICE) initLog(nullptr);

  tsxr_u32 rc = orsk_config_init();
  if (rc != 0) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_CONFIG_FAILED, "%x", static_cast<unsigned>(rc));
    *status = TSXRD_CONFIG_FAILED;
    return;
  }
  initServerIdentity(name_.c_str(), nullptr);
  // Authorization comes up here, before the mapping library.
  rc = orsk_azn_init(&orsk_config_settings);
  if (rc != 0) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_AZN_INIT_FAILED, "");
    *status = TSXRD_AZN_INIT_FAILED;
    return;
  }
  ts_svc_set_progname(name_.c_str());
  if (tsxr_map_init(1) != 0) {
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_MAP_INIT_FAILED, "");
    *status = TSXRD_MAP_INIT_FAILED;
    return;
  }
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
  ready_ = true;
  writePidFile(tsxrd_install_file(install_, "ipc", "TSXRdaemon.pid"), status);
  if (*status == 0)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nTSXR Daemon initialization completed", __FILE__,
               __LINE__);
}

void TSXRServer::writePidFile(const std::string &path, tsxr_u32 *status) {
  *status = 0;
  long old_pid = read_number_file(path);
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\npid_file is %s", __FILE__, __LINE__, path.c_str());

  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXRD_FILE_OPEN_FAILED, "%s%d", path.c_str(),
             errno);
    *status = TSXRD_FILE_OPEN_FAILED;
    return;
  }
  // Lock first, then empty: a running daemon's file is never truncated.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    tsxrd_print_msg_int(TSXRD_ALREADY_RUNNING, static_cast<int>(old_pid));
    LOG_INIT(TSXR_SEV_ERROR, TSXRD_ALREADY_RUNNING, "%d", static_cast<int>(old_pid));
    *status = TSXRD_ALREADY_RUNNING;
    return;
  }
  if (ftruncate(fd, 0) != 0 || !write_number(fd, static_cast<long>(getpid()))) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(109), "%s%d", path.c_str(), errno);
    unlink(path.c_str());
    close(fd);
    *status = TSXR_XRD(109);
    return;
  }
  pid_fd_ = fd;
  pid_path_ = path;
}

void TSXRServer::writePortFile(const std::string &path, tsxr_u32 *status) {
  *status = 0;
  // A port file still held by another process stays as it is; the daemon runs on.
  int existing = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (existing >= 0) {
    bool held = flock(existing, LOCK_SH | LOCK_NB) != 0;
    close(existing);
    if (held) {
      if (read_number_file(path) == static_cast<long>(port_))
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_INFO, TSXR_XRD(111), "%s%d", path.c_str(),
                 static_cast<int>(port_));
      return;
    }
  }
  // Written beside and renamed into place, so a reader never sees a partial file.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXRD_FILE_OPEN_FAILED, "%s%d", temp.c_str(),
             errno);
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_number(fd, static_cast<long>(port_)) ||
      rename(temp.c_str(), path.c_str()) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(109), "%s%d", path.c_str(), errno);
    unlink(temp.c_str());
    close(fd);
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
  running_ = true;
  // A service runs in the foreground under its service manager, which stops it with
  // SIGTERM; both forms therefore run and wait alike.
  beforeRun();
  run(status);
  if (*status != 0) return;
  waitForShutdown();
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
  connection_pool().reopen();
  try {
    listener_ = std::thread(&TSXRServer::listenerLoop, this);
  } catch (const std::system_error &e) {
    tsxrd_print_msg_int(TSXR_XRD(114), e.code().value());
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(114), "%d", e.code().value());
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

void TSXRServer::listenerLoop() {
  LOG_INIT(TSXR_SEV_INFO, TSXR_XRD(134), "%d", static_cast<int>(gettid()));
  ConnectionPool &pool = connection_pool();
  while (pool.wait_for_slot(limits_.max_connections)) {
    int sock = -1;
    if (orsk_sock_accept(listen_sock_, &sock) != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
                 "%s : %d\nAccept call failed, Listener thread terminating...", __FILE__, __LINE__);
      return;
    }
    if (!pool.add(sock)) {
      orsk_sock_close(sock);
      return;
    }
    try {
      std::thread(connection_thread, sock, limits_).detach();
    } catch (const std::system_error &e) {
      LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(114), "%d", e.code().value());
      pool.release(sock);
    }
  }
}

void TSXRServer::stop() {
  if (listen_sock_ >= 0) {
    // Wakes the listener out of accept (or out of its wait for a slot), then lets it end.
    orsk_sock_shutdown_recv(listen_sock_);
    connection_pool().close_all();
    if (listener_.joinable()) listener_.join();
    orsk_sock_close(listen_sock_);
    listen_sock_ = -1;
  }
  running_ = false;
}

void TSXRServer::waitForShutdown() {
  // SIGINT, SIGQUIT and SIGTERM are blocked in every thread (the program blocks them before
  // it starts any); this thread alone takes them.
  try {
    std::thread([] {
      sigset_t stop_signals;
      sigemptyset(&stop_signals);
      sigaddset(&stop_signals, SIGINT);
      sigaddset(&stop_signals, SIGQUIT);
      sigaddset(&stop_signals, SIGTERM);
      int signal_number = 0;
      while (sigwait(&stop_signals, &signal_number) != 0) {
      }
      if (TSXRServer *server = TSXRServer::instance()) server->requestShutdown();
    }).detach();
  } catch (const std::system_error &e) {
    LOG_INIT(TSXR_SEV_ERROR, TSXR_XRD(114), "%d", e.code().value());
    return;
  }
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
  cleanup(status);
  if (*status != 0) return;
  initialized_ = false;
  ready_ = false;
  if (g_instance == this) g_instance = nullptr;
}
