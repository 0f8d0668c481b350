#include "orsk_stubs_frame.h"

#include <stdlib.h>
#include <strings.h>

#include "tsxr_dsp.h"
#include "tsxr_svc.h"

namespace {
constexpr size_t kHeaderLength = 20;

void put_u32(unsigned char *at, tsxr_u32 value) { memcpy(at, &value, sizeof value); }
tsxr_u32 get_u32(const unsigned char *at) {
  tsxr_u32 value;
  memcpy(&value, at, sizeof value);
  return value;
}
}  // namespace

OrskRequest::OrskRequest(tsxr_u32 code, tsxr_u32 argc)
    : bytes_(ORSK_SERVER_BUFFER_SIZE, 0), used_(kHeaderLength), code_(code), argc_(argc) {}

bool OrskRequest::reserve(size_t count) {
  if (overflowed_) return false;
  if (used_ + count <= bytes_.size()) return true;
  if (!growable_) {
    overflowed_ = true;
    return false;
  }
  bytes_.resize(used_ + count, 0);
  return true;
}

void OrskRequest::add_bytes(const void *data, tsxr_u32 length) {
  if (data == nullptr) length = 0;
  if (!reserve(4 + (size_t)length)) return;
  put_u32(&bytes_[used_], length);
  if (length) memcpy(&bytes_[used_ + 4], data, length);
  used_ += 4 + length;
}

void OrskRequest::add_text(const char *text) {
  add_bytes(text, text ? (tsxr_u32)strlen(text) + 1 : 0);
}

void OrskRequest::add_int(tsxr_i32 value) { add_bytes(&value, sizeof value); }

ServerBuffer OrskRequest::frame() {
  memcpy(&bytes_[0], "TSXR", 4);
  put_u32(&bytes_[4], 1);
  put_u32(&bytes_[8], code_);
  put_u32(&bytes_[12], argc_);
  put_u32(&bytes_[16], (tsxr_u32)used_);
  return ServerBuffer{(tsxr_u32)used_, bytes_.data()};
}

OrskReply::~OrskReply() {
  if (buffer_.data != local_) free(buffer_.data);
}

bool OrskReply::matches(tsxr_u32 code) const {
  const unsigned char *bytes = buffer_.data;
  if (strncasecmp(reinterpret_cast<const char *>(bytes), "TSXR", 4) != 0) return false;
  tsxr_u32 total = get_u32(bytes + 16);
  return get_u32(bytes + 8) == code && total >= kHeaderLength && total <= buffer_.length;
}

bool OrskReply::next(const unsigned char **data, tsxr_u32 *length) {
  tsxr_u32 total = get_u32(buffer_.data + 16);
  if (offset_ + 4 > total) return false;
  tsxr_u32 field = get_u32(buffer_.data + offset_);
  if (field > total - offset_ - 4) return false;
  *data = buffer_.data + offset_ + 4;
  *length = field;
  offset_ += 4 + (size_t)field;
  return true;
}

bool OrskReply::next_u32(tsxr_u32 *value) {
  const unsigned char *data;
  tsxr_u32 length;
  if (!next(&data, &length) || length < sizeof *value) return false;
  *value = get_u32(data);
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

void orsk_stubs_dump(const ServerBuffer &frame) {
  tsxr_dump_buffer(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, frame.data, frame.length);
}

tsxr_u32 orsk_stubs_exchange(OrskRequest &request, OrskReply &reply, tsxr_u32 *status) {
  if (request.overflowed()) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_GENERAL, TSXR_SEV_ERROR, ORSK_MEMORY_CORRUPTION, "");
    return ORSK_MEMORY_CORRUPTION;
  }
  ServerBuffer frame = request.frame();
  if (orsk_call_server(&frame, reply.buffer()) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_CALL_FAILED, "");
    return ORSK_CALL_FAILED;
  }
  if (!reply.matches(request.code()) || !reply.next_u32(status)) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_RECEIVE_FAILED, "");
    return ORSK_RECEIVE_FAILED;
  }
  return 0;
}
