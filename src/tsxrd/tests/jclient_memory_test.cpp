// What a JMS-client request may cost in memory: one body decodes into a bounded multiple of its
// length, and the bodies decoded at once are bounded together. The program counts the bytes
// that operator new hands out.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <new>
#include <thread>
#include <vector>

#include "tsxrd/JClientHandler.h"
#include "util/asn1/nv_der.h"

namespace {

std::atomic<size_t> g_live{0}, g_peak{0};

void *counted_alloc(size_t size) {
  // The size is kept in front of the block, so that delete knows what it gives back.
  void *block = malloc(size + 16);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t *>(block) = size;
  size_t live = g_live.fetch_add(size) + size;
  for (size_t peak = g_peak.load(); live > peak && !g_peak.compare_exchange_weak(peak, live);) {
  }
  return static_cast<char *>(block) + 16;
}

void counted_free(void *p) {
  if (!p) return;
  void *block = static_cast<char *>(p) - 16;
  g_live.fetch_sub(*static_cast<size_t *>(block));
  free(block);
}

}  // namespace

void *operator new(size_t size) { return counted_alloc(size); }
void *operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
void operator delete(void *p, size_t) noexcept { counted_free(p); }
void operator delete[](void *p, size_t) noexcept { counted_free(p); }

namespace {

using Bytes = std::vector<unsigned char>;

void put_header(Bytes &out, unsigned char tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  int bytes = 0;
  for (size_t v = length; v; v >>= 8) ++bytes;
  out.push_back(static_cast<unsigned char>(0x80 | bytes));
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(length >> shift));
}

// One item "KEY" = 16388 (a property request) and one item "X" with values of value_length
// characters, as many as fit about body_size bytes.
Bytes request_body(size_t body_size, size_t value_length) {
  Bytes values;
  const std::string value(value_length, 'v');
  while (values.size() + value_length + 2 < body_size) {
    put_header(values, 0x0C, value_length);
    values.insert(values.end(), value.begin(), value.end());
  }
  auto item = [](const std::string &name, const Bytes &value_seq) {
    Bytes content;
    put_header(content, 0x0C, name.size());
    content.insert(content.end(), name.begin(), name.end());
    put_header(content, 0x30, value_seq.size());
    content.insert(content.end(), value_seq.begin(), value_seq.end());
    put_header(content, 0x30, 0);
    Bytes out;
    put_header(out, 0x30, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  Bytes key_value;
  put_header(key_value, 0x0C, 5);
  for (char c : std::string("16388")) key_value.push_back(static_cast<unsigned char>(c));
  Bytes list = item("KEY", key_value);
  Bytes x = item("X", values);
  list.insert(list.end(), x.begin(), x.end());
  Bytes body;
  put_header(body, 0x30, list.size());
  body.insert(body.end(), list.begin(), list.end());
  return body;
}

size_t measure(const std::function<void()> &work) {
  g_peak = g_live.load();
  size_t before = g_live.load();
  work();
  return g_peak.load() - before;
}

TEST(JClientMemory, ABodyOfEmptyValuesIsRefusedBeforeItTakesMoreThanItsShare) {
  const Bytes body = request_body(1u << 20, 0);
  size_t unbounded = measure([&] {
    std::vector<NvItem> list;
    ASSERT_EQ(nv_der_decode(body.data(), body.size(), &list), NV_DER_OK);
  });
  EXPECT_GT(unbounded, 16 * body.size()) << "what the limit guards against";

  const size_t limit = JCLIENT_DECODE_FACTOR * body.size() + JCLIENT_DECODE_SLACK;
  size_t bounded = measure([&] {
    std::vector<NvItem> list;
    EXPECT_EQ(nv_der_decode(body.data(), body.size(), &list, limit), NV_DER_OVER_LIMIT);
    EXPECT_TRUE(list.empty());
  });
  EXPECT_LT(bounded, limit + body.size());

  ReplyBuffer reply;
  size_t served = measure(
      [&] { ASSERT_GT(tsxrd_serve_jclient(body.data(), static_cast<tsxr_u32>(body.size()), &reply, PeerInfo{}), 0u); });
  EXPECT_LT(served, limit + body.size());
}

TEST(JClientMemory, BodiesDecodedAtOnceAreBoundedTogether) {
  // Values that decode to a few times their encoding: each body is within its own limit.
  const Bytes body = request_body(1u << 20, 16);
  size_t one = measure([&] {
    ReplyBuffer reply;
    tsxrd_serve_jclient(body.data(), static_cast<tsxr_u32>(body.size()), &reply, PeerInfo{});
  });
  ASSERT_GT(one, 2 * body.size()) << "the body is served, not refused";

  constexpr int kClients = 32;
  size_t all = measure([&] {
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        ReplyBuffer reply;
        tsxrd_serve_jclient(body.data(), static_cast<tsxr_u32>(body.size()), &reply, PeerInfo{});
      });
    for (auto &client : clients) client.join();
  });
  const size_t at_once = JCLIENT_DECODE_WINDOW / body.size();
  EXPECT_LT(all, (at_once + 1) * one) << "at most " << at_once << " bodies of " << kClients << " at once";
}

}  // namespace
