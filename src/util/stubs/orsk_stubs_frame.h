// Request frames as the stubs build them and replies as they read them.
#pragma once

#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "util/stubs/orsk_calls.h"

// A request built in a zeroed buffer of ORSK_SERVER_BUFFER_SIZE bytes. A field that does not
// fit marks the request as overflowed, unless growth was allowed (the audit recipients).
class OrskRequest {
 public:
  OrskRequest(tsxr_u32 code, tsxr_u32 argc);

  void add_text(const char *text);  // with its NUL; NULL gives length 0
  void add_int(tsxr_i32 value);
  void add_bytes(const void *data, tsxr_u32 length);  // NULL or length 0 gives length 0
  void allow_growth() { growable_ = true; }

  bool overflowed() const { return overflowed_; }
  bool grew() const { return bytes_.size() > ORSK_SERVER_BUFFER_SIZE; }
  tsxr_u32 code() const { return code_; }
  // The frame with its header written; its length is the header's total length.
  ServerBuffer frame();

 private:
  bool reserve(size_t count);

  std::vector<unsigned char> bytes_;
  size_t used_;
  tsxr_u32 code_;
  tsxr_u32 argc_;
  bool overflowed_ = false;
  bool growable_ = false;
};

// The reply of one exchange: a 1024-byte buffer that the transport may replace by a larger
// heap buffer, freed here.
class OrskReply {
 public:
  OrskReply() : buffer_{ORSK_SERVER_BUFFER_SIZE, local_} { memset(local_, 0, sizeof local_); }
  ~OrskReply();
  OrskReply(const OrskReply &) = delete;
  OrskReply &operator=(const OrskReply &) = delete;

  ServerBuffer *buffer() { return &buffer_; }
  // Magic (any case) and code match, and the length fits what was received.
  bool matches(tsxr_u32 code) const;

  // Fields in order; each returns false when the field runs past the reply.
  bool next(const unsigned char **data, tsxr_u32 *length);
  bool next_u32(tsxr_u32 *value);
  bool next_i32(tsxr_i32 *value);
  bool next_u64(tsxr_u64 *value);
  // A heap copy of a text field, NULL when the field is empty; false also when no memory.
  bool next_text(char **text);
  // A text field as a string, empty when the field is; nullopt tells an empty field from "".
  bool next_text(std::string *text);
  bool next_text(std::optional<std::string> *text);

 private:
  unsigned char local_[ORSK_SERVER_BUFFER_SIZE];
  ServerBuffer buffer_;
  size_t offset_ = TSXRDH_LENGTH;
};

// Exchanges the request and checks the reply: 0 with *status the daemon's status field, or
// ORSK_MEMORY_CORRUPTION (request too long, nothing sent), ORSK_CALL_FAILED, or
// ORSK_RECEIVE_FAILED (wrong magic or code, or no status field), each logged here.
tsxr_u32 orsk_stubs_exchange(OrskRequest &request, OrskReply &reply, tsxr_u32 *status);
// The same on one connection (orsk_call_server_on): also ORSK_CONNECTION_CHANGED, unlogged.
tsxr_u32 orsk_stubs_exchange_on(OrskRequest &request, OrskReply &reply, tsxr_u32 *status, tsxr_u64 only_on,
                                tsxr_u64 *replied_on);

// Writes a frame to the trace as a hex dump (component klx, level 1).
void orsk_stubs_dump(const ServerBuffer &frame);
