// The messages a process judged bad and could not move to the error-handling queue. Its gets
// pass over them, so that a message that stays where it is blocks no getter, whatever the
// getter backs out, and is judged, logged and audited once an interval rather than at every
// get that meets it; once its interval has run out the next get that meets it judges it and
// tries the move again. A message is known by its id, its length and a keyed digest of its
// bytes, so that no other message, one under the same id included, is taken for it. The
// memory is bounded: when full, the message whose interval ends first is forgotten. Shared
// between the threads of a process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "xrc.h"

namespace orsk {

class UnmovedMessages {
 public:
  using Clock = std::chrono::steady_clock;

  // What a message is known by.
  struct Key {
    XRBYTE msg_id[XR_MSG_ID_LENGTH];
    XRINT32 length;   // the whole message's
    uint64_t digest;  // of its bytes but the last (see Digest)
  };
  // What is remembered of it.
  struct Verdict {
    XRINT32 reason;   // of the check that rejected it
    // Only a get in a unit of the engine's own on the caller's connection moves it for good:
    // the engine's own connection failed, or the caller's unit holds its move, which the
    // caller may back out.
    bool aside_only;
  };

  UnmovedMessages(Clock::duration interval, size_t capacity);
  UnmovedMessages(const UnmovedMessages &) = delete;
  UnmovedMessages &operator=(const UnmovedMessages &) = delete;

  // The key of a message of that id and length whose bytes, but the last, are given: the
  // last is the pad byte a read one byte short leaves out. Keyed with this process's own key,
  // which no one else knows.
  Key KeyOf(const XRBYTE *msg_id, XRINT32 length, const unsigned char *bytes) const;

  // Whether a message of that id and length may be one of them: no digest is needed to say no.
  bool MayHold(const XRBYTE *msg_id, XRINT32 length, Clock::time_point now);
  // The verdict on the message while its interval runs.
  bool Find(const Key &key, Clock::time_point now, Verdict *verdict);
  // Remembers the message for an interval from now.
  void Remember(const Key &key, const Verdict &verdict, Clock::time_point now);
  // The message was moved (or is gone): it is no longer passed over.
  void Forget(const Key &key);

  // In a child just forked only the forking thread goes on: the lock is free again.
  void AfterForkInChild();

 private:
  struct Entry {
    Key key;
    Verdict verdict;
    Clock::time_point until;
  };
  void DropExpired(Clock::time_point now);

  const Clock::duration interval_;
  const size_t capacity_;
  uint64_t digest_key_[2];
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::atomic<size_t> count_{0};  // entries_.size(), read without the lock
};

// The process's own: passed over for a minute each, at most 256 of them remembered.
UnmovedMessages &unmoved_messages();

// SipHash-2-4 of the bytes under the 128-bit key: a digest no one can make collide without
// the key.
uint64_t orsk_siphash24(const uint64_t key[2], const unsigned char *bytes, size_t length);

}  // namespace orsk
