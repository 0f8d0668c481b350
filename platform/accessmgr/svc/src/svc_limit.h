// The limit on message records that clients cause: one record per message id, client and
// minute, the rest counted and the count shown with the next record written.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <utility>

namespace tssvc {

class ClientRecordLimit {
 public:
  static constexpr int64_t kWindowSeconds = 60;
  // Pairs of client and message kept at once; beyond, the pairs whose minute has passed are
  // forgotten, and while none has, every new pair shares one allowance.
  static constexpr size_t kPairsKept = 1024;

  struct Verdict {
    bool write = false;
    unsigned long left_out = 0;  // records of the pair held back since the last one written
  };

  // Whether a record of msgid that client causes at now (seconds of a steady clock) is
  // written; a record held back is counted.
  Verdict admit(int64_t client, uint32_t msgid, int64_t now);

 private:
  struct Pair {
    int64_t written_at = 0;
    unsigned long left_out = 0;
  };
  std::mutex mutex_;
  std::map<std::pair<int64_t, uint32_t>, Pair> pairs_;
};

}  // namespace tssvc
