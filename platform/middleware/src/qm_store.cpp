#include "qm_store.h"

#include <sqlite3.h>

#include <set>

namespace xrm {
namespace {

// Message states: visible, put under an open unit of work, got under an open unit of work.
constexpr int kVisible = 0;
constexpr int kPutPending = 1;
constexpr int kGotPending = 2;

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

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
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
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::string column_text(int i) {
        const unsigned char *t = sqlite3_column_text(stmt_, i);
        return t ? std::string(reinterpret_cast<const char *>(t), sqlite3_column_bytes(stmt_, i)) : std::string();
    }
    int64_t column_int(int i) { return sqlite3_column_int64(stmt_, i); }
    std::vector<unsigned char> column_blob(int i) {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(stmt_, i));
        return p ? std::vector<unsigned char>(p, p + sqlite3_column_bytes(stmt_, i)) : std::vector<unsigned char>();
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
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
    std::string sql = std::string("SELECT ") + columns + " FROM messages WHERE queue = ?1 AND state = 0";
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

} // namespace

QueueStore::~QueueStore() { sqlite3_close(db_); }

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
    if (!store->exec("PRAGMA journal_mode=WAL;") || !store->exec("PRAGMA synchronous=NORMAL;") ||
        (create && !store->exec(kSchema))) {
        if (error) *error = sqlite3_errmsg(db);
        return nullptr;
    }
    return store;
}

bool QueueStore::exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool QueueStore::begin_immediate() { return exec("BEGIN IMMEDIATE"); }

std::optional<std::string> QueueStore::attribute(const std::string &name) {
    Statement st(db_, "SELECT value FROM attrs WHERE name = ?");
    st.text(1, name);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return st.column_text(0);
}

bool QueueStore::set_attribute(const std::string &name, const std::string &value) {
    Statement st(db_, "INSERT OR REPLACE INTO attrs(name, value) VALUES(?, ?)");
    st.text(1, name).text(2, value);
    return st.step() == SQLITE_DONE;
}

std::optional<QueueDef> QueueStore::queue(const std::string &name) {
    Statement st(db_, (std::string("SELECT ") + kQueueColumns + " FROM queues WHERE name = ?").c_str());
    st.text(1, name);
    if (st.step() != SQLITE_ROW) return std::nullopt;
    return read_queue(st);
}

StoreStatus QueueStore::define_queue(const QueueDef &def, bool replace) {
    std::string sql = std::string(replace ? "INSERT OR REPLACE" : "INSERT") + " INTO queues(" + kQueueColumns +
                      ") VALUES(?,?,?,?,?,?,?,?,?,?,?)";
    Statement st(db_, sql.c_str());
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
        Statement count(db_, "SELECT COUNT(*) FROM messages WHERE queue = ?");
        count.text(1, name);
        Statement del(db_, "DELETE FROM queues WHERE name = ?");
        del.text(1, name);
        if (count.step() != SQLITE_ROW) status = StoreStatus::Error;
        else if (count.column_int(0) > 0 && !purge) status = StoreStatus::InUse;
        else if (del.step() != SQLITE_DONE) status = StoreStatus::Error;
        else if (sqlite3_changes(db_) == 0) status = StoreStatus::NotFound;
        else {
            Statement purge_all(db_, "DELETE FROM messages WHERE queue = ?");
            purge_all.text(1, name);
            if (purge_all.step() != SQLITE_DONE) status = StoreStatus::Error;
        }
    }
    exec(status == StoreStatus::Ok ? "COMMIT" : "ROLLBACK");
    return status;
}

std::vector<QueueDef> QueueStore::queues() {
    std::vector<QueueDef> all;
    Statement st(db_, (std::string("SELECT ") + kQueueColumns + " FROM queues ORDER BY name").c_str());
    while (st.step() == SQLITE_ROW) all.push_back(read_queue(st));
    return all;
}

int QueueStore::depth(const std::string &queue) {
    Statement st(db_, "SELECT COUNT(*) FROM messages WHERE queue = ? AND state <> ?");
    st.text(1, queue).integer(2, kPutPending);
    return st.step() == SQLITE_ROW ? (int)st.column_int(0) : 0;
}

StoreStatus QueueStore::put(const std::string &queue, const unsigned char *msg_id, const unsigned char *correl_id,
                            const std::vector<unsigned char> &descriptor, const unsigned char *body, size_t length,
                            const std::string &unit_of_work) {
    if (!begin_immediate()) return StoreStatus::Error;
    StoreStatus status = StoreStatus::Ok;
    {
        auto def = this->queue(queue);
        if (!def) status = StoreStatus::NotFound;
        else if (depth(queue) >= def->max_depth) status = StoreStatus::Full;
        else {
            Statement st(db_, "INSERT INTO messages(queue, msg_id, correl_id, descriptor, body, state, uow)"
                              " VALUES(?,?,?,?,?,?,?)");
            st.text(1, queue).blob(2, msg_id, 24).blob(3, correl_id, 24);
            st.blob(4, descriptor.data(), descriptor.size()).blob(5, body, length);
            st.integer(6, unit_of_work.empty() ? kVisible : kPutPending).text(7, unit_of_work);
            if (st.step() != SQLITE_DONE) status = StoreStatus::Error;
        }
    }
    exec(status == StoreStatus::Ok ? "COMMIT" : "ROLLBACK");
    return status;
}

StoreStatus QueueStore::get(const std::string &queue, const MessageFilter &filter, TakeMode take,
                            const std::string &unit_of_work, long keep_if_longer_than, StoredMessage *out) {
    {
        // A look without the write lock first, so that waiting readers do not hold up writers.
        Statement peek(db_, select_sql(filter, "seq").c_str());
        bind_filter(peek, queue, filter);
        int rc = peek.step();
        if (rc == SQLITE_DONE) return StoreStatus::NotFound;
        if (rc != SQLITE_ROW) return StoreStatus::Error;
    }
    if (!begin_immediate()) return StoreStatus::Error;
    StoreStatus status = StoreStatus::NotFound;
    {
        Statement st(db_, select_sql(filter, "seq, descriptor, body, backout_count").c_str());
        bind_filter(st, queue, filter);
        int rc = st.step();
        if (rc == SQLITE_ROW) {
            out->seq = st.column_int(0);
            out->descriptor = st.column_blob(1);
            out->body = st.column_blob(2);
            out->backout_count = (int)st.column_int(3);
            status = StoreStatus::Ok;
            bool keep = keep_if_longer_than >= 0 && (long)out->body.size() > keep_if_longer_than;
            if (take != TakeMode::Browse && !keep) {
                Statement change(db_, take == TakeMode::Remove ? "DELETE FROM messages WHERE seq = ?1"
                                                               : "UPDATE messages SET state = ?2, uow = ?3 WHERE seq = ?1");
                change.integer(1, out->seq);
                if (take == TakeMode::RemoveUnderSyncpoint) change.integer(2, kGotPending).text(3, unit_of_work);
                if (change.step() != SQLITE_DONE) status = StoreStatus::Error;
            }
        } else if (rc != SQLITE_DONE) {
            status = StoreStatus::Error;
        }
    }
    exec(status == StoreStatus::Ok ? "COMMIT" : "ROLLBACK");
    return status;
}

bool QueueStore::commit(const std::string &unit_of_work) {
    if (!begin_immediate()) return false;
    Statement drop(db_, "DELETE FROM messages WHERE uow = ? AND state = ?");
    drop.text(1, unit_of_work).integer(2, kGotPending);
    Statement show(db_, "UPDATE messages SET state = 0, uow = '' WHERE uow = ? AND state = ?");
    show.text(1, unit_of_work).integer(2, kPutPending);
    bool ok = drop.step() == SQLITE_DONE && show.step() == SQLITE_DONE;
    return exec(ok ? "COMMIT" : "ROLLBACK") && ok;
}

bool QueueStore::backout(const std::string &unit_of_work) {
    if (!begin_immediate()) return false;
    Statement drop(db_, "DELETE FROM messages WHERE uow = ? AND state = ?");
    drop.text(1, unit_of_work).integer(2, kPutPending);
    Statement restore(db_, "UPDATE messages SET state = 0, uow = '', backout_count = backout_count + 1"
                           " WHERE uow = ? AND state = ?");
    restore.text(1, unit_of_work).integer(2, kGotPending);
    bool ok = drop.step() == SQLITE_DONE && restore.step() == SQLITE_DONE;
    return exec(ok ? "COMMIT" : "ROLLBACK") && ok;
}

void QueueStore::recover(bool (*is_alive)(const std::string &owner)) {
    std::set<std::string> owners;
    {
        Statement st(db_, "SELECT DISTINCT uow FROM messages WHERE uow <> ''");
        while (st.step() == SQLITE_ROW) owners.insert(st.column_text(0));
        Statement dyn(db_, "SELECT DISTINCT owner FROM queues WHERE owner <> ''");
        while (dyn.step() == SQLITE_ROW) owners.insert(dyn.column_text(0));
    }
    for (const std::string &owner : owners) {
        if (is_alive(owner)) continue;
        backout(owner);
        Statement queues(db_, "SELECT name FROM queues WHERE owner = ?");
        queues.text(1, owner);
        std::vector<std::string> names;
        while (queues.step() == SQLITE_ROW) names.push_back(queues.column_text(0));
        for (const std::string &name : names) delete_queue(name, true);
    }
}

} // namespace xrm
