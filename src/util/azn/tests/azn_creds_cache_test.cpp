/*
 * Checks when cached credentials are reused, revalidated, rebuilt and evicted, by counting what
 * the fake runtime is asked. Most cases go through tsxr_azn_build_creds as a daemon request would,
 * and the eviction case fills the cache directly. A policy change takes two steps here:
 * bump_version moves the runtime's version, and setting orsk_config_update_time makes the cache
 * look at it.
 */
#include <time.h>

#include <string>

#include "util/azn/tests/azn_test_support.h"

namespace {

using CredsCache = AznFixture;

// The handle is deleted before the return, so the result is no live handle; a failed delete would
// show that the cache gave out a dead one.
uint32_t build(const char *user, int32_t *authtype = nullptr) {
  int32_t type = -1;
  uint32_t creds = 0;
  EXPECT_EQ(tsxr_azn_build_creds(user, &type, &creds), 0u);
  if (authtype) *authtype = type;
  EXPECT_EQ(azn_creds_delete(&creds), 0u);
  return creds;
}

TEST_F(CredsCache, SecondRequestIsServedFromTheCache) {
  build("cn=alice");
  int queries = fake_azn::version_queries();
  build("cn=alice");
  EXPECT_EQ(fake_azn::creds_builds(), 1);
  EXPECT_EQ(fake_azn::version_queries(), queries) << "a fresh node needs no version query";
}

// Two lookups after the update cost one query: the first finds the version unchanged and renews
// the node, the second trusts it.
TEST_F(CredsCache, UpdateRequestRevalidatesOnceWhenPolicyUnchanged) {
  build("cn=alice");
  orsk_config_update_time = static_cast<tsxr_u32>(time(nullptr));
  int queries = fake_azn::version_queries();
  build("cn=alice");
  build("cn=alice");
  EXPECT_EQ(fake_azn::version_queries(), queries + 1);
  EXPECT_EQ(fake_azn::creds_builds(), 1);
}

// The final count of 1 shows that the rebuilt credentials took the old node's place.
TEST_F(CredsCache, NodeIsDroppedAndRebuiltAfterVersionChange) {
  build("cn=alice");
  fake_azn::bump_version();
  build("cn=alice");
  EXPECT_EQ(fake_azn::creds_builds(), 1) << "the cache asks for the version only once a change is noted";
  orsk_config_update_time = static_cast<tsxr_u32>(time(nullptr));
  build("cn=alice");
  EXPECT_EQ(fake_azn::creds_builds(), 2);
  EXPECT_EQ(orsk_creds_cache_count(), 1u);
}

// A query that fails says nothing about a change, so the credentials stay in use.
TEST_F(CredsCache, FailedVersionQueryKeepsTheNode) {
  build("cn=alice");
  fake_azn::fail_version_query(true);
  orsk_config_update_time = static_cast<tsxr_u32>(time(nullptr));
  build("cn=alice");
  EXPECT_EQ(fake_azn::creds_builds(), 1);
}

TEST_F(CredsCache, UserWithoutCredentialsIsRetriedNextTime) {
  fake_azn::fail_user("cn=ghost");
  int32_t type = -1;
  build("cn=ghost", &type);
  EXPECT_EQ(type, ORSK_AUTHTYPE_UNAUTH);
  int builds = fake_azn::creds_builds();
  build("cn=ghost", &type);
  EXPECT_EQ(fake_azn::creds_builds(), builds + 2) << "named attempt again, then the fallback";
}

TEST_F(CredsCache, The1025thNodeEvictsTheOldest) {
  // The lambda returns void, as the ASSERT macros require; a failed one leaves the lambda, not the
  // test.
  auto put = [](const std::string &name) {
    azn_creds_h_t h = 0;
    ASSERT_EQ(azn_creds_create(&h), 0u);
    ASSERT_EQ(orsk_creds_cache_put(name.c_str(), ORSK_AUTHTYPE_LDAP, h), 0u);
  };
  for (int i = 0; i < 1024; ++i) put("cn=user" + std::to_string(i));
  EXPECT_EQ(orsk_creds_cache_count(), 1024u);
  put("cn=user5");  // a replacement evicts nothing
  EXPECT_EQ(orsk_creds_cache_count(), 1024u);
  put("cn=user1024");
  EXPECT_EQ(orsk_creds_cache_count(), 1024u);
  int32_t type;
  uint32_t creds;
  EXPECT_EQ(orsk_creds_cache_get("cn=user0", ORSK_AUTHTYPE_LDAP, &type, &creds), 1u) << "oldest evicted";
  for (const char *kept : {"cn=user1", "cn=user5", "cn=user1024"}) {
    ASSERT_EQ(orsk_creds_cache_get(kept, ORSK_AUTHTYPE_LDAP, &type, &creds), 0u) << kept;
    azn_creds_delete(&creds);
  }
  // 1026 handles were put in. The replaced user5 and the evicted user0 must have been deleted by
  // the cache, which leaves 1024; the three copies were deleted above.
  EXPECT_EQ(fake_azn::live_creds(), 1024);
}

class ZeroLifetime : public AznFixture {
  const char *lifetime() override { return "0"; }
};

// With no lifetime a node is stale at once, so two lookups make two queries, yet the unchanged
// version spares a rebuild.
TEST_F(ZeroLifetime, EveryLookupAsksForTheVersion) {
  build("cn=alice");
  int queries = fake_azn::version_queries();
  build("cn=alice");
  build("cn=alice");
  EXPECT_EQ(fake_azn::version_queries(), queries + 2);
  EXPECT_EQ(fake_azn::creds_builds(), 1);
}

}  // namespace
