#include "qm_store.h"

#include <sqlite3.h>

#include "sqlite_statements.h"

#include <algorithm>
#include <set>

namespace xrm {
namespace {

// Message states: visible, put under an open unit of work. Earlier versions marked a
// message got under an open unit of work with state 2; now the table "taken" holds it.
constexpr int kVisible = 0;
constexpr int kPutPending = 1;

const char *const kSchema =
    "CREATE TABLE IF NOT EXISTS attrs(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS queues(name TEXT PRIMARY KEY, type INTEGER NOT NULL,"
    " usage INTEGER NOT NULL, target TEXT NOT NULL, remote_qm TEXT NOT NULL, remote_q TEXT NOT NULL,"
    " xmit_q TEXT NOT NULL, definition_type INTEGER NOT NULL, max_depth INTEGER NOT NULL,"
    " max_msg_length INTEGER NOT NULL, owner TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS messages(seq INTEGER PRIMARY KEY AUTOINCREMENT, queue TEXT NOT NULL,"
    " msg_id BLOB NOT NULL, correl_id BLOB NOT NULL, descriptor BLOB NOT NULL, body BLOB NOT NULL,"
    " state INTEGER NOT NULL, uow TEXT NOT NULL, backout_count INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS messages_by_queue ON messages(queue, state, seq);"
    "CREATE INDEX IF NOT EXISTS messages_by_uow ON messages(uow) WHERE uow <> '';";

// Added to files made before them, on every open. Messages got under a unit of work are
// marked in their own table, so that the mark never rewrites a message with its body. The
// depth of each queue (messages not waiting for the commit of their put) is kept by
// triggers, whoever changes the messages.
const char *const kLaterSchema =
    "CREATE TABLE IF NOT EXISTS taken(seq INTEGER PRIMARY KEY, uow TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS taken_by_uow ON taken(uow);"
    "CREATE TABLE IF NOT EXISTS depths(queue TEXT PRIMARY KEY, depth INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TRIGGER IF NOT EXISTS depth_after_insert AFTER INSERT ON messages WHEN new.state <> 1 BEGIN"
    " INSERT INTO depths(queue, depth) VALUES(new.queue, 1)"
    " ON CONFLICT(queue) DO UPDATE SET depth = depth + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS depth_after_delete AFTER DELETE ON messages WHEN old.state <> 1 BEGIN"
    " UPDATE depths SET depth = depth - 1 WHERE queue = old.queue; END;"
    "CREATE TRIGGER IF NOT EXISTS depth_after_show AFTER UPDATE OF state ON messages"
    " WHEN old.state = 1 AND new.state <> 1 BEGIN"
    " INSERT INTO depths(queue, depth) VALUES(new.queue, 1)"
    " ON CONFLICT(queue) DO UPDATE SET depth = depth + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS depth_after_hide AFTER UPDATE OF state ON messages"
    " WHEN old.state <> 1 AND new.state = 1 BEGIN"
    " UPDATE depths SET depth = depth - 1 WHERE queue = old.queue; END;";

// Counts of a file whose depths were never kept.
const char *const kFirstDepths =
    "INSERT INTO depths(queue, depth) SELECT queue, COUNT(*) FROM messages WHERE state <> 1 GROUP BY queue";

// A statement of the cache for the life of the object; reset and unbound when it goes.
class Statement {
 public:
  Statement(tsxr_sqlite::StatementCache &cache, std::string sql)
      : cache_(cache), sql_(std::move(sql)), stmt_(cache.take(sql_)) {}
  ~Statement() { cache_.give_back(sql_, stmt_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool ok() const { return stmt_ != nullptr; }
  Statement &text(int i, const std::string &v) {
    sqlite3_bind_text(stmt_, i, v.c_str(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Statement &integer(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement &blob(int i, const void *p, size_t n) {
    sqlite3_bind_blob(stmt_, i, n ? p : "", (int)n, SQLITE_TRANSIENT);
    return *this;
  }
  // Without a copy: p must outlive the statement object.
  Statement &blob_in_place(int i, const void *p, size_t n) {
    sqlite3_bind_blob(stmt_, i, n ? p : "", (int)n, SQLITE_STATIC);
    return *this;
  }
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  std::string column_text(int i) {
    const unsigned char *t = sqlite3_column_text(stmt_, i);
    return t ? std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(stmt_, i)) : std::string();
  }
  int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
  // Into out, whose memory is reused.
  void column_blob(int i, std::vector<unsigned char> *out) {
    const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(stmt_, i));
    if (p)
      out->assign(p, p + sqlite3_column_bytes(stmt_, i));
    else
      out->clear();
  }

 private:
  tsxr_sqlite::StatementCache &cache_;
  const std::string sql_;
  sqlite3_stmt *stmt_;
};

QueueDef read_queue(Statement &st) {
  QueueDef def;
  def.name = st.column_text(0);
  def.type = (int)st.column_int(1);
  def.usage = (int)st.column_int(2);
  def.target = st.column_text(3);
  def.remote_qm = st.column_text(4);
  def.remote_q = st.column_text(5);
  def.xmit_q = st.column_text(6);
  def.definition_type = (int)st.column_int(7);
  def.max_depth = (int)st.column_int(8);
  def.max_msg_length = (int)st.column_int(9);
  def.owner = st.column_text(10);
  return def;
}

const char *const kQueueColumns =
    "name, type, usage, target, remote_qm, remote_q, xmit_q, definition_type, max_depth, max_msg_length, owner";

// The selection of a get: the first visible message that matches, in arrival order.
std::string select_sql(const MessageFilter &filter, const char *columns) {
  std::string sql = std::string("SELECT ") + columns +
                    " FROM messages WHERE queue = ?1 AND state = 0"
                    " AND NOT EXISTS (SELECT 1 FROM taken WHERE taken.seq = messages.seq)";
  if (filter.msg_id) sql += " AND msg_id = ?2";
  if (filter.correl_id) sql += " AND correl_id = ?3";
  sql += filter.exact_seq ? " AND seq = ?5" : " AND seq > ?4";
  return sql + " ORDER BY seq LIMIT 1";
}

void bind_filter(Statement &st, const std::string &queue, const MessageFilter &filter) {
  st.text(1, queue).integer(4, filter.after_seq).integer(5, filter.exact_seq);
  if (filter.msg_id) st.blob(2, filter.msg_id, 24);
  if (filter.correl_id) st.blob(3, filter.correl_id, 24);
}

}  // namespace

QueueStore::QueueStore(sqlite3 *db) : db_(db), statements_(std::make_unique<tsxr_sqlite::StatementCache>(db)) {}

QueueStore::~QueueStore() {
  statements_.reset();
  sqlite3_close(db_);
}

std::unique_ptr<QueueStore> QueueStore::open(const std::string &path, bool create, std::string *error) {
  sqlite3 *db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = db ? sqlite3_errmsg(db) : "cannot open " + path;
    sqlite3_close(db);
    return nullptr;
  }
  // Readers and writers of other processes wait for each other rather than fail.
  sqlite3_busy_timeout(db, 30000);
  std::unique_ptr<QueueStore> store(new QueueStore(db));
  // The undo record of a statement within a transaction (a put or a get with its depth
  // trigger) stays in memory: on disk, a message above 64 KiB made a temporary file for it.
  if (!store->exec("PRAGMA journal_mode=WAL;") || !store->exec("PRAGMA synchronous=NORMAL;") ||
      !store->exec("PRAGMA temp_store=MEMORY;") || (create && !store->exec(kSchema)) || !store->add_later_schema()) {
    if (error) *error = sqlite3_errmsg(db);
    return nullptr;
  }
  return store;
}

bool QueueStore::add_later_schema() {
  {
    Statement known(*statements_, "SELECT 1 FROM sqlite_master WHERE name = 'depth_after_hide'");
    int rc = known.step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return false;
  }
  if (!begin_immediate()) return false;
  bool ok;
  {
    // Another process may have added them meanwhile; the depths are counted only once.
    Statement depths(*statements_, "SELECT 1 FROM sqlite_master WHERE name = 'depths'");
    bool counted = depths.step() == SQLITE_ROW;
    ok = exec(kLaterSchema) && (counted || exec(kFirstDepths));
  }
  return end(ok) && ok;
}

bool QueueStore::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool QueueStore::run(const char *sql) { return Statement(*statements_, sql).step() == SQLITE_DONE; }

bool QueueStore::begin_immediate() { return run("BEGIN IMMEDIATE"); }

bool QueueStore::end(bool commit) { return run(commit ? "COMMIT" : "ROLLBACK"); }

std::optional<std::string> QueueStore::attribute(const std::string &name) {
  Statement st(*statements_, "SELECT value FROM attrs WHERE name = ?");
  st.text(1, name);
  if (st.step() != SQLITE_ROW) return std::nullopt;
  return st.column_text(0);
}

bool QueueStore::set_attribute(const std::string &name, const std::string &value) {
  Statement st(*statements_, "INSERT OR REPLACE INTO attrs(name, value) VALUES(?, ?)");
  st.text(1, name).text(2, value);
  return st.step() == SQLITE_DONE;
}

std::optional<QueueDef> QueueStore::queue(const std::string &name) {
  Statement st(*statements_, std::string("SELECT ") + kQueueColumns + " FROM queues WHERE name = ?");
  st.text(1, name);
  if (st.step() != SQLITE_ROW) return std::nullopt;
  return read_queue(st);
}

StoreStatus QueueStore::define_queue(const QueueDef &def, bool replace) {
  std::string sql = std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO queues(" + kQueueColumns +
                    ") VALUES(?,?,?,?,?,?,?,?,?,?,?)";
  Statement st(*statements_, sql);
  st.text(1, def.name).integer(2, def.type).integer(3, def.usage).text(4, def.target).text(5, def.remote_qm);
  st.text(6, def.remote_q).text(7, def.xmit_q).integer(8, def.definition_type).integer(9, def.max_depth);
  st.integer(10, def.max_msg_length).text(11, def.owner);
  int rc = st.step();
  if (rc == SQLITE_DONE) return StoreStatus::Ok;
  return rc == SQLITE_CONSTRAINT ? StoreStatus::Exists : StoreStatus::Error;
}

StoreStatus QueueStore::delete_queue(const std::string &name, bool purge) {
  if (!begin_immediate()) return StoreStatus::Error;
  StoreStatus status = StoreStatus::Ok;
  {
    Statement count(*statements_, "SELECT COUNT(*) FROM messages WHERE queue = ?");
    count.text(1, name);
    Statement del(*statements_, "DELETE FROM queues WHERE name = ?");
    del.text(1, name);
    if (count.step() != SQLITE_ROW)
      status = StoreStatus::Error;
    else if (count.column_int(0) > 0 && !purge)
      status = StoreStatus::InUse;
    else if (del.step() != SQLITE_DONE)
      status = StoreStatus::Error;
    else if (sqlite3_changes(db_) == 0)
      status = StoreStatus::NotFound;
    else {
      Statement purge_all(*statements_, "DELETE FROM messages WHERE queue = ?");
      purge_all.text(1, name);
      if (purge_all.step() != SQLITE_DONE) status = StoreStatus::Error;
    }
  }
  end(status == StoreStatus::Ok);
  return status;
}

std::vector<QueueDef> QueueStore::queues() {
  std::vector<QueueDef> all;
  Statement st(*statements_, std::string("SELECT ") + kQueueColumns + " FROM queues ORDER BY name");
  while (st.step() == SQLITE_ROW) all.push_back(read_queue(st));
  return all;
}

int QueueStore::depth(const std::string &queue) {
  Statement st(*statements_, "SELECT depth FROM depths WHERE queue = ?");
  st.text(1, queue);
  return st.step() == SQLITE_ROW ? (int)st.column_int(0) : 0;
}

StoreStatus QueueStore::put(const std::string &queue, const unsigned char *msg_id, const unsigned char *correl_id,
                            const std::vector<unsigned char> &descriptor, const unsigned char *body, size_t length,
                            const std::string &unit_of_work) {
  if (!begin_immediate()) return StoreStatus::Error;
  StoreStatus status = StoreStatus::Ok;
  {
    auto def = this->queue(queue);
    if (!def)
      status = StoreStatus::NotFound;
    else if (length > (size_t)std::max(def->max_msg_length, 0))
      status = StoreStatus::TooLong;
    else if (depth(queue) >= def->max_depth)
      status = StoreStatus::Full;
    else {
      Statement st(*statements_,
                   "INSERT INTO messages(queue, msg_id, correl_id, descriptor, body, state, uow)"
                   " VALUES(?,?,?,?,?,?,?)");
      st.text(1, queue).blob(2, msg_id, 24).blob(3, correl_id, 24);
      st.blob_in_place(4, descriptor.data(), descriptor.size()).blob_in_place(5, body, length);
      st.integer(6, unit_of_work.empty() ? kVisible : kPutPending).text(7, unit_of_work);
      if (st.step() != SQLITE_DONE) status = StoreStatus::Error;
    }
  }
  end(status == StoreStatus::Ok);
  return status;
}

StoreStatus QueueStore::get(const std::string &queue, const MessageFilter &filter, TakeMode take,
                            const std::string &unit_of_work, long keep_if_longer_than, StoredMessage *out) {
  // Of the body only what the caller's buffer takes is read; the whole of it when a
  // truncated message is accepted.
  const std::string columns =
      "seq, descriptor, length(body), backout_count,"
      " CASE WHEN ?6 < 0 THEN body WHEN ?6 = 0 THEN x'' ELSE substr(body, 1, ?6) END";
  for (;;) {
    // The message is read without the write lock: a look that leaves it where it is holds up
    // no writer, and only the take itself needs the lock.
    {
      Statement st(*statements_, select_sql(filter, columns.c_str()));
      bind_filter(st, queue, filter);
      st.integer(6, keep_if_longer_than);
      const int rc = st.step();
      if (rc == SQLITE_DONE) return StoreStatus::NotFound;
      if (rc != SQLITE_ROW) return StoreStatus::Error;
      out->seq = st.column_int(0);
      st.column_blob(1, &out->descriptor);
      out->length = (size_t)st.column_int(2);
      out->backout_count = (int)st.column_int(3);
      st.column_blob(4, &out->body);
    }
    const bool keep = keep_if_longer_than >= 0 && (long)out->length > keep_if_longer_than;
    if (take == TakeMode::Browse || keep) return StoreStatus::Ok;
    if (!begin_immediate()) return StoreStatus::Error;
    // Taken only while it is still there for the taking: a reader that took it since it was
    // read makes this get look again.
    int changed = 0;
    {
      Statement change(*statements_,
                       take == TakeMode::Remove
                           ? "DELETE FROM messages WHERE seq = ?1 AND state = 0"
                             " AND NOT EXISTS (SELECT 1 FROM taken WHERE taken.seq = ?1)"
                           : "INSERT INTO taken(seq, uow) SELECT ?1, ?2"
                             " WHERE EXISTS (SELECT 1 FROM messages WHERE seq = ?1 AND state = 0)"
                             " AND NOT EXISTS (SELECT 1 FROM taken WHERE taken.seq = ?1)");
      change.integer(1, out->seq);
      if (take == TakeMode::RemoveUnderSyncpoint) change.text(2, unit_of_work);
      changed = change.step() == SQLITE_DONE ? sqlite3_changes(db_) : -1;
    }
    end(changed == 1);
    if (changed < 0) return StoreStatus::Error;
    if (changed == 1) return StoreStatus::Ok;
  }
}

bool QueueStore::run_for(const char *sql, const std::string &unit_of_work) {
  Statement st(*statements_, sql);
  st.text(1, unit_of_work);
  return st.step() == SQLITE_DONE;
}

// "uow <> ''" beside "uow = ?1" lets the partial index on uow serve the search. The messages
// the unit took are removed one by one by their seq, and a statement with nothing to do is not
// run: most units take one message and put none.
bool QueueStore::commit(const std::string &unit_of_work) {
  if (!begin_immediate()) return false;
  std::vector<int64_t> taken;
  bool ok = true;
  {
    Statement st(*statements_, "SELECT seq FROM taken WHERE uow = ?1");
    st.text(1, unit_of_work);
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) taken.push_back(st.column_int(0));
    ok = rc == SQLITE_DONE;
  }
  for (int64_t seq : taken) {
    Statement remove(*statements_, "DELETE FROM messages WHERE seq = ?1");
    ok = ok && remove.integer(1, seq).step() == SQLITE_DONE;
  }
  if (ok && !taken.empty()) ok = run_for("DELETE FROM taken WHERE uow = ?1", unit_of_work);
  bool puts = false;
  if (ok) {
    Statement any(*statements_, "SELECT 1 FROM messages WHERE uow = ?1 AND uow <> '' AND state = 1 LIMIT 1");
    const int rc = any.text(1, unit_of_work).step();
    puts = rc == SQLITE_ROW;
    ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
  }
  if (ok && puts)
    ok = run_for("UPDATE messages SET state = 0, uow = '' WHERE uow = ?1 AND uow <> '' AND state = 1", unit_of_work);
  return end(ok) && ok;
}

bool QueueStore::backout(const std::string &unit_of_work) {
  if (!begin_immediate()) return false;
  bool ok = run_for("DELETE FROM messages WHERE uow = ?1 AND uow <> '' AND state = 1", unit_of_work) &&
            run_for(
                "UPDATE messages SET backout_count = backout_count + 1"
                " WHERE seq IN (SELECT seq FROM taken WHERE uow = ?1)",
                unit_of_work) &&
            run_for("DELETE FROM taken WHERE uow = ?1", unit_of_work) &&
            // Messages got under a unit of work by earlier versions carry the mark in their row.
            run_for(
                "UPDATE messages SET state = 0, uow = '', backout_count = backout_count + 1"
                " WHERE uow = ?1 AND uow <> '' AND state = 2",
                unit_of_work);
  return end(ok) && ok;
}

void QueueStore::recover(bool (*is_alive)(const std::string &owner)) {
  std::set<std::string> owners;
  {
    for (const char *sql : {"SELECT DISTINCT uow FROM messages WHERE uow <> ''", "SELECT DISTINCT uow FROM taken",
                            "SELECT DISTINCT owner FROM queues WHERE owner <> ''"}) {
      Statement st(*statements_, sql);
      while (st.step() == SQLITE_ROW) owners.insert(st.column_text(0));
    }
  }
  for (const std::string &owner : owners) {
    if (is_alive(owner)) continue;
    backout(owner);
    Statement queues(*statements_, "SELECT name FROM queues WHERE owner = ?");
    queues.text(1, owner);
    std::vector<std::string> names;
    while (queues.step() == SQLITE_ROW) names.push_back(queues.column_text(0));
    for (const std::string &name : names) delete_queue(name, true);
  }
}

}  // namespace xrm
