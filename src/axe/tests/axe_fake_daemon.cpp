/*
 * Answers the daemon protocol over TCP for tests, from tables the test fills in. Start listens and
 * publishes the port in a file; Serve accepts on its own thread and gives each connection a
 * worker, which reads a frame, splits it into fields, records it and sends what Answer builds. The
 * tables, the request record and the connection list are shared under mutex_, which Answer expects
 * to be held already. Stop ends the threads in a fixed order, and the tables and recorded requests
 * outlast it, so that Start can follow again.
 */
#include "axe/tests/axe_fake_daemon.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/tsxr_proto.h"
#include "util/stubs/orsk_socket_util.h"

namespace axe_test {

namespace {

// Appends the value in the host's byte order, as ServeConnection reads it back with memcpy.
void put_u32(Bytes &out, uint32_t value) {
  out.resize(out.size() + 4);
  memcpy(out.data() + out.size() - 4, &value, 4);
}

// Builds one reply by chaining: each call appends a field as a 4-byte length and its bytes and
// counts it in argc. In Answer the first field is the status, 0 for success.
struct Reply {
  uint32_t code;
  uint32_t argc = 0;
  Bytes body;
  explicit Reply(uint32_t c) : code(c) {}
  Reply &bytes(const void *data, size_t length) {
    put_u32(body, (uint32_t)length);
    const unsigned char *p = static_cast<const unsigned char *>(data);
    body.insert(body.end(), p, p + length);
    ++argc;
    return *this;
  }
  Reply &u32(uint32_t value) { return bytes(&value, 4); }
  Reply &u64(uint64_t value) { return bytes(&value, 8); }
  // The NUL is sent and counted in the length: "ab" goes out as length 3.
  Reply &text(const std::string &t) { return bytes(t.c_str(), t.size() + 1); }
  Bytes frame() const {
    Bytes out = {'T', 'S', 'X', 'R'};
    put_u32(out, 1);
    put_u32(out, code);
    put_u32(out, argc);
    // The total includes the 20-byte header. Two u32 fields take 2 * (4 + 4) = 16 bytes of body,
    // so the total is 36.
    put_u32(out, (uint32_t)(20 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

bool recv_exact(int sock, unsigned char *data, size_t size) {
  unsigned got = 0;
  return orsk_sock_recv_all(sock, data, (unsigned)size, &got) == 0 && got == size;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a peer that has gone into
// an error return rather than a SIGPIPE that would end the test process; the rest of the reply is
// then dropped.
void send_all(int sock, const Bytes &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += (size_t)n;
  }
}

}  // namespace

std::string Request::text(size_t i) const {
  if (i >= fields.size()) return std::string();
  const Bytes &f = fields[i];
  // Going through c_str() cuts the field at its first NUL. Binary fields must therefore be read
  // from fields directly.
  return std::string(f.begin(), f.end()).c_str();
}

uint64_t Request::u64(size_t i) const {
  uint64_t value = 0;
  // A missing or short field reads as 0, so Answer can ask for an index without checking the count
  // first.
  if (i < fields.size() && fields[i].size() >= 8) memcpy(&value, fields[i].data(), 8);
  return value;
}

uint32_t Request::u32(size_t i) const {
  uint32_t value = 0;
  if (i < fields.size() && fields[i].size() >= 4) memcpy(&value, fields[i].data(), 4);
  return value;
}

void AxeFakeDaemon::Start() {
  int sock = -1;
  // Port 0 lets the system choose a free port, which getsockname then reads back. On failure no
  // thread is started and no port file written.
  if (orsk_sock_listen(0, &sock, 16) != 0) return;
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
  listen_ = sock;
  // Written only once the socket listens, so a client that finds the new port can connect at once.
  // The temporary stream is flushed and closed at the end of this statement.
  std::ofstream(port_file_) << ntohs(addr.sin_port) << "\n";
  generation_.attach((port_file_.parent_path() / TSXR_GENERATION_FILE_NAME).string());
  thread_ = std::thread([this] { Serve(); });
}

void AxeFakeDaemon::Stop() {
  generation_.detach();
  if (listen_ >= 0) {
    orsk_sock_close(listen_);
    listen_ = -1;
  }
  // The accepting thread goes first: after it has ended, connections_ and workers_ no longer grow
  // and can be walked.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown wakes workers blocked in a receive. The lock is let go before they are joined,
    // because each takes it on its way out to remove its connection.
    for (int c : connections_) shutdown(c, SHUT_RDWR);
  }
  for (auto &w : workers_)
    if (w.joinable()) w.join();
  // Drops the joined threads, so that a later Start begins with an empty list and a second Stop
  // finds nothing to join.
  workers_.clear();
}

void AxeFakeDaemon::DieAt(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  die_at_ = code;
}

void AxeFakeDaemon::SetQueue(const std::string &queue, const QueuePolicy &policy) {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_[queue] = policy;
  // Raised while the lock is still held: a client that sees the change and asks again is answered
  // only after the new policy is in place.
  generation_.raise();
}
void AxeFakeDaemon::SetErrorQueue(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  errorq_ = name;
  generation_.raise();
}
void AxeFakeDaemon::SetUser(const std::string &kdb, const std::string &label, const std::string &user) {
  std::lock_guard<std::mutex> lock(mutex_);
  kdb_ = kdb;
  label_ = label;
  user_ = user;
  generation_.raise();
}
void AxeFakeDaemon::SetAuditStatus(uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  audit_status_ = status;
  generation_.raise();
}
void AxeFakeDaemon::SetPkcs11Status(uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  pkcs11_status_ = status;
}
void AxeFakeDaemon::SetCertificate(const std::string &dn, const Bytes &der) {
  std::lock_guard<std::mutex> lock(mutex_);
  certs_[dn] = der;
  generation_.raise();
}

void AxeFakeDaemon::SetMapping(const std::string &dn, const std::string &user) {
  std::lock_guard<std::mutex> lock(mutex_);
  mappings_[dn] = user;
  generation_.raise();
}

void AxeFakeDaemon::SetPrincipalFlags(const std::string &principal, uint32_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  principal_flags_[principal] = flags;
  generation_.raise();
}

void AxeFakeDaemon::SetMappingStatus(uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  mapping_status_ = status;
  generation_.raise();
}

void AxeFakeDaemon::SetPrincipalStatus(const std::string &principal, uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  principal_status_[principal] = status;
  generation_.raise();
}

size_t AxeFakeDaemon::LiveHandles() {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_handles_.size();
}

void AxeFakeDaemon::BeforeAnswering(std::function<void(const Request &)> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_answering_ = std::move(action);
}

// Returns copies, so the caller can look through them while workers go on recording. Code 0
// selects every request.
std::vector<Request> AxeFakeDaemon::Requests(uint32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> out;
  for (const Request &r : requests_)
    if (code == 0 || r.code == code) out.push_back(r);
  return out;
}

std::vector<GetRecord> successful_get_records(AxeFakeDaemon &daemon) {
  // From the end of an audit request: ..., message id, format, process, action, failed,
  // recipients.
  std::vector<GetRecord> records;
  for (const Request &r : daemon.Requests(0x201)) {
    const size_t n = r.fields.size();
    // The fields are counted from the end: with 20 fields the message id is field 14, the process
    // 16 and the failed mark 18. The operation in field 3 must match exactly, so a get with
    // another kind of record is passed over.
    if (n >= 7 && r.u32(3) == (AUDIT_OP_GET | AUDIT_KIND_CALL_RESULT) && r.u32(n - 2) == 0)
      records.push_back({std::string(r.fields[n - 6].begin(), r.fields[n - 6].end()), r.u32(n - 4)});
  }
  return records;
}

void AxeFakeDaemon::Serve() {
  for (;;) {
    int conn = -1;
    if (orsk_sock_accept(listen_, &conn) != 0) return;
    // Taken after the blocking accept, so waiting for a client holds up nobody. The connection and
    // its worker are entered under one lock.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(conn);
    workers_.emplace_back([this, conn] { ServeConnection(conn); });
  }
}

void AxeFakeDaemon::ServeConnection(int sock) {
  for (;;) {
    unsigned char header[20];
    if (!recv_exact(sock, header, 20)) break;
    uint32_t code, argc, total;
    memcpy(&code, header + 8, 4);
    memcpy(&argc, header + 12, 4);
    memcpy(&total, header + 16, 4);
    // The lower bound keeps total - 20 from wrapping round; the upper one limits the allocation to
    // 16 MiB. Either case ends the connection without an answer.
    if (total < 20 || total > (1u << 24)) break;
    Bytes body(total - 20);
    if (!body.empty() && !recv_exact(sock, body.data(), body.size())) break;
    Request request;
    request.code = code;
    size_t at = 0;
    for (uint32_t i = 0; i < argc && at + 4 <= body.size(); ++i) {
      uint32_t length;
      memcpy(&length, body.data() + at, 4);
      at += 4;
      // Compared with what is left, not by adding to at. A field that claims too much ends the
      // splitting, and the request is still answered with the fields read so far.
      if (length > body.size() - at) break;
      request.fields.emplace_back(body.begin() + (long)at, body.begin() + (long)(at + length));
      at += length;
    }
    std::function<void(const Request &)> before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied under the lock and run without it, so that the action may itself call the daemon's
      // setters, which lock the same mutex.
      before = before_answering_;
    }
    if (before) before(request);
    Bytes reply;
    bool dies = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recording and answering share one lock, so a test that sees the request in Requests also
      // finds the effects of its answer, such as a new live handle.
      requests_.push_back(request);
      reply = Answer(request);
      dies = die_at_ != 0 && die_at_ == code;
    }
    if (dies) {
      // The reply is cut inside its 20-byte header, so the client starts to read an answer and
      // never gets its code or length. GoAway locks for itself and has to be called outside the
      // block above.
      send_all(sock, Bytes(reply.begin(), reply.begin() + 8));
      GoAway();
      break;
    }
    send_all(sock, reply);
  }
  // Out of the list first: a connection closed is never shut down by its number again.
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), sock), connections_.end());
  close(sock);
}

void AxeFakeDaemon::GoAway() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The death happens once; after a restart the same request is answered normally.
  die_at_ = 0;
  // The listening socket stops listening; Stop closes it once the accepting thread has ended.
  shutdown(listen_, SHUT_RDWR);
  // Only shut down here: each worker closes its own socket when its receive fails.
  for (int c : connections_) shutdown(c, SHUT_RDWR);
}

// Called under the mutex.
Bytes AxeFakeDaemon::Answer(const Request &r) {
  const uint32_t kFailed = 0x34d8c000u + 1999;
  // The pointer goes into queues_ and holds only while the caller's lock does. An unknown queue
  // gives null, which each request below handles in its own way.
  auto policy = [&](const std::string &queue) -> const QueuePolicy * {
    auto it = queues_.find(queue);
    return it == queues_.end() ? nullptr : &it->second;
  };
  switch (r.code) {
    case 0x801:
      return Reply(r.code).u32(0).text(errorq_).frame();
    case 0x802:
      return Reply(r.code).u32(0).u32(0).frame();
    case 0x803:
      return Reply(r.code).u32(0).u32(1).frame();  // the security toolkit
    case 0x401: {
      const QueuePolicy *p = policy(r.text(2));
      const bool e = r.text(3) == "E";
      // The queue's flags come first, kDeny for an unknown queue; flags set for the principal
      // replace them, and a failure status set for the principal beats both. The failure returns
      // before a handle is made, so it leaves nothing in live_handles_.
      uint32_t flags = p ? (e ? p->flags_e : p->flags_d) : kDeny;
      if (auto who = principal_flags_.find(r.text(0)); who != principal_flags_.end()) flags = who->second;
      if (auto failing = principal_status_.find(r.text(0)); failing != principal_status_.end() && failing->second)
        return Reply(r.code).u32(failing->second).frame();
      // As the daemon: a handle only when audit records are to bring it back.
      const uint64_t handle = p && p->audit ? next_handle_++ : 0;
      if (handle) live_handles_.insert(handle);
      return Reply(r.code)
          .u32(0)
          .u32(1)
          .u64(handle)
          .u32(flags)
          .text("/TSXR/Queue/" + r.text(1) + "/" + r.text(2))
          .text("")
          .u32(p ? p->level : 0)
          .u32(p ? p->audit : 0)
          .frame();
    }
    case 0x80B: {
      const QueuePolicy *p = policy(r.text(1));
      if (!p) return Reply(r.code).u32(kFailed).frame();
      return Reply(r.code).u32(0).u32((uint32_t)p->sig).u32((uint32_t)p->enc).frame();
    }
    case 0x806: {
      const QueuePolicy *p = policy(r.text(1));
      return Reply(r.code).u32(0).u32(p ? (uint32_t)p->recipients.size() : 0).frame();
    }
    case 0x807: {
      const QueuePolicy *p = policy(r.text(1));
      const int index = (int)r.u32(2);
      // The count from 0x806 still includes the missing ones. With recipients {a, b} and 1 marked
      // missing the count is 2, index 0 answers a, and indexes 1 and 2 fail.
      if (!p || index >= (int)p->recipients.size() || p->missing_recipients.count(index))
        return Reply(r.code).u32(kFailed).frame();
      return Reply(r.code).u32(0).text(p->recipients[(size_t)index]).frame();
    }
    case 0x80A:
      if (kdb_.empty()) return Reply(r.code).u32(kFailed).frame();
      return Reply(r.code).u32(0).text(kdb_).text(label_).frame();
    case 0x80D: {
      auto it = certs_.find(r.text(0));
      if (it == certs_.end()) return Reply(r.code).u32(kFailed).frame();
      return Reply(r.code).u32(0).bytes(it->second.data(), it->second.size()).u32((uint32_t)it->second.size()).frame();
    }
    case 0x80C:
      return Reply(r.code).u32(0).u32(0).u32(0).u32(1).frame();  // no accelerator, blinding on
    case 0x80E:
      return Reply(r.code).u32(pkcs11_status_ ? pkcs11_status_ : kFailed).frame();
    case 0x1001: {
      const uint32_t kNoUser = 13;  // the mapping library's answer for a DN nobody has
      // A set failure comes before everything else. With no mappings at all every DN belongs to
      // user_; the first SetMapping ends that, and from then on a DN must have its own entry.
      if (mapping_status_) return Reply(r.code).u32(mapping_status_).frame();
      if (mappings_.empty()) return Reply(r.code).u32(0).text(user_).frame();
      auto it = mappings_.find(r.text(3));
      if (it == mappings_.end()) return Reply(r.code).u32(kNoUser).frame();
      return Reply(r.code).u32(0).text(it->second).frame();
    }
    case 0x201: {
      // Close, sender check and the channel's connect and close end a handle's use, whether
      // or not the event is written; the action is third from the end.
      const uint32_t action = r.fields.size() >= 3 ? r.u32(r.fields.size() - 3) : 0;
      // Erasing 0, or a handle already given back, does nothing, so records for decisions without
      // a handle need no special case.
      if (action == 3 || action == 4 || action == 7 || action == 11) live_handles_.erase(r.u64(0));
      return Reply(r.code).u32(audit_status_).frame();
    }
    case 0x202:
      live_handles_.erase(r.u64(0));
      return Reply(r.code).u32(0).frame();
    default:
      return Reply(r.code).u32(kFailed).frame();
  }
}

}  // namespace axe_test
