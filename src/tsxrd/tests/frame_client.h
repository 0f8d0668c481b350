// Building request frames and reading reply frames in tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "tsxrd/daemon_proto.h"

namespace tsxrd_test {

using Bytes = std::vector<unsigned char>;

inline void put(Bytes &b, tsxr_u32 v) {
  b.resize(b.size() + 4);
  memcpy(b.data() + b.size() - 4, &v, 4);
}

inline tsxr_u32 get(const Bytes &b, size_t offset) {
  tsxr_u32 v = 0;
  if (offset + 4 <= b.size()) memcpy(&v, b.data() + offset, 4);
  return v;
}

// A request frame with text arguments (each sent with its NUL; "" stands for an absent one).
inline Bytes request(tsxr_u32 code, const std::vector<std::string> &texts = {}, const char *magic = "TSXR") {
  Bytes args;
  for (const auto &t : texts) {
    tsxr_u32 length = t.empty() ? 0 : static_cast<tsxr_u32>(t.size() + 1);
    put(args, length);
    if (length) args.insert(args.end(), t.c_str(), t.c_str() + length);
  }
  Bytes frame(magic, magic + 4);
  put(frame, 1);
  put(frame, code);
  put(frame, static_cast<tsxr_u32>(texts.size()));
  put(frame, static_cast<tsxr_u32>(TSXRDH_LENGTH + args.size()));
  frame.insert(frame.end(), args.begin(), args.end());
  return frame;
}

inline void send_bytes(int sock, const Bytes &bytes) {
  ASSERT_EQ(send(sock, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads until size bytes are in, the peer closes or 5 s pass without data.
inline Bytes receive(int sock, size_t size) {
  Bytes out;
  unsigned char chunk[4096];
  while (out.size() < size) {
    pollfd pfd{sock, POLLIN, 0};
    if (poll(&pfd, 1, 5000) <= 0) break;
    ssize_t n = recv(sock, chunk, std::min(sizeof chunk, size - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// One reply frame: the header, then the rest its total_length announces.
inline Bytes receive_frame(int sock) {
  Bytes header = receive(sock, TSXRDH_LENGTH);
  if (header.size() < TSXRDH_LENGTH) return header;
  tsxr_u32 total = get(header, 16);
  Bytes rest = total > TSXRDH_LENGTH ? receive(sock, total - TSXRDH_LENGTH) : Bytes();
  header.insert(header.end(), rest.begin(), rest.end());
  return header;
}

// True when the peer has closed: a read gives end of file.
inline bool peer_closed(int sock) {
  pollfd pfd{sock, POLLIN, 0};
  if (poll(&pfd, 1, 5000) <= 0) return false;
  unsigned char byte;
  return recv(sock, &byte, 1, 0) == 0;
}

// The 28-byte reply {code, argc 1, status}.
inline Bytes status_reply(tsxr_u32 code, tsxr_u32 status, tsxr_u32 argc = 1) {
  Bytes b{'T', 'S', 'X', 'R'};
  put(b, 1);
  put(b, code);
  put(b, argc);
  put(b, 28);
  put(b, 4);
  put(b, status);
  return b;
}

}  // namespace tsxrd_test
