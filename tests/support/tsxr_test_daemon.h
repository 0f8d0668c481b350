// The policy daemon tsxrd run in the foreground for a sandbox install whose settings are in
// place (the product's install path in the registry, etc/tsxrazn.conf, etc/map.conf, the
// runtime's ts.conf); ended when the object goes.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tsxr_test_files.h"
#include "tsxr_test_process.h"

namespace tsxr_test {

class DaemonProcess {
 public:
  DaemonProcess() = default;
  ~DaemonProcess() { stop(SIGTERM); }
  DaemonProcess(const DaemonProcess &) = delete;
  DaemonProcess &operator=(const DaemonProcess &) = delete;

  // Starts program (tsxrd) with "-foreground", its output into out, and waits (a minute at
  // most) until it has published a port file under install; the port, or 0 when it ended or
  // published none (its output then says why).
  unsigned start(const std::string &program, const std::filesystem::path &install, const std::filesystem::path &out) {
    out_ = out;
    pid_ = start_process({program, "-foreground"}, {"/dev/null", out.string()});
    const std::filesystem::path port_file = install / "ipc" / "TSXRdaemon.port";
    for (int i = 0; i < 1200 && pid_ > 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      const std::string text = read_file(port_file);
      if (!text.empty() && text.back() == '\n') return static_cast<unsigned>(std::stoul(text));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

  // Ends it with signal (SIGKILL: as a crash would, leaving its files behind) and reaps it.
  void stop(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  std::string output() const { return read_file(out_); }

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
};

}  // namespace tsxr_test
