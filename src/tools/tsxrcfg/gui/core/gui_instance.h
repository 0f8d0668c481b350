// One configuration GUI per user and display.
//
// The first start takes an exclusive lock on "<key>.lock" and listens on the Unix socket
// "<key>.sock" beside it, in a folder that only the user can enter (mode 0700, owned by
// the user; a folder that is not so is refused). A later start finds the lock held, asks
// the first over the socket to come forward, and ends. The lock goes with the process
// that holds it, so the lock and socket files that a killed process left behind are
// taken over by the next start.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <thread>

// The private folder: $XDG_RUNTIME_DIR/tsxrcfg when that variable names a folder, else
// /tmp/tsxrcfg-<uid>.
std::string gui_instance_dir();

// The display the GUI shows on ($DISPLAY, else $WAYLAND_DISPLAY, else "none"), reduced to
// letters, digits, '.', '-' and '_' so that it can name files.
std::string gui_display_key();

class SingleInstance {
 public:
  enum class Claim {
    first,        // this is the only instance; it listens from now on
    another,      // another instance holds the lock (see raised()): end this one
    unavailable,  // the folder or the socket cannot be used: run without the mechanism
  };

  SingleInstance() = default;
  // Stops listening, removes the socket and releases the lock.
  ~SingleInstance();
  SingleInstance(const SingleInstance &) = delete;
  SingleInstance &operator=(const SingleInstance &) = delete;

  // Claims the instance for key in dir (created when missing). The first instance calls
  // on_raise on its listener thread whenever a later start asks (only peers of the same
  // user are heard). A later start waits up to wait_ms for the first to listen.
  Claim claim(const std::string &dir, const std::string &key, std::function<void()> on_raise, int wait_ms = 3000);
  // After Claim::another: the first instance acknowledged the request.
  bool raised() const { return raised_; }

 private:
  void listen_loop();
  bool ask_first(const std::string &socket_path, int wait_ms);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::string socket_path_;
  std::function<void()> on_raise_;
  std::thread listener_;
  bool raised_ = false;
};
