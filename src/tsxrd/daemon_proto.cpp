/*
 * Turns request bytes into arguments and handler results into a reply frame. FrameArgs walks the
 * frame with an offset that moves only past arguments that fit, so handlers must read in the
 * sender's order. tsxrd_write_reply lays the arguments after the header, and tsxrd_reply_length
 * later uses that header to tell a reply from an untouched buffer.
 */
#include "tsxrd/daemon_proto.h"

#include <string.h>
#include <strings.h>

#include "trace/tsxr_svc.h"

tsxr_u32 Frame::code() const { return tsxrd_get_u32(bytes, offsetof(TsxrdHeader, code)); }

const PeerInfo &Frame::sender() const {
  static const PeerInfo anonymous;
  return peer ? *peer : anonymous;
}

bool FrameArgs::next(const unsigned char **data, tsxr_u32 *length) {
  // Subtracting only after the first test keeps the unsigned arithmetic from wrapping; likewise
  // arg_length is compared with what remains, not added to start.
  if (frame_.length < offset_ || frame_.length - offset_ < 4) return false;
  tsxr_u32 arg_length = tsxrd_get_u32(frame_.bytes, offset_);
  tsxr_u32 start = offset_ + 4;
  if (arg_length > frame_.length - start) return false;
  *data = frame_.bytes + start;
  *length = arg_length;
  offset_ = start + arg_length;
  return true;
}

bool FrameArgs::next_text(const char **text) {
  const unsigned char *data = nullptr;
  tsxr_u32 length = 0;
  if (!next(&data, &length)) return false;
  if (length == 0) {
    *text = nullptr;
    return true;
  }
  // next() has already moved past this argument, so a caller cannot read it again after a refusal.
  if (data[length - 1] != '\0') return false;
  *text = reinterpret_cast<const char *>(data);
  return true;
}

void tsxrd_write_reply(ReplyBuffer *reply, tsxr_u32 code, tsxr_u32 status, const ReplyArg *results,
                       size_t result_count) {
  // Header plus the status argument: 20 + 4 + 4 = 28 bytes for a reply without results.
  size_t size = TSXRDH_LENGTH + 8;
  for (size_t i = 0; i < result_count; ++i) size += 4 + results[i].length;
  if (reply->bytes.size() < size) {
    reply->bytes.resize(size);
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nAllocated larger buffer of size %zu", __FILE__,
               __LINE__, size);
  }
  unsigned char *out = reply->bytes.data();
  // Clears the whole capacity, so no bytes of an earlier, longer reply remain behind this one.
  memset(out, 0, reply->bytes.size());
  size_t offset = TSXRDH_LENGTH;
  tsxrd_put_u32(out, offset, 4);
  tsxrd_put_u32(out, offset + 4, status);
  offset += 8;
  for (size_t i = 0; i < result_count; ++i) {
    tsxrd_put_u32(out, offset, results[i].length);
    if (results[i].length) memcpy(out + offset + 4, results[i].data, results[i].length);
    offset += 4 + results[i].length;
  }
  TsxrdHeader header;
  memcpy(header.magic, TSXRDH_MAGIC, 4);
  header.version = TSXRD_FRAME_VERSION;
  header.code = code;
  header.argc = static_cast<tsxr_u32>(1 + result_count);
  header.total_length = static_cast<tsxr_u32>(offset);
  memcpy(out, &header, sizeof header);
}

tsxr_u32 tsxrd_reply_length(const ReplyBuffer &reply) {
  if (reply.bytes.size() < TSXRDH_LENGTH || !tsxrd_magic_is(reply.bytes.data(), TSXRDH_MAGIC)) return 0;
  tsxr_u32 total = tsxrd_get_u32(reply.bytes.data(), offsetof(TsxrdHeader, total_length));
  return total >= TSXRDH_LENGTH && total <= reply.capacity() ? total : 0;
}
