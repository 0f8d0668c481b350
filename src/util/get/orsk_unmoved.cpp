/*
 * Keeps a short list of messages in memory and answers whether a given one is on it. KeyOf turns a
 * message into a key outside the lock; Remember, Find and Forget then compare such keys under the
 * mutex, while MayHold compares only id and length, so a caller can skip the digest when it says
 * no. Expired entries go whenever MayHold, Find or Remember takes the lock, with no timer. Each
 * change of the list ends by storing its size in the atomic count, which lets lookups on an empty
 * list return without locking.
 */
#include "util/get/orsk_unmoved.h"

#include <pthread.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace orsk {

namespace {

// b must lie between 1 and 63: a shift by 64 would be undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

uint64_t load_le64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void Absorb(uint64_t m) {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

// A key of the process's own: from the kernel's random source, else from what differs
// between processes and moments.
void random_key(uint64_t key[2]) {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so each turn asks for the rest.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += (size_t)n;
  }
  if (got == sizeof bytes) {
    key[0] = load_le64(bytes);
    key[1] = load_le64(bytes + 8);
    return;
  }
  key[0] = (uint64_t)std::chrono::steady_clock::now().time_since_epoch().count() ^ (uint64_t)getpid();
  key[1] = (uint64_t)std::chrono::system_clock::now().time_since_epoch().count() ^ (uint64_t)(uintptr_t)key;
}

bool same_message(const UnmovedMessages::Key &a, const UnmovedMessages::Key &b) {
  return a.length == b.length && a.digest == b.digest && memcmp(a.msg_id, b.msg_id, sizeof a.msg_id) == 0;
}

}  // namespace

// The last word carries the length modulo 256 in its top byte and the 0 to 7 leftover bytes below
// it. For 15 bytes, one whole word is absorbed, then seven bytes with 0x0f on top; for 16, the
// last word holds the length alone.
uint64_t orsk_siphash24(const uint64_t key[2], const unsigned char *bytes, size_t length) {
  SipState s{0x736f6d6570736575ULL ^ key[0], 0x646f72616e646f6dULL ^ key[1], 0x6c7967656e657261ULL ^ key[0],
             0x7465646279746573ULL ^ key[1]};
  const size_t whole = length - length % 8;
  for (size_t at = 0; at < whole; at += 8) s.Absorb(load_le64(bytes + at));
  uint64_t last = (uint64_t)length << 56;
  for (size_t i = 0; i < length % 8; ++i) last |= (uint64_t)bytes[whole + i] << (8 * i);
  s.Absorb(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A capacity of 0 becomes 1, so that Remember always finds an entry to evict when the list is
// full.
UnmovedMessages::UnmovedMessages(Clock::duration interval, size_t capacity)
    : interval_(interval), capacity_(std::max<size_t>(capacity, 1)) {
  random_key(digest_key_);
}

UnmovedMessages::Key UnmovedMessages::KeyOf(const XRBYTE *msg_id, XRINT32 length, const unsigned char *bytes) const {
  Key key{};
  memcpy(key.msg_id, msg_id, sizeof key.msg_id);
  key.length = length;
  // Lengths 0 and 1 both digest no bytes; the length field keeps their keys apart.
  key.digest = orsk_siphash24(digest_key_, bytes, length > 1 ? (size_t)length - 1 : 0);
  return key;
}

// The caller holds mutex_. An entry remembered at second 0 for 60 seconds is found at 59 and gone
// at 60.
void UnmovedMessages::DropExpired(Clock::time_point now) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [now](const Entry &e) { return e.until <= now; }),
                 entries_.end());
  count_.store(entries_.size(), std::memory_order_relaxed);
}

bool UnmovedMessages::MayHold(const XRBYTE *msg_id, XRINT32 length, Clock::time_point now) {
  if (count_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry &e) {
    return e.key.length == length && memcmp(e.key.msg_id, msg_id, sizeof e.key.msg_id) == 0;
  });
}

bool UnmovedMessages::Find(const Key &key, Clock::time_point now, Verdict *verdict) {
  if (count_.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
  for (const Entry &e : entries_)
    if (same_message(e.key, key)) {
      *verdict = e.verdict;
      return true;
    }
  return false;
}

void UnmovedMessages::Remember(const Key &key, const Verdict &verdict, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now);
  // A message already known is overwritten in place: its interval starts again and nothing is
  // evicted.
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return same_message(e.key, key); });
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_)
      entries_.erase(std::min_element(entries_.begin(), entries_.end(),
                                      [](const Entry &a, const Entry &b) { return a.until < b.until; }));
    entries_.push_back(Entry{key, verdict, now + interval_});
  } else {
    *it = Entry{key, verdict, now + interval_};
  }
  count_.store(entries_.size(), std::memory_order_relaxed);
}

void UnmovedMessages::Forget(const Key &key) {
  if (count_.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(
      std::remove_if(entries_.begin(), entries_.end(), [&](const Entry &e) { return same_message(e.key, key); }),
      entries_.end());
  count_.store(entries_.size(), std::memory_order_relaxed);
}

void UnmovedMessages::AfterForkInChild() { new (&mutex_) std::mutex; }

UnmovedMessages &unmoved_messages() {
  static UnmovedMessages unmoved(std::chrono::minutes(1), 256);
  // Initialised after the list and only once, so the handler is registered a single time and
  // refers to a finished object.
  static const bool forks_noticed = [] {
    pthread_atfork(nullptr, nullptr, [] { unmoved.AfterForkInChild(); });
    return true;
  }();
  (void)forks_noticed;
  return unmoved;
}

}  // namespace orsk
