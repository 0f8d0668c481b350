// The queue store on its own: the depth it keeps, units of work, and files made by earlier
// versions of the store.
#include "qm_store.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using xrm::MessageFilter;
using xrm::QueueStore;
using xrm::StoredMessage;
using xrm::StoreStatus;
using xrm::TakeMode;

// These tests run a QueueStore on a real SQLite file in a temporary directory and check its
// answers through the store's own calls and, in places, through plain SQL. A test first calls
// Open, then defines its queues, then works through Put and Get. Units of work are plain strings:
// Put and Get pass an empty one for work that belongs to no unit, and a named one stays open until
// commit, backout or recovery ends it. All tests lean on the same rule for depth: a pending put
// does not count, while a message held by a pending get still does.
const unsigned char kId[24] = {1};

// Each test has its own directory and so its own file. Only Open sets store_, so no other helper
// that uses it may run first. The path stays the same within a test, so a second Open finds what
// the first store wrote.
class XrStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xrm-store-XXXXXX").string();
    // mkdtemp replaces the six X's in place, which is why the pattern is a writable string and
    // holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "qm.db").string();
  }
  void TearDown() override {
    // The store goes first, while its directory still exists. With the error code, remove_all
    // reports a failed removal there instead of throwing out of the teardown.
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void Open(bool create) {
    std::string error;
    // The new store is opened before the assignment destroys the old one, so on a second Open both
    // exist on the same file for a moment.
    store_ = QueueStore::open(path_, create, &error);
    // A fatal assertion leaves only this helper, not the test that called it. That is why the
    // tests wrap Open and Define in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(store_) << error;
  }
  // The owner is empty for a lasting queue. A named owner ties the queue to that owner's life,
  // which the recovery test relies on.
  void Define(const std::string &name, int max_depth = 5000, const std::string &owner = "", int max_length = 100) {
    xrm::QueueDef def;
    def.name = name;
    def.max_depth = max_depth;
    def.max_msg_length = max_length;
    def.owner = owner;
    ASSERT_EQ(store_->define_queue(def, false), StoreStatus::Ok);
  }
  // All messages carry the same message and correlation id, so the tests tell them apart by body
  // and by order alone.
  StoreStatus Put(const std::string &queue, const std::string &body, const std::string &uow = "") {
    return store_->put(queue, kId, kId, {}, reinterpret_cast<const unsigned char *>(body.data()), body.size(), uow);
  }
  // The body got, or "" when none.
  std::string Get(const std::string &queue, TakeMode take = TakeMode::Remove, const std::string &uow = "",
                  int *backout_count = nullptr) {
    StoredMessage msg;
    // A buffer length of -1 gets the whole body. Any status but Ok becomes "", so the bodies put
    // by the tests are never empty.
    if (store_->get(queue, MessageFilter(), take, uow, -1, &msg) != StoreStatus::Ok) return "";
    // Written only after a successful get; callers start from -1 to see that it was set.
    if (backout_count) *backout_count = msg.backout_count;
    return std::string(msg.body.begin(), msg.body.end());
  }
  // The depth counted from the messages themselves, through a connection of its own.
  int Counted(const std::string &queue) {
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    // State 1 marks a put whose unit is still open, so it is left out, just as the store's depth
    // leaves it out.
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM messages WHERE queue = ? AND state <> 1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, queue.c_str(), -1, SQLITE_TRANSIENT);
    // A failed query gives -1, which cannot be mistaken for an empty queue.
    int count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    // The statement has to be finalized first: sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
  }

  std::filesystem::path dir_;
  std::string path_;
  std::unique_ptr<QueueStore> store_;
};

TEST_F(XrStore, DepthFollowsEveryChangeOfTheQueue) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NO_FATAL_FAILURE(Define("Q"));
  ASSERT_NO_FATAL_FAILURE(Define("OTHER"));
  struct Step {
    const char *what;
    std::function<void()> run;
    int depth;
  };
  // The steps share one queue and each starts from what the one before left, so their order
  // matters. For example, "a" and the committed "b" make 2, the committed get of "a" leaves 1, and
  // the plain get of "b" leaves 0.
  const std::vector<Step> steps = {
      {"put", [&] { Put("Q", "a"); }, 1},
      {"put under a unit of work", [&] { Put("Q", "b", "U1"); }, 1},
      {"commit of the put", [&] { store_->commit("U1"); }, 2},
      {"put backed out", [&] { Put("Q", "x", "U2"), store_->backout("U2"); }, 2},
      {"get under a unit of work", [&] { EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U3"), "a"); }, 2},
      {"get backed out", [&] { store_->backout("U3"); }, 2},
      {"browse", [&] { EXPECT_EQ(Get("Q", TakeMode::Browse), "a"); }, 2},
      {"get committed", [&] { Get("Q", TakeMode::RemoveUnderSyncpoint, "U4"), store_->commit("U4"); }, 1},
      {"get", [&] { EXPECT_EQ(Get("Q"), "b"); }, 0},
      {"puts to two queues", [&] { Put("Q", "c"), Put("Q", "d"), Put("OTHER", "e"); }, 2},
      {"queue deleted with its messages", [&] { store_->delete_queue("Q", true); }, 0},
  };
  for (const Step &step : steps) {
    step.run();
    EXPECT_EQ(store_->depth("Q"), step.depth) << step.what;
    // The kept depth is also compared with the rows, so a number that drifts from the table shows
    // up even when the expected value is met.
    EXPECT_EQ(store_->depth("Q"), Counted("Q")) << step.what;
  }
  // Only "e" went to OTHER, and deleting Q with its messages must not touch it.
  EXPECT_EQ(store_->depth("OTHER"), 1);
}

// A get reads of the body no more than its buffer takes and says the whole length; a message
// longer than that stays on its queue, and one that fits is taken.
TEST_F(XrStore, GetReadsWhatTheBufferTakesAndKeepsALongerMessage) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NO_FATAL_FAILURE(Define("Q"));
  ASSERT_EQ(Put("Q", "hello"), StoreStatus::Ok);
  // Every case starts with one "hello" on the queue. A case that ends at depth 1 leaves it for the
  // next one, and a case that ends at 0 is followed by a fresh put.
  const struct {
    TakeMode take;
    long buffer;  // -1: a truncated message is accepted
    const char *read;
    int depth_after;
  } cases[] = {
      {TakeMode::Remove, 0, "", 1},        {TakeMode::Remove, 4, "hell", 1},
      {TakeMode::Browse, 2, "he", 1},      {TakeMode::Browse, -1, "hello", 1},
      {TakeMode::Remove, 5, "hello", 0},   {TakeMode::RemoveUnderSyncpoint, 9, "hello", 0},
      {TakeMode::Remove, -1, "hello", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string((int)c.take) + " with a buffer of " + std::to_string(c.buffer));
    StoredMessage msg;
    // A message that does not fit is still answered with Ok; the caller learns of it by comparing
    // msg.length with the bytes read. With a buffer of 4 that is 5 against "hell".
    ASSERT_EQ(store_->get("Q", MessageFilter(), c.take, "U1", c.buffer, &msg), StoreStatus::Ok);
    EXPECT_EQ(std::string(msg.body.begin(), msg.body.end()), c.read);
    EXPECT_EQ(msg.length, 5u);
    // Ends the get made under syncpoint, which would otherwise still count in the depth. For the
    // other cases there is nothing left for the commit to do.
    store_->commit("U1");
    EXPECT_EQ(store_->depth("Q"), c.depth_after);
    if (c.depth_after == 0) {
      ASSERT_EQ(Put("Q", "hello"), StoreStatus::Ok);
    }
  }
}

TEST_F(XrStore, FullQueueRefusesPutsButNotPendingOnes) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  // Room for two messages of at most four bytes, so "12345" is too long and "1234" just fits.
  ASSERT_NO_FATAL_FAILURE(Define("Q", 2, "", 4));
  EXPECT_EQ(Put("NONE", "a"), StoreStatus::NotFound);
  EXPECT_EQ(Put("Q", "12345"), StoreStatus::TooLong);
  EXPECT_EQ(Put("Q", "1234"), StoreStatus::Ok);
  EXPECT_EQ(Get("Q"), "1234");
  EXPECT_EQ(Put("Q", "a"), StoreStatus::Ok);
  EXPECT_EQ(Put("Q", "b", "U1"), StoreStatus::Ok);
  EXPECT_EQ(Put("Q", "c"), StoreStatus::Ok) << "a pending put does not count";
  // "a" and "c" fill the two places; "b" is still pending and takes none.
  EXPECT_EQ(Put("Q", "d"), StoreStatus::Full);
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U2"), "a");
  EXPECT_EQ(Put("Q", "e"), StoreStatus::Full) << "a pending get still counts";
  // The commit finally removes "a", so the depth falls from 2 to 1 and "f" fits.
  ASSERT_TRUE(store_->commit("U2"));
  EXPECT_EQ(Put("Q", "f"), StoreStatus::Ok);
}

TEST_F(XrStore, MessageGotUnderAUnitOfWorkIsHiddenUntilItEnds) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NO_FATAL_FAILURE(Define("Q"));
  Put("Q", "first");
  Put("Q", "second");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U1"), "first");
  EXPECT_EQ(Get("Q", TakeMode::Browse), "second") << "browse skips it";
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U2"), "second");
  // Both messages are held by open units, so a plain get finds nothing although neither has left
  // the queue yet.
  EXPECT_EQ(Get("Q"), "");
  ASSERT_TRUE(store_->backout("U1"));
  ASSERT_TRUE(store_->commit("U2"));
  int backouts = -1;
  // The backout put "first" back and raised its backout count from 0 to 1, while the commit of U2
  // removed "second" for good.
  EXPECT_EQ(Get("Q", TakeMode::Remove, "", &backouts), "first");
  EXPECT_EQ(backouts, 1);
  EXPECT_EQ(Get("Q"), "");
}

TEST_F(XrStore, CommitEndsEveryGetAndPutOfItsUnitAndNoOther) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NO_FATAL_FAILURE(Define("Q"));
  Put("Q", "one");
  Put("Q", "two");
  Put("Q", "three");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U1"), "one");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U1"), "two");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "U2"), "three");
  // U1 now holds two gets and one put, U2 one get and one put, so each commit or backout has both
  // kinds to settle.
  Put("Q", "four", "U1");
  Put("Q", "five", "U2");
  ASSERT_TRUE(store_->commit("U1"));
  EXPECT_EQ(store_->depth("Q"), 2) << "three and four: U2 still holds three";
  ASSERT_TRUE(store_->commit("U3")) << "a unit that did nothing";
  ASSERT_TRUE(store_->backout("U2"));
  // The backed out "three" returns to its old place ahead of "four", and "five" vanishes with the
  // unit that put it.
  EXPECT_EQ(Get("Q"), "three");
  EXPECT_EQ(Get("Q"), "four");
  EXPECT_EQ(Get("Q"), "");
}

// Dead owners: their gets come back, their puts and temporary queues go, whichever process
// (store) finds them.
TEST_F(XrStore, RecoveryBacksOutEveryDeadOwner) {
  ASSERT_NO_FATAL_FAILURE(Open(true));
  ASSERT_NO_FATAL_FAILURE(Define("Q"));
  // The same string serves as a queue's owner and as the name of a unit of work, so one answer
  // about an owner settles both.
  ASSERT_NO_FATAL_FAILURE(Define("TEMP.1", 5000, "dead1"));
  ASSERT_NO_FATAL_FAILURE(Define("TEMP.2", 5000, "dead2"));
  Put("Q", "a");
  Put("Q", "b");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "dead1"), "a");
  EXPECT_EQ(Get("Q", TakeMode::RemoveUnderSyncpoint, "alive"), "b");
  Put("Q", "never", "dead2");
  // Recovery runs in a store that did not start these units, so it can rely only on what the file
  // holds.
  ASSERT_NO_FATAL_FAILURE(Open(false));
  // The callback says whether an owner still lives; everything of an owner it denies is undone.
  store_->recover([](const std::string &owner) { return owner == "alive"; });
  EXPECT_FALSE(store_->queue("TEMP.1"));
  EXPECT_FALSE(store_->queue("TEMP.2"));
  int backouts = -1;
  EXPECT_EQ(Get("Q", TakeMode::Remove, "", &backouts), "a");
  EXPECT_EQ(backouts, 1);
  EXPECT_EQ(Get("Q"), "") << "b stays with its live owner; the dead put is gone";
  // The unit that was spared can still be committed through the new store, which removes "b".
  ASSERT_TRUE(store_->commit("alive"));
  EXPECT_EQ(store_->depth("Q"), 0);
}

// A file as earlier versions left it: no kept depths, and a get under a unit of work marked
// in the message's own row.
TEST_F(XrStore, FileOfAnEarlierVersionKeepsItsMessages) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The three rows cover one state each: "got" is held by a get (2), "visible" is free (0) and
  // "pending" is an uncommitted put (1). Both units belong to the owner "dead".
  ASSERT_EQ(
      sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL;"
                   "CREATE TABLE attrs(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                   "CREATE TABLE queues(name TEXT PRIMARY KEY, type INTEGER NOT NULL,"
                   " usage INTEGER NOT NULL, target TEXT NOT NULL, remote_qm TEXT NOT NULL, remote_q TEXT NOT NULL,"
                   " xmit_q TEXT NOT NULL, definition_type INTEGER NOT NULL, max_depth INTEGER NOT NULL,"
                   " max_msg_length INTEGER NOT NULL, owner TEXT NOT NULL);"
                   "CREATE TABLE messages(seq INTEGER PRIMARY KEY AUTOINCREMENT, queue TEXT NOT NULL,"
                   " msg_id BLOB NOT NULL, correl_id BLOB NOT NULL, descriptor BLOB NOT NULL, body BLOB NOT NULL,"
                   " state INTEGER NOT NULL, uow TEXT NOT NULL, backout_count INTEGER NOT NULL DEFAULT 0);"
                   "CREATE INDEX messages_by_queue ON messages(queue, state, seq);"
                   "CREATE INDEX messages_by_uow ON messages(uow) WHERE uow <> '';"
                   "INSERT INTO queues VALUES('Q', 1, 0, '', '', '', '', 1, 5000, 4194304, '');"
                   "INSERT INTO messages(queue, msg_id, correl_id, descriptor, body, state, uow) VALUES"
                   " ('Q', x'00', x'00', x'', CAST('got' AS BLOB), 2, 'dead'),"
                   " ('Q', x'00', x'00', x'', CAST('visible' AS BLOB), 0, ''),"
                   " ('Q', x'00', x'00', x'', CAST('pending' AS BLOB), 1, 'dead');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  ASSERT_NO_FATAL_FAILURE(Open(false));
  // The depth has to be worked out from the rows: "got" and "visible" count, "pending" does not.
  EXPECT_EQ(store_->depth("Q"), 2);
  EXPECT_EQ(Get("Q", TakeMode::Browse), "visible");
  // No owner is alive, so "got" becomes free again and "pending" goes. The depth is 2 before and
  // after.
  store_->recover([](const std::string &) { return false; });
  EXPECT_EQ(store_->depth("Q"), 2);
  // Opening the file once more shows that the result of the recovery was stored and is not
  // disturbed by another open.
  ASSERT_NO_FATAL_FAILURE(Open(false));
  int backouts = -1;
  EXPECT_EQ(Get("Q", TakeMode::Remove, "", &backouts), "got");
  EXPECT_EQ(backouts, 1);
  EXPECT_EQ(Get("Q"), "visible");
  EXPECT_EQ(Get("Q"), "");
  EXPECT_EQ(store_->depth("Q"), 0);
}

}  // namespace
