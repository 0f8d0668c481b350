// The daemon's connections. A listener thread accepts them, learns each peer's operating-system
// user from the kernel and keeps any one user from taking the daemon from the others: a user
// holds at most max_per_user connections, and when the daemon is full the longest-idle
// connection of the user holding the most is closed before anyone is refused. Peers whose user
// the kernel cannot tell count as one user of their own and make room only among themselves.
// Worker threads
// serve whichever connection has something to read or to write: an idle connection holds no
// thread. A quarter of the workers is kept for users that no worker serves, so that a user with
// little to ask is answered at once whatever the others send; the other workers go round the
// users that have work, each of k such users getting at most a k-th of them, and a connection
// that must wait for its user's turn is parked. A request holds its worker until it is answered,
// the time it waits for the directory included. A worker that has answered a request waits a
// moment on that connection for the next one while other workers are free. What the
// connections of one user hold in their buffers is bounded (ConnectionLimits::max_user_buffers):
// a connection whose input needs more waits, unwatched, until its user's connections give some
// back. Connections whose deadline passed (a stalled frame, an undrained reply, an idle end)
// are handed to a worker by the listener, which looks for them four times a second.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tsxrd/Dispatcher.h"

class ConnectionServer {
 public:
  ConnectionServer();
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer &) = delete;
  ConnectionServer &operator=(const ConnectionServer &) = delete;

  // Serves the connections accepted on listen_sock (which stays the caller's) until stop.
  // on_failure runs on the listener thread when accepting cannot go on (logged). False with
  // errno when the threads cannot be started.
  bool start(int listen_sock, const ConnectionLimits &limits, std::function<void()> on_failure);
  // Ends the listener and the workers, then closes every connection; the credentials handles
  // of each go back.
  void stop();

  // Connections open now.
  size_t connection_count();

 private:
  struct Slot;
  struct UserShare;

  void listen_loop();
  void work_loop();
  // Takes a connection in, making room as the limits say, or closes it.
  void admit(int sock);
  // Closes the longest-idle connection of user that no worker holds; false when there is none.
  // The connection's id goes to released, whose credentials handles the caller gives back.
  bool evict_locked(UserShare &user, std::vector<tsxr_u64> *released);
  // Hands the connections whose deadline passed to the workers.
  void sweep();
  // Gives the allocator's free memory back to the system once the users' buffers shrank a lot.
  void trim_memory();
  void take_due();
  // The slot of an event, held by the caller; nullptr when it is gone or held already.
  Slot *claim(uint64_t key);
  // Serves a held connection, or parks it while its user has its share of the workers; then
  // serves parked connections in turn as long as there are some this worker may take.
  void run(Slot *slot);
  // Serves the connection as long as it has something to do, then hands it to the event set.
  void serve(Slot *slot);
  // True when the connection sends its next request within a moment the worker may wait for it.
  bool lingers(Slot &slot);
  void rearm(Slot *slot, ClientConnection::Wait wait);
  // Sets a held connection aside until its user's buffers give back room.
  void wait_for_room(Slot *slot);
  // Hands the connections of user waiting for room to the workers, once room was given back.
  void wake_for_room(UserShare &user);
  void wake_room_waiters(UserShare &user);
  void hand_over(const std::vector<Slot *> &due);

  // The worker accounting, under schedule_mutex_.
  bool may_serve_locked(const UserShare &user) const;
  void begin_locked(UserShare &user);
  void end_locked(UserShare &user);
  void park_locked(UserShare &user, Slot *slot);
  Slot *take_parked_locked(UserShare &user);
  // The next parked connection in turn that a worker may take now, or nullptr.
  Slot *next_parked_locked();
  void close_slot(Slot *slot);
  void close_slot_locked(Slot *slot, std::vector<tsxr_u64> *released);

  ConnectionLimits limits_;
  unsigned capacity_ = 0;  // max_connections, as far as the descriptor limit allows
  unsigned workers_count_ = 1;
  unsigned reserve_ = 0;  // workers kept for users that no worker serves
  int listen_sock_ = -1;
  int epoll_ = -1;
  int stop_event_ = -1;  // readable once stop begins: every thread sees it
  int due_event_ = -1;   // readable while the listener has handed connections over
  std::function<void()> on_failure_;
  std::thread listener_;
  std::vector<std::thread> workers_;
  std::atomic<int> waiting_workers_{0};  // workers waiting for an event
  size_t held_height_ = 0;                // the users' buffers at their height since the last trim

  std::mutex table_mutex_;  // the slots' accounting, the users, the free slots
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<unsigned> free_slots_;
  std::map<uid_t, std::unique_ptr<UserShare>> users_;  // never removed while serving
  unsigned open_ = 0;
  tsxr_u64 next_id_ = 0;

  std::mutex schedule_mutex_;        // the users' workers and parked connections, the turns
  std::deque<UserShare *> turns_;    // users with parked connections, in turn
  unsigned serving_ = 0;             // workers serving a connection
  unsigned users_with_work_ = 0;     // users served or parked
  std::atomic<unsigned> parked_{0};  // connections parked, for a look without the mutex

  std::mutex due_mutex_;
  std::vector<Slot *> due_;
};
