// The limit on records clients cause, over a clock the test sets.
#include "svc_limit.h"

#include <gtest/gtest.h>

namespace {

using tssvc::ClientRecordLimit;

TEST(ClientRecordLimit, OncePerMessageClientAndMinuteWithTheCountLeftOut) {
  ClientRecordLimit limit;
  const struct {
    int64_t client;
    uint32_t msgid;
    int64_t now;
    bool write;
    unsigned long left_out;
  } steps[] = {
      {1, 10, 100, true, 0},   {1, 10, 100, false, 0}, {1, 10, 159, false, 0},  // within the minute
      {1, 11, 120, true, 0},   {2, 10, 120, true, 0},                           // another message, client
      {1, 10, 160, true, 2},                                                    // the minute passed
      {1, 10, 219, false, 0},  {1, 10, 500, true, 1},  {1, 10, 600, true, 0},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(testing::Message() << step.client << "/" << step.msgid << " at " << step.now);
    ClientRecordLimit::Verdict verdict = limit.admit(step.client, step.msgid, step.now);
    EXPECT_EQ(verdict.write, step.write);
    EXPECT_EQ(verdict.left_out, step.left_out);
  }
}

// However many messages and clients: once as many pairs as are kept are in their minute, new
// pairs share one allowance, so the records of a minute stay bounded.
TEST(ClientRecordLimit, PairsBeyondTheKeptOnesShareOneAllowance) {
  ClientRecordLimit limit;
  const size_t kept = ClientRecordLimit::kPairsKept;
  size_t written = 0;
  for (uint32_t msgid = 0; msgid < 3 * kept; ++msgid) written += limit.admit(42, msgid, 1000).write;
  EXPECT_EQ(written, kept + 1);
  // A minute later the old pairs are forgotten and make room.
  EXPECT_TRUE(limit.admit(43, 1, 1000 + ClientRecordLimit::kWindowSeconds).write);
  EXPECT_FALSE(limit.admit(43, 1, 1000 + ClientRecordLimit::kWindowSeconds).write);
}

}  // namespace
