/*
 * Checks access decisions from the request down to the fake runtime, which answers by the rule set
 * for an object. A table covers names, flags and credentials of single decisions, and the error
 * cases check that a failure leaves nothing in the result. The remaining cases count runtime
 * decisions to show when a kept one is reused and when a policy change drops it. There, a change
 * needs both a new rule and bump_version, since the watch follows the store's counter and not the
 * rules.
 */
#include <string.h>
#include <time.h>

#include <string>

#include <chrono>
#include <thread>

#include "config/orsk_policy_watch.h"
#include "util/azn/tests/azn_test_support.h"

// gcc 12 at -O2 reports the std::set members of this static table as maybe uninitialized
// when it is destroyed; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// One request with the rule it meets and the result expected. The rule holds the principals it
// permits, then the protection and audit levels, either of which may be unset.
struct DecisionCase {
  const char *label;
  const char *user;  // nullptr: no user
  const char *qmgr;
  // nullptr asks about the queue manager's own object, while an empty name still adds the final
  // slash.
  const char *queue;
  fake_azn::Rule rule;
  bool user_fails;
  // The name the runtime is asked about, with slashes inside names escaped: A/B and Q/1 give
  // /TSXR/Queue/A?B/Q?1. The caller gets the unescaped form in info_object.
  std::string runtime_object;
  std::string info_object;
  int32_t authtype;
  uint32_t flags;
  uint32_t qop;
  uint32_t audit_level;
  // Whether the result carries a credentials handle; in this table it does just where a non-zero
  // audit level is set.
  bool creds_kept;
};

// Initialisers go by position, so a field added to DecisionCase must be added at the same place in
// each row.
const DecisionCase kCases[] = {
    {"permit",
     "cn=alice",
     "QM1",
     "Q1",
     {{"cn=alice"}, {}, {}},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
    {"deny",
     "cn=bob",
     "QM1",
     "Q1",
     {{"cn=alice"}, {}, {}},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     2,
     AZN_FLAG_DENIED,
     0,
     0,
     false},
    {"no user is unauthenticated",
     nullptr,
     "QM1",
     "Q1",
     {{""}, {}, {}},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     0,
     AZN_FLAG_PERMITTED | AZN_FLAG_UNAUTH,
     0,
     0,
     false},
    {"user without credentials falls back",
     "cn=ghost",
     "QM1",
     "Q1",
     {{""}, {}, {}},
     true,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     0,
     AZN_FLAG_PERMITTED | AZN_FLAG_UNAUTH,
     0,
     0,
     false},
    {"qop and audit",
     "cn=alice",
     "QM1",
     "Q1",
     {{"cn=alice"}, 2u, 5u},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     2,
     AZN_FLAG_PERMITTED | AZN_FLAG_QOP | AZN_FLAG_AUDIT,
     2,
     5,
     true},
    {"zero qop and audit set no flags",
     "cn=alice",
     "QM1",
     "Q1",
     {{"cn=alice"}, 0u, 0u},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
    {"slashes escaped",
     "cn=alice",
     "A/B",
     "Q/1",
     {{"cn=alice"}, {}, {}},
     false,
     "/TSXR/Queue/A?B/Q?1",
     "/TSXR/Queue/A/B/Q/1",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
    {"empty queue keeps the slash",
     "cn=alice",
     "QM1",
     "",
     {{"cn=alice"}, {}, {}},
     false,
     "/TSXR/Queue/QM1/",
     "/TSXR/Queue/QM1/",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
    {"no queue names the queue manager",
     "cn=alice",
     "QM1",
     nullptr,
     {{"cn=alice"}, {}, {}},
     false,
     "/TSXR/Queue/QM1",
     "/TSXR/Queue/QM1",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
    {"user named unauth is not the unauthenticated node",
     "unauth",
     "QM1",
     "Q1",
     {{"unauth"}, {}, {}},
     false,
     "/TSXR/Queue/QM1/Q1",
     "/TSXR/Queue/QM1/Q1",
     2,
     AZN_FLAG_PERMITTED,
     0,
     0,
     false},
};

class DecisionTable : public AznFixture, public ::testing::WithParamInterface<DecisionCase> {};

// The rule is set before the request because the runtime's answer is kept afterwards. Looking at
// the last object and operation shows what was really asked, which the result alone would not:
// action E reaches the runtime as [TSXR]E.
TEST_P(DecisionTable, Decides) {
  const DecisionCase &c = GetParam();
  fake_azn::set_rule(c.runtime_object, c.rule);
  if (c.user_fails) fake_azn::fail_user(c.user);
  if (c.user && strcmp(c.user, "unauth") == 0) {
    // The unauthenticated node exists first and must not answer for this user.
    AznInfo other{};
    ASSERT_EQ(orsk_azn_check_azn_info(nullptr, c.qmgr, c.queue, "E", &other), 0u);
    orsk_azn_free_azn_info(&other);
  }
  AznInfo info{};
  ASSERT_EQ(orsk_azn_check_azn_info(c.user, c.qmgr, c.queue, "E", &info), 0u);
  EXPECT_EQ(fake_azn::last_object(), c.runtime_object);
  EXPECT_EQ(fake_azn::last_operation(), "[TSXR]E");
  EXPECT_STREQ(info.object_name, c.info_object.c_str());
  EXPECT_EQ(info.authtype, c.authtype);
  EXPECT_EQ(info.flags, c.flags);
  EXPECT_EQ(info.qop, c.qop);
  EXPECT_EQ(info.audit_level, c.audit_level);
  EXPECT_EQ(info.creds != 0, c.creds_kept);
  uint32_t handle = static_cast<uint32_t>(info.creds);
  // The handle is the test's own to delete; a successful delete proves that it was live.
  if (handle) {
    EXPECT_EQ(azn_creds_delete(&handle), 0u) << "the handed-out handle is a live runtime id";
  }
  orsk_azn_free_azn_info(&info);
}

INSTANTIATE_TEST_SUITE_P(Azn, DecisionTable, ::testing::ValuesIn(kCases), [](const auto &info) {
  std::string name = info.param.label;
  // GoogleTest accepts only letters, digits and underscores here, so "slashes escaped" becomes
  // slashes_escaped. Labels must stay distinct after this, as two equal names are refused. The
  // cast keeps a negative char from reaching isalnum, where it would be undefined.
  for (char &ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

using DecisionErrors = AznFixture;

// The specific status tells a missing queue manager from a refusal, and the NULL name shows that
// there is nothing to free.
TEST_F(DecisionErrors, MissingQueueManagerFails) {
  AznInfo info{};
  EXPECT_EQ(orsk_azn_check_azn_info("cn=alice", nullptr, "Q1", "E", &info), ORSK_AZN_NO_QMGR);
  EXPECT_EQ(info.object_name, nullptr);
}

// A registry outage leaves the decision undecided: neither refused nor decided for somebody else.
TEST_F(DecisionErrors, RegistryOutageIsUndecidedNotAnUnauthenticatedDecision) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice", ""}, {}, {}});
  fake_azn::fail_registry(true);
  AznInfo info{};
  EXPECT_EQ(orsk_azn_check_azn_info("cn=alice", "QM1", "Q1", "E", &info), ORSK_AZN_UNDECIDED);
  EXPECT_EQ(info.flags & AZN_FLAG_UNAUTH, 0u);
  EXPECT_EQ(info.object_name, nullptr);
  EXPECT_EQ(fake_azn::decisions(), 0) << "nothing decided for someone else";

  // The same request works once the registry is back, so the outage must not have been remembered
  // for this user. The record is used again unfreed because the failure left no name in it.
  fake_azn::fail_registry(false);
  ASSERT_EQ(orsk_azn_check_azn_info("cn=alice", "QM1", "Q1", "E", &info), 0u);
  EXPECT_EQ(info.authtype, ORSK_AUTHTYPE_LDAP);
  EXPECT_EQ(info.flags, AZN_FLAG_PERMITTED);
  orsk_azn_free_azn_info(&info);
}

// 7 is neither of the answers the client knows, and it must end as an error, not as a permit or a
// denial. The last check finds leaks: the handles still live must be just those held by cache
// nodes.
TEST_F(DecisionErrors, UnknownPermissionFailsAndKeepsNothing) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, 1u, 3u});
  fake_azn::set_permission_answer(7);
  AznInfo info{};
  EXPECT_EQ(orsk_azn_check_azn_info("cn=alice", "QM1", "Q1", "E", &info), ORSK_AZN_CHECK_UNKNOWN);
  EXPECT_EQ(info.object_name, nullptr);
  EXPECT_EQ(info.creds, 0);
  EXPECT_EQ(fake_azn::live_creds(), static_cast<int>(orsk_creds_cache_count()));
}

// The two levels are read separately, so a good audit level of 3 must not cover up the failed read
// of the protection level.
TEST_F(DecisionErrors, UnreadableProtectionLevelFailsEvenWhenTheAuditLevelReads) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, {}, 3u});
  fake_azn::set_unreadable_qop("/TSXR/Queue/QM1/Q1");
  AznInfo info{};
  EXPECT_NE(orsk_azn_check_azn_info("cn=alice", "QM1", "Q1", "E", &info), 0u);
  EXPECT_EQ(info.object_name, nullptr);
  EXPECT_EQ(info.creds, 0);
}

// 48 characters is the longest name taken and 49 is refused. With both names at the limit the
// object name has 12 + 48 + 1 + 48 = 109 characters, which must come back whole.
TEST_F(DecisionErrors, OverlongNamesAreRefused) {
  std::string name48(48, 'Q'), name49(49, 'Q');
  AznInfo info{};
  EXPECT_EQ(orsk_azn_check_azn_info("cn=alice", "QM1", name49.c_str(), "E", &info), ORSK_AZN_NAME_TOO_LONG);
  ASSERT_EQ(orsk_azn_check_azn_info("cn=alice", name48.c_str(), name48.c_str(), "E", &info), 0u);
  EXPECT_EQ(std::string(info.object_name), "/TSXR/Queue/" + name48 + "/" + name48);
  orsk_azn_free_azn_info(&info);
}

// Decisions are kept with the credentials they were taken with: asked of the runtime once per
// principal, object and action, until an update request finds the policy moved on.
using DecisionCache = AznFixture;

// The plain values of a decision, copied out so that they outlive the freed AznInfo.
struct Decided {
  tsxr_u32 status;
  uint32_t flags, qop;
};

// The call has to stay first in the braces: list initialisation runs from left to right, so flags
// and qop are read after the call has filled info. Zeroing info beforehand gives defined values to
// read and free when the call fails.
Decided decide(const char *user, const char *queue, const char *action) {
  AznInfo info{};
  Decided d{orsk_azn_check_azn_info(user, "QM1", queue, action, &info), info.flags, info.qop};
  orsk_azn_free_azn_info(&info);
  return d;
}

TEST_F(DecisionCache, RuntimeIsAskedOncePerPrincipalObjectAndAction) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice", ""}, 2u, {}});
  fake_azn::set_rule("/TSXR/Queue/QM1/Q2", {{"cn=alice"}, {}, {}});
  struct Step {
    const char *user, *queue, *action;
    uint32_t flags;
    int decisions;  // runtime decisions so far
  };
  // The last column is a running total, so the order of the steps matters. Repeating alice's first
  // request leaves it at 1, another action or queue raises it to 2 and 3, and each new principal
  // adds one more. The final step returns to bob and stays at 5: denials are kept too, and later
  // principals do not displace them.
  const Step steps[] = {
      {"cn=alice", "Q1", "E", AZN_FLAG_PERMITTED | AZN_FLAG_QOP, 1},
      {"cn=alice", "Q1", "E", AZN_FLAG_PERMITTED | AZN_FLAG_QOP, 1},
      {"cn=alice", "Q1", "D", AZN_FLAG_PERMITTED | AZN_FLAG_QOP, 2},
      {"cn=alice", "Q2", "E", AZN_FLAG_PERMITTED, 3},
      {"cn=bob", "Q1", "E", AZN_FLAG_DENIED | AZN_FLAG_QOP, 4},
      {nullptr, "Q1", "E", AZN_FLAG_PERMITTED | AZN_FLAG_QOP | AZN_FLAG_UNAUTH, 5},
      {nullptr, "Q1", "E", AZN_FLAG_PERMITTED | AZN_FLAG_QOP | AZN_FLAG_UNAUTH, 5},
      {"cn=bob", "Q1", "E", AZN_FLAG_DENIED | AZN_FLAG_QOP, 5},
  };
  for (const Step &step : steps) {
    Decided d = decide(step.user, step.queue, step.action);
    EXPECT_EQ(d.status, 0u);
    EXPECT_EQ(d.flags, step.flags) << (step.user ? step.user : "unauthenticated") << " " << step.queue;
    EXPECT_EQ(fake_azn::decisions(), step.decisions)
        << (step.user ? step.user : "unauthenticated") << " " << step.queue;
  }
  // Served from the kept decision, which must bring its protection level along with the flags.
  EXPECT_EQ(decide("cn=alice", "Q1", "E").qop, 2u);
}

// A change of the policy store reaches kept decisions through the daemon's watch on the
// store's change counter, without an update request.
TEST_F(DecisionCache, StoreChangeReachesKeptDecisionsWithoutAnUpdateRequest) {
  // The mark has to be set before the first change, since the first read reports none. After that
  // each change costs one more runtime decision: 1 for the grant, 2 after the revocation, 3 after
  // the new grant.
  PolicyWatch watch;
  EXPECT_FALSE(watch.check()) << "the first read only sets the mark";
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, {}, {}});
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_PERMITTED);
  EXPECT_FALSE(watch.check());
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_PERMITTED);
  EXPECT_EQ(fake_azn::decisions(), 1) << "an unchanged store keeps the decision";

  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{}, {}, {}});
  fake_azn::bump_version();
  EXPECT_TRUE(watch.check());
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_DENIED) << "revoked";
  // A second change within the same second is seen as well.
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, {}, {}});
  // The two changes can easily fall into one clock second, where a time compared in whole seconds
  // would look unmoved.
  fake_azn::bump_version();
  EXPECT_TRUE(watch.check());
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_PERMITTED) << "granted again";
  EXPECT_EQ(fake_azn::decisions(), 3);
}

// The change is noted after the runtime has answered but before the client can keep the answer.
// The first caller still gets the permit, as it was decided under the old rule; keeping it would
// repeat that permit to the second caller, who must be denied.
TEST_F(DecisionCache, DecisionTakenBeforeANotedChangeIsNotKept) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, {}, {}});
  PolicyWatch watch;
  watch.check();
  // The store changes while the first decision is on its way back.
  fake_azn::after_decision([&] {
    // The hook removes itself first, so that the second decision below runs without another
    // change.
    fake_azn::after_decision(nullptr);
    fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{}, {}, {}});
    fake_azn::bump_version();
    watch.check();
  });
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_PERMITTED);
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_DENIED);
}

// Here nobody calls check: the watch's thread must notice the change by itself, looking every 20
// ms.
TEST_F(DecisionCache, WatchOnItsOwnThreadRevokesWithinASecond) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, {}, {}});
  PolicyWatch watch;
  watch.start(std::chrono::milliseconds(20));
  EXPECT_EQ(decide("cn=alice", "Q1", "E").flags, AZN_FLAG_PERMITTED);
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{}, {}, {}});
  fake_azn::bump_version();
  const auto changed = std::chrono::steady_clock::now();
  // The 5 s limit only ends the loop if the denial never comes; the requirement is the 1 s checked
  // after it. Every pass decides afresh through the client, so a kept permit is returned until the
  // watch has noted the change.
  while (decide("cn=alice", "Q1", "E").flags != AZN_FLAG_DENIED &&
         std::chrono::steady_clock::now() - changed < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::seconds(1));
  watch.stop();
}

// The second pass is answered from the kept decision, as the total of 1 shows, yet it needs a
// handle of its own. Deleting the first pass's handle must leave the cached credentials usable, or
// the second pass would fail.
TEST_F(DecisionCache, KeptDecisionWithAuditStillHandsOutCredentials) {
  fake_azn::set_rule("/TSXR/Queue/QM1/Q1", {{"cn=alice"}, 1u, 5u});
  for (int i = 0; i < 2; ++i) {
    AznInfo info{};
    ASSERT_EQ(orsk_azn_check_azn_info("cn=alice", "QM1", "Q1", "E", &info), 0u);
    EXPECT_EQ(info.flags, AZN_FLAG_PERMITTED | AZN_FLAG_QOP | AZN_FLAG_AUDIT);
    EXPECT_EQ(info.audit_level, 5u);
    uint32_t handle = static_cast<uint32_t>(info.creds);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(azn_creds_delete(&handle), 0u) << "a live handle each time";
    orsk_azn_free_azn_info(&info);
  }
  EXPECT_EQ(fake_azn::decisions(), 1);
}

}  // namespace
