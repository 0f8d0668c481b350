// The policy store: protected object space, extended attributes, ACLs, protected-object
// policies (POPs), action groups and the replica version, in one SQLite database.
// Writers (the administration API) and readers (the authorization runtime) may be different
// processes; every change is one transaction that also raises the replica version. Changes go
// through one connection; reads take a connection of their own from a pool (the database is
// in WAL mode), so concurrent readers neither wait for each other nor for a writer, and each
// read sees what was committed before it began, in this process or another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;

namespace tsxr_sqlite {
class StatementCache;
}

namespace am {

enum class AclEntryKind { user, group, any_other, unauthenticated };

struct AclEntry {
  AclEntryKind kind;
  std::string principal;  // user or group id; empty for any-other and unauthenticated
  std::string perms;      // e.g. "T[TSXR]ED"
};

struct Acl {
  std::string name, description;
  std::vector<AclEntry> entries;
};

enum class Qop : uint32_t { none = 0, integrity = 1, privacy = 2 };
std::optional<Qop> parse_qop(const std::string &text);
const char *qop_name(Qop q);

struct Pop {
  std::string name, description;
  Qop qop = Qop::none;
  uint32_t audit_level = 0;
};

struct ProtObject {
  std::string name, description;
  int type = 0;
  bool is_space = false;
  std::string acl, pop;  // attached ACL and POP names, empty when none
};

enum class StoreCode { ok, exists, not_found, invalid, busy_or_failed };

struct StoreStatus {
  StoreCode code = StoreCode::ok;
  std::string message;
  bool ok() const { return code == StoreCode::ok; }
};

class PolicyStore {
 public:
  static std::unique_ptr<PolicyStore> open(const std::string &path, std::string *error);
  ~PolicyStore();
  PolicyStore(const PolicyStore &) = delete;
  PolicyStore &operator=(const PolicyStore &) = delete;

  // Object space. A protected object lies inside an object space (or is one); names are
  // absolute paths without empty components.
  StoreStatus create_object_space(const std::string &name, int type, const std::string &desc);
  StoreStatus delete_object_space(const std::string &name);  // with everything below it
  StoreStatus create_object(const std::string &name, int type, const std::string &desc);
  StoreStatus delete_object(const std::string &name);  // refused while it has children
  std::optional<ProtObject> get_object(const std::string &name, StoreStatus *st = nullptr);
  // Next path components below name (objects and the paths leading to them), sorted.
  std::optional<std::vector<std::string>> children(const std::string &name, StoreStatus *st);

  // Extended attributes: multi-valued, values kept in the order they were added.
  StoreStatus attr_put(const std::string &object, const std::string &key, const std::string &value);
  StoreStatus attr_delete_key(const std::string &object, const std::string &key);
  StoreStatus attr_delete_value(const std::string &object, const std::string &key, const std::string &value);
  std::vector<std::pair<std::string, std::vector<std::string>>> attrs(const std::string &object);
  std::vector<std::string> attr_values(const std::string &object, const std::string &key);

  StoreStatus attach_acl(const std::string &object, const std::string &acl);
  StoreStatus detach_acl(const std::string &object);
  StoreStatus attach_pop(const std::string &object, const std::string &pop);
  StoreStatus detach_pop(const std::string &object);

  StoreStatus create_acl(const std::string &name, const std::string &desc = "");
  StoreStatus delete_acl(const std::string &name);  // refused while attached
  StoreStatus set_acl_entry(const std::string &acl, AclEntryKind kind, const std::string &principal,
                            const std::string &perms);
  StoreStatus remove_acl_entry(const std::string &acl, AclEntryKind kind, const std::string &principal);
  std::optional<Acl> get_acl(const std::string &name);
  std::vector<std::string> list_acls();

  StoreStatus create_pop(const std::string &name, const std::string &desc = "");
  StoreStatus delete_pop(const std::string &name);  // refused while attached
  StoreStatus set_pop_qop(const std::string &name, Qop qop);
  StoreStatus set_pop_audit_level(const std::string &name, uint32_t level);
  std::optional<Pop> get_pop(const std::string &name);
  std::vector<std::string> list_pops();

  StoreStatus create_action_group(const std::string &name);
  StoreStatus delete_action_group(const std::string &name);  // with its actions
  StoreStatus create_action(const std::string &group, const std::string &id, const std::string &desc,
                            const std::string &type);
  StoreStatus delete_action(const std::string &group, const std::string &id);
  std::vector<std::string> list_actions(const std::string &group);

  // Replica version: grows with every change; -1 when it cannot be read.
  int64_t version();
  // Raises the version for a change kept elsewhere (users and groups of the directory), so
  // that readers caching credentials rebuild them.
  StoreStatus touch();

  // Policy that governs a name: the nearest object at or above it that has an ACL (POP).
  // in_space is false when no object at or above the name exists.
  struct Governing {
    bool in_space = false;
    std::optional<Acl> acl;
    std::optional<Pop> pop;
    bool ok = true;  // false when the store could not be read
  };
  Governing governing(const std::string &name);

 private:
  struct Reader;
  class Lease;
  StoreStatus set_pop_number(const char *what, const char *sql, const std::string &name, int64_t value);
  PolicyStore(sqlite3 *db, std::string path);
  StoreStatus exec_change(const std::string &what, const std::function<StoreStatus()> &body);
  std::optional<ProtObject> object_on(Lease &c, const std::string &name, StoreStatus *st);
  std::optional<Acl> acl_on(Lease &c, const std::string &name);
  std::optional<Pop> pop_on(Lease &c, const std::string &name);

  const std::string path_;
  sqlite3 *db_;                                         // the writing connection
  std::unique_ptr<tsxr_sqlite::StatementCache> stmts_;  // its statements, used under write_mu_
  std::mutex write_mu_;
  std::atomic<std::thread::id> writing_thread_{};  // inside exec_change: reads there use db_
  std::mutex readers_mu_;
  std::vector<std::unique_ptr<Reader>> idle_readers_;
};

bool valid_object_name(const std::string &name);
bool valid_perms(const std::string &perms);
std::string parent_of(const std::string &name);  // "" above the top level

}  // namespace am
