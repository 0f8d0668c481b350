/*
 * Checks the hash table through its calls and by looking straight into its buckets, so that growth
 * points, chain lengths and visiting order are fixed as well as results. Integer keys are numbers
 * cast to pointers, which makes their buckets easy to work out by hand. Tables whose keys and
 * values are not owned sit in a smart pointer that frees only the table; the last test owns strdup
 * copies and destroys its tables itself, with flags.
 */
#include "util/hashtable/hashtable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

void *word(intptr_t n) { return reinterpret_cast<void *>(n); }

struct TableDeleter {
  // No flags, because these keys and values are cast integers, literals or local arrays, which
  // must not reach free.
  void operator()(HashTable *t) const { hashtable_destroy(t, 0); }
};
using Table = std::unique_ptr<HashTable, TableDeleter>;

size_t chain_length(const HashTable *t, int32_t bucket) {
  size_t n = 0;
  for (HashNode *node = t->Buckets[bucket]; node; node = node->Next) ++n;
  return n;
}

TEST(HashTable, DefaultTableGrowsAtTheThirteenthKeyAndKeepsEveryEntry) {
  Table t(hashtable_create_default(hashtable_hash_int, hashtable_equal_int));
  ASSERT_TRUE(t);
  // The limit is 17 x 0.75 = 12.75: twelve entries stay below it, the thirteenth crosses it and
  // gives 2 x 17 + 1 = 35 buckets.
  for (intptr_t k = 1; k <= 12; ++k) ASSERT_EQ(hashtable_put(t.get(), word(k), word(k * 10)), 1);
  EXPECT_EQ(t->Size, 17);
  ASSERT_EQ(hashtable_put(t.get(), word(13), word(130)), 1);
  EXPECT_EQ(t->Size, 35);
  EXPECT_EQ(hashtable_count(t.get()), 13);
  for (intptr_t k = 1; k <= 13; ++k) EXPECT_EQ(hashtable_get(t.get(), word(k)), word(k * 10)) << k;
  // Growth goes on: 35 x 0.75 = 26.25, so the 27th key grows it again.
  for (intptr_t k = 14; k <= 27; ++k) hashtable_put(t.get(), word(k), word(k));
  EXPECT_EQ(t->Size, 71);
  // After two rebuilds each node must hang where its hash points for the new size, or a lookup
  // would search the wrong chain.
  for (int32_t b = 0; b < t->Size; ++b)
    for (HashNode *n = t->Buckets[b]; n; n = n->Next)
      EXPECT_EQ((uint32_t)hashtable_hash_int(n->Key) % 71u, (uint32_t)b);
}

TEST(HashTable, FixedTableHoldsAHundredInFiveChains) {
  Table t(hashtable_create_fixed(5, hashtable_hash_int, hashtable_equal_int));
  for (intptr_t k = 0; k < 100; ++k) ASSERT_EQ(hashtable_put(t.get(), word(k), word(k + 1)), 1);
  EXPECT_EQ(t->Size, 5);
  EXPECT_EQ(hashtable_count(t.get()), 100);
  // Keys 0 to 99 spread evenly by k % 5, twenty to each bucket.
  for (int32_t b = 0; b < 5; ++b) EXPECT_EQ(chain_length(t.get(), b), 20u);
  for (intptr_t k = 0; k < 100; ++k) EXPECT_EQ(hashtable_get(t.get(), word(k)), word(k + 1));
}

TEST(HashTable, PutOfAnExistingKeyReplacesTheValue) {
  Table t(hashtable_create_default(hashtable_hash_int, hashtable_equal_int));
  hashtable_put(t.get(), word(7), word(1));
  hashtable_put(t.get(), word(7), word(2));
  EXPECT_EQ(hashtable_count(t.get()), 1);
  EXPECT_EQ(hashtable_get(t.get(), word(7)), word(2));
  EXPECT_EQ(hashtable_get(t.get(), word(8)), nullptr);
}

TEST(HashTable, StringHashValues) {
  struct Case {
    const char *text;
    int32_t hash;
  };
  // The byte 0xff counts as the signed character -1, so the expected hash is -1 even where plain
  // char is unsigned.
  const Case cases[] = {{"", 0}, {"a", 97}, {"abc", 96354}, {"\xff", -1}};
  for (const Case &c : cases) EXPECT_EQ(hashtable_hash_string(c.text), c.hash) << c.text;
}

TEST(HashTable, KeyWithANegativeHashLandsInsideTheTable) {
  Table t(hashtable_create_fixed(7, hashtable_hash_string, hashtable_equal_string));
  // Wraps round to a negative value as a signed 32-bit number.
  const char *key = "queue.manager.name";
  ASSERT_LT(hashtable_hash_string(key), 0);
  char value[] = "v";
  ASSERT_EQ(hashtable_put(t.get(), const_cast<char *>(key), value), 1);
  // The copy has another address, so the lookup succeeds only if equality compares characters and
  // not pointers.
  std::string copy = key;
  EXPECT_EQ(hashtable_get(t.get(), copy.c_str()), value);
  EXPECT_EQ(t->Buckets[(uint32_t)hashtable_hash_string(key) % 7u]->Value, value);
}

TEST(HashTable, RemovingTheMiddleOfAChainKeepsTheOthers) {
  // A single bucket forces all three keys into one chain, in the order 1, 2, 3 since new nodes go
  // to the end; key 2 is thus the middle one.
  Table t(hashtable_create_fixed(1, hashtable_hash_int, hashtable_equal_int));
  for (intptr_t k = 1; k <= 3; ++k) hashtable_put(t.get(), word(k), word(k * 100));
  EXPECT_EQ(hashtable_remove(t.get(), word(2)), word(200));
  EXPECT_EQ(hashtable_count(t.get()), 2);
  EXPECT_EQ(hashtable_get(t.get(), word(1)), word(100));
  EXPECT_EQ(hashtable_get(t.get(), word(3)), word(300));
  EXPECT_EQ(hashtable_remove(t.get(), word(2)), nullptr);
  EXPECT_EQ(hashtable_delete(t.get(), word(2), 0), 0);
  EXPECT_EQ(hashtable_delete(t.get(), word(3), 0), 1);
  EXPECT_EQ(chain_length(t.get(), 0), 1u);
}

TEST(HashTable, ForeachVisitsBucketsInOrderAndChainsFromTheHead) {
  Table t(hashtable_create_fixed(3, hashtable_hash_int, hashtable_equal_int));
  for (intptr_t k : {4, 2, 1, 3, 0}) hashtable_put(t.get(), word(k), word(k));
  // Static because the callback is a plain function pointer, which a capturing lambda cannot
  // become; cleared in case the test runs more than once in a process.
  static std::vector<intptr_t> seen;
  seen.clear();
  hashtable_foreach(t.get(), [](void *key, void *) { seen.push_back(reinterpret_cast<intptr_t>(key)); });
  // Bucket 0: 3 then 0 (in insertion order); bucket 1: 4, 1; bucket 2: 2.
  EXPECT_EQ(seen, (std::vector<intptr_t>{3, 0, 4, 1, 2}));
}

// Run under the address sanitizer: every owned key and value is freed once, and only those.
TEST(HashTable, DeleteAndDestroyFreeWhatTheFlagsSay) {
  HashTable *t = hashtable_create_default(hashtable_hash_string, hashtable_equal_string);
  hashtable_put(t, strdup("both"), strdup("value"));
  hashtable_put(t, strdup("no value"), nullptr);
  hashtable_put(t, strdup("gone"), strdup("value"));
  // The literal only serves the lookup; what gets freed is the stored strdup copy.
  EXPECT_EQ(hashtable_delete(t, "gone", HASHTABLE_FREE_KEY | HASHTABLE_FREE_VALUE), 1);
  // A NULL key (hashed by the integer hash) next to string keys is not possible, so a table
  // of integer keys with owned values shows the other half.
  HashTable *values = hashtable_create_default(hashtable_hash_int, hashtable_equal_int);
  // Key 0 is the NULL pointer, an ordinary key for the integer functions.
  hashtable_put(values, nullptr, strdup("value of key 0"));
  hashtable_put(values, word(1), nullptr);
  hashtable_destroy(values, HASHTABLE_FREE_VALUE);
  hashtable_destroy(t, HASHTABLE_FREE_KEY | HASHTABLE_FREE_VALUE);
}

}  // namespace
