// A scripted daemon on loopback for the transport and stub tests, and a sandboxed install
// folder whose port file points at it.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tsxr.h"
#include "trace/tsxr_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_registry.h"
#include "util/stubs/orsk_calls.h"
#include "util/stubs/orsk_calls_testing.h"
#include "util/stubs/orsk_socket_util.h"
#include "xreg.h"

using Bytes = std::vector<unsigned char>;

// Frame fields.
inline Bytes u32_field(uint32_t value) {
  Bytes field(8);
  uint32_t length = 4;
  memcpy(field.data(), &length, 4);
  memcpy(field.data() + 4, &value, 4);
  return field;
}
inline Bytes bytes_field(const Bytes &data) {
  Bytes field(4 + data.size());
  uint32_t length = (uint32_t)data.size();
  memcpy(field.data(), &length, 4);
  if (!data.empty()) memcpy(field.data() + 4, data.data(), data.size());
  return field;
}
inline Bytes text_field(const std::string &text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return bytes_field(data);
}
inline Bytes empty_field() { return bytes_field({}); }
inline Bytes u64_field(uint64_t value) {
  Bytes data(8);
  memcpy(data.data(), &value, 8);
  return bytes_field(data);
}

// A whole frame: header {magic, 1, code, argc, total} and the fields.
inline Bytes frame(uint32_t code, uint32_t argc, const std::vector<Bytes> &fields, const char *magic = "TSXR") {
  Bytes out(20);
  memcpy(out.data(), magic, 4);
  uint32_t header[4] = {1, code, argc, 0};
  for (const Bytes &f : fields) out.insert(out.end(), f.begin(), f.end());
  header[3] = (uint32_t)out.size();
  memcpy(out.data() + 4, header, sizeof header);
  return out;
}
// A reply: status and results.
inline Bytes reply_frame(uint32_t code, uint32_t status, std::vector<Bytes> results = {}) {
  results.insert(results.begin(), u32_field(status));
  return frame(code, (uint32_t)results.size(), results);
}

class FakeDaemon {
 public:
  // What the daemon does with one request on one connection: send bytes, or not.
  using Action = std::function<void(int sock, const Bytes &request)>;

  // Replies the bytes in one send.
  static Action Reply(Bytes bytes) {
    return [bytes](int sock, const Bytes &) { send_all(sock, bytes.data(), bytes.size()); };
  }
  // Sends the first `first` bytes, waits, then the rest: the reply arrives in two segments.
  static Action ReplySplit(Bytes bytes, size_t first) {
    return [bytes, first](int sock, const Bytes &) {
      send_all(sock, bytes.data(), first);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      send_all(sock, bytes.data() + first, bytes.size() - first);
    };
  }
  // Sends `count` bytes of the reply and closes the connection.
  static Action ReplyThenClose(Bytes bytes, size_t count) {
    return [bytes, count](int sock, const Bytes &) {
      send_all(sock, bytes.data(), count);
      shutdown(sock, SHUT_RDWR);
    };
  }
  // Closes the connection without a reply.
  static Action Close() {
    return [](int sock, const Bytes &) { shutdown(sock, SHUT_RDWR); };
  }
  // Reads the request and never answers; the connection stays open.
  static Action Silent() {
    return [](int, const Bytes &) {};
  }

  explicit FakeDaemon(std::filesystem::path port_file) : port_file_(std::move(port_file)) {}
  ~FakeDaemon() { Stop(); }

  // Listens on an ephemeral loopback port and publishes it in the port file.
  void Start() {
    int sock = -1;
    ASSERT_EQ(orsk_sock_listen(0, &sock, 16), 0u);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    listen_ = sock;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = false;
    }
    std::ofstream(port_file_) << port_ << "\n";
    thread_ = std::thread([this, sock] { Serve(sock); });
  }

  // A connection accepted while it stops is closed unserved; the listening socket is closed
  // only once the thread that accepts on it has ended, so that it never meets another file
  // under the same number.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
    }
    if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) {
      orsk_sock_close(listen_);
      listen_ = -1;
    }
  }

  // Actions are used in order, one per request; without one the daemon closes the connection.
  void Script(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back(std::move(action));
  }

  // Closes the connection it serves now, as the daemon closes one left idle.
  void CloseIdleConnection() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ >= 0) shutdown(conn_, SHUT_RDWR);
  }

  std::vector<Bytes> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  size_t RequestCount() { return Requests().size(); }
  int Connections() const { return connections_; }
  uint16_t port() const { return port_; }

  static void send_all(int sock, const unsigned char *data, size_t size) {
    while (size > 0) {
      ssize_t n = send(sock, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= (size_t)n;
    }
  }

 private:
  static bool recv_exact(int sock, unsigned char *data, size_t size) {
    unsigned got = 0;
    return orsk_sock_recv_all(sock, data, (unsigned)size, &got) == 0 && got == size;
  }

  void Serve(int listening) {
    for (;;) {
      int conn = -1;
      if (orsk_sock_accept(listening, &conn) != 0) return;
      ++connections_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
          close(conn);
          return;
        }
        conn_ = conn;
      }
      for (;;) {
        Bytes request(20);
        if (!recv_exact(conn, request.data(), 20)) break;
        uint32_t total;
        memcpy(&total, request.data() + 16, 4);
        if (total < 20 || total > (1u << 24)) break;
        request.resize(total);
        if (total > 20 && !recv_exact(conn, request.data() + 20, total - 20)) break;
        Action action;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.push_back(request);
          if (!actions_.empty()) {
            action = std::move(actions_.front());
            actions_.pop_front();
          }
        }
        if (!action) break;
        action(conn, request);
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        conn_ = -1;
      }
      close(conn);
    }
  }

  std::filesystem::path port_file_;
  int listen_ = -1;
  int conn_ = -1;
  bool stopping_ = false;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::deque<Action> actions_;
  std::vector<Bytes> requests_;
};

// A sandboxed install folder registered as the product's InstallPath, with its ipc folder,
// and the transport set up on it (short retry pauses).
class DaemonSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create("core-daemon"));
    sandbox_ = box_.dir();
    install_ = box_.install();
    std::filesystem::create_directories(install_ / "ipc");
    ASSERT_EQ(orsk_calls_init(), 0);
    orsk_calls_set_retry_pause_ms(20);
    daemon_ = std::make_unique<FakeDaemon>(port_file());
  }
  void TearDown() override {
    orsk_calls_term();
    daemon_.reset();
  }
  std::filesystem::path port_file() const { return install_ / "ipc" / "TSXRdaemon.port"; }
  // Starts the daemon and connects the transport to it.
  void StartAndConnect() {
    daemon_->Start();
    ASSERT_EQ(orsk_connect_server(), 0u);
  }

  tsxr_test::InstallSandbox box_;
  std::filesystem::path sandbox_;
  std::filesystem::path install_;
  std::unique_ptr<FakeDaemon> daemon_;
};

// Registers the product's components once with every debug level raised, and sends message
// records and debug records to one file for the life of the object.
class ServiceabilityCapture {
 public:
  explicit ServiceabilityCapture(std::filesystem::path file) : file_(std::move(file)) {
    static bool registered = [] {
      setenv("TS_SVC_DEBUG", "*:*.9", 1);
      int status = 0;
      tsxr_svc_init(nullptr, &status);
      return status == 0;
    }();
    EXPECT_TRUE(registered);
    int status = 0;
    ts_svc_routing(("FATAL:FILE:" + file_.string()).c_str(), &status);
    ts_svc_routing("ERROR:GOESTO:FATAL", &status);
    ts_svc_routing("WARNING:GOESTO:FATAL", &status);
    ts_svc_routing("NOTICE:GOESTO:FATAL", &status);
    ts_svc_debug_routing(("*:*.9:FILE:" + file_.string()).c_str(), &status);
  }
  ~ServiceabilityCapture() {
    int status = 0;
    ts_svc_routing("FATAL:STDERR", &status);
    ts_svc_routing("NOTICE:GOESTO:WARNING", &status);
    ts_svc_routing("WARNING:STDERR", &status);
    ts_svc_routing("ERROR:STDERR", &status);
    ts_svc_debug_routing("*:*.9:STDERR", &status);
  }
  std::string Text() const { return tsxr_test::read_file(file_); }
  size_t Count(const std::string &needle) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path file_;
};
