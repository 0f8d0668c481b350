// Queues and messages of one queue manager in one SQLite file, shared between processes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace tsxr_sqlite {
class StatementCache;
}

namespace xrm {

// Definition of a queue as the store keeps it.
struct QueueDef {
  std::string name;
  int type = 1;             // XRQT_*
  int usage = 0;            // 0 normal, 1 transmission
  std::string target;       // alias: the base queue
  std::string remote_qm;    // remote definition or cluster queue: the queue manager that has it
  std::string remote_q;     // remote definition: the remote queue
  std::string xmit_q;       // remote definition: the transmission queue
  int definition_type = 1;  // 1 predefined, 2 permanent dynamic, 3 temporary dynamic
  int max_depth = 5000;
  int max_msg_length = 4 * 1024 * 1024;
  std::string owner;  // unit-of-work owner of a temporary dynamic queue
};

// A message as read from the store.
struct StoredMessage {
  int64_t seq = 0;
  std::vector<unsigned char> descriptor;  // the message descriptor as put
  int backout_count = 0;                  // times a get of it was backed out
  size_t length = 0;                      // of the whole body
  std::vector<unsigned char> body;        // as much of it as the get reads
};

// What a get selects.
struct MessageFilter {
  const unsigned char *msg_id = nullptr;  // 24 bytes, or none
  const unsigned char *correl_id = nullptr;
  int64_t after_seq = 0;  // browse: only messages after this one
  int64_t exact_seq = 0;  // get under cursor
};

// What a destructive get does with the message it found.
enum class TakeMode { Browse, Remove, RemoveUnderSyncpoint };

// Result codes of store operations.
enum class StoreStatus { Ok, NotFound, Exists, InUse, Full, TooLong, Error };

class QueueStore {
 public:
  ~QueueStore();
  QueueStore(const QueueStore &) = delete;
  QueueStore &operator=(const QueueStore &) = delete;

  // Opens the file; with create, makes the file and its tables when missing.
  static std::unique_ptr<QueueStore> open(const std::string &path, bool create, std::string *error);

  std::optional<std::string> attribute(const std::string &name);
  bool set_attribute(const std::string &name, const std::string &value);

  std::optional<QueueDef> queue(const std::string &name);
  StoreStatus define_queue(const QueueDef &def, bool replace);
  // Deletes a queue; with purge also its messages, else InUse while it holds any.
  StoreStatus delete_queue(const std::string &name, bool purge);
  std::vector<QueueDef> queues();
  int depth(const std::string &queue);

  // Stores a message; a non-empty unit of work keeps it invisible until commit. TooLong: the
  // message is longer than the queue takes.
  StoreStatus put(const std::string &queue, const unsigned char *msg_id, const unsigned char *correl_id,
                  const std::vector<unsigned char> &descriptor, const unsigned char *body, size_t length,
                  const std::string &unit_of_work);

  // Finds the first matching visible message. When take is not Browse and keep_if_longer_than
  // is not negative and the body is longer, the message is read but stays where it is. Of the
  // body, no more than keep_if_longer_than bytes are read when it is not negative.
  StoreStatus get(const std::string &queue, const MessageFilter &filter, TakeMode take, const std::string &unit_of_work,
                  long keep_if_longer_than, StoredMessage *out);

  // Ends a unit of work: commit makes its puts visible and drops its gets; back-out drops its
  // puts and makes its gets visible again with their back-out count raised.
  bool commit(const std::string &unit_of_work);
  bool backout(const std::string &unit_of_work);
  // Backs out the units of work and drops the temporary dynamic queues of owners that
  // is_alive answers false for.
  void recover(bool (*is_alive)(const std::string &owner));

 private:
  explicit QueueStore(sqlite3 *db);
  bool add_later_schema();
  bool exec(const char *sql);
  // One statement of the cache; run_for binds the unit of work as ?1.
  bool run(const char *sql);
  bool run_for(const char *sql, const std::string &unit_of_work);
  bool begin_immediate();
  bool end(bool commit);
  sqlite3 *db_;
  std::unique_ptr<tsxr_sqlite::StatementCache> statements_;
};

}  // namespace xrm
