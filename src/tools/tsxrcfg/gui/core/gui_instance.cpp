#include "tools/tsxrcfg/gui/core/gui_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace {

constexpr char kRaise[] = "raise\n";
constexpr char kDone[] = "ok\n";
// How long a listener waits for a peer's request, and a peer for the answer.
constexpr int kTalkMs = 2000;

bool fill_address(const std::string &path, sockaddr_un *addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The folder exists (made when missing), is a folder and not a link, belongs to this user
// and is closed to everybody else.
bool private_dir(const std::string &dir) {
  if (mkdir(dir.c_str(), S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Reads until the expected text or the timeout; true when it came.
bool read_expected(int fd, const char *expected, int timeout_ms) {
  const size_t want = std::strlen(expected);
  std::string got;
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return got.compare(0, want, expected) == 0;
}

bool write_all(int fd, const char *text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
    if (n <= 0) return false;
    text += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

void close_fd(int *fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

std::string gui_instance_dir() {
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime && *runtime == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(runtime) + "/tsxrcfg";
  return "/tmp/tsxrcfg-" + std::to_string(geteuid());
}

std::string gui_display_key() {
  const char *display = getenv("DISPLAY");
  if (!display || !*display) display = getenv("WAYLAND_DISPLAY");
  std::string key = display && *display ? display : "none";
  for (char &c : key) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  return key;
}

SingleInstance::~SingleInstance() {
  if (listener_.joinable()) {
    const char stop = 's';
    (void)!write(stop_pipe_[1], &stop, 1);
    listener_.join();
  }
  if (listen_fd_ >= 0) unlink(socket_path_.c_str());
  close_fd(&listen_fd_);
  close_fd(&stop_pipe_[0]);
  close_fd(&stop_pipe_[1]);
  // The lock file stays: removing it would let a starting instance lock a file that is
  // about to vanish.
  close_fd(&lock_fd_);
}

SingleInstance::Claim SingleInstance::claim(const std::string &dir, const std::string &key,
                                            std::function<void()> on_raise, int wait_ms) {
  if (lock_fd_ >= 0 || !private_dir(dir)) return Claim::unavailable;
  const std::string lock_path = dir + "/" + key + ".lock";
  const std::string socket_path = dir + "/" + key + ".sock";
  sockaddr_un addr{};
  if (!fill_address(socket_path, &addr)) return Claim::unavailable;

  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
  if (fd < 0) return Claim::unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    if (errno != EWOULDBLOCK) return Claim::unavailable;
    raised_ = ask_first(socket_path, wait_ms);
    return Claim::another;
  }
  lock_fd_ = fd;

  // Holding the lock, any socket file there is a dead instance's.
  unlink(socket_path.c_str());
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 4) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    if (listen_fd_ >= 0) unlink(socket_path.c_str());
    close_fd(&listen_fd_);
    // The lock stays held: a later start still finds this instance and ends.
    return Claim::first;
  }
  socket_path_ = socket_path;
  on_raise_ = std::move(on_raise);
  listener_ = std::thread([this] { listen_loop(); });
  return Claim::first;
}

bool SingleInstance::ask_first(const std::string &socket_path, int wait_ms) {
  sockaddr_un addr{};
  if (!fill_address(socket_path, &addr)) return false;
  // The first instance may hold the lock but not listen yet.
  for (int waited = 0;; waited += 50) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      const bool done = write_all(fd, kRaise) && read_expected(fd, kDone, kTalkMs);
      close(fd);
      return done;
    }
    close(fd);
    if (waited >= wait_ms) return false;
    sleep_ms(50);
  }
}

void SingleInstance::listen_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int peer = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    // Only this user's own programs may call the window forward.
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool same_user = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
    if (same_user && read_expected(peer, kRaise, kTalkMs)) {
      if (on_raise_) on_raise_();
      write_all(peer, kDone);
    }
    close(peer);
  }
}
