// A policy daemon for the exit's tests: answers each request of the interceptors from a
// table of queue policies and records every request it got.
#pragma once

#include <stdint.h>

#include <atomic>
#include <compare>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr_policy_generation.h"

namespace axe_test {

using Bytes = std::vector<unsigned char>;

// Flags of an access decision.
constexpr uint32_t kPermit = 0x2, kDeny = 0x4, kHasLevel = 0x8, kHasAudit = 0x10, kUnauthenticated = 0x20;

struct QueuePolicy {
  uint32_t flags_e = kPermit | kHasLevel;  // answer to "E"
  uint32_t flags_d = kPermit | kHasLevel;  // answer to "D"
  uint32_t level = 0;                      // ProtectionLevel
  uint32_t audit = 0;                      // AuditLevel bits
  int32_t sig = 0, enc = 0;
  std::vector<std::string> recipients;
  std::set<int> missing_recipients;  // indexes the daemon cannot name
};

struct Request {
  uint32_t code = 0;
  std::vector<Bytes> fields;
  std::string text(size_t i) const;  // a text field without its NUL
  uint32_t u32(size_t i) const;
  uint64_t u64(size_t i) const;
};

// A record of a successful get (a get's call result, not failed): the message id (its bytes)
// and process it names.
struct GetRecord {
  std::string msg_id;
  uint32_t pid = 0;
  auto operator<=>(const GetRecord &other) const = default;
};

class AxeFakeDaemon;

// The records of successful gets the daemon received so far, in order.
std::vector<GetRecord> successful_get_records(AxeFakeDaemon &daemon);

class AxeFakeDaemon {
 public:
  explicit AxeFakeDaemon(std::filesystem::path port_file) : port_file_(std::move(port_file)) {}
  ~AxeFakeDaemon() { Stop(); }

  void Start();
  void Stop();

  void SetQueue(const std::string &queue, const QueuePolicy &policy);
  void SetErrorQueue(const std::string &name);
  void SetUser(const std::string &kdb, const std::string &label, const std::string &user);
  void SetAuditStatus(uint32_t status);
  void SetCertificate(const std::string &dn, const Bytes &der);
  // Certificate mapping by DN; once one is set, a DN without an entry fails to map.
  void SetMapping(const std::string &dn, const std::string &user);
  // The decision flags for this principal, whatever the queue.
  void SetPrincipalFlags(const std::string &principal, uint32_t flags);
  // Failures of the daemon or the directory (0: none): every mapping answers status; every
  // decision for principal answers status.
  void SetMappingStatus(uint32_t status);
  void SetPrincipalStatus(const std::string &principal, uint32_t status);
  // The status of the PKCS #11 data request (0: none is answered, a failure).
  void SetPkcs11Status(uint32_t status);

  // The daemon goes away while it answers the next request of this code, as a daemon killed
  // then does: the first bytes of the reply, then every connection and the listening socket
  // closed. Nothing listens on its port afterwards; Stop and Start bring it back on another.
  void DieAt(uint32_t code);

  // Runs action with every request before it is answered, outside the daemon's lock: what a
  // client does meanwhile waits for the answer.
  void BeforeAnswering(std::function<void(const Request &)> action);

  std::vector<Request> Requests(uint32_t code = 0);
  // Credentials handles handed out with decisions (on queues with an audit level) and not yet
  // given back by an audit record that ends their use or by a release request.
  size_t LiveHandles();

 private:
  Bytes Answer(const Request &request);
  void Serve();
  void ServeConnection(int sock);
  // Stops listening and ends every connection, as a daemon that was killed.
  void GoAway();

  std::filesystem::path port_file_;
  // Raised by every change of what the daemon answers, as the daemon raises it.
  PolicyGenerationWriter generation_;
  int listen_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::map<std::string, QueuePolicy> queues_;
  std::map<std::string, Bytes> certs_;
  std::map<std::string, std::string> mappings_;
  std::map<std::string, uint32_t> principal_flags_;
  std::map<std::string, uint32_t> principal_status_;
  uint32_t mapping_status_ = 0;
  uint64_t next_handle_ = 0x1000;
  std::set<uint64_t> live_handles_;
  std::string errorq_, kdb_, label_, user_;
  uint32_t audit_status_ = 0;
  uint32_t pkcs11_status_ = 0;
  uint32_t die_at_ = 0;
  std::vector<Request> requests_;
  std::function<void(const Request &)> before_answering_;
};

}  // namespace axe_test
