/*
 * Decides, under one mutex, whether a client's record is written, counts those held back within
 * the window and hands that count to the next one admitted.
 */
#include "svc_limit.h"

#include <limits>

namespace tssvc {

ClientRecordLimit::Verdict ClientRecordLimit::admit(int64_t client, uint32_t msgid, int64_t now) {
  std::pair<int64_t, uint32_t> key{client, msgid};
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pairs_.find(key);
  if (it == pairs_.end() && pairs_.size() >= kPairsKept) {
    std::erase_if(pairs_, [&](const auto &entry) { return now - entry.second.written_at >= kWindowSeconds; });
    // The shared key may be added to a full map, so at most kPairsKept + 1 entries exist.
    if (pairs_.size() >= kPairsKept) key = {std::numeric_limits<int64_t>::min(), 0};
    it = pairs_.find(key);
  }
  if (it == pairs_.end()) {
    pairs_.emplace(key, Pair{now, 0});
    return {true, 0};
  }
  Pair &pair = it->second;
  if (now - pair.written_at < kWindowSeconds) {
    ++pair.left_out;
    return {false, 0};
  }
  Verdict verdict{true, pair.left_out};
  pair = Pair{now, 0};
  return verdict;
}

}  // namespace tssvc
