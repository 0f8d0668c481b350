/*
 * Tests am::decide straight on a policy store, without the azn interface on top. The fixture
 * builds a small tree with ACLs and POPs at different depths, and the tables send requests through
 * am::parse_actions into am::decide, comparing the verdict or the POP that was found. A principal
 * is a plain value here, so users and groups need no directory. The last test covers the action
 * text parser by itself.
 */
#include "decision.h"

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

using am::AclEntryKind;

// /TSXR                 ACL root: any-other T, no unauthenticated entry
// /TSXR/Queue/QM1       ACL qm: user alice [TSXR]E, groups putters [TSXR]E and getters [TSXR]D,
//                       any-other [TSXR]R, unauthenticated [TSXR]R; POP integ (integrity, 0)
// /TSXR/Queue/QM1/Q1    no ACL of its own; POP priv (privacy, audit level 5)
// /TSXR/Queue/QM2       ACL closed: group getters [TSXR]D only
class DecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    store = am::PolicyStore::open(box.path("policy.db"), &error);
    ASSERT_TRUE(store) << error;
    // The assertion returns from the lambda and not from SetUp. A failed step marks the test as
    // failed with the store's message, and the steps after it still run.
    auto ok = [](const am::StoreStatus &st) { ASSERT_TRUE(st.ok()) << st.message; };
    ok(store->create_object_space("/TSXR", 10, ""));
    for (const char *o : {"/TSXR/Queue", "/TSXR/Queue/QM1", "/TSXR/Queue/QM1/Q1", "/TSXR/Queue/QM2"})
      ok(store->create_object(o, 10, ""));
    for (const char *a : {"root", "qm", "closed"}) ok(store->create_acl(a));
    ok(store->set_acl_entry("root", AclEntryKind::any_other, "", "T"));
    ok(store->set_acl_entry("qm", AclEntryKind::user, "alice", "[TSXR]E"));
    ok(store->set_acl_entry("qm", AclEntryKind::group, "putters", "[TSXR]E"));
    ok(store->set_acl_entry("qm", AclEntryKind::group, "getters", "[TSXR]D"));
    ok(store->set_acl_entry("qm", AclEntryKind::any_other, "", "[TSXR]R"));
    ok(store->set_acl_entry("qm", AclEntryKind::unauthenticated, "", "[TSXR]R"));
    ok(store->set_acl_entry("closed", AclEntryKind::group, "getters", "[TSXR]D"));
    ok(store->attach_acl("/TSXR", "root"));
    ok(store->attach_acl("/TSXR/Queue/QM1", "qm"));
    ok(store->attach_acl("/TSXR/Queue/QM2", "closed"));
    ok(store->create_pop("integ"));
    ok(store->set_pop_qop("integ", am::Qop::integrity));
    ok(store->create_pop("priv"));
    ok(store->set_pop_qop("priv", am::Qop::privacy));
    ok(store->set_pop_audit_level("priv", 5));
    ok(store->attach_pop("/TSXR/Queue/QM1", "integ"));
    ok(store->attach_pop("/TSXR/Queue/QM1/Q1", "priv"));
  }
  // Comes before store so that the store is destroyed first, while the sandbox holding its
  // database still exists.
  am_test::Sandbox box;
  std::unique_ptr<am::PolicyStore> store;
};

// The leading true marks the principal as authenticated. For example, user("bob") has the DN
// cn=bob,o=shop and no groups, which leaves him to the any-other entry unless an ACL names him.
am::Principal user(const char *id, std::vector<std::string> groups = {}) {
  return {true, id, std::string("cn=") + id + ",o=shop", std::move(groups)};
}

// One entry class decides, and the classes are not added up: a user entry comes first, then the
// union of the matching groups, then any-other. Bob in putters is refused R on QM1 although
// any-other grants it, because putters grants E alone. With getters as well he gets ED, E from one
// group and D from the other.
TEST_F(DecisionTest, NearestAclDecidesForUserGroupAnyOtherAndUnauthenticated) {
  // Default constructed, hence not authenticated. Such a caller is not covered by any-other: on
  // /TSXR the root ACL grants T to any-other, yet this principal is refused.
  const am::Principal unauth;
  struct Case {
    const char *what;
    am::Principal who;
    const char *object, *action;
    // Expected verdict. The objects named in the rows need not exist: Q9/ was not created and has
    // a trailing slash, and is still decided by the ACL on QM1.
    bool permitted;
  } cases[] = {
      {"user entry", user("alice"), "/TSXR/Queue/QM1/Q1", "[TSXR]E", true},
      {"user entry wins over her groups", user("alice", {"getters"}), "/TSXR/Queue/QM1/Q1", "[TSXR]D", false},
      {"user entry letter missing", user("alice"), "/TSXR/Queue/QM1", "[TSXR]D", false},
      {"user ids ignore case", user("ALICE"), "/TSXR/Queue/QM1", "[TSXR]E", true},
      {"group entry", user("bob", {"putters"}), "/TSXR/Queue/QM1/Q1", "[TSXR]E", true},
      {"union of groups", user("bob", {"putters", "getters"}), "/TSXR/Queue/QM1/Q1", "[TSXR]ED", true},
      {"groups replace any-other", user("bob", {"putters"}), "/TSXR/Queue/QM1", "[TSXR]R", false},
      {"any-other", user("carol"), "/TSXR/Queue/QM1/Q1", "[TSXR]R", true},
      {"any-other letter missing", user("carol"), "/TSXR/Queue/QM1/Q1", "[TSXR]E", false},
      {"unauthenticated entry", unauth, "/TSXR/Queue/QM1/Q1", "[TSXR]R", true},
      {"unauthenticated not any-other", unauth, "/TSXR", "T", false},
      {"name below the last object", user("carol"), "/TSXR/Queue/QM1/Q9/", "[TSXR]R", true},
      {"no any-other entry", user("carol"), "/TSXR/Queue/QM2/Q1", "[TSXR]R", false},
      {"group on a closed queue manager", user("dave", {"getters"}), "/TSXR/Queue/QM2/Q1", "[TSXR]D", true},
      {"primary letters from the root ACL", user("carol"), "/TSXR/Queue", "T", true},
      {"other action group", user("alice"), "/TSXR/Queue/QM1", "[OTHER]E", false},
      {"outside the object space", user("alice"), "/ELSEWHERE/QM1", "[TSXR]E", false},
  };
  for (const auto &c : cases) {
    auto requested = am::parse_actions(c.action);
    ASSERT_TRUE(requested) << c.action;
    auto d = am::decide(*store, c.object, c.who, *requested);
    // Holds for the refused rows too, including the path outside the object space: ok tells that a
    // decision was reached, permitted tells which one.
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.permitted, c.permitted) << c.what;
  }
}

// A nearer POP replaces the one above it; the two are not merged. Q1 answers priv although integ
// sits on its parent, and Q2, which was not created, falls back to integ.
TEST_F(DecisionTest, NearestPopGovernsTheObject) {
  struct Case {
    const char *object;
    const char *pop;  // nullptr: none
  } cases[] = {
      {"/TSXR/Queue/QM1/Q1", "priv"},
      {"/TSXR/Queue/QM1/Q2", "integ"},
      {"/TSXR/Queue/QM1/", "integ"},
      {"/TSXR/Queue/QM2/Q1", nullptr},
  };
  for (const auto &c : cases) {
    // The POP is expected whatever the verdict, so the same request serves all the rows. Alice has
    // no entry on QM2, for instance, and that row just checks that no POP is reported.
    auto d = am::decide(*store, c.object, user("alice"), *am::parse_actions("[TSXR]E"));
    // Fatal on purpose, since the name is read through d.pop right after.
    ASSERT_EQ(d.pop.has_value(), c.pop != nullptr) << c.object;
    if (c.pop) {
      EXPECT_EQ(d.pop->name, c.pop) << c.object;
    }
  }
}

// The rejected texts have an open bracket, a space between letters, and the wrong kind of bracket.
TEST(ActionText, MalformedRequestsAreRejected) {
  for (const char *bad : {"[TSXR", "[TSXR]E D", "(TSXR)E"}) EXPECT_FALSE(am::parse_actions(bad)) << bad;
  // Letters ahead of the bracket are kept apart from those of the TSXR group. The letters of a
  // group form a set, so ED and DE ask for the same thing.
  auto a = am::parse_actions("T[TSXR]ED");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[""], std::set<char>{'T'});
  EXPECT_EQ((*a)["TSXR"], (std::set<char>{'D', 'E'}));
}

}  // namespace
