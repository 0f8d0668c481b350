// A directory server whose answers a test decides: every bind succeeds, and each base search
// goes to the test's handler, which answers it with an entry holding one certificate, with
// "no such object", or holds it unanswered until the test lets it go (then it is answered
// with the entry). Each connection has a
// thread of its own, so that a held search does not keep the others from being answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tsxr_test_ports.h"

namespace tsxr_test {

class ScriptedLdapServer {
 public:
  enum class Answer { Entry, NoSuchObject, Hold };
  // Decides the answer to a search of base; for Entry, *cert receives the certificate.
  using Handler = std::function<Answer(const std::string &base, std::string *cert)>;

  explicit ScriptedLdapServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = tsxr_test::bound_loopback_socket();
    if (listener_ < 0 || listen(listener_, 16) != 0) return;
    port_ = tsxr_test::bound_port(listener_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~ScriptedLdapServer() {
    Release();
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int fd : connections_) shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (std::thread &t : threads) t.join();
    for (int fd : connections_) close(fd);
  }
  ScriptedLdapServer(const ScriptedLdapServer &) = delete;
  ScriptedLdapServer &operator=(const ScriptedLdapServer &) = delete;

  // 0 when the server could not be set up.
  int port() const { return port_; }

  // Waits until count searches are being held.
  void WaitForHeld(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_ >= count; });
  }
  // Lets every held search go on; each is answered as the handler then decides.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Searches received so far, held ones included.
  int searches() {
    std::lock_guard<std::mutex> lock(mutex_);
    return searches_;
  }
  // Connections accepted so far.
  size_t connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }

 private:
  static std::string Length(size_t n) {
    if (n < 0x80) return std::string(1, static_cast<char>(n));
    std::string bytes;
    for (; n; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
    return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
  }
  static std::string Tlv(unsigned char tag, const std::string &content) {
    return std::string(1, static_cast<char>(tag)) + Length(content.size()) + content;
  }
  static std::string Message(int id, const std::string &op) {
    return Tlv(0x30, Tlv(0x02, std::string(1, static_cast<char>(id))) + op);
  }
  static std::string Result(unsigned char tag, int code) {
    return Tlv(tag, Tlv(0x0a, std::string(1, static_cast<char>(code))) + Tlv(0x04, "") + Tlv(0x04, ""));
  }

  // Reads one element's tag and content; false at the end of the stream.
  static bool ReadElement(int fd, unsigned char *tag, std::string *content) {
    auto read_all = [fd](void *to, size_t n) {
      for (size_t done = 0; done < n;) {
        ssize_t got = recv(fd, static_cast<char *>(to) + done, n - done, 0);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
      }
      return true;
    };
    unsigned char first = 0;
    if (!read_all(tag, 1) || !read_all(&first, 1)) return false;
    size_t length = first;
    if (first & 0x80) {
      unsigned char bytes[8];
      size_t count = first & 0x7f;
      if (count > sizeof bytes || !read_all(bytes, count)) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | bytes[i];
    }
    content->resize(length);
    return length == 0 || read_all(content->data(), length);
  }
  // The content of the element at *pos of data, advancing *pos past it.
  static bool Next(const std::string &data, size_t *pos, unsigned char *tag, std::string *content) {
    if (*pos + 2 > data.size()) return false;
    *tag = static_cast<unsigned char>(data[*pos]);
    size_t length = static_cast<unsigned char>(data[*pos + 1]);
    size_t at = *pos + 2;
    if (length & 0x80) {
      size_t count = length & 0x7f;
      if (at + count > data.size()) return false;
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<unsigned char>(data[at + i]);
      at += count;
    }
    if (at + length > data.size()) return false;
    *content = data.substr(at, length);
    *pos = at + length;
    return true;
  }

  void Accept() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    unsigned char tag = 0;
    std::string message;
    while (ReadElement(fd, &tag, &message)) {
      size_t pos = 0;
      unsigned char id_tag = 0, op_tag = 0;
      std::string id, op;
      if (!Next(message, &pos, &id_tag, &id) || id.size() != 1 || !Next(message, &pos, &op_tag, &op)) return;
      const int message_id = static_cast<unsigned char>(id[0]);
      std::string reply;
      if (op_tag == 0x60) {  // bind
        reply = Message(message_id, Result(0x61, 0));
      } else if (op_tag == 0x63) {  // search: the base object comes first
        size_t at = 0;
        unsigned char base_tag = 0;
        std::string base;
        if (!Next(op, &at, &base_tag, &base)) return;
        reply = Respond(message_id, base);
      } else {
        return;  // an unbind or anything else ends the connection
      }
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    }
  }

  std::string Respond(int id, const std::string &base) {
    std::string cert;
    Answer answer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++searches_;
      answer = handler_(base, &cert);
      if (answer == Answer::Hold) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        answer = Answer::Entry;
      }
    }
    if (answer != Answer::Entry) return Message(id, Result(0x65, 32));
    std::string attribute = Tlv(0x30, Tlv(0x04, "userCertificate;binary") + Tlv(0x31, Tlv(0x04, cert)));
    std::string entry = Message(id, Tlv(0x64, Tlv(0x04, base) + Tlv(0x30, attribute)));
    return entry + Message(id, Result(0x65, 0));
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
  int held_ = 0, searches_ = 0;
  bool released_ = false;
};

}  // namespace tsxr_test
