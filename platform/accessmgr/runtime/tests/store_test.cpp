/*
 * Exercises the policy store through its public calls, on a fresh database for each test. The
 * fixture opens the store and creates the object space /TSXR, under which the tests build objects,
 * attributes, ACLs and POPs. Refusals are checked by their status code, so a change turned down
 * for the wrong reason also fails. Two tests open a second store on the same database file to
 * check that commits made through one are seen through the other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "policy_store.h"
#include "sandbox.h"

namespace {

using am::PolicyStore;
using am::StoreCode;

class StoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes the framework skip the test body, so the tests can use store
  // without checking it.
  void SetUp() override {
    std::string error;
    store = PolicyStore::open(box.path("policy.db"), &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->create_object_space("/TSXR", 10, "base").ok());
  }
  // Members are destroyed in reverse order: the store closes before box removes the folder holding
  // its database.
  am_test::Sandbox box;
  std::unique_ptr<PolicyStore> store;
};

TEST_F(StoreTest, EveryChangeRaisesTheReplicaVersionSeenByOtherReaders) {
  std::string error;
  auto reader = PolicyStore::open(box.path("policy.db"), &error);  // as another process would
  ASSERT_TRUE(reader) << error;
  ASSERT_TRUE(store->create_acl("a").ok());
  ASSERT_TRUE(store->create_pop("p").ok());
  // The changes run in this order, and later ones need earlier ones: the attachments need
  // /TSXR/Queue, and the last entry deletes the attribute put by the second, under a key in other
  // case.
  std::vector<std::pair<const char *, std::function<am::StoreStatus()>>> changes = {
      {"object", [&] { return store->create_object("/TSXR/Queue", 10, ""); }},
      {"attribute", [&] { return store->attr_put("/TSXR", "PKI-system", "VELD"); }},
      {"ACL entry", [&] { return store->set_acl_entry("a", am::AclEntryKind::any_other, "", "T[TSXR]E"); }},
      {"ACL attach", [&] { return store->attach_acl("/TSXR/Queue", "a"); }},
      {"POP qop", [&] { return store->set_pop_qop("p", am::Qop::privacy); }},
      {"POP attach", [&] { return store->attach_pop("/TSXR/Queue", "p"); }},
      {"attribute delete", [&] { return store->attr_delete_key("/TSXR", "pki-system"); }},
  };
  for (auto &[what, change] : changes) {
    int64_t before = reader->version();
    ASSERT_TRUE(change().ok()) << what;
    // Exactly one step per change: a version of 7 must become 8, so a change counted twice fails
    // as well as one not counted.
    EXPECT_EQ(reader->version(), before + 1) << what;
  }
  int64_t before = reader->version();
  EXPECT_EQ(store->create_object("/TSXR/Queue", 10, "").code, StoreCode::exists);
  EXPECT_EQ(store->attach_acl("/TSXR/Queue", "missing").code, StoreCode::not_found);
  EXPECT_EQ(reader->version(), before) << "a refused change must not count";
}

TEST_F(StoreTest, ObjectsLiveInsideAnObjectSpace) {
  EXPECT_EQ(store->create_object("/Elsewhere/x", 10, "").code, StoreCode::invalid);
  // In turn: no leading slash, a trailing slash, an empty component, and the root alone.
  for (const char *bad : {"TSXR/x", "/TSXR/", "/TSXR//x", "/"})
    EXPECT_EQ(store->create_object(bad, 10, "").code, StoreCode::invalid) << bad;
  // Objects may be created below paths that are not objects themselves.
  ASSERT_TRUE(store->create_object("/TSXR/Queue/QM1/Q1", 10, "").ok());
  ASSERT_TRUE(store->create_object("/TSXR/Queue/QM1/Q2", 10, "").ok());
  am::StoreStatus st;
  // Q1 and Q2 both lie below Queue, yet the name is listed once, and without its path, although no
  // object Queue exists yet.
  EXPECT_EQ(store->children("/TSXR", &st), std::vector<std::string>{"Queue"});
  EXPECT_FALSE(store->children("/TSXR/Queue", &st)) << "not an object";
  ASSERT_TRUE(store->create_object("/TSXR/Queue", 10, "").ok());
  EXPECT_EQ(store->children("/TSXR/Queue", &st), std::vector<std::string>{"QM1"});
  // Once QM1 is an object itself, the refusal to delete it can only come from Q1 and Q2 below it.
  // Deleting the whole space has no such limit and takes them along.
  ASSERT_TRUE(store->create_object("/TSXR/Queue/QM1", 10, "").ok());
  EXPECT_EQ(store->delete_object("/TSXR/Queue/QM1").code, StoreCode::invalid) << "has children";
  ASSERT_TRUE(store->delete_object_space("/TSXR").ok());
  EXPECT_FALSE(store->get_object("/TSXR/Queue/QM1/Q1"));
}

TEST_F(StoreTest, AttributeValuesKeepTheirOrderAndKeysIgnoreCase) {
  for (const char *v : {"CN=b,O=x", "CN=a,O=x", "CN=c,O=x"})
    ASSERT_TRUE(store->attr_put("/TSXR", "Q-recipients", v).ok());
  // The same value under the same key in other case counts as a duplicate; the list read next must
  // still hold three values, in the order they were put and not sorted.
  EXPECT_EQ(store->attr_put("/TSXR", "q-RECIPIENTS", "CN=a,O=x").code, StoreCode::exists);
  EXPECT_EQ(store->attr_values("/TSXR", "q-recipients"),
            (std::vector<std::string>{"CN=b,O=x", "CN=a,O=x", "CN=c,O=x"}));
  EXPECT_EQ(store->attr_put("/TSXR/none", "k", "v").code, StoreCode::not_found);
}

TEST_F(StoreTest, AclAndPopCannotBeDeletedWhileAttached) {
  ASSERT_TRUE(store->create_acl("a").ok());
  ASSERT_TRUE(store->create_pop("p").ok());
  ASSERT_TRUE(store->attach_acl("/TSXR", "a").ok());
  ASSERT_TRUE(store->attach_pop("/TSXR", "p").ok());
  EXPECT_EQ(store->delete_acl("a").code, StoreCode::invalid);
  EXPECT_EQ(store->delete_pop("p").code, StoreCode::invalid);
  ASSERT_TRUE(store->detach_acl("/TSXR").ok());
  ASSERT_TRUE(store->detach_pop("/TSXR").ok());
  EXPECT_TRUE(store->delete_acl("a").ok());
  EXPECT_TRUE(store->delete_pop("p").ok());
  // The ACL is gone by now, so the answer is not_found although the entry itself is well formed.
  EXPECT_EQ(store->set_acl_entry("a", am::AclEntryKind::user, "u", "T").code, StoreCode::not_found);
}

TEST_F(StoreTest, AclEntriesAreChecked) {
  ASSERT_TRUE(store->create_acl("a").ok());
  // A user entry needs a name, while any_other must not have one.
  EXPECT_EQ(store->set_acl_entry("a", am::AclEntryKind::user, "", "T").code, StoreCode::invalid);
  EXPECT_EQ(store->set_acl_entry("a", am::AclEntryKind::any_other, "x", "T").code, StoreCode::invalid);
  // In turn: an unclosed bracket, empty brackets, a character that is no permission letter, and a
  // space between letters.
  for (const char *bad : {"[TSXR", "[]E", "T[TSXR]E!", "E D"})
    EXPECT_EQ(store->set_acl_entry("a", am::AclEntryKind::any_other, "", bad).code, StoreCode::invalid) << bad;
  ASSERT_TRUE(store->set_acl_entry("a", am::AclEntryKind::group, "g", "T[TSXR]ED").ok());
  // Same kind and name as the line above: the new permissions replace the old ones and are not
  // merged, so D is gone and one entry remains.
  ASSERT_TRUE(store->set_acl_entry("a", am::AclEntryKind::group, "g", "T[TSXR]E").ok());  // replaces
  auto acl = store->get_acl("a");
  ASSERT_TRUE(acl);
  ASSERT_EQ(acl->entries.size(), 1u);
  EXPECT_EQ(acl->entries[0].perms, "T[TSXR]E");
}

// Reads run on pooled connections that keep their prepared statements between calls: each
// read must still see every change committed before it, by this store or another one (as
// another process), whichever thread reads.
TEST_F(StoreTest, EveryReaderSeesTheLatestCommittedChange) {
  std::string error;
  auto other = PolicyStore::open(box.path("policy.db"), &error);
  ASSERT_TRUE(other) << error;
  ASSERT_TRUE(store->create_object("/TSXR/Queue/QM1/Q1", 10, "").ok());
  ASSERT_TRUE(store->create_acl("a").ok());
  ASSERT_TRUE(store->attach_acl("/TSXR", "a").ok());
  ASSERT_TRUE(store->create_pop("p").ok());
  ASSERT_TRUE(store->attach_pop("/TSXR", "p").ok());
  struct Step {
    PolicyStore *writer;
    am::Qop qop;
  };
  // The writers alternate, and each step sets a level different from the step before, so a reader
  // still holding the previous state is caught.
  const Step steps[] = {{store.get(), am::Qop::integrity},
                        {other.get(), am::Qop::privacy},
                        {store.get(), am::Qop::none},
                        {other.get(), am::Qop::integrity}};
  for (const Step &step : steps) {
    // The change is committed before a reader starts and nothing writes while they run, so exactly
    // one level is right for the whole step.
    ASSERT_TRUE(step.writer->set_pop_qop("p", step.qop).ok());
    std::vector<std::thread> readers;
    // Each thread counts in its own element, so no lock is needed; the counts are read only after
    // the joins.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
      readers.emplace_back([&, t] {
        // Every thread reads through the writing store and the other one, 20 times each: 8 * 2 *
        // 20 = 320 reads per step.
        for (PolicyStore *s : {store.get(), other.get()}) {
          for (int i = 0; i < 20; ++i) {
            // Nothing is attached to Q1 itself, so the POP has to be found by going up to /TSXR.
            auto g = s->governing("/TSXR/Queue/QM1/Q1");
            if (!g.ok || !g.pop || g.pop->qop != step.qop) ++wrong[t];
          }
        }
      });
    for (auto &r : readers) r.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << ", qop " << am::qop_name(step.qop);
  }
}

}  // namespace
