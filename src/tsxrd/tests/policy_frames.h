// Request frames and reply parsing for the policy handler tests.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "tsxrd/daemon_proto.h"

// A sender the kernel named root.
inline const PeerInfo kRootPeer{1, true, 0};

struct RequestFrame {
  // Room for the header comes first, so arguments can be appended before their count and the total
  // length are known; frame() fills it in.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(TSXRDH_LENGTH);
  tsxr_u32 argc = 0;

  // Appends a four-byte length in host byte order, then the data, and returns the frame so that
  // calls can be chained.
  RequestFrame &raw(const void *data, tsxr_u32 length) {
    unsigned char word[4];
    memcpy(word, &length, 4);
    bytes.insert(bytes.end(), word, word + 4);
    auto *p = static_cast<const unsigned char *>(data);
    bytes.insert(bytes.end(), p, p + length);
    ++argc;
    return *this;
  }
  // The length counts the terminating NUL: "abc" goes out as length 4, and "" as length 1, unlike
  // empty(), which sends length 0.
  RequestFrame &text(const std::string &s) { return raw(s.c_str(), static_cast<tsxr_u32>(s.size() + 1)); }
  RequestFrame &empty() { return raw(nullptr, 0); }
  RequestFrame &integer(tsxr_i32 v) { return raw(&v, 4); }
  // The frame as it came from peer (none: an anonymous sender).
  Frame frame(tsxr_u32 code, const PeerInfo *peer = nullptr) {
    TsxrdHeader h;
    memcpy(h.magic, TSXRDH_MAGIC, 4);
    h.version = TSXRD_FRAME_VERSION;
    h.code = code;
    h.argc = argc;
    // The total includes the header: a single integer argument gives TSXRDH_LENGTH + 8.
    h.total_length = static_cast<tsxr_u32>(bytes.size());
    memcpy(bytes.data(), &h, sizeof h);
    return Frame{bytes.data(), static_cast<tsxr_u32>(bytes.size()), peer};
  }
};

struct ParsedReply {
  TsxrdHeader header{};
  std::vector<std::vector<unsigned char>> args;

  tsxr_u32 status() const { return u32(0); }
  tsxr_u32 u32(size_t i) const {
    tsxr_u32 v = 0;
    // A missing argument makes at() throw, which includes status() on an empty result.
    memcpy(&v, args.at(i).data(), 4);
    return v;
  }
  std::string text(size_t i) const {
    const auto &a = args.at(i);
    // Drops the final NUL; a zero-length argument is handled apart because size() - 1 would wrap
    // around.
    return a.empty() ? std::string() : std::string(reinterpret_cast<const char *>(a.data()), a.size() - 1);
  }
};

// Parses the reply in the buffer; an empty result when none was written.
inline ParsedReply parse_reply(const ReplyBuffer &reply) {
  ParsedReply parsed;
  tsxr_u32 length = tsxrd_reply_length(reply);
  if (!length) return parsed;
  memcpy(&parsed.header, reply.bytes.data(), sizeof parsed.header);
  size_t offset = TSXRDH_LENGTH;
  while (offset + 4 <= length) {
    tsxr_u32 n = tsxrd_get_u32(reply.bytes.data(), offset);
    parsed.args.emplace_back(reply.bytes.begin() + offset + 4, reply.bytes.begin() + offset + 4 + n);
    // Steps over the length word and its data, so a four-byte argument advances the offset by 8.
    offset += 4 + n;
  }
  return parsed;
}
