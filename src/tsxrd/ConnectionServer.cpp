#include "tsxrd/ConnectionServer.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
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
// Blocks from this size up (long frames and replies, what serving them takes) are mapped apart
// and go back to the system when freed. Left to itself the allocator raises this threshold
// once such a block is freed and keeps what a flood of long requests took.
constexpr int kMappedBlock = 256 * 1024;
// Once the users' buffers hold this much less than at their height, the free memory of the
// allocator goes back to the system.
constexpr size_t kTrimStep = 16u << 20;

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
  explicit UserShare(size_t buffer_limit) : buffers(buffer_limit) {}

  unsigned connections = 0;  // under table_mutex_
  // Under schedule_mutex_:
  unsigned busy = 0;          // workers serving this user now
  std::deque<Slot *> parked;  // claimed connections waiting for one of them
  bool in_turns = false;
  bool has_work() const { return busy != 0 || !parked.empty(); }

  BufferBudget buffers;  // what the user's connections hold in their buffers
  std::mutex room_mutex;
  std::vector<uint64_t> room_waiters;  // keys of connections waiting for room, under room_mutex
  std::atomic<bool> waiting_for_room{false};
  std::atomic<uint64_t> woken_at{0};  // the budget's give-backs when its waiters were last woken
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
  bool watched = false;  // the socket is in the event set; changed by whoever holds the slot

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
  mallopt(M_MMAP_THRESHOLD, kMappedBlock);
  const unsigned workers = worker_count(limits.workers);
  workers_count_ = workers;
  reserve_ = workers > 1 ? std::max(1u, workers / 4) : 0;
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
  turns_.clear();
  serving_ = users_with_work_ = 0;
  parked_ = 0;
  held_height_ = 0;
  open_ = 0;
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
  // Peers whose user the kernel cannot tell (an end its process closed or left at once) share
  // one account of their own, never root's nor anyone else's.
  const uid_t account = known ? uid : static_cast<uid_t>(-1);
  std::vector<tsxr_u64> released;
  bool admitted = false;
  UserShare *evicted_from = nullptr;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    std::unique_ptr<UserShare> &user = users_[account];
    if (!user) user = std::make_unique<UserShare>(limits_.max_user_buffers);
    bool room = true;
    if (user->connections >= limits_.max_per_user) {
      evicted_from = user.get();
    } else if (open_ >= capacity_ && !known) {
      // A peer no one owns makes room only among the connections of its kind.
      evicted_from = user.get();
    } else if (open_ >= capacity_) {
      for (auto &[id, share] : users_)
        if (!evicted_from || share->connections > evicted_from->connections) evicted_from = share.get();
    }
    if (evicted_from) room = evict_locked(*evicted_from, &released);
    if (room && !free_slots_.empty()) {
      Slot *slot = slots_[free_slots_.back()].get();
      free_slots_.pop_back();
      {
        std::lock_guard<std::mutex> slot_lock(slot->mutex);
        slot->id = ++next_id_;
        slot->user = user.get();
        slot->connection.emplace(sock, limits_, PeerInfo{.connection = slot->id, .uid_known = known, .uid = uid},
                                 &user->buffers);
        slot->deadline = nanos(slot->connection->deadline());
        slot->last_active = nanos(slot->connection->last_active());
        slot->watched = true;
        slot->state = Slot::State::armed;
      }
      ++user->connections;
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
  if (evicted_from) wake_for_room(*evicted_from);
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
  --slot->user->connections;
  slot->user = nullptr;
  slot->watched = false;
  --open_;
  free_slots_.push_back(slot->index);
}

void ConnectionServer::close_slot(Slot *slot) {
  std::vector<tsxr_u64> released;
  UserShare &user = *slot->user;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    close_slot_locked(slot, &released);
  }
  for (tsxr_u64 id : released) tsxr_audit_release_owner(id);
  wake_for_room(user);
}

void ConnectionServer::trim_memory() {
  size_t held = 0;
  {
    std::lock_guard<std::mutex> lock(table_mutex_);
    for (auto &[uid, user] : users_) held += user->buffers.used();
  }
  held_height_ = std::max(held_height_, held);
  if (held_height_ - held < kTrimStep) return;
  malloc_trim(0);
  held_height_ = held;
}

void ConnectionServer::sweep() {
  trim_memory();
  const int64_t now = nanos(Clock::now());
  std::vector<Slot *> due;
  for (auto &slot : slots_) {
    if (slot->deadline.load() > now) continue;
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    if (slot->state != Slot::State::armed || slot->deadline.load() > now) continue;
    slot->state = Slot::State::busy;
    due.push_back(slot.get());
  }
  hand_over(due);
}

void ConnectionServer::hand_over(const std::vector<Slot *> &due) {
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

bool ConnectionServer::may_serve_locked(const UserShare &user) const {
  // A user that no worker serves is served at once: the reserve is kept for him.
  if (user.busy == 0) return true;
  if (serving_ + reserve_ >= workers_count_) return false;
  const unsigned share = std::max(1u, (workers_count_ - reserve_) / std::max(1u, users_with_work_));
  return user.busy < share;
}

void ConnectionServer::begin_locked(UserShare &user) {
  if (!user.has_work()) ++users_with_work_;
  ++user.busy;
  ++serving_;
}

void ConnectionServer::end_locked(UserShare &user) {
  --user.busy;
  --serving_;
  if (!user.has_work()) --users_with_work_;
}

void ConnectionServer::park_locked(UserShare &user, Slot *slot) {
  if (!user.has_work()) ++users_with_work_;
  user.parked.push_back(slot);
  ++parked_;
  if (!user.in_turns) {
    turns_.push_back(&user);
    user.in_turns = true;
  }
}

ConnectionServer::Slot *ConnectionServer::take_parked_locked(UserShare &user) {
  Slot *slot = user.parked.front();
  user.parked.pop_front();
  --parked_;
  ++user.busy;
  ++serving_;
  if (user.parked.empty()) {
    turns_.erase(std::find(turns_.begin(), turns_.end(), &user));
    user.in_turns = false;
  }
  return slot;
}

ConnectionServer::Slot *ConnectionServer::next_parked_locked() {
  for (size_t left = turns_.size(); left > 0; --left) {
    UserShare *user = turns_.front();
    turns_.pop_front();
    turns_.push_back(user);  // the next one in turn goes first next time
    if (may_serve_locked(*user)) return take_parked_locked(*user);
  }
  return nullptr;
}

void ConnectionServer::run(Slot *slot) {
  Slot *next;
  {
    std::lock_guard<std::mutex> lock(schedule_mutex_);
    UserShare &user = *slot->user;
    if (user.busy == 0 || (turns_.empty() && may_serve_locked(user))) {
      begin_locked(user);
      next = slot;
    } else {
      // Others wait for their turn, or this user has its share: the connection waits for its
      // turn, and this worker serves whoever comes next.
      park_locked(user, slot);
      next = next_parked_locked();
    }
  }
  while (next) {
    UserShare &user = *next->user;
    serve(next);
    std::lock_guard<std::mutex> lock(schedule_mutex_);
    end_locked(user);
    // A user with parked connections keeps one worker at least.
    next = user.busy == 0 && !user.parked.empty() ? take_parked_locked(user) : next_parked_locked();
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
    if (wait == ClientConnection::Wait::room) {
      wait_for_room(slot);
      return;
    }
    if (wait == ClientConnection::Wait::read && lingers(*slot)) continue;
    UserShare &user = *slot->user;
    rearm(slot, wait);
    wake_for_room(user);
    return;
  }
}

bool ConnectionServer::lingers(Slot &slot) {
  // A client that has just had its reply often sends its next request at once: the worker
  // waits a moment for it rather than go through the event set, while other workers are free
  // for everyone else and no connection waits for its turn.
  if (waiting_workers_.load(std::memory_order_relaxed) < kSpareWorkers || parked_.load(std::memory_order_relaxed) != 0)
    return false;
  return slot.connection->await_input();
}

void ConnectionServer::wait_for_room(Slot *slot) {
  UserShare &user = *slot->user;
  const uint64_t key = slot->key();
  const uint64_t mark = slot->connection->room_mark();
  // The socket is not watched meanwhile: its input would wake a worker for nothing. The
  // listener still hands the connection over at its deadline.
  if (slot->watched && epoll_ctl(epoll_, EPOLL_CTL_DEL, slot->connection->sock(), nullptr) != 0) {
    close_slot(slot);
    return;
  }
  slot->watched = false;
  slot->deadline = nanos(slot->connection->deadline());
  slot->last_active = nanos(slot->connection->last_active());
  {
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    slot->state = Slot::State::armed;
  }
  {
    std::lock_guard<std::mutex> lock(user.room_mutex);
    user.room_waiters.push_back(key);
    user.waiting_for_room = true;
  }
  // Room given back since the connection found none, maybe before it was listed: the waiters
  // try again now.
  if (user.buffers.give_backs() != mark) {
    user.woken_at = user.buffers.give_backs();
    wake_room_waiters(user);
  }
}

void ConnectionServer::wake_for_room(UserShare &user) {
  if (!user.waiting_for_room.load()) return;
  const uint64_t give_backs = user.buffers.give_backs();
  if (user.woken_at.exchange(give_backs) != give_backs) wake_room_waiters(user);
}

void ConnectionServer::wake_room_waiters(UserShare &user) {
  std::vector<uint64_t> keys;
  {
    std::lock_guard<std::mutex> lock(user.room_mutex);
    keys.swap(user.room_waiters);
    user.waiting_for_room = false;
  }
  std::vector<Slot *> due;
  for (uint64_t key : keys)
    if (Slot *slot = claim(key)) due.push_back(slot);
  hand_over(due);
}

void ConnectionServer::rearm(Slot *slot, ClientConnection::Wait wait) {
  // A connection that waits for its next request holds no more than its first buffers.
  if (wait == ClientConnection::Wait::read) slot->connection->trim();
  slot->deadline = nanos(slot->connection->deadline());
  slot->last_active = nanos(slot->connection->last_active());
  {
    std::lock_guard<std::mutex> slot_lock(slot->mutex);
    slot->state = Slot::State::armed;
    epoll_event ev{(wait == ClientConnection::Wait::read ? EPOLLIN : EPOLLOUT) | EPOLLONESHOT, {.u64 = slot->key()}};
    const bool was_watched = slot->watched;
    slot->watched = true;
    if (epoll_ctl(epoll_, was_watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, slot->connection->sock(), &ev) == 0) return;
    slot->watched = was_watched;
    slot->state = Slot::State::busy;
  }
  close_slot(slot);
}
