/*
 * Builds requests as a header followed by fields, each with a 4-byte length in front, and walks
 * replies field by field in the same layout. An exchange completes the request's header, lets the
 * transport fill the reply, checks the reply's header and takes the status field off the front.
 * The caller then reads the remaining fields in the order they were sent. The check has to come
 * before any field is read, because the readers rely on the total length in the header.
 */
#include "util/stubs/orsk_stubs_frame.h"

#include <stdlib.h>
#include <strings.h>

#include <new>
#include <utility>

#include "trace/tsxr_dsp.h"
#include "trace/tsxr_svc.h"

OrskRequest::OrskRequest(tsxr_u32 code, tsxr_u32 argc)
    : bytes_(ORSK_SERVER_BUFFER_SIZE, 0), used_(TSXRDH_LENGTH), code_(code), argc_(argc) {}

// Overflow sticks: after one field has not fitted, shorter ones are refused too, so a frame never
// goes on past a missing field. Allowing growth later does not undo it.
bool OrskRequest::reserve(size_t count) {
  if (overflowed_) return false;
  if (used_ + count <= bytes_.size()) return true;
  if (!growable_) {
    overflowed_ = true;
    return false;
  }
  // May throw std::bad_alloc to the caller of add_text; used_ has not moved by then.
  bytes_.resize(used_ + count, 0);
  return true;
}

void OrskRequest::add_bytes(const void *data, tsxr_u32 length) {
  if (data == nullptr) length = 0;
  if (!reserve(4 + (size_t)length)) return;
  tsxrd_put_u32(bytes_.data(), used_, length);
  if (length) memcpy(&bytes_[used_ + 4], data, length);
  used_ += 4 + length;
}

// "QM1" takes 8 bytes, 4 of length and 4 of text with its NUL. An empty string has length 1, which
// keeps it apart from NULL.
void OrskRequest::add_text(const char *text) { add_bytes(text, text ? (tsxr_u32)strlen(text) + 1 : 0); }

void OrskRequest::add_int(tsxr_i32 value) { add_bytes(&value, sizeof value); }

// Written last because the total length is known only now. The result points into bytes_, so a
// later add that grows the buffer leaves it dangling.
ServerBuffer OrskRequest::frame() {
  TsxrdHeader header = {{'T', 'S', 'X', 'R'}, TSXRD_FRAME_VERSION, code_, argc_, (tsxr_u32)used_};
  memcpy(&bytes_[0], &header, sizeof header);
  return ServerBuffer{(tsxr_u32)used_, bytes_.data()};
}

OrskReply::~OrskReply() {
  if (buffer_.data != local_) free(buffer_.data);
}

bool OrskReply::matches(tsxr_u32 code) const {
  const unsigned char *bytes = buffer_.data;
  if (!tsxrd_magic_is(bytes, TSXRDH_MAGIC)) return false;
  tsxr_u32 total = tsxrd_get_u32(bytes, TSXRDH_TOTAL_LENGTH_OFFSET);
  return tsxrd_get_u32(bytes, TSXRDH_CODE_OFFSET) == code && total >= TSXRDH_LENGTH && total <= buffer_.length;
}

bool OrskReply::next(const unsigned char **data, tsxr_u32 *length) {
  tsxr_u32 total = tsxrd_get_u32(buffer_.data, TSXRDH_TOTAL_LENGTH_OFFSET);
  if (offset_ + 4 > total) return false;
  tsxr_u32 field = tsxrd_get_u32(buffer_.data, offset_);
  // The line above ensures that the subtraction cannot wrap. With 10 bytes left, a field of 6 just
  // fits and one of 7 is refused, with offset_ unmoved.
  if (field > total - offset_ - 4) return false;
  *data = buffer_.data + offset_ + 4;
  *length = field;
  offset_ += 4 + (size_t)field;
  return true;
}

bool OrskReply::next_u32(tsxr_u32 *value) {
  const unsigned char *data;
  tsxr_u32 length;
  // A longer field is accepted and its first bytes are used. A shorter one fails but has already
  // been passed over, so it cannot be read again.
  if (!next(&data, &length) || length < sizeof *value) return false;
  *value = tsxrd_get_u32(data, 0);
  return true;
}

bool OrskReply::next_i32(tsxr_i32 *value) {
  tsxr_u32 raw;
  if (!next_u32(&raw)) return false;
  *value = (tsxr_i32)raw;
  return true;
}

bool OrskReply::next_u64(tsxr_u64 *value) {
  const unsigned char *data;
  tsxr_u32 length;
  if (!next(&data, &length) || length < sizeof *value) return false;
  // Copied because a field may start at an address not aligned for 64 bits.
  memcpy(value, data, sizeof *value);
  return true;
}

bool OrskReply::next_text(char **text) {
  const unsigned char *data;
  tsxr_u32 length;
  *text = nullptr;
  if (!next(&data, &length)) return false;
  if (length == 0) return true;
  // The field carries its NUL; a field without one is cut at its length.
  size_t chars = strnlen(reinterpret_cast<const char *>(data), length);
  *text = static_cast<char *>(malloc(chars + 1));
  if (*text == nullptr) return false;
  memcpy(*text, data, chars);
  (*text)[chars] = '\0';
  return true;
}

bool OrskReply::next_text(std::optional<std::string> *text) {
  const unsigned char *data;
  tsxr_u32 length;
  text->reset();
  if (!next(&data, &length)) return false;
  if (length == 0) return true;
  // The field carries its NUL; a field without one is cut at its length.
  try {
    // A 4-byte field holding a, b, NUL, c gives "ab".
    text->emplace(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), length));
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

bool OrskReply::next_text(std::string *text) {
  std::optional<std::string> field;
  if (!next_text(&field)) return false;
  if (field)
    *text = std::move(*field);
  else
    text->clear();
  return true;
}

void orsk_stubs_dump(const ServerBuffer &frame) {
  tsxr_dump_buffer(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, frame.data, frame.length);
}

tsxr_u32 orsk_stubs_exchange(OrskRequest &request, OrskReply &reply, tsxr_u32 *status) {
  return orsk_stubs_exchange_on(request, reply, status, 0, nullptr);
}

tsxr_u32 orsk_stubs_exchange_on(OrskRequest &request, OrskReply &reply, tsxr_u32 *status, tsxr_u64 only_on,
                                tsxr_u64 *replied_on) {
  if (request.overflowed()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_MEMORY_CORRUPTION, "");
    return ORSK_MEMORY_CORRUPTION;
  }
  ServerBuffer frame = request.frame();
  if (const tsxr_u32 rc = orsk_call_server_on(&frame, reply.buffer(), only_on, replied_on); rc != 0) {
    // Handed on as it is because callers act on it: an audit is rebuilt with a fresh handle, and a
    // release counts as done.
    if (rc == ORSK_CONNECTION_CHANGED) return rc;
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_CALL_FAILED, "");
    return ORSK_CALL_FAILED;
  }
  if (!reply.matches(request.code()) || !reply.next_u32(status)) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
    return ORSK_RECEIVE_FAILED;
  }
  return 0;
}
