// The daemon's server object: brings the subsystems up in order, claims the pid file, runs
// the listener on the first free loopback port of the configured range, publishes the port
// file, serves the connections (ConnectionServer.h), waits for the shutdown request and takes
// it all down again.
//
// One daemon runs at a time: it holds the lock file ipc/TSXRdaemon.lock, which only its own
// user may open (common/tsxr_daemon_lock.h). The pid and port files, which everyone may read,
// are new files renamed into place at each start and held open (the pid file locked, as the
// service layer expects) for the daemon's life; a lock another process holds on a file left
// from an earlier daemon neither stops the start nor keeps the old port published. The port
// file an unclean stop left goes as soon as the lock is taken, before the subsystems come up;
// the new one follows once the listener takes connections.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/tsxr.h"
#include "config/orsk_policy_watch.h"
#include "tsxrd/ConnectionServer.h"
#include "tsxrd/Dispatcher.h"
#include "tsxrd/directory_retry.h"

// Statuses of the server object.
#define TSXRD_CONFIG_FAILED TSXR_XRD(100)  // 0x34d83064
#define TSXRD_UNLINK_FAILED TSXR_XRD(106)  // 0x34d8306a
#define TSXRD_LISTEN_FAILED TSXR_XRD(107)
#define TSXRD_ALREADY_RUNNING TSXR_XRD(108)  // 0x34d8306c
#define TSXRD_FILE_OPEN_FAILED TSXR_XRD(110)
#define TSXRD_AZN_INIT_FAILED TSXR_XRD(119)  // 0x34d83077
#define TSXRD_MAP_INIT_FAILED TSXR_XRD(120)  // 0x34d83078
#define TSXRD_BAD_PORT_RANGE TSXR_XRD(131)   // 0x34d83083
#define TSXRD_LISTENER_ENDED TSXR_XRD(143)   // accepting could not go on

// The port range "N" or "N-M", white space allowed around each part. False (with a debug
// line naming the fault) when it is not a valid range of ports 1 to 65535.
bool tsxrd_parse_port_range(const char *text, unsigned *first, unsigned *last);

// Listens on the first port of [first, last] that can be bound on 127.0.0.1, each tried
// once. 0 with the socket and port, or the socket layer's status.
tsxr_u32 tsxrd_listen_in_range(unsigned first, unsigned last, int *sock, unsigned *port);

class TSXRServer {
 public:
  // name: the program name the serviceability records carry. A service and a console daemon
  // run alike.
  explicit TSXRServer(const char *name);
  virtual ~TSXRServer();
  TSXRServer(const TSXRServer &) = delete;
  TSXRServer &operator=(const TSXRServer &) = delete;

  virtual void init(tsxr_u32 *status);
  virtual void cleanup(tsxr_u32 *status);
  virtual void terminate(tsxr_u32 *status);
  virtual void run(tsxr_u32 *status);
  virtual void stop();

  // One-time set-up, then init. install is the product's install path.
  void initialize(const std::string &install, tsxr_u32 *status);
  // Runs the server and returns when it has stopped.
  void start(tsxr_u32 *status);
  // Waits for the shutdown request (a stop signal or a listener that cannot go on).
  void waitForShutdown();
  void requestShutdown();
  void writePortFile(const std::string &path, tsxr_u32 *status);
  void writePidFile(const std::string &path, tsxr_u32 *status);

  static TSXRServer *instance();

  unsigned port() const { return port_; }
  size_t connectionCount() { return connections_.connection_count(); }
  // True once accepting could not go on and the shutdown was asked for.
  bool listenerFailed() const { return listener_failed_; }
  void setLimits(const ConnectionLimits &limits) { limits_ = limits; }

 protected:
  // Listens on the range and starts serving connections; the run without the port file.
  void startListener(const char *port_range, tsxr_u32 *status);

 private:
  // Takes the lock file beside the pid file (once), or reports the daemon that holds it.
  void claimLock(const std::string &pid_path, tsxr_u32 *status);
  // Removes the port file a daemon that ended uncleanly left; called with the lock held.
  void removeStalePortFile();

  bool initialized_ = false;
  bool ready_ = false;
  std::string name_;
  std::string install_;
  int lock_fd_ = -1;
  std::string pid_path_;
  int pid_fd_ = -1;
  std::string port_path_;
  int port_fd_ = -1;
  unsigned port_ = 0;
  ConnectionLimits limits_;

  int listen_sock_ = -1;
  ConnectionServer connections_;
  std::atomic<bool> listener_failed_{false};
  PolicyWatch policy_watch_;
  DirectoryRetry directory_retry_;  // runs while a start without the user directory lasts

  std::mutex shutdown_mutex_;
  std::condition_variable shutdown_cond_;
  bool shutdown_requested_ = false;
};
