// The queue manager's own cost: put and get of a 1 KiB message through the XR API on a queue
// manager without exits, beside a bare SQLite loop doing the same work on a file with the
// same schema and pragmas (one transaction to insert, one to select and delete), and beside
// the put and get with the get in a unit of work of its own. They run in turn, block after
// block; the queue manager / bare SQLite ratio is held under 1.5.
//
//   xrm_store_bench [blocks] [milliseconds per measure]      (defaults 7 and 150)
#include <sqlite3.h>
#include <cstdio>
#include <string>
#include <vector>

#include "tsxr_bench_blocks.h"
#include "xrm_sandbox.h"

namespace {

constexpr size_t kBodySize = 1024;

class BenchSandbox : public QmSandbox {
 public:
  void TestBody() override {}
  bool Start() {
    SetUp();
    return !::testing::Test::HasFailure();
  }
  void Stop() { TearDown(); }
  const std::filesystem::path &dir() const { return sandbox_; }
  static const char *queue_manager() { return kQm; }
  static const char *queue() { return kQueue; }
};

// The store's tables and pragmas, driven with prepared statements and nothing else.
class BareLoop {
 public:
  explicit BareLoop(const std::string &path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db_, 30000);
    sqlite3_exec(db_,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY;"
                 "CREATE TABLE messages(seq INTEGER PRIMARY KEY AUTOINCREMENT, queue TEXT NOT NULL,"
                 " msg_id BLOB NOT NULL, correl_id BLOB NOT NULL, descriptor BLOB NOT NULL, body BLOB NOT NULL,"
                 " state INTEGER NOT NULL, uow TEXT NOT NULL, backout_count INTEGER NOT NULL DEFAULT 0);"
                 "CREATE INDEX messages_by_queue ON messages(queue, state, seq);",
                 nullptr, nullptr, nullptr);
    prepare("BEGIN IMMEDIATE", &begin_);
    prepare("COMMIT", &commit_);
    prepare("INSERT INTO messages(queue, msg_id, correl_id, descriptor, body, state, uow) VALUES(?,?,?,?,?,0,'')",
            &insert_);
    prepare("SELECT seq, descriptor, body FROM messages WHERE queue = ? AND state = 0 ORDER BY seq LIMIT 1", &select_);
    prepare("DELETE FROM messages WHERE seq = ?", &remove_);
  }
  ~BareLoop() {
    for (sqlite3_stmt *st : {begin_, commit_, insert_, select_, remove_}) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  bool put_and_get() {
    static const std::string queue = "APP.Q";
    static const std::vector<unsigned char> id(24, 1), descriptor(364, 2), body(kBodySize, 'b');
    bool ok = step(begin_);
    sqlite3_bind_text(insert_, 1, queue.data(), (int)queue.size(), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, id.data(), (int)id.size(), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 3, id.data(), (int)id.size(), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 4, descriptor.data(), (int)descriptor.size(), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 5, body.data(), (int)body.size(), SQLITE_STATIC);
    ok = step(insert_) && step(commit_) && step(begin_) && ok;
    sqlite3_bind_text(select_, 1, queue.data(), (int)queue.size(), SQLITE_STATIC);
    ok = sqlite3_step(select_) == SQLITE_ROW && ok;
    std::vector<unsigned char> got(
        static_cast<const unsigned char *>(sqlite3_column_blob(select_, 2)),
        static_cast<const unsigned char *>(sqlite3_column_blob(select_, 2)) + sqlite3_column_bytes(select_, 2));
    sqlite3_bind_int64(remove_, 1, sqlite3_column_int64(select_, 0));
    sqlite3_reset(select_);
    return step(remove_) && step(commit_) && ok && got.size() == kBodySize;
  }

 private:
  void prepare(const char *sql, sqlite3_stmt **st) {
    sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
  }
  static bool step(sqlite3_stmt *st) {
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    return ok;
  }
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *begin_ = nullptr, *commit_ = nullptr, *insert_ = nullptr, *select_ = nullptr, *remove_ = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tsxr_bench::Options options;
  if (!tsxr_bench::parse_options(argc, argv, 1, &options)) return 2;
  const int blocks = options.blocks;
  const auto budget = options.budget;
  BenchSandbox sandbox;
  if (!sandbox.Start()) return 1;
  int status = 0;
  {
    XrCodes codes;
    XRHCONN hconn = xr_connect(BenchSandbox::queue_manager(), &codes);
    XRHOBJ hobj = xr_open(hconn, BenchSandbox::queue(), XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
    const std::string body(kBodySize, 'b');
    std::vector<char> buffer(1 << 20);
    BareLoop bare((sandbox.dir() / "bare.db").string());
    tsxr_bench::Blocks runs;
    runs.settle_before_each([&] { tsxr_bench::sync_file_system(sandbox.dir().string()); });
    // A put and a get; in_unit: the get under syncpoint and then the commit, what a get in a
    // unit of its own adds.
    auto put_and_get = [&](bool in_unit) {
      XRMD md;
      xr_init_md(&md, XRMD_VERSION_2);
      XrPutMsgOptions pmo;
      xr_init_pmo(&pmo, XRPMO_VERSION_1);
      XRINT32 cc, rc, length = 0;
      XRPUT(hconn, hobj, &md, &pmo, (XRINT32)body.size(), const_cast<char *>(body.data()), &cc, &rc);
      xr_init_md(&md, XRMD_VERSION_2);
      XRGMO gmo;
      xr_init_gmo(&gmo, XRGMO_VERSION_2);
      if (in_unit) gmo.Options = XRGMO_SYNCPOINT;
      XRGET(hconn, hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &cc, &rc);
      const bool got = cc == XRCC_OK && length == (XRINT32)body.size();
      if (in_unit) XRCMIT(hconn, &cc, &rc);
      return got && cc == XRCC_OK;
    };
    runs.add("queue manager put and get",
             [&] { return tsxr_bench::time_per_call([&] { return put_and_get(false); }, budget); });
    runs.add("queue manager put, get under syncpoint, commit",
             [&] { return tsxr_bench::time_per_call([&] { return put_and_get(true); }, budget); });
    runs.add("bare SQLite loop", [&] { return tsxr_bench::time_per_call([&] { return bare.put_and_get(); }, budget); });
    if (hobj == XRHO_UNUSABLE_HOBJ || !runs.run(blocks)) {
      status = 1;
    } else {
      std::printf("%d blocks, %lld ms per measure, %zu-byte messages\n\n", blocks, (long long)budget.count(),
                  kBodySize);
      runs.print_figures("us per put and get");
      std::printf("\n");
      tsxr_bench::print_ratio(
          "put and get: queue manager / bare SQLite",
          runs.per_block({"queue manager put and get", "bare SQLite loop"}, [](auto &t) { return t[0] / t[1]; }), 1.5,
          true);
    }
    XRINT32 cc, rc;
    XRDISC(&hconn, &cc, &rc);
  }
  sandbox.Stop();
  return status;
}
