// tsxrd: the policy daemon and its own control tool. Exactly one option:
//   -service, -foreground  run the daemon (a service runs in the foreground under its
//                          service manager, stopped by SIGTERM; in a console SIGINT and
//                          SIGQUIT stop it as well)
//   -service_wait          debug mode: waits for a stop signal without serving
//   -version, -status, -stop, -update, -dump, -start
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "trace/tsxr_svc.h"
#include "tsxrd/TSXRServer.h"
#include "tsxrd/daemon_calls.h"
#include "tsxrd/daemon_config.h"
#include "common/tsxr_daemon_lock.h"
#include "tsxrd/daemon_print.h"
#include "xfile.h"

namespace {

#define EXIT_SERVER_FAILED (-1)

// What the program does, by its option.
enum class Mode { serve, service_wait, version, status, stop, update, dump };

struct Option {
  const char *name;
  Mode mode;
};

const Option kOptions[] = {
    {"-service", Mode::serve},   {"-foreground", Mode::serve}, {"-service_wait", Mode::service_wait},
    {"-version", Mode::version}, {"-status", Mode::status},    {"-stop", Mode::stop},
    {"-update", Mode::update},   {"-dump", Mode::dump},
};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void finish(int code) {
  tsxr_svc_unregister_all();
  exit(code);
}

[[noreturn]] void print_usage() {
  tsxrd_print_msg(TSXR_XRD(105));
  finish(1);
}

void print_server_version() {
  printf("Norvane Kestova Tessaral for Verolune Server Version : %s%s\n", "5.1", " Fixpack 5");
  printf("PLAV level :           %s\n", "060816a");
  printf("BuildType :            %s\n", "Production");
  fflush(stdout);
}

// -status, -stop, -update and -dump. Whether a daemon runs is told by its lock file
// (common/tsxr_daemon_lock.h); a running daemon's files are never changed.
int control(Mode mode) {
  std::string install = tsxrd_read_install_path();
  if (install.empty()) return 1;
  std::string pid_path = tsxrd_install_file(install, "ipc", "TSXRdaemon.pid");

  DaemonProbe probe = tsxrd_probe_daemon(pid_path);
  if (probe.state == DaemonState::not_running) {
    tsxrd_print_msg(TSXR_XRD(123));
    finish(0);
  }
  int pid = static_cast<int>(probe.pid);
  if (probe.state == DaemonState::crashed) {
    // The daemon that wrote the pid file is gone. The file's owner empties it (neither a link
    // nor a FIFO planted under the name makes this wait or write elsewhere), holding the lock
    // file until exit.
    int fd = xfile_open(pid_path.c_str(), O_WRONLY | O_TRUNC, 0);
    if (fd >= 0) close(fd);
    tsxrd_print_msg_int(TSXR_XRD(122), pid);
    finish(0);
  }
  if (probe.lock_fd >= 0) close(probe.lock_fd);

  // A request the daemon could not carry out is a failure of the run.
  int code = 0;
  switch (mode) {
    case Mode::status:
      tsxrd_print_msg_int(TSXR_XRD(124), pid);
      break;
    case Mode::stop:
      tsxrd_print_msg(TSXR_XRD(133));
      break;
    case Mode::update:
      code = send_cache_update() == 0 ? 0 : 1;
      tsxrd_print_msg(code == 0 ? TSXR_XRD(304) : TSXR_XRD(307));
      break;
    case Mode::dump: {
      std::string dump = tsxrd_install_file(install, "log", "tsxr.dump");
      code = send_config_dump(dump.c_str()) == 0 ? 0 : 1;
      if (code == 0)
        tsxrd_print_msg_str(TSXR_XRD(306), dump.c_str());
      else
        tsxrd_print_msg(TSXR_XRD(305));
      break;
    }
    default:
      break;
  }
  finish(code);
}

// Debug mode: stands in for a service host until a stop signal arrives.
int debug_service_wait() {
  sigset_t set = stop_signals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  finish(0);
}

// Set once the server waits for its shutdown request; before, a stop signal ends the process.
std::atomic<bool> g_serving{false};

// Takes the stop signals for the whole life of the daemon, start-up included. A running server
// is asked to shut down; during start-up (which may wait on the directory or the policy store),
// or when a shutdown asked for before does not end, the signal ends the process at once.
void watch_stop_signals() {
  sigset_t set = stop_signals();
  bool asked = false;
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    TSXRServer *server = TSXRServer::instance();
    if (g_serving.load() && server && !asked) {
      asked = true;
      server->requestShutdown();
      continue;
    }
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
  }
}

// Room for the connections: the descriptor limit goes up to what the system allows.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
  setrlimit(RLIMIT_NOFILE, &limit);
}

bool runs_server(int argc, char **argv) {
  return argc == 2 && (strcmp(argv[1], "-service") == 0 || strcmp(argv[1], "-foreground") == 0);
}

int run_server() {
  raise_descriptor_limit();
  std::string install = tsxrd_read_install_path();
  if (install.empty()) return 1;

  TSXRServer server("TSXRD");
  tsxr_u32 status = 0;
  server.initialize(install, &status);
  if (status != 0) {
    tsxrd_print_msg(TSXR_XRD(130));
    server.terminate(&status);
    if (status != 0) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(127), "");
    tsxr_svc_unregister_all();
    printf(" Serviceability unregistered.\n");
    return EXIT_SERVER_FAILED;
  }

  tsxr_u32 run_status = 0;
  g_serving = true;
  server.start(&run_status);
  server.terminate(&status);
  if (status != 0) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(127), "");
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_INFO, TSXR_XRD(126), "");
  tsxr_svc_unregister_all();
  printf(" Serviceability unregistered.\n");
  // A daemon that could not serve (no valid port range, no free port) fails its exit.
  return run_status == 0 ? 0 : EXIT_SERVER_FAILED;
}

}  // namespace

int main(int argc, char **argv) {
  // The stop signals are taken by one thread of their own; block them before any other
  // thread exists so that every thread inherits the mask.
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A peer that goes away (a client, the directory server under a library that writes with
  // write()) must end that exchange, never the daemon.
  signal(SIGPIPE, SIG_IGN);
  // The daemon can be stopped from its first moment: the signals are watched before anything
  // that could wait.
  if (runs_server(argc, argv)) {
    try {
      std::thread(watch_stop_signals).detach();
    } catch (const std::system_error &) {
      return EXIT_SERVER_FAILED & 0xFF;
    }
  }

  int status = 0;
  tsxr_svc_init_program("tsxrd_routing", "tsxrd", &status);
  if (status != 0) {
    fprintf(stderr, "Can't initialize serviceability code \n");
    fflush(stderr);
    return EXIT_SERVER_FAILED & 0xFF;
  }
  if (argc != 2) print_usage();

  if (strcmp(argv[1], "-start") == 0) {
    tsxrd_print_msg(TSXR_XRD(132));
    finish(EXIT_SERVER_FAILED & 0xFF);
  }
  const Option *option = nullptr;
  for (const auto &row : kOptions)
    if (strcmp(argv[1], row.name) == 0) option = &row;
  if (!option) print_usage();

  switch (option->mode) {
    case Mode::serve:
      return run_server() & 0xFF;
    case Mode::service_wait:
      return debug_service_wait();
    case Mode::version:
      print_server_version();
      finish(0);
    default:
      return control(option->mode);
  }
}
