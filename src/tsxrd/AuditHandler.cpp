#include "tsxrd/AuditHandler.h"

#include <string.h>

#include <string>

#include "tsxrd/Dispatcher.h"
#include "util/audit/tsxr_audit.h"

namespace {

// Reads the arguments of request 0x201 in their order. Names and texts longer than the
// fields that hold them are cut; a number of the wrong width refuses the frame.
class AuditArgs {
 public:
  explicit AuditArgs(const Frame &frame) : args_(frame) {}
  bool ok() const { return ok_; }

  // A number of exactly width bytes.
  template <typename T>
  T number() {
    T value{};
    const unsigned char *data;
    tsxr_u32 length;
    if (!ok_ || !args_.next(&data, &length) || length != sizeof value)
      ok_ = false;
    else
      memcpy(&value, data, sizeof value);
    return value;
  }

  // The bytes of an optional argument, cut at max bytes; false when absent (length 0).
  bool bytes(std::string *out, size_t max) {
    const unsigned char *data;
    tsxr_u32 length;
    if (!ok_ || !args_.next(&data, &length)) {
      ok_ = false;
      return false;
    }
    if (length == 0) return false;
    out->assign(reinterpret_cast<const char *>(data), length < max ? length : max);
    return true;
  }

  // The same bytes up to the first NUL among them.
  bool text(std::string *out, size_t max) {
    if (!bytes(out, max)) return false;
    if (size_t nul = out->find('\0'); nul != std::string::npos) out->resize(nul);
    return true;
  }

  // The length word of the next argument without taking it.
  bool next_is_empty() {
    const unsigned char *data;
    tsxr_u32 length;
    FrameArgs peek = args_;
    return peek.next(&data, &length) && length == 0;
  }

  void skip() {
    const unsigned char *data;
    tsxr_u32 length;
    if (!ok_ || !args_.next(&data, &length)) ok_ = false;
  }

 private:
  FrameArgs args_;
  bool ok_ = true;
};

constexpr size_t kNoLimit = static_cast<size_t>(-1);

}  // namespace

tsxr_u32 zorsk_audit_handler(const Frame &frame, ReplyBuffer *reply) {
  if (frame.code() == ORSK_CMD_AUDIT) return zorsk_audit(frame, reply);
  if (frame.code() == ORSK_CMD_RELEASE_CREDS) return zorsk_release_creds(frame, reply);
  return tsxrd_invalid_command(frame.code());
}

tsxr_u32 zorsk_release_creds(const Frame &frame, ReplyBuffer *reply) {
  AuditArgs args(frame);
  const tsxr_u64 creds = args.number<tsxr_u64>();
  if (!args.ok()) return TSXRD_BAD_FRAME;
  tsxr_audit_release_creds(creds, frame.sender().connection);
  tsxrd_write_reply(reply, ORSK_CMD_RELEASE_CREDS, 0);
  return 0;
}

tsxr_u32 zorsk_audit(const Frame &frame, ReplyBuffer *reply) {
  AuditArgs args(frame);
  AuditRecord record{};
  std::string qmgr, queue, originator, msg_id, format, recipients;
  AuditProtInfo prot{};

  record.creds = args.number<tsxr_u64>();
  if (args.text(&qmgr, TSXR_NAME_LEN)) record.qmgr = qmgr.c_str();
  if (args.text(&queue, TSXR_NAME_LEN)) record.queue = queue.c_str();
  record.operation = args.number<tsxr_u32>();
  record.decision = args.number<tsxr_u32>();
  record.prot_level = args.number<tsxr_u32>();
  if (args.next_is_empty()) {
    args.skip();  // no protection block, and no algorithm fields behind it
  } else {
    prot.prot_operation = args.number<tsxr_u32>();
    prot.sign_alg = args.number<tsxr_u32>();
    prot.enc_alg = args.number<tsxr_u32>();
    record.prot_info = &prot;
  }
  if (args.text(&originator, kNoLimit)) record.originator = originator.c_str();
  if (args.bytes(&msg_id, AUDIT_MSGID_LEN)) {
    msg_id.resize(AUDIT_MSGID_LEN, '\0');  // a short id is padded, never read past
    record.msg_id = reinterpret_cast<const unsigned char *>(msg_id.data());
  }
  if (args.bytes(&format, AUDIT_FORMAT_LEN)) record.format = format.c_str();
  record.pid = args.number<tsxr_i32>();
  tsxr_i32 action = args.number<tsxr_i32>();
  tsxr_i32 failed = args.number<tsxr_i32>();
  if (args.text(&recipients, kNoLimit)) record.recipients = recipients.c_str();
  if (!args.ok()) return TSXRD_BAD_FRAME;

  tsxr_u32 status = orskd_audit(&record, action, failed, frame.sender().connection);
  tsxrd_write_reply(reply, ORSK_CMD_AUDIT, status);
  return 0;
}
