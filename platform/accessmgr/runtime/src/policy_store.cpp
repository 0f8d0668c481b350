/*
 * Keeps an access policy (protected objects with attributes, ACLs, POPs and action groups) in one
 * SQLite file that several threads and processes can share. A change goes through exec_change,
 * which holds write_mu_, runs the caller's checks and writes in one transaction on the connection
 * db_, and raises the replica version before it commits. A read takes a Lease, which picks a
 * pooled reader connection, or db_ when the calling thread is inside a change. References between
 * tables are kept by the checks in the change bodies, since the schema declares no foreign keys. A
 * PolicyStore comes from open, which prepares the schema first.
 */
#include "policy_store.h"

#include <sqlite3.h>
#include <strings.h>

#include "sqlite_statements.h"
#include "sqlite_threads.h"

#include <algorithm>
#include <set>

namespace am {

namespace {

// Run at each open, so the statements must do no harm to a filled store: IF NOT EXISTS keeps the
// tables and OR IGNORE keeps the version already counted. The CHECK limits replica to one row. In
// attrs, seq records insertion order and NOCASE makes SQL comparisons of key ignore ASCII case,
// while value stays case-sensitive. A NULL in acl or pop means nothing is attached.
const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS replica(id INTEGER PRIMARY KEY CHECK(id = 1), version INTEGER NOT NULL);
INSERT OR IGNORE INTO replica(id, version) VALUES(1, 0);
CREATE TABLE IF NOT EXISTS objects(name TEXT PRIMARY KEY, type INTEGER NOT NULL,
  description TEXT NOT NULL, is_space INTEGER NOT NULL, acl TEXT, pop TEXT);
CREATE TABLE IF NOT EXISTS attrs(seq INTEGER PRIMARY KEY AUTOINCREMENT, object TEXT NOT NULL,
  key TEXT NOT NULL COLLATE NOCASE, value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS attrs_object ON attrs(object);
CREATE TABLE IF NOT EXISTS acls(name TEXT PRIMARY KEY, description TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS acl_entries(acl TEXT NOT NULL, kind INTEGER NOT NULL,
  principal TEXT NOT NULL, perms TEXT NOT NULL, PRIMARY KEY(acl, kind, principal));
CREATE TABLE IF NOT EXISTS pops(name TEXT PRIMARY KEY, description TEXT NOT NULL,
  qop INTEGER NOT NULL, audit_level INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS action_groups(name TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS actions(grp TEXT NOT NULL, id TEXT NOT NULL, description TEXT NOT NULL,
  type TEXT NOT NULL, PRIMARY KEY(grp, id));
)sql";

// One statement of the store's cache, reset when the object goes; binds texts and integers
// by position starting at 1.
class Stmt {
 public:
  // The members are initialized in declaration order, so sql_ must stay declared ahead of st_,
  // which is taken with it.
  Stmt(tsxr_sqlite::StatementCache &cache, const char *sql) : cache_(cache), sql_(sql), st_(cache.take(sql_)) {}
  ~Stmt() { cache_.give_back(sql_, st_); }
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;
  Stmt &bind(const std::string &s) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound. Each bind
    // moves n_ on by one, so the calls must follow the order of the placeholders; a repeated ?1
    // needs one bind.
    if (st_) sqlite3_bind_text(st_, ++n_, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt &bind(int64_t v) {
    if (st_) sqlite3_bind_int64(st_, ++n_, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return st_ ? (rc_ = sqlite3_step(st_)) : rc_; }
  bool run() { return step() == SQLITE_DONE; }
  // A NULL column reads as an empty string. Call this and integer() only after step() returned
  // SQLITE_ROW.
  std::string text(int col) {
    const unsigned char *t = sqlite3_column_text(st_, col);
    return t ? reinterpret_cast<const char *>(t) : "";
  }
  int64_t integer(int col) { return sqlite3_column_int64(st_, col); }

 private:
  tsxr_sqlite::StatementCache &cache_;
  const std::string sql_;
  sqlite3_stmt *st_;
  // Returned by step() when the cache gave no statement, so a failed preparation reaches callers
  // as an ordinary step error.
  int rc_ = SQLITE_ERROR;
  int n_ = 0;
};

StoreStatus fail(StoreCode c, std::string m) { return {c, std::move(m)}; }

}  // namespace

std::optional<Qop> parse_qop(const std::string &text) {
  if (strcasecmp(text.c_str(), "none") == 0) return Qop::none;
  if (strcasecmp(text.c_str(), "integrity") == 0) return Qop::integrity;
  if (strcasecmp(text.c_str(), "privacy") == 0) return Qop::privacy;
  return std::nullopt;
}

// The names match what parse_qop accepts. The default also covers numbers outside the enum, which
// can arise because pop_on casts the stored integer without a range check.
const char *qop_name(Qop q) {
  switch (q) {
    case Qop::integrity:
      return "integrity";
    case Qop::privacy:
      return "privacy";
    default:
      return "none";
  }
}

// Accepts absolute names with no empty component: "/a/b" passes, while "/", "a", "/a/" and "/a//b"
// are refused. parent_of and the prefix queries rely on this form.
bool valid_object_name(const std::string &name) {
  if (name.size() < 2 || name[0] != '/' || name.back() == '/') return false;
  if (name.find("//") != std::string::npos) return false;
  // The unsigned cast keeps bytes of 0x80 and up, as in UTF-8 names, from counting as negative and
  // being refused as control characters.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// Permissions are a run of single letters and bracketed group names. For "T[ab]r", i goes from 0
// to 1, the bracket closes at 4, i jumps to 5, and the last letter ends the scan at 6. An empty
// string is valid; "[]" and an unclosed bracket are not. Whether the letters or groups exist is
// not looked up.
bool valid_perms(const std::string &perms) {
  size_t i = 0;
  while (i < perms.size()) {
    char c = perms[i];
    if (c == '[') {
      size_t close = perms.find(']', i);
      if (close == std::string::npos || close == i + 1) return false;
      for (size_t j = i + 1; j < close; ++j)
        if (!isalnum(static_cast<unsigned char>(perms[j])) && perms[j] != '-' && perms[j] != '_') return false;
      i = close + 1;
    } else if (isalpha(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Gives "/a" for "/a/b" and "" for "/a". The result is shorter than a non-empty argument, so loops
// that climb with it until the string is empty come to an end.
std::string parent_of(const std::string &name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos || slash == 0 ? "" : name.substr(0, slash);
}

std::unique_ptr<PolicyStore> PolicyStore::open(const std::string &path, std::string *error) {
  tsxr_sqlite::without_memory_statistics();
  sqlite3 *db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    *error = "cannot open policy store " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory");
    // SQLite usually hands out a connection even when opening fails, so it has to be closed here,
    // after its message was read. Closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // Readers and writers in other processes wait for each other rather than fail.
  sqlite3_busy_timeout(db, 10000);
  char *msg = nullptr;
  // In WAL mode readers keep seeing the last committed state while a writer is at work, which lets
  // the pooled readers run beside a change on db_.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, &msg) != SQLITE_OK) {
    *error = "cannot prepare policy store " + path + ": " + (msg ? msg : "");
    sqlite3_free(msg);
    sqlite3_close(db);
    return nullptr;
  }
  return std::unique_ptr<PolicyStore>(new PolicyStore(db, path));
}

// A connection that only reads, with its own statements.
struct PolicyStore::Reader {
  sqlite3 *db = nullptr;
  std::unique_ptr<tsxr_sqlite::StatementCache> stmts;
  // The cached statements go before the connection, because sqlite3_close refuses to close one
  // that still has unfinalized statements.
  ~Reader() {
    stmts.reset();
    sqlite3_close(db);
  }
};

// The connection one call reads on: the writing one inside a change, which must see its own
// rows before they are committed; else an idle reader, or a new one when none is idle; and
// the writing one under its mutex when no reader can be opened.
class PolicyStore::Lease {
 public:
  // Declare a Lease ahead of the Stmt objects that use it: they are then destroyed first, and
  // their statements are back in the cache before another thread can get the reader.
  explicit Lease(PolicyStore &store) : store_(store) {
    // This test must come first. Inside a change the thread already holds write_mu_, so falling
    // through to the last line of this constructor would block it on its own mutex.
    if (store.writing_thread_.load() == std::this_thread::get_id()) return;
    {
      std::lock_guard<std::mutex> lock(store.readers_mu_);
      if (!store.idle_readers_.empty()) {
        reader_ = std::move(store.idle_readers_.back());
        store.idle_readers_.pop_back();
      }
    }
    // Opened after readers_mu_ is released, so a slow open does not hold up threads that could
    // take an idle reader.
    if (!reader_) reader_ = open_reader(store.path_);
    // The lock lasts as long as the lease. A second Lease on the same thread could then wait for
    // the first forever, which is why helpers such as object_on take the caller's lease instead of
    // making their own.
    if (!reader_) write_lock_ = std::unique_lock<std::mutex>(store.write_mu_);
  }
  ~Lease() {
    if (!reader_) return;
    std::lock_guard<std::mutex> lock(store_.readers_mu_);
    // When the pool is full the reader stays in reader_ and is closed as the members are
    // destroyed, after the lock on readers_mu_ has gone.
    if (store_.idle_readers_.size() < kIdleReaders) store_.idle_readers_.push_back(std::move(reader_));
  }
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  sqlite3 *db() const { return reader_ ? reader_->db : store_.db_; }
  tsxr_sqlite::StatementCache &stmts() const { return reader_ ? *reader_->stmts : *store_.stmts_; }

 private:
  // Readers kept open beyond this many at once are closed when they are given back.
  static constexpr size_t kIdleReaders = 64;

  static std::unique_ptr<Reader> open_reader(const std::string &path) {
    sqlite3 *db = nullptr;
    // One thread at a time uses a reader: the lease hands it out alone.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    auto reader = std::make_unique<Reader>();
    reader->db = db;
    reader->stmts = std::make_unique<tsxr_sqlite::StatementCache>(db);
    return reader;
  }

  PolicyStore &store_;
  std::unique_ptr<Reader> reader_;
  std::unique_lock<std::mutex> write_lock_;
};

PolicyStore::PolicyStore(sqlite3 *db, std::string path)
    : path_(std::move(path)), db_(db), stmts_(std::make_unique<tsxr_sqlite::StatementCache>(db)) {}

// No lease may outlive the store, since it gives its reader back to this pool. The statements are
// dropped ahead of db_ for the same reason as in Reader.
PolicyStore::~PolicyStore() {
  idle_readers_.clear();
  stmts_.reset();
  sqlite3_close(db_);
}

// The body reports failure through its status, and anything but ok undoes all it wrote and leaves
// the version as it was. It may call the reading methods, but not another changing method:
// write_mu_ is not recursive, and the thread would wait for itself.
StoreStatus PolicyStore::exec_change(const std::string &what, const std::function<StoreStatus()> &body) {
  std::lock_guard<std::mutex> lock(write_mu_);
  // IMMEDIATE takes SQLite's write lock before the body reads anything. No other process can then
  // slip in between a check, such as "does not exist yet", and the insert that depends on it. When
  // another writer holds the lock, the busy timeout set in open applies.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(StoreCode::busy_or_failed, what + ": policy store busy: " + sqlite3_errmsg(db_));
  StoreStatus st;
  {
    // Reads of this thread inside the body go to the writing connection, until the body ends
    // however it ends.
    struct Writing {
      std::atomic<std::thread::id> &id;
      explicit Writing(std::atomic<std::thread::id> &thread) : id(thread) { id = std::this_thread::get_id(); }
      ~Writing() { id = std::thread::id(); }
    } writing(writing_thread_);
    st = body();
  }
  // The version is raised in the same transaction as the change, so a reader never sees one
  // without the other. It also comes after the body, which may still need sqlite3_changes for its
  // own last statement.
  if (st.ok() && !Stmt(*stmts_, "UPDATE replica SET version = version + 1 WHERE id = 1").run())
    st = fail(StoreCode::busy_or_failed, what + ": " + sqlite3_errmsg(db_));
  if (st.ok() && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    st = fail(StoreCode::busy_or_failed, what + ": " + sqlite3_errmsg(db_));
  // Also reached when COMMIT failed, since the transaction can still be open then and would make
  // the next BEGIN fail.
  if (!st.ok()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return st;
}

std::optional<ProtObject> PolicyStore::get_object(const std::string &name, StoreStatus *st) {
  Lease c(*this);
  return object_on(c, name, st);
}

// Tells three outcomes apart: the object, not_found when the query ends without a row, and
// busy_or_failed for an SQLite error. A caller that needs no reason may pass a null st.
std::optional<ProtObject> PolicyStore::object_on(Lease &c, const std::string &name, StoreStatus *st) {
  Stmt s(c.stmts(),
         "SELECT name, type, description, is_space, ifnull(acl,''), ifnull(pop,'') "
         "FROM objects WHERE name = ?");
  s.bind(name);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    if (st) *st = {};
    // ProtObject takes the description ahead of the type, unlike the SELECT, so the column numbers
    // are out of order here on purpose.
    return ProtObject{s.text(0), s.text(2), static_cast<int>(s.integer(1)), s.integer(3) != 0, s.text(4), s.text(5)};
  }
  if (st)
    *st = rc == SQLITE_DONE ? fail(StoreCode::not_found, "object " + name + " does not exist")
                            : fail(StoreCode::busy_or_failed, sqlite3_errmsg(c.db()));
  return std::nullopt;
}

// No parent is needed, so a space may stand at the top or inside another space.
StoreStatus PolicyStore::create_object_space(const std::string &name, int type, const std::string &desc) {
  if (!valid_object_name(name)) return fail(StoreCode::invalid, "invalid object name " + name);
  return exec_change("create object space " + name, [&]() -> StoreStatus {
    if (get_object(name)) return fail(StoreCode::exists, "object space " + name + " already exists");
    Stmt s(*stmts_, "INSERT INTO objects(name, type, description, is_space) VALUES(?, ?, ?, 1)");
    if (!s.bind(name).bind(type).bind(desc).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_object_space(const std::string &name) {
  return exec_change("delete object space " + name, [&]() -> StoreStatus {
    auto obj = get_object(name);
    if (!obj || !obj->is_space) return fail(StoreCode::not_found, "object space " + name + " does not exist");
    // The prefix test compares with the name plus a slash: for "/a" the first three characters
    // must be "/a/", so "/a/b" matches and "/ab" does not. Unlike LIKE, it gives no special
    // meaning to % or _ in a name and keeps case significant.
    Stmt a(*stmts_, "DELETE FROM attrs WHERE object = ?1 OR substr(object, 1, length(?1) + 1) = ?1 || '/'");
    // Takes nested spaces and everything below them too, so no object is left without a space
    // above it. ACLs and POPs that were attached stay in their own tables.
    Stmt o(*stmts_, "DELETE FROM objects WHERE name = ?1 OR substr(name, 1, length(?1) + 1) = ?1 || '/'");
    if (!a.bind(name).run() || !o.bind(name).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::create_object(const std::string &name, int type, const std::string &desc) {
  if (!valid_object_name(name)) return fail(StoreCode::invalid, "invalid object name " + name);
  return exec_change("create object " + name, [&]() -> StoreStatus {
    if (get_object(name)) return fail(StoreCode::exists, "object " + name + " already exists");
    bool inside = false;
    // Climbs until an ancestor is a space; levels in between need not exist. For "/app/x/y" with
    // only "/app" stored, "/app/x" is not found, then "/app" is a space and the loop ends.
    for (std::string p = parent_of(name); !p.empty() && !inside; p = parent_of(p)) {
      auto up = get_object(p);
      inside = up && up->is_space;
    }
    if (!inside) return fail(StoreCode::invalid, "object " + name + " lies in no object space");
    Stmt s(*stmts_, "INSERT INTO objects(name, type, description, is_space) VALUES(?, ?, ?, 0)");
    if (!s.bind(name).bind(type).bind(desc).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_object(const std::string &name) {
  return exec_change("delete object " + name, [&]() -> StoreStatus {
    auto obj = get_object(name);
    if (!obj) return fail(StoreCode::not_found, "object " + name + " does not exist");
    if (obj->is_space) return fail(StoreCode::invalid, name + " is an object space; delete the object space");
    // Looks for descendants at any depth, not just direct children, because intermediate levels
    // may be absent from the table.
    Stmt c(*stmts_, "SELECT 1 FROM objects WHERE substr(name, 1, length(?1) + 1) = ?1 || '/' LIMIT 1");
    if (c.bind(name).step() == SQLITE_ROW)
      return fail(StoreCode::invalid, "object " + name + " still has objects below it");
    Stmt a(*stmts_, "DELETE FROM attrs WHERE object = ?");
    Stmt o(*stmts_, "DELETE FROM objects WHERE name = ?");
    if (!a.bind(name).run() || !o.bind(name).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

// Returns the next path component below name, sorted and without duplicates. With "/a/b" and
// "/a/b/c/d" stored, children of "/a" gives one "b". A component is listed even when just
// something deeper exists, so a returned name need not be an object itself.
std::optional<std::vector<std::string>> PolicyStore::children(const std::string &name, StoreStatus *st) {
  Lease c(*this);
  // Separates an unknown object, which is an error, from a known one with nothing below it, which
  // gives an empty list.
  if (!object_on(c, name, st)) return std::nullopt;
  Stmt s(c.stmts(), "SELECT name FROM objects WHERE substr(name, 1, length(?1) + 1) = ?1 || '/'");
  s.bind(name);
  std::set<std::string> next;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // The query guarantees the prefix and its slash, so skipping name.size() + 1 bytes stays
    // within the string.
    std::string rest = s.text(0).substr(name.size() + 1);
    next.insert(rest.substr(0, rest.find('/')));
  }
  if (rc != SQLITE_DONE) {
    *st = fail(StoreCode::busy_or_failed, sqlite3_errmsg(c.db()));
    return std::nullopt;
  }
  return std::vector<std::string>(next.begin(), next.end());
}

// A key can hold several values, but not the same value twice. After Color=red, putting color=red
// is refused because keys ignore case, while color=Red is added as a second value.
StoreStatus PolicyStore::attr_put(const std::string &object, const std::string &key, const std::string &value) {
  if (key.empty()) return fail(StoreCode::invalid, "an attribute needs a name");
  return exec_change("put attribute " + key, [&]() -> StoreStatus {
    StoreStatus st;
    if (!get_object(object, &st)) return st;
    Stmt dup(*stmts_, "SELECT 1 FROM attrs WHERE object = ? AND key = ? AND value = ?");
    if (dup.bind(object).bind(key).bind(value).step() == SQLITE_ROW)
      return fail(StoreCode::exists, "attribute " + key + " of " + object + " already has value " + value);
    Stmt s(*stmts_, "INSERT INTO attrs(object, key, value) VALUES(?, ?, ?)");
    if (!s.bind(object).bind(key).bind(value).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::attr_delete_key(const std::string &object, const std::string &key) {
  return exec_change("delete attribute " + key, [&]() -> StoreStatus {
    Stmt s(*stmts_, "DELETE FROM attrs WHERE object = ? AND key = ?");
    if (!s.bind(object).bind(key).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    // sqlite3_changes counts the rows of the DELETE just run. Zero also covers an object that does
    // not exist, and the not_found status rolls back, so the version does not move.
    if (sqlite3_changes(db_) == 0) return fail(StoreCode::not_found, "object " + object + " has no attribute " + key);
    return {};
  });
}

StoreStatus PolicyStore::attr_delete_value(const std::string &object, const std::string &key,
                                           const std::string &value) {
  return exec_change("delete attribute value " + key, [&]() -> StoreStatus {
    Stmt s(*stmts_, "DELETE FROM attrs WHERE object = ? AND key = ? AND value = ?");
    if (!s.bind(object).bind(key).bind(value).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    if (sqlite3_changes(db_) == 0)
      return fail(StoreCode::not_found, "attribute " + key + " of " + object + " has no value " + value);
    return {};
  });
}

// Groups the rows by key in order of first appearance, with values in insertion order. Rows
// Color=red, size=1, color=blue give Color with red and blue, then size with 1; the first spelling
// of the key is kept.
std::vector<std::pair<std::string, std::vector<std::string>>> PolicyStore::attrs(const std::string &object) {
  Lease c(*this);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  Stmt s(c.stmts(), "SELECT key, value FROM attrs WHERE object = ? ORDER BY seq");
  s.bind(object);
  while (s.step() == SQLITE_ROW) {
    std::string key = s.text(0);
    // The comparison ignores case to agree with the NOCASE column; otherwise one attribute could
    // show up as two.
    auto it = std::find_if(out.begin(), out.end(),
                           [&](const auto &kv) { return strcasecmp(kv.first.c_str(), key.c_str()) == 0; });
    if (it == out.end()) {
      out.push_back({key, {}});
      // push_back may move the storage and invalidate it, so the iterator is taken again.
      it = out.end() - 1;
    }
    it->second.push_back(s.text(1));
  }
  return out;
}

std::vector<std::string> PolicyStore::attr_values(const std::string &object, const std::string &key) {
  Lease c(*this);
  std::vector<std::string> out;
  Stmt s(c.stmts(), "SELECT value FROM attrs WHERE object = ? AND key = ? ORDER BY seq");
  s.bind(object).bind(key);
  while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
  return out;
}

namespace {
// Call this inside exec_change, on the writing connection. A null value detaches by storing NULL.
StoreStatus set_attachment(sqlite3 *db, const char *column, const std::string &object, const std::string *value) {
  // SQLite cannot bind a column name, so it is pasted into the text; column must be a fixed string
  // from the code, here "acl" or "pop", and never input.
  std::string sql = std::string("UPDATE objects SET ") + column + " = ? WHERE name = ?";
  sqlite3_stmt *st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db));
  if (value)
    sqlite3_bind_text(st, 1, value->c_str(), -1, SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(st, 1);
  sqlite3_bind_text(st, 2, object.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db));
  // An UPDATE counts the rows it matched even if the value stays the same, so detaching from an
  // object with nothing attached succeeds. Zero means the object is missing.
  if (sqlite3_changes(db) == 0) return fail(StoreCode::not_found, "object " + object + " does not exist");
  return {};
}
}  // namespace

StoreStatus PolicyStore::attach_acl(const std::string &object, const std::string &acl) {
  return exec_change("attach ACL " + acl, [&]() -> StoreStatus {
    // Checked in the same transaction as the update, so the ACL cannot be deleted in between. An
    // ACL attached earlier is simply replaced, as an object holds one name.
    if (!get_acl(acl)) return fail(StoreCode::not_found, "ACL " + acl + " does not exist");
    return set_attachment(db_, "acl", object, &acl);
  });
}

StoreStatus PolicyStore::detach_acl(const std::string &object) {
  return exec_change("detach ACL", [&] { return set_attachment(db_, "acl", object, nullptr); });
}

StoreStatus PolicyStore::attach_pop(const std::string &object, const std::string &pop) {
  return exec_change("attach POP " + pop, [&]() -> StoreStatus {
    if (!get_pop(pop)) return fail(StoreCode::not_found, "POP " + pop + " does not exist");
    return set_attachment(db_, "pop", object, &pop);
  });
}

StoreStatus PolicyStore::detach_pop(const std::string &object) {
  return exec_change("detach POP", [&] { return set_attachment(db_, "pop", object, nullptr); });
}

StoreStatus PolicyStore::create_acl(const std::string &name, const std::string &desc) {
  if (name.empty()) return fail(StoreCode::invalid, "an ACL needs a name");
  return exec_change("create ACL " + name, [&]() -> StoreStatus {
    if (get_acl(name)) return fail(StoreCode::exists, "ACL " + name + " already exists");
    if (!Stmt(*stmts_, "INSERT INTO acls(name, description) VALUES(?, ?)").bind(name).bind(desc).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_acl(const std::string &name) {
  return exec_change("delete ACL " + name, [&]() -> StoreStatus {
    if (!get_acl(name)) return fail(StoreCode::not_found, "ACL " + name + " does not exist");
    // An ACL in use is refused, so objects.acl does not come to name a deleted ACL. Together with
    // the check in attach_acl, this keeps the lookup in governing reliable.
    if (Stmt(*stmts_, "SELECT 1 FROM objects WHERE acl = ? LIMIT 1").bind(name).step() == SQLITE_ROW)
      return fail(StoreCode::invalid, "ACL " + name + " is still attached");
    if (!Stmt(*stmts_, "DELETE FROM acl_entries WHERE acl = ?").bind(name).run() ||
        !Stmt(*stmts_, "DELETE FROM acls WHERE name = ?").bind(name).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::set_acl_entry(const std::string &acl, AclEntryKind kind, const std::string &principal,
                                       const std::string &perms) {
  bool named = kind == AclEntryKind::user || kind == AclEntryKind::group;
  // Equal values are the two wrong cases. A user entry with an empty principal gives true and
  // true; an entry of another kind with a name gives false and false.
  if (named == principal.empty())
    return fail(StoreCode::invalid, named ? "the ACL entry needs a user or group id" : "this ACL entry takes no name");
  if (!valid_perms(perms)) return fail(StoreCode::invalid, "invalid permissions " + perms);
  return exec_change("set ACL entry", [&]() -> StoreStatus {
    if (!get_acl(acl)) return fail(StoreCode::not_found, "ACL " + acl + " does not exist");
    // The primary key is acl, kind and principal, so setting an entry again replaces its
    // permissions as a whole and does not merge them with the old ones.
    Stmt s(*stmts_, "INSERT OR REPLACE INTO acl_entries(acl, kind, principal, perms) VALUES(?, ?, ?, ?)");
    // The enum's number is what gets stored, so renumbering AclEntryKind would change the meaning
    // of existing rows.
    if (!s.bind(acl).bind(static_cast<int64_t>(kind)).bind(principal).bind(perms).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::remove_acl_entry(const std::string &acl, AclEntryKind kind, const std::string &principal) {
  return exec_change("remove ACL entry", [&]() -> StoreStatus {
    Stmt s(*stmts_, "DELETE FROM acl_entries WHERE acl = ? AND kind = ? AND principal = ?");
    if (!s.bind(acl).bind(static_cast<int64_t>(kind)).bind(principal).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    if (sqlite3_changes(db_) == 0) return fail(StoreCode::not_found, "ACL " + acl + " has no such entry");
    return {};
  });
}

std::optional<Acl> PolicyStore::get_acl(const std::string &name) {
  Lease c(*this);
  return acl_on(c, name);
}

// Statement a stays on its row until the function returns. That keeps SQLite's read transaction
// open, so the description and the entries come from the same state even outside an explicit
// transaction.
std::optional<Acl> PolicyStore::acl_on(Lease &c, const std::string &name) {
  Stmt a(c.stmts(), "SELECT name, description FROM acls WHERE name = ?");
  if (a.bind(name).step() != SQLITE_ROW) return std::nullopt;
  Acl acl{a.text(0), a.text(1), {}};
  Stmt e(c.stmts(), "SELECT kind, principal, perms FROM acl_entries WHERE acl = ? ORDER BY kind, principal");
  e.bind(name);
  while (e.step() == SQLITE_ROW) acl.entries.push_back({static_cast<AclEntryKind>(e.integer(0)), e.text(1), e.text(2)});
  return acl;
}

std::vector<std::string> PolicyStore::list_acls() {
  Lease c(*this);
  std::vector<std::string> out;
  Stmt s(c.stmts(), "SELECT name FROM acls ORDER BY name");
  while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
  return out;
}

StoreStatus PolicyStore::create_pop(const std::string &name, const std::string &desc) {
  if (name.empty()) return fail(StoreCode::invalid, "a POP needs a name");
  return exec_change("create POP " + name, [&]() -> StoreStatus {
    if (get_pop(name)) return fail(StoreCode::exists, "POP " + name + " already exists");
    // Both numbers start at 0 and are changed later through set_pop_number.
    Stmt s(*stmts_, "INSERT INTO pops(name, description, qop, audit_level) VALUES(?, ?, 0, 0)");
    if (!s.bind(name).bind(desc).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_pop(const std::string &name) {
  return exec_change("delete POP " + name, [&]() -> StoreStatus {
    if (!get_pop(name)) return fail(StoreCode::not_found, "POP " + name + " does not exist");
    // Same rule as for ACLs: a POP still named by an object cannot go.
    if (Stmt(*stmts_, "SELECT 1 FROM objects WHERE pop = ? LIMIT 1").bind(name).step() == SQLITE_ROW)
      return fail(StoreCode::invalid, "POP " + name + " is still attached");
    if (!Stmt(*stmts_, "DELETE FROM pops WHERE name = ?").bind(name).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

// Stores the enum's number, which pop_on casts back, so the values of Qop are part of the file
// format.
StoreStatus PolicyStore::set_pop_qop(const std::string &name, Qop qop) {
  return set_pop_number("set POP quality of protection", "UPDATE pops SET qop = ? WHERE name = ?", name,
                        static_cast<int64_t>(qop));
}

StoreStatus PolicyStore::set_pop_audit_level(const std::string &name, uint32_t level) {
  // Widening to 64 bits keeps levels above 2147483647 positive in SQLite, and pop_on narrows them
  // back unchanged.
  return set_pop_number("set POP audit level", "UPDATE pops SET audit_level = ? WHERE name = ?", name,
                        static_cast<int64_t>(level));
}

// One number of an existing POP; sql is one of the fixed statements above.
StoreStatus PolicyStore::set_pop_number(const char *what, const char *sql, const std::string &name, int64_t value) {
  return exec_change(what, [&]() -> StoreStatus {
    // The value is bound first because both statements have it in SET, ahead of the name in WHERE.
    if (!Stmt(*stmts_, sql).bind(value).bind(name).run()) return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    if (sqlite3_changes(db_) == 0) return fail(StoreCode::not_found, "POP " + name + " does not exist");
    return {};
  });
}

std::optional<Pop> PolicyStore::get_pop(const std::string &name) {
  Lease c(*this);
  return pop_on(c, name);
}

std::optional<Pop> PolicyStore::pop_on(Lease &c, const std::string &name) {
  Stmt s(c.stmts(), "SELECT name, description, qop, audit_level FROM pops WHERE name = ?");
  if (s.bind(name).step() != SQLITE_ROW) return std::nullopt;
  return Pop{s.text(0), s.text(1), static_cast<Qop>(s.integer(2)), static_cast<uint32_t>(s.integer(3))};
}

std::vector<std::string> PolicyStore::list_pops() {
  Lease c(*this);
  std::vector<std::string> out;
  Stmt s(c.stmts(), "SELECT name FROM pops ORDER BY name");
  while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
  return out;
}

StoreStatus PolicyStore::create_action_group(const std::string &name) {
  if (name.empty()) return fail(StoreCode::invalid, "an action group needs a name");
  return exec_change("create action group " + name, [&]() -> StoreStatus {
    if (Stmt(*stmts_, "SELECT 1 FROM action_groups WHERE name = ?").bind(name).step() == SQLITE_ROW)
      return fail(StoreCode::exists, "action group " + name + " already exists");
    if (!Stmt(*stmts_, "INSERT INTO action_groups(name) VALUES(?)").bind(name).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_action_group(const std::string &name) {
  return exec_change("delete action group " + name, [&]() -> StoreStatus {
    if (!Stmt(*stmts_, "DELETE FROM action_groups WHERE name = ?").bind(name).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    // Must be read before the next DELETE, which would overwrite the count with the number of
    // actions removed.
    if (sqlite3_changes(db_) == 0) return fail(StoreCode::not_found, "action group " + name + " does not exist");
    Stmt(*stmts_, "DELETE FROM actions WHERE grp = ?").bind(name).run();
    return {};
  });
}

StoreStatus PolicyStore::create_action(const std::string &group, const std::string &id, const std::string &desc,
                                       const std::string &type) {
  // One letter, because valid_perms reads each letter outside brackets as a permission of its own.
  // Case counts, so "r" and "R" are two actions, and the same letter may be used again in another
  // group.
  if (id.size() != 1 || !isalpha(static_cast<unsigned char>(id[0])))
    return fail(StoreCode::invalid, "an action id is one letter");
  return exec_change("create action " + id, [&]() -> StoreStatus {
    if (Stmt(*stmts_, "SELECT 1 FROM action_groups WHERE name = ?").bind(group).step() != SQLITE_ROW)
      return fail(StoreCode::not_found, "action group " + group + " does not exist");
    if (Stmt(*stmts_, "SELECT 1 FROM actions WHERE grp = ? AND id = ?").bind(group).bind(id).step() == SQLITE_ROW)
      return fail(StoreCode::exists, "action " + id + " already exists in group " + group);
    if (!Stmt(*stmts_, "INSERT INTO actions(grp, id, description, type) VALUES(?, ?, ?, ?)")
             .bind(group)
             .bind(id)
             .bind(desc)
             .bind(type)
             .run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    return {};
  });
}

StoreStatus PolicyStore::delete_action(const std::string &group, const std::string &id) {
  return exec_change("delete action " + id, [&]() -> StoreStatus {
    if (!Stmt(*stmts_, "DELETE FROM actions WHERE grp = ? AND id = ?").bind(group).bind(id).run())
      return fail(StoreCode::busy_or_failed, sqlite3_errmsg(db_));
    if (sqlite3_changes(db_) == 0)
      return fail(StoreCode::not_found, "action " + id + " does not exist in group " + group);
    return {};
  });
}

// An unknown group gives an empty list, just like a group without actions.
std::vector<std::string> PolicyStore::list_actions(const std::string &group) {
  Lease c(*this);
  std::vector<std::string> out;
  Stmt s(c.stmts(), "SELECT id FROM actions WHERE grp = ? ORDER BY id");
  s.bind(group);
  while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
  return out;
}

// Starts at 0 and grows by one with each committed change, so a caller can compare two readings to
// learn whether anything changed. -1 means it could not be read.
int64_t PolicyStore::version() {
  Lease c(*this);
  Stmt s(c.stmts(), "SELECT version FROM replica WHERE id = 1");
  return s.step() == SQLITE_ROW ? s.integer(0) : -1;
}

// The empty body succeeds, so exec_change commits nothing but the raised version.
StoreStatus PolicyStore::touch() {
  return exec_change("note a registry change", [] { return StoreStatus{}; });
}

// Finds the ACL and POP that apply to name by climbing towards the root, where the nearest
// attachment wins, separately for each. If "/app" has ACL A and POP P, and "/app/x" has ACL B,
// then "/app/x/y" gets B and P. Do not call it from an exec_change body: SQLite refuses a BEGIN
// inside an open transaction, and ok would come back false.
PolicyStore::Governing PolicyStore::governing(const std::string &name) {
  Lease c(*this);
  Governing g;
  // One read transaction, so a concurrent writer cannot split the answer.
  if (!Stmt(c.stmts(), "BEGIN").run()) {
    g.ok = false;
    return g;
  }
  for (std::string n = name; !n.empty(); n = parent_of(n)) {
    StoreStatus st;
    auto obj = object_on(c, n, &st);
    if (!obj) {
      // A missing level is normal, since name or its parents need not be stored, and the climb
      // goes on. Another error clears ok, which tells the caller that the answer may lack
      // something.
      if (st.code != StoreCode::not_found) g.ok = false;
      continue;
    }
    // Any stored object will do as proof: create_object demands a space above, and deleting a
    // space removes all below it.
    g.in_space = true;
    // Uses the lease already held, so the lookup stays inside this read transaction.
    if (!g.acl && !obj->acl.empty()) g.acl = acl_on(c, obj->acl);
    if (!g.pop && !obj->pop.empty()) g.pop = pop_on(c, obj->pop);
  }
  // The transaction must end before the lease returns the reader to the pool. Otherwise the next
  // user would keep reading the old state, and its own BEGIN would fail. For that reason the loop
  // has no early return.
  Stmt(c.stmts(), "COMMIT").run();
  return g;
}

}  // namespace am
