/*
 * Drives the azn C interface from credentials through decisions, entitlements and policy version
 * down to its error codes, over a policy database in a sandbox directory. The fixture fills the
 * database through a PolicyStore of its own, then initializes the API from settings written in the
 * same sandbox. That store stays open, so a test can change policy beside the running API and look
 * at what the API answers next. Expected failures are compared by major code, taken out of the
 * status with azn_error_major. The closing test does without the fixture because it needs an API
 * that is not initialized.
 */
#include "accessmgr/azn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "policy_store.h"
#include "sandbox.h"

namespace {

class AznTest : public ::testing::Test {
 protected:
  // One ACL on /TSXR reaches the objects below it, while the POP hangs on Q1 alone. QM1 therefore
  // has an ACL in effect but no POP, which the permission info test relies on. The policy is
  // complete before the API is initialized.
  void SetUp() override {
    std::string error;
    admin = am::PolicyStore::open(box.path("policy.db"), &error);
    ASSERT_TRUE(admin) << error;
    ASSERT_TRUE(admin->create_object_space("/TSXR", 10, "").ok());
    ASSERT_TRUE(admin->create_object("/TSXR/Queue/QM1", 10, "").ok());
    ASSERT_TRUE(admin->create_object("/TSXR/Queue/QM1/Q1", 10, "").ok());
    ASSERT_TRUE(admin->create_acl("a").ok());
    ASSERT_TRUE(admin->set_acl_entry("a", am::AclEntryKind::unauthenticated, "", "[TSXR]R").ok());
    ASSERT_TRUE(admin->attach_acl("/TSXR", "a").ok());
    ASSERT_TRUE(admin->create_pop("p").ok());
    ASSERT_TRUE(admin->set_pop_qop("p", am::Qop::privacy).ok());
    ASSERT_TRUE(admin->set_pop_audit_level("p", 5).ok());
    ASSERT_TRUE(admin->attach_pop("/TSXR/Queue/QM1/Q1", "p").ok());
    ASSERT_EQ(am_test::initialize(am_test::write_settings(box)), AZN_S_COMPLETE);
  }
  void TearDown() override { azn_shutdown(); }

  // Yields 0xFFFFFFFF when the attribute is absent or its value is not exactly four bytes long, so
  // a wrong shape shows up as a mismatch and not as a read past the buffer. The bytes are copied
  // because the buffer promises no alignment for a uint32_t.
  uint32_t perminfo_value(azn_attrlist_h_t info, const char *name) {
    azn_buffer_t buf = nullptr;
    EXPECT_EQ(azn_attrlist_get_entry_buffer_value(info, name, 0, &buf), AZN_S_COMPLETE);
    uint32_t v = 0xFFFFFFFF;
    if (buf && buf->length == sizeof v) memcpy(&v, buf->value, sizeof v);
    azn_release_buffer(&buf);
    return v;
  }

  // Declared before admin so that it outlives it: members are destroyed in reverse order, and the
  // store's database lies under this sandbox.
  am_test::Sandbox box;
  std::unique_ptr<am::PolicyStore> admin;
};

// The -1 in permission is neither answer the API gives; finding it unchanged near the end shows
// that no refused decision wrote a verdict.
TEST_F(AznTest, ForgedOrStaleHandlesAreRefused) {
  int permission = -1;
  for (azn_creds_h_t forged : {0u, 0xDEADBEEFu, 12345u}) {
    EXPECT_EQ(azn_error_major(azn_decision_access_allowed_ext(forged, "/TSXR", "[TSXR]R", 0, &permission, nullptr)),
              AZN_S_INVALID_CREDS_HANDLE);
    azn_creds_h_t copy = 0;
    EXPECT_EQ(azn_error_major(azn_creds_copy(forged, &copy)), AZN_S_INVALID_CREDS_HANDLE);
  }
  // The number is kept in stale because the delete works on c through its address. A decision and
  // a second delete are then tried with a handle that was valid a moment ago.
  azn_creds_h_t c = am_test::unauth_creds(), stale = c;
  ASSERT_EQ(azn_creds_delete(&c), AZN_S_COMPLETE);
  EXPECT_EQ(azn_error_major(azn_decision_access_allowed_ext(stale, "/TSXR", "[TSXR]R", 0, &permission, nullptr)),
            AZN_S_INVALID_CREDS_HANDLE);
  EXPECT_EQ(azn_error_major(azn_creds_delete(&stale)), AZN_S_INVALID_CREDS_HANDLE);
  EXPECT_EQ(permission, -1);
  // Created but never filled: no identity to decide for.
  azn_creds_h_t empty = 0;
  ASSERT_EQ(azn_creds_create(&empty), AZN_S_COMPLETE);
  EXPECT_EQ(azn_error_major(azn_decision_access_allowed_ext(empty, "/TSXR", "[TSXR]R", 0, &permission, nullptr)),
            AZN_S_INVALID_CREDS_HANDLE);
  azn_creds_delete(&empty);
  // A number that azn_attrlist_create did not hand out, tried for both reading and deleting.
  azn_attrlist_h_t list = 777;
  azn_string_t *names = nullptr;
  EXPECT_EQ(azn_error_major(azn_attrlist_get_names(list, &names)), AZN_S_INVALID_ATTRLIST_HANDLE);
  EXPECT_EQ(azn_error_major(azn_attrlist_delete(&list)), AZN_S_INVALID_ATTRLIST_HANDLE);
}

TEST_F(AznTest, PermissionInfoCarriesTheQopAndAuditLevelOfTheNearestPop) {
  azn_creds_h_t c = am_test::unauth_creds();
  int permission = -1;
  azn_attrlist_h_t info = 0;
  ASSERT_EQ(azn_decision_access_allowed_ext(c, "/TSXR/Queue/QM1/Q1", "[TSXR]R", 0, &permission, &info), AZN_S_COMPLETE);
  EXPECT_EQ(permission, AZN_C_PERMITTED);
  ASSERT_NE(info, AZN_C_INVALID_HANDLE);
  EXPECT_EQ(perminfo_value(info, azn_perminfo_qop_uint), 2u);
  EXPECT_EQ(perminfo_value(info, azn_perminfo_al), 5u);
  azn_attrlist_delete(&info);

  // The ACL grants R and the request asks for E, so the answer is a refusal. The call itself still
  // completes: a denial is reported through permission, not through the status.
  ASSERT_EQ(azn_decision_access_allowed_ext(c, "/TSXR/Queue/QM1", "[TSXR]E", 0, &permission, &info), AZN_S_COMPLETE);
  EXPECT_EQ(permission, AZN_C_NOT_PERMITTED);
  EXPECT_EQ(info, AZN_C_INVALID_HANDLE) << "no POP above the queue manager";

  ASSERT_EQ(azn_decision_access_allowed_ext(c, "/Nowhere/QM1", "[TSXR]R", 0, &permission, &info), AZN_S_COMPLETE);
  EXPECT_EQ(permission, AZN_C_NOT_PERMITTED) << "outside the object space";
  // The bracket is not closed, so there is no operation to decide on; unlike the denials above,
  // this comes back as an error status.
  EXPECT_EQ(azn_error_major(azn_decision_access_allowed_ext(c, "/TSXR", "[TSXR", 0, &permission, &info)),
            AZN_S_INVALID_OPERATION);
  azn_creds_delete(&c);
}

TEST_F(AznTest, EntitlementsAreTheObjectsOwnAttributesInOrder) {
  // CN=b goes in ahead of CN=a so that insertion order can be told from sorted order when the
  // values are read back by index.
  ASSERT_TRUE(admin->attr_put("/TSXR/Queue/QM1/Q1", "Q-recipients", "CN=b").ok());
  ASSERT_TRUE(admin->attr_put("/TSXR/Queue/QM1/Q1", "Q-recipients", "CN=a").ok());
  // Placed on the parent to show that entitlements, unlike ACLs and POPs, are not inherited from
  // above.
  ASSERT_TRUE(admin->attr_put("/TSXR/Queue/QM1", "Error-handling-Q", "DEAD.QUEUE").ok());
  azn_attrlist_h_t in = 0, out = 0;
  azn_attrlist_create(&in);
  azn_attrlist_add_entry(in, azn_ent_obj, "/TSXR/Queue/QM1/Q1");
  azn_attrlist_create(&out);
  ASSERT_EQ(azn_entitlement_get_entitlements(0, azn_ent_ext_attr_service, in, &out), AZN_S_COMPLETE);
  azn_string_t *names = nullptr;
  ASSERT_EQ(azn_attrlist_get_names(out, &names), AZN_S_COMPLETE);
  // The name array ends with a null pointer, so a set first slot and an empty second one mean
  // exactly one name. The two values of Q-recipients share that single name.
  ASSERT_TRUE(names[0] && !names[1]) << "only the queue's own attribute";
  EXPECT_STREQ(names[0], "Q-recipients");
  azn_release_strings(&names);
  for (unsigned i = 0; i < 2; ++i) {
    azn_string_t v = nullptr;
    ASSERT_EQ(azn_attrlist_get_entry_string_value(out, "Q-recipients", i, &v), AZN_S_COMPLETE);
    EXPECT_STREQ(v, i == 0 ? "CN=b" : "CN=a");
    azn_release_string(&v);
  }
  // A name that is not in the list is an error, not a count of zero.
  unsigned count = 9;
  EXPECT_EQ(azn_error_major(azn_attrlist_name_get_num(out, "Q-enc-strength", &count)), AZN_S_INVALID_ATTR_NAME);
  azn_attrlist_delete(&out);

  azn_attrlist_h_t missing_in = 0, missing_out = 0;
  azn_attrlist_create(&missing_in);
  azn_attrlist_add_entry(missing_in, azn_ent_obj, "/TSXR/Queue/QM1/NOQ");
  EXPECT_EQ(azn_error_major(azn_entitlement_get_entitlements(0, azn_ent_ext_attr_service, missing_in, &missing_out)),
            AZN_S_INVALID_PROTECTED_RESOURCE);
  // The input list is the one that succeeded before, which leaves the service name as the sole
  // reason for the refusal.
  EXPECT_EQ(azn_error_major(azn_entitlement_get_entitlements(0, "other_service", in, &missing_out)),
            AZN_S_INVALID_SERVICE);
  azn_attrlist_delete(&missing_in);
  azn_attrlist_delete(&in);
}

TEST_F(AznTest, PolicyVersionFollowsChangesMadeElsewhere) {
  // Asks for the version through the API and turns its decimal text into a number. A missing value
  // becomes -1, which the check for a version above zero catches.
  auto query = [] {
    azn_attrlist_h_t in = 0, out1 = 0, out2 = 0;
    azn_attrlist_create(&in);
    azn_attrlist_add_entry(in, azn_query_version, "");
    EXPECT_EQ(azn_query_policy(0, "", in, &out1, &out2), AZN_S_COMPLETE);
    azn_string_t v = nullptr;
    EXPECT_EQ(azn_attrlist_get_entry_string_value(out2, azn_policy_version, 0, &v), AZN_S_COMPLETE);
    int version = v ? atoi(v) : -1;
    azn_release_string(&v);
    for (auto *l : {&in, &out1, &out2}) azn_attrlist_delete(l);
    return version;
  };
  int before = query();
  EXPECT_GT(before, 0);
  // This write goes through the fixture's store, not through the API. One attribute put has to
  // raise the version by exactly one, and the API must see it without being initialized again.
  ASSERT_TRUE(admin->attr_put("/TSXR", "PKI-system", "VELD").ok());
  EXPECT_EQ(query(), before + 1);
}

// Four workers make 100 rounds each, 400 decisions in total, while the main thread writes 50
// times. The writes touch an attribute of QM1 that has no part in the decision, so R on Q1 must
// stay permitted throughout.
TEST_F(AznTest, ConcurrentDecisionsWhileThePolicyChanges) {
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        azn_creds_h_t c = am_test::unauth_creds(), copy = 0;
        int permission = -1;
        azn_attrlist_h_t info = 0;
        // The chain stops at the first thing that goes wrong, so a round adds at most one failure,
        // and no decision is asked for with a copy that was not made. Workers count in an atomic,
        // and the main thread checks the sum after the joins.
        if (azn_creds_copy(c, &copy) != AZN_S_COMPLETE ||
            azn_decision_access_allowed_ext(copy, "/TSXR/Queue/QM1/Q1", "[TSXR]R", 0, &permission, &info) !=
                AZN_S_COMPLETE ||
            permission != AZN_C_PERMITTED)
          ++failures;
        azn_attrlist_delete(&info);
        azn_creds_delete(&copy);
        azn_creds_delete(&c);
      }
    });
  }
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(admin->attr_put("/TSXR/Queue/QM1", "k", std::to_string(i)).ok());
  for (auto &w : workers) w.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(AznTest, NamedCredentialsNeedAUserRegistry) {
  azn_creds_h_t c = 0;
  EXPECT_EQ(azn_error_major(am_test::user_creds("cn=alice,o=shop", &c)), AZN_S_REGISTRY_ERROR);
  azn_string_t text = nullptr;
  // The text is looked up from the whole status, whereas the check above keeps just the major
  // code. The wording is free as long as it mentions the registry.
  ASSERT_EQ(azn_error_get_string(am_test::user_creds("cn=alice,o=shop", &c), &text), AZN_S_COMPLETE);
  EXPECT_NE(std::string(text).find("registry"), std::string::npos) << text;
  azn_release_string(&text);
  azn_creds_delete(&c);
}

// Three initializations fail for different reasons: no such file, a file with a stanza header but
// no keys, and an empty attribute list. The calls at the end then prove that none of them left the
// API half started. Fixture tests in the same process shut the API down in TearDown, which this
// test depends on.
TEST(AznInit, ConfigurationFaultsAreReported) {
  am_test::Sandbox box;
  EXPECT_EQ(azn_error_major(am_test::initialize(box.path("missing.conf"))), AZN_S_CONFIG_ERROR);
  EXPECT_EQ(azn_error_major(am_test::initialize(box.write("no-db.conf", "[aznapi-configuration]\n"))),
            AZN_S_CONFIG_ERROR);
  azn_attrlist_h_t empty = 0;
  azn_attrlist_create(&empty);
  EXPECT_EQ(azn_error_major(azn_initialize(empty, nullptr)), AZN_S_CONFIG_ERROR);
  azn_attrlist_delete(&empty);
  azn_creds_h_t c = 0;
  EXPECT_EQ(azn_error_major(azn_creds_create(&c)), AZN_S_API_UNINITIALIZED);
  EXPECT_EQ(azn_error_major(azn_shutdown()), AZN_S_API_UNINITIALIZED);
}

}  // namespace
