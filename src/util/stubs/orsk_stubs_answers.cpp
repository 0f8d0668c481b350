/*
 * Remembers daemon answers in process memory, so that a repeated question can be settled without
 * an exchange. A caller builds a key from the question's texts and tries a find; on a miss it
 * notes the policy generation, asks the daemon and hands key, generation and answer to a keep
 * function. An answer serves only while that generation is still current and its minute has not
 * run out. Mappings and decisions have separate tables and locks but share the generation reader
 * and the clock. When an answer cannot be copied for lack of memory, the question simply goes to
 * the daemon again.
 */
#include "util/stubs/orsk_stubs_answers.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

namespace {

constexpr long long kKeepMs = 60 * 1000;
// Beyond this many answers of a kind the table starts again empty.
constexpr size_t kMaxAnswers = 1024;

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Atomic because it can be replaced while other threads look answers up.
std::atomic<long long (*)()> g_clock{monotonic_ms};

PolicyGenerationReader &reader() {
  static auto *the_reader = new PolicyGenerationReader;
  return *the_reader;
}

struct Decision {
  tsxr_i32 authtype = 0;
  tsxr_u32 flags = 0;
  std::optional<std::string> object_name, aux_text;
  tsxr_u32 qop = 0;
  tsxr_u32 audit_level = 0;
};

template <typename Value>
class AnswerTable {
 public:
  // No answer, too, when its copy cannot be made.
  std::optional<Value> find(const std::string &key) {
    const PolicyGeneration now = reader().current();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    // Kept at 5000 ms, an answer expires at 65000: a lookup at 64999 still gets it, one at 65000
    // does not. Stale entries are removed only when their key is looked up or the table is
    // cleared.
    if (!now.usable() || it->second.asked != now || g_clock.load()() >= it->second.expires_ms) {
      answers_.erase(it);
      return std::nullopt;
    }
    try {
      return it->second.value;
    } catch (const std::bad_alloc &) {
      return std::nullopt;
    }
  }

  void keep(const std::string &key, const PolicyGeneration &asked, Value value) {
    // An answer given while the policy moved may already be out of date.
    if (!asked.usable() || reader().current() != asked) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      // Dropping everything at once needs no record of age or use; the cost is that the next
      // questions go to the daemon.
      if (answers_.size() >= kMaxAnswers) answers_.clear();
      answers_.insert_or_assign(key, Entry{std::move(value), asked, g_clock.load()() + kKeepMs});
    } catch (const std::bad_alloc &) {
      answers_.clear();
    }
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.clear();
  }

 private:
  struct Entry {
    Value value;
    PolicyGeneration asked;
    long long expires_ms;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> answers_;
};

// Never destroyed: interceptor threads may still ask while the process ends.
AnswerTable<std::string> &mappings() {
  static auto *table = new AnswerTable<std::string>;
  return *table;
}
AnswerTable<Decision> &decisions() {
  static auto *table = new AnswerTable<Decision>;
  return *table;
}

char *copy_of(const std::optional<std::string> &text, bool *ok) {
  if (!text) return nullptr;
  char *copy = strdup(text->c_str());
  if (!copy) *ok = false;
  return copy;
}

}  // namespace

void orsk_answers_set_generation_file(const std::string &path) {
  reader().set_path(path);
  // Kept answers carry generations read from the previous file, which cannot be compared with
  // those of the new one.
  orsk_answers_clear();
}

void orsk_answers_clear() {
  mappings().clear();
  decisions().clear();
}

std::string orsk_answers_key(std::initializer_list<const char *> texts) {
  std::string key;
  try {
    // The marker keeps null and empty apart: "a" and null give T, a, NUL, N, NUL, while "a" and ""
    // give T, a, NUL, T, NUL.
    for (const char *text : texts) {
      // Each text behind a marker and ended by a NUL, which no text holds.
      key += text ? 'T' : 'N';
      if (text) key += text;
      key += '\0';
    }
  } catch (const std::bad_alloc &) {
    return {};  // no key: the question is asked
  }
  return key;
}

PolicyGeneration orsk_answers_generation() { return reader().current(); }

bool orsk_answers_find_mapping(const std::string &key, std::string *user) {
  if (key.empty()) return false;
  auto kept = mappings().find(key);
  if (!kept) return false;
  *user = std::move(*kept);
  return true;
}

void orsk_answers_keep_mapping(const std::string &key, const PolicyGeneration &asked, const std::string &user) {
  if (user.empty() || key.empty()) return;
  try {
    mappings().keep(key, asked, user);
  } catch (const std::bad_alloc &) {
  }
}

bool orsk_answers_find_decision(const std::string &key, AznInfo *info) {
  if (key.empty()) return false;
  auto kept = decisions().find(key);
  if (!kept) return false;
  bool ok = true;
  AznInfo copy{
      kept->authtype,   0, kept->flags, copy_of(kept->object_name, &ok), copy_of(kept->aux_text, &ok), kept->qop,
      kept->audit_level};
  // One of the two copies may have succeeded, so both are freed, and free accepts null. On success
  // the caller owns the strings, which come from strdup.
  if (!ok) {
    free(copy.object_name);
    free(copy.aux_text);
    return false;
  }
  *info = copy;
  return true;
}

void orsk_answers_keep_decision(const std::string &key, const PolicyGeneration &asked, const AznInfo &info) {
  // A decision with a credentials handle is not kept, since the handle belongs to that one
  // decision and is given back to the daemon.
  if (info.creds != 0 || key.empty()) return;
  try {
    Decision decision;
    decision.authtype = info.authtype;
    decision.flags = info.flags;
    if (info.object_name) decision.object_name = info.object_name;
    if (info.aux_text) decision.aux_text = info.aux_text;
    decision.qop = info.qop;
    decision.audit_level = info.audit_level;
    decisions().keep(key, asked, std::move(decision));
  } catch (const std::bad_alloc &) {
  }
}

void orsk_answers_set_clock(long long (*now_ms)()) { g_clock = now_ms ? now_ms : monotonic_ms; }
