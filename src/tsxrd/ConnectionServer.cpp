#include "tsxrd/ConnectionServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "trace/tsxr_svc.h"
#include "util/audit/tsxr_audit.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

using Clock = ConnectionClock;

// Event keys of the two event descriptors; a connection's key is its slot and generation.
constexpr uint64_t kStopKey = ~0ull;
constexpr uint64_t kDueKey = ~0ull - 1;

// How often the listener looks for connections whose deadline passed.
constexpr std::chrono::milliseconds kSweepInterval{250};
// How long the listener waits after a transient accept error before it tries again.
constexpr std::chrono::milliseconds kAcceptPause{100};
// How long a worker waits on a connection it has just answered, and how many workers must be
// free for everyone else meanwhile.
constexpr std::chrono::milliseconds kLinger{2};
constexpr int kSpareWorkers = 2;
// Descriptors kept for what is not a connection (log files, the directory, the policy store).
constexpr rlim_t kReservedDescriptors = 64;

int64_t nanos(Clock::time_point t) {
  if (t == Clock::time_point::max()) return INT64_MAX;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Connections the descriptor limit leaves room for, at most wanted.
unsigned connection_capacity(unsigned wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  rlim_t reserve = std::min(kReservedDescriptors, limit.rlim_cur / 2);
  rlim_t room = limit.rlim_cur - reserve;
  return static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(wanted, room)));
}

unsigned worker_count(unsigned wanted) {
  if (wanted) return wanted;
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(16 * cores, 16u, 256u);
}

// Accept errors that leave the listener able to go on once the system has room again.
bool accept_error_passes(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

// Accept errors that concern only the connection being accepted.
bool accept_error_of_connection(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct ConnectionServer::UserShare {
  unsigned connections = 0;             // under table_mutex_
  std::mutex mutex;                     // guards busy and parked
  unsigned busy = 0;                    // workers serving this user now
  std::deque<Slot *> parked;            // claimed connections waiting for one of them
  std::atomic<size_t> parked_count{0};  // parked.size(), for a look without the mutex
};

struct ConnectionServer::Slot {
  enum class State { free, armed, busy };

  std::mutex mutex;  // guards state, generation and who holds the slot
  State state = State::free;
  uint32_t generation = 0;
  unsigned index = 0;
  std::optional<ClientConnection> connection;
  UserShare *user = nullptr;
  tsxr_u64 id = 0;
  std::atomic<int64_t> deadline{INT64_MAX};  // read by the listener without the mutex
  std::atomic<int64_t> last_active{0};

  uint64_t key() const { return (static_cast<uint64_t>(index) << 32) | generation; }
};

ConnectionServer::ConnectionServer() = default;
ConnectionServer::~ConnectionServer() { stop(); }

bool ConnectionServer::start(int listen_sock, const ConnectionLimits &limits, std::function<void()> on_failure) {
  stop();
  limits_ = limits;
  listen_sock_ = listen_sock;
  on_failure_ = std::move(on_failure);
  capacity_ = connection_capacity(limits.max_connections);
  const unsigned workers = worker_count(limits.workers);
  per_user_workers_ = std::max(1u, workers - workers / 4);
  slots_.clear();
  free_slots_.clear();
  for (unsigned i = 0; i < capacity_; ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->index = i;
    free_slots_.push_back(capacity_ - 1 - i);
  }
  open_ = 0;

  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  stop_event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  due_event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event stop_ev{EPOLLIN, {.u64 = kStopKey}}, due_ev{EPOLLIN, {.u64 = kDueKey}};
  int flags = fcntl(listen_sock_, F_GETFL);
  if (epoll_ < 0 || stop_event_ < 0 || due_event_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_event_, &stop_ev) != 0 ||
      epoll_ctl(epoll_, EPOLL_CTL_ADD, due_event_, &due_ev) != 0 || flags < 0 ||
      fcntl(listen_sock_, F_SETFL, flags | O_NONBLOCK) != 0) {
    int error = errno;
    stop();
    errno = error;
    return false;
  }
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back(&ConnectionServer::work_loop, this);
    listener_ = std::thread(&ConnectionServer::listen_loop, this);
  } catch (const std::system_error &e) {
    stop();
    errno = e.code().value();
    return false;
  }
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 3, "serving up to %u connections with %u workers", capacity_,
             workers);
  return true;
}

void ConnectionServer::stop() {
  if (epoll_ < 0 && stop_event_ < 0) return;
  if (stop_event_ >= 0) {
    uint64_t one = 1;
    if (write(stop_event_, &one, sizeof one) != sizeof one) {
      // A counter that cannot be raised is already readable.
    }
  }
  if (listener_.joinable()) listener_.join();
  for (auto &worker : workers_) worker.join();
  workers_.clear();
  // No thread serves any more: every connection still open ends here.
  for (auto &slot : slots_) {
    if (!slot->connection) continue;
    close(slot->connection->sock());
    tsxr_audit_release_owner(slot->id);
    slot->connection.reset();
  }
  slots_.clear();
  free_slots_.clear();
  users_.clear();
  due_.clear();
  open_ = 0;
  connected_users_ = 0;
  for (int *fd : {&epoll_, &stop_event_, &due_event_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

size_t ConnectionServer::connection_count() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return open_;
}

void ConnectionServer::listen_loop() {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_INFO, TSXR_XRD(134), "%d", static_cast<int>(gettid()));
  pollfd fds[2] = {{listen_sock_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
  bool warned = false;
  Clock::time_point next_sweep = Clock::now() + kSweepInterval;
  for (;;) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now()).count();
    int ready = poll(fds, 2, static_cast<int>(std::max<decltype(wait)>(wait, 0)));
    if (ready < 0 && errno != EINTR) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(143), "%d", errno);
      on_failure_();
      return;
    }
    if (ready > 0 && fds[1].revents) return;
    if (ready > 0 && (fds[0].revents & POLLNVAL)) {
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(143), "%d", EBADF);
      on_failure_();
      return;
    }
    // A connection waiting, or a socket in error: accept tells which.
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
      for (;;) {
        int sock = accept4(listen_sock_, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock >= 0) {
          if (warned) TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "connections are accepted again");
          warned = false;
          admit(sock);
          continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        if (accept_error_of_connection(error)) continue;
        if (accept_error_passes(error)) {
          // Out of descriptors or memory for now: the connections already open go on being
          // served, and the waiting ones are taken once there is room again.
          if (!warned) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_WARNING, TSXR_XRD(142), "%d", error);
          warned = true;
          pollfd stop{stop_event_, POLLIN, 0};
          if (poll(&stop, 1, static_cast<int>(kAcceptPause.count())) > 0) return;
          break;
        }
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, TSXR_SEV_ERROR, TSXR_XRD(143), "%d", error);
        on_failure_();
        return;
      }
    }
    if (Clock::now() >= next_sweep) {
      sweep();
      next_sweep = Clock::now() + kSweepInterval;
    }
  }
}

void ConnectionServer::admit(int sock) {
  uid_t uid = 0;
  const bool known = orsk_sock_peer_uid(sock, &uid) == 0;
  // The longest a worker waits on the connection for its next request (lingers).
  timeval linger{0, static_cast<suseconds_t>(std::chrono::microseconds(kLinger).count())};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &linger, sizeof linger);
  // Peers whose user the kernel cannot tell share one account of their own.
  const uid_t account = known ? uid : static_cast<uid_t>(-1);
  std::vector<tsxr_u64> released;
  bool admitted = false;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    std::unique_ptr<UserShare> &user = users_[account];
    if (!user) user = std::make_unique<UserShare>();
    bool room = true;
    if (user->connections >= limits_.max_per_user) {
      room = evict_locked(*user, &released);
    } else if (open_ >= capacity_) {
      UserShare *largest = nullptr;
      for (auto &[id, share] : users_)
        if (!largest || share->connections > largest->connections) largest = share.get();
      room = evict_locked(*largest, &released);
    }
    if (room && !free_slots_.empty()) {
      Slot *slot = slots_[free_slots_.back()].get();
      free_slots_.pop_back();
      {
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        slot->id = ++next_id_;
        slot->user = user.get();
        slot->connection.emplace(sock, limits_, PeerInfo{.connection = slot->id, .uid_known = known, .uid = uid});
        slot->deadline = nanos(slot->connection->deadline());
        slot->last_active = nanos(slot->connection->last_active());
        slot->state = Slot::State::armed;
      }
      if (user->connections++ == 0) ++connected_users_;
      ++open_;
      epoll_event ev{EPOLLIN | EPOLLONESHOT, {.u64 = slot->key()}};
      if (epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &ev) == 0) {
        admitted = true;
      } else {
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        slot->state = Slot::State::busy;
      }
      if (!admitted) {
        close_slot_locked(slot, &released);
        sock = -1;  // closed with the slot
      }
    }
  }
  for (tsxr_u64 id : released) tsxr_audit_release_owner(id);
  if (admitted) return;
  if (sock >= 0) close(sock);
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "connection of user %ld refused: no room",
             known ? static_cast<long>(uid) : -1L);
}

bool ConnectionServer::evict_locked(UserShare &user, std::vector<tsxr_u64> *released) {
  Slot *oldest = nullptr;
  for (auto &slot : slots_) {
    if (slot->user != &user) continue;
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    if (slot->state != Slot::State::armed) continue;
    if (!oldest || slot->last_active.load() < oldest->last_active.load()) oldest = slot.get();
  }
  if (!oldest) return false;
  {
    std::lock_guard<std::mutex> slot_lock(oldest->mutex);
    if (oldest->state != Slot::State::armed) return false;
    oldest->state = Slot::State::busy;
  }
  TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 3, "longest-idle connection %llu closed to make room",
             static_cast<unsigned long long>(oldest->id));
  close_slot_locked(oldest, released);
  return true;
}

void ConnectionServer::close_slot_locked(Slot *slot, std::vector<tsxr_u64> *released) {
  int sock;
  {
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    sock = slot->connection->sock();
    slot->connection.reset();
    slot->state = Slot::State::free;
    ++slot->generation;
    slot->deadline = INT64_MAX;
  }
  epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
  if (close(sock) != 0)
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(439), "%d", errno);
  else
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nClosed the communication socket %d", __FILE__,
               __LINE__, sock);
  released->push_back(slot->id);
  if (--slot->user->connections == 0) --connected_users_;
  slot->user = nullptr;
  --open_;
  free_slots_.push_back(slot->index);
}

void ConnectionServer::close_slot(Slot *slot) {
  std::vector<tsxr_u64> released;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    close_slot_locked(slot, &released);
  }
  for (tsxr_u64 id : released) tsxr_audit_release_owner(id);
}

void ConnectionServer::sweep() {
  const int64_t now = nanos(Clock::now());
  std::vector<Slot *> due;
  for (auto &slot : slots_) {
    if (slot->deadline.load() > now) continue;
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    if (slot->state != Slot::State::armed || slot->deadline.load() > now) continue;
    slot->state = Slot::State::busy;
    due.push_back(slot.get());
  }
  if (due.empty()) return;
  std::lock_guard<std::mutex> lock(due_mutex_);
  due_.insert(due_.end(), due.begin(), due.end());
  uint64_t one = 1;
  if (write(due_event_, &one, sizeof one) != sizeof one) {
    // The counter is at its maximum: it is readable already.
  }
}

void ConnectionServer::take_due() {
  std::vector<Slot *> due;
  {
    std::lock_guard<std::mutex> lock(due_mutex_);
    due.swap(due_);
    uint64_t count;
    if (read(due_event_, &count, sizeof count) != sizeof count) {
      // Another worker took the count: the list it swapped may have held these too.
    }
  }
  for (Slot *slot : due) run(slot);
}

void ConnectionServer::work_loop() {
  for (;;) {
    epoll_event ev{};
    waiting_workers_.fetch_add(1, std::memory_order_relaxed);
    int n = epoll_wait(epoll_, &ev, 1, -1);
    waiting_workers_.fetch_sub(1, std::memory_order_relaxed);
    if (n < 0) {
      if (errno == EINTR) continue;
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "worker ends: epoll_wait failed (%d)", errno);
      return;
    }
    if (n == 0) continue;
    if (ev.data.u64 == kStopKey) return;
    if (ev.data.u64 == kDueKey) {
      take_due();
      continue;
    }
    if (Slot *slot = claim(ev.data.u64)) run(slot);
  }
}

ConnectionServer::Slot *ConnectionServer::claim(uint64_t key) {
  const uint64_t index = key >> 32;
  if (index >= slots_.size()) return nullptr;
  Slot *slot = slots_[index].get();
  std::lock_guard<std::mutex> slot_lock(slot->mutex);
  if (slot->generation != static_cast<uint32_t>(key) || slot->state != Slot::State::armed) return nullptr;
  slot->state = Slot::State::busy;
  return slot;
}

void ConnectionServer::run(Slot *slot) {
  UserShare &user = *slot->user;
  {
    std::lock_guard<std::mutex> lock(user.mutex);
    if (user.busy >= per_user_workers_ && connected_users_.load(std::memory_order_relaxed) > 1) {
      // This user has its share of the workers while others are connected too: one of them
      // takes the connection next.
      user.parked.push_back(slot);
      user.parked_count = user.parked.size();
      return;
    }
    ++user.busy;
  }
  for (Slot *next = slot; next;) {
    serve(next);
    std::lock_guard<std::mutex> lock(user.mutex);
    if (user.parked.empty()) {
      --user.busy;
      next = nullptr;
    } else {
      next = user.parked.front();
      user.parked.pop_front();
      user.parked_count = user.parked.size();
    }
  }
}

void ConnectionServer::serve(Slot *slot) {
  for (;;) {
    ClientConnection::Wait wait = ClientConnection::Wait::close;
    try {
      wait = slot->connection->advance(Clock::now());
    } catch (const std::exception &e) {
      // A fault while serving ends this connection alone.
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 1, "%s : %d\nConnection %d ended: %s", __FILE__, __LINE__,
                 slot->connection->sock(), e.what());
    }
    if (wait == ClientConnection::Wait::close) {
      close_slot(slot);
      return;
    }
    if (wait == ClientConnection::Wait::read && lingers(*slot)) continue;
    rearm(slot, wait);
    return;
  }
}

bool ConnectionServer::lingers(Slot &slot) {
  // A client that has just had its reply often sends its next request at once: the worker
  // waits a moment for it rather than go through the event set, while other workers are free
  // for everyone else and no other connection of the user waits for a worker.
  if (waiting_workers_.load(std::memory_order_relaxed) < kSpareWorkers ||
      slot.user->parked_count.load(std::memory_order_relaxed) != 0)
    return false;
  return slot.connection->await_input();
}

void ConnectionServer::rearm(Slot *slot, ClientConnection::Wait wait) {
  slot->deadline = nanos(slot->connection->deadline());
  slot->last_active = nanos(slot->connection->last_active());
  {
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    slot->state = Slot::State::armed;
    epoll_event ev{(wait == ClientConnection::Wait::read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT, {.u64 = slot->key()}};
    if (epoll_ctl(epoll_, EPOLL_CTL_MOD, slot->connection->sock(), &ev) == 0) return;
    slot->state = Slot::State::busy;
  }
  close_slot(slot);
}
