// The prepared statements of one SQLite connection, each prepared on its first use and kept
// until the connection closes. Not for concurrent use: its owner serialises the calls.
#pragma once

#include <sqlite3.h>

#include <map>
#include <string>

namespace tsxr_sqlite {

class StatementCache {
 public:
  explicit StatementCache(sqlite3 *db) : db_(db) {}
  ~StatementCache() {
    for (auto &[sql, entry] : prepared_) sqlite3_finalize(entry.stmt);
  }
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;

  // The statement of sql, ready to bind; one of its own when the kept one is in use;
  // nullptr when sql does not prepare.
  sqlite3_stmt *take(const std::string &sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
      sqlite3_stmt *stmt = nullptr;
      if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
      }
      it = prepared_.emplace(sql, Entry{stmt, false}).first;
    }
    if (!it->second.in_use) {
      it->second.in_use = true;
      return it->second.stmt;
    }
    sqlite3_stmt *own = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &own, nullptr) != SQLITE_OK) {
      sqlite3_finalize(own);
      return nullptr;
    }
    return own;
  }

  // Resets and unbinds a kept statement, finalizes one of its own.
  void give_back(const std::string &sql, sqlite3_stmt *stmt) {
    if (!stmt) return;
    auto it = prepared_.find(sql);
    if (it == prepared_.end() || it->second.stmt != stmt) {
      sqlite3_finalize(stmt);
      return;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    it->second.in_use = false;
  }

 private:
  struct Entry {
    sqlite3_stmt *stmt;
    bool in_use;
  };
  sqlite3 *db_;
  std::map<std::string, Entry> prepared_;
};

}  // namespace tsxr_sqlite
