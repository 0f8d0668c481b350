// The get engine. A message leaves the queue only together with its delivery or its move to
// the error-handling queue. Every get but a browse reads and judges its message while the
// message stays on its queue: the first read reads no data, so that it takes nothing (bar an
// empty message, which it takes under syncpoint, in the unit that then holds its move or its
// return too), and the message is read whole one byte short. A message to deliver is then
// taken as the caller asked: under its syncpoint, in its unit of work, or without syncpoint.
// What is done to a rejected message is done in a unit of work of the engine's own, which the
// engine ends, so that no back-out of the caller's undoes it: the message is taken and moved
// to the error-handling queue, or, when that queue does not take it, put back behind the
// other messages of its queue, where it blocks none of them. That unit is the connection's
// when it has none in progress, else that of a connection of the engine's own
// (AsideConnection), bar an empty message the first read took inside the caller's unit, whose
// move that unit holds. Only the caller ends its unit: the engine never commits or backs out
// work the caller did. A message that could be moved neither way, or whose move a back-out of
// the caller's may undo, is remembered by the process (orsk_unmoved.h) and passed over by its
// gets for a while (MetUnmoved, PassOver): a cursor of the engine's own browses past it to the
// next message the caller's get may have, which the get reads under that cursor.
//
// One protected get (ProtectedGet::Run) and where its message is (MessageState):
//
//                   FirstLook: the route's read; it reads no data but for a browse (or when
//                   the connection's unit could not be learnt), which reads through the
//                   probe buffer when the caller's is shorter; a browse takes nothing
//        +--------------------+--------------------+
//        | only part read     | all read, browse   | all read
//        v                    v                    v
//     Probed  --ReadWhole-->  Held  --TakeMessage-->  Taken
//        |    (one byte short  ^                        |
//        |    takes nothing)   +--------Requeue---------+  (put back behind the others)
//        |                                              |
//        +-----------------ReadWhole--------------------+  (the whole length takes it)
//
// Judge checks what is in hand (CheckHeader, then the unprotect and the signer) and ends the
// get with one of:
//   HandOver      delivers: Taken first when the caller gets the whole message (or accepts
//                 truncation), then the records of a successful get (AuditHandOver); a
//                 message that does not fit stays (or goes back: Restore), and no record
//                 says it was got.
//   Reject        moves the message to the error-handling queue (orsk_put_error_queue) in a
//                 unit of the engine's own and answers 1/2109; when that queue does not take
//                 it, puts it back behind the others in that unit (Requeue, or MoveAside on a
//                 connection of the engine's own) and answers the check's reason.
//   LeaveOnQueue  a check could not be made: Restore, and the check's reason.
//   Restart       the message went to another reader between the probe and ReadWhole, or
//                 the engine's own unit took another one under its id (backed out):
//                 Release what is in hand and read again (FirstLook).
//   Rejudge       ReadWhole brought another message under the id of the one in hand (that
//                 one went to another reader): the message read is judged in its turn.
// Every read by id (ReadWhole, and so TakeMessage) compares what it brings with what was in
// hand before it, whatever the path: nothing is taken in place of the message judged.
// Restore gives a Taken message back: Backout of the engine's own unit that holds it, else
// Requeue. pending_ says that the engine's own unit holds work of the get; Run backs out what
// is still pending when the get ends.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/tsxr_fixed_name.h"
#include "trace/tsxr_svc.h"
#include "util/get/orsk_get_engine.h"
#include "util/get/orsk_unmoved.h"
#include "util/protect/orsk_fields.h"
#include "util/protect/orsk_protect.h"
#include "util/stubs/orsk_stubs.h"
#include "util/xr/orsk_util.h"
#include "util/xr/orsk_xr_entries.h"

namespace {

const XRINT32 kBrowseOptions = XRGMO_BROWSE_FIRST | XRGMO_BROWSE_NEXT | XRGMO_BROWSE_MSG_UNDER_CURSOR;

size_t md_length(const XRMD *md) { return md->Version >= XRMD_VERSION_2 ? XRMD_LENGTH_2 : XRMD_LENGTH_1; }

size_t gmo_length(const XRGMO *gmo) {
  if (gmo->Version >= XRGMO_VERSION_3) return XRGMO_LENGTH_3;
  return gmo->Version == XRGMO_VERSION_2 ? XRGMO_LENGTH_2 : XRGMO_LENGTH_1;
}

bool all_zero(const XRBYTE *bytes, size_t count) {
  return std::all_of(bytes, bytes + count, [](XRBYTE b) { return b == 0; });
}

enum class HeaderCheck { Ok, Incomplete, Bad };

// The signer's credentials handle that the daemon hands out with its decision: given back
// exactly once, by the audit record of the sender check or else by a release request.
class SenderCreds {
 public:
  SenderCreds() = default;
  SenderCreds(const SenderCreds &) = delete;
  SenderCreds &operator=(const SenderCreds &) = delete;
  ~SenderCreds() { Release(); }
  // Gives a handle still held back to the daemon.
  void Release() {
    if (creds_ != 0) orsk_release_creds((tsxr_u64)(tsxr_i64)creds_);
    creds_ = 0;
  }
  tsxr_i32 *out() { return &creds_; }
  tsxr_i32 value() const { return creds_; }
  // An audit record that ends the handle's use was sent with it.
  void HandedBack() { creds_ = 0; }

 private:
  tsxr_i32 creds_ = 0;
};

// A connection of the engine's own to the queue manager of the get, whose unit of work is
// apart from the caller's: what is not committed on it is backed out when it ends.
class AsideConnection {
 public:
  explicit AsideConnection(const char *qmgr) {
    XRCHAR name[XR_NAME_LENGTH] = {};
    memcpy(name, qmgr, strnlen(qmgr, XR_NAME_LENGTH));
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRCONN, name, &hconn_, &cc, &rc);
    if (cc == XRCC_FAILED) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "no connection of its own to %s, reason %d", qmgr,
                 (int)rc);
      hconn_ = XRHC_UNUSABLE_HCONN;
    }
  }
  AsideConnection(const AsideConnection &) = delete;
  AsideConnection &operator=(const AsideConnection &) = delete;
  ~AsideConnection() {
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    if (hobj_ != XRHO_UNUSABLE_HOBJ) orsk_xr_call(orsk_xr_entries()->XRCLOSE, hconn_, &hobj_, XRCO_NONE, &cc, &rc);
    if (hconn_ == XRHC_UNUSABLE_HCONN) return;
    // A disconnect would commit what is left.
    orsk_xr_call(orsk_xr_entries()->XRBACK, hconn_, &cc, &rc);
    orsk_xr_call(orsk_xr_entries()->XRDISC, &hconn_, &cc, &rc);
  }

  XRHCONN hconn() const { return hconn_; }

  // Opens the queue for input: its handle, or XRHO_UNUSABLE_HOBJ.
  XRHOBJ Open(const XRCHAR *queue) {
    if (hconn_ == XRHC_UNUSABLE_HCONN) return XRHO_UNUSABLE_HOBJ;
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    memcpy(od.ObjectName, queue, XR_NAME_LENGTH);
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XROPEN, hconn_, &od, XROO_INPUT_SHARED | XROO_FAIL_IF_QUIESCING, &hobj_, &cc, &rc);
    if (cc == XRCC_FAILED) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "queue %.48s could not be opened aside, reason %d", queue,
                 (int)rc);
      hobj_ = XRHO_UNUSABLE_HOBJ;
    }
    return hobj_;
  }

  bool Commit() {
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRCMIT, hconn_, &cc, &rc);
    if (cc != XRCC_OK)
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "commit aside failed, reason %d", (int)rc);
    return cc == XRCC_OK;
  }

 private:
  XRHCONN hconn_ = XRHC_UNUSABLE_HCONN;
  XRHOBJ hobj_ = XRHO_UNUSABLE_HOBJ;
};

// The completion of one get over the message the first read found.
class ProtectedGet {
 public:
  ProtectedGet(OrskGetCall *call, const OrskGetRoute *route, const OrskGetQueue *queue, XRHOBJ hobj, XRMD *md,
               XRGMO *gmo, XRINT32 *buffer_length, void **buffer, XRINT32 *data_length, XRINT32 *cc, XRINT32 *rc)
      : call_(call),
        route_(route),
        queue_(queue),
        hconn_(route->hconn),
        hobj_(hobj),
        caller_hobj_(hobj),
        md_(md),
        gmo_(gmo),
        data_length_(data_length),
        cc_(cc),
        rc_(rc),
        saved_(call->saved_gmo) {
    first_buffer_ = *buffer;
    first_length_ = *buffer_length;
    if (first_buffer_ == call->probe) {
      *buffer = call->caller_buffer;
      *buffer_length = call->caller_length;
    }
    caller_buffer_ = static_cast<unsigned char *>(*buffer);
    caller_length_ = *buffer_length;
    browse_ = saved_.Options & kBrowseOptions;
    caller_syncpoint_ = !browse_ && (saved_.Options & XRGMO_SYNCPOINT);
    own_unit_ = !browse_ && call->own_unit;
    in_unit_ = !browse_ && !call->outside_unit;
    accept_truncated_ = saved_.Options & XRGMO_ACCEPT_TRUNCATED_MSG;
  }

  ~ProtectedGet() {
    Release();
    if (browse_hobj_ != XRHO_UNUSABLE_HOBJ) {
      XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
      orsk_xr_call(orsk_xr_entries()->XRCLOSE, hconn_, &browse_hobj_, XRCO_NONE, &cc, &rc);
    }
    // The application's own options again, whatever the hooks' reads set.
    gmo_->Options = saved_.Options;
    if (gmo_->Version >= XRGMO_VERSION_2) gmo_->MatchOptions = saved_.MatchOptions;
  }

  void Run() {
    for (;;) {
      if (FirstLook()) break;
      Outcome outcome;
      do outcome = Judge();
      while (outcome == Outcome::Rejudge);
      if (outcome != Outcome::Restart) break;
      Restart();
    }
    if (audit_failed_ && Delivered()) {
      *cc_ = XRCC_WARNING;
      *rc_ = XRRC_NOT_AUTHORIZED;
    }
    // A unit of the hooks' own never outlives the get; what it still holds goes back.
    if (own_unit_ && pending_) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "get left work in its unit; backing it out");
      Backout();
    } else if (own_unit_) {
      Commit();
    }
  }

 private:
  enum class Outcome { Done, Restart, Rejudge };

  // Where the message of the get is; see the top of the file.
  enum class MessageState {
    Probed,  // only what the first read brought is in hand; the message is on its queue
    Held,    // all of it is in hand and still on its queue
    Taken,   // all of it is in hand and off its queue, in the get's unit of work
  };
  bool Taken() const { return message_state_ == MessageState::Taken; }

  // The caller has the message (whole, or as much as it accepted).
  bool Delivered() const {
    return *cc_ != XRCC_FAILED && *rc_ != XRRC_TRUNCATED_MSG_FAILED && *rc_ != XRRC_SUPPRESSED_BY_EXIT;
  }

  // True when the result goes to the application as the first read left it.
  bool FirstLook() {
    msg_length_ = *data_length_;
    message_state_ = MessageState::Probed;
    if (*rc_ == XRRC_NO_MSG_AVAILABLE || *rc_ == XRRC_NO_MSG_UNDER_CURSOR || (msg_length_ == 0 && *cc_ == XRCC_FAILED))
      return true;
    // What the read put into the caller's own buffer, withheld unless the message is delivered.
    if (first_buffer_ == caller_buffer_ && *cc_ != XRCC_FAILED)
      in_caller_ = std::max(in_caller_, std::clamp<XRINT32>(msg_length_, 0, first_length_));
    // An empty message carries no protection header either: it is judged like any other.
    // A conversion the middleware could not make leaves the message as stored and taken: it
    // is in hand and judged like any other.
    const bool not_converted = *cc_ == XRCC_WARNING && (*rc_ == XRRC_FORMAT_ERROR || *rc_ == XRRC_NOT_CONVERTED) &&
                               msg_length_ <= first_length_;
    if (*cc_ == XRCC_WARNING && *rc_ == XRRC_TRUNCATED_MSG_FAILED) {
      bytes_read_ = std::min(msg_length_, first_length_);
    } else if (*cc_ != XRCC_OK && !not_converted) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1502), "%d", (int)*rc_);
      Finish(XRCC_FAILED, *rc_, false);
      return true;
    } else {
      message_state_ = browse_ ? MessageState::Held : MessageState::Taken;
      pending_ = pending_ || Taken();
      // The first read of a get is made under syncpoint (orsk_get_prepare).
      taken_in_unit_ = true;
      bytes_read_ = msg_length_;
    }
    message_ = static_cast<unsigned char *>(first_buffer_);
    return false;
  }

  Outcome Judge() {
    audit_reason_ = ORSK_AR_UNKNOWN;
    audit_failed_ = false;
    sender_creds_.Release();
    if (!browse_) {
      Outcome outcome;
      if (MetUnmoved(&outcome)) return outcome;
    }
    HeaderCheck check = CheckHeader();
    if (message_state_ == MessageState::Probed && check != HeaderCheck::Bad) {
      // Read the rest. One byte short leaves the message on the queue: the pad byte behind
      // the token is all that is missed. The full length takes it.
      XRINT32 read_length = msg_length_ - 1;
      if (check == HeaderCheck::Ok && (browse_ || caller_length_ >= hand_length_ || accept_truncated_))
        read_length = msg_length_;
      Outcome outcome;
      if (!ReadWhole(read_length, in_unit_, &outcome)) return outcome;
      if (check == HeaderCheck::Incomplete) check = CheckHeader();
    }
    if (check != HeaderCheck::Ok) return Reject(XRRC_SECURITY_ERROR);

    // The pad byte behind the token is not part of it.
    const tsxr_i32 token_start = header_length_ + header_.DataOffset;
    gss_buffer_desc token{(OM_uint32)(msg_length_ - token_start - 1), message_ + token_start};
    XRINT32 ucc = XRCC_OK, urc = XRRC_NONE;
    orsk_unprotect_message(route_->env ? route_->env(route_->env_context) : nullptr, &token, &data_, queue_, &info_,
                           &ucc, &urc);
    if (ucc != XRCC_OK && urc == ORSK_RC_UNDECIDED) return LeaveOnQueue(urc);
    if (ucc != XRCC_OK) {
      audit_reason_ = ORSK_AR_DECRYPT;
      return Reject(urc);
    }
    XRINT32 ccc = XRCC_OK, crc = XRRC_NONE;
    // With Flag 1 the token protects the header itself; the application's data is empty.
    const tsxr_i32 unprotected_length = (tsxr_i32)data_.length;
    orsk_check_received(unprotected_length, queue_, &header_, info_, sender_creds_.out(), &ccc, &crc, &audit_reason_);
    if (ccc != XRCC_OK && crc == ORSK_RC_UNDECIDED) return LeaveOnQueue(crc);
    if (ccc != XRCC_OK) return Reject(crc);
    if (!HeaderMatchesToken()) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1503), "");
      audit_reason_ = ORSK_AR_HEADER;
      return Reject(XRRC_SECURITY_ERROR);
    }
    if (header_.DynamicQueue == 1 && !RecordDynamicQueue()) return Reject(XRRC_SECURITY_ERROR);
    return HandOver();
  }

  // The records of a message that passed its checks, written by the get that hands it over,
  // once what it took is the message judged: a get that lost its message to another reader
  // writes none for it. One that cannot be written says nothing about the message: it is
  // delivered, with a warning.
  void AuditHandOver() {
    const char *audit_format = header_length_ > 0 ? md_->Format : header_.OrigFormat;
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    tsxr_u32 audit_status = 0;
    if (queue_->audit_flags & ORSK_AUDIT_SUCCESS)
      audit_status = orsk_audit_get(queue_, route_->remote, queue_->creds, info_, md_, audit_format, 0,
                                    AUDIT_ACTION_XRGET, ORSK_OP_CALL_GET, 2, &cc, &rc);
    if (queue_->audit_flags & ORSK_AUDIT_PERMIT) {
      const tsxr_u32 status =
          orsk_audit_get(queue_, route_->remote, sender_creds_.value(), nullptr, md_, audit_format, 0,
                         AUDIT_ACTION_XRGET_CHECK_SDR, AUDIT_OP_PUT | AUDIT_KIND_DECISION, 2, &cc, &rc);
      if (status == 0) sender_creds_.HandedBack();
      if (audit_status == 0) audit_status = status;
    }
    if (audit_status != 0)
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1507), "%lx",
               (unsigned long)audit_status);
    audit_failed_ = audit_status != 0;
  }

  // Walks the middleware headers and reads the protection header over the bytes read.
  HeaderCheck CheckHeader() {
    const bool partial = bytes_read_ < msg_length_;
    const tsxr_i32 requested =
        (call_->saved_md.CodedCharSetId == XRCCSI_Q_MGR || call_->saved_md.CodedCharSetId == XRCCSI_INHERIT)
            ? route_->qmgr_ccsid
            : call_->saved_md.CodedCharSetId;
    memset(&chain_, 0, sizeof chain_);
    chain_.encoding = XRENC_NATIVE;
    requested_ccsid_ = requested;
    tsxr_i32 headers_need = 0;
    XRINT32 reason = 0;
    audit_reason_ = ORSK_AR_HEADER;
    if (orsk_walk_headers(hconn_, route_->qmgr_ccsid, md_, message_, bytes_read_, &chain_, &format_ccsid_, nullptr,
                          requested, &headers_need, &reason) != 0)
      return partial ? HeaderCheck::Incomplete : HeaderCheck::Bad;
    conversion_needed_ =
        orsk_conversion_needed(&chain_, headers_need, route_->qmgr_ccsid, call_->saved_md.Encoding, requested);
    header_length_ = (tsxr_i32)(chain_.data - message_);
    // An offset, not a pointer: the message may be read again into another buffer.
    format_offset_ = header_length_ > 0 ? (tsxr_i32)(reinterpret_cast<unsigned char *>(chain_.format) - message_) : 0;
    if (bytes_read_ - header_length_ < ORSKH_SIZE) {
      if (partial) return HeaderCheck::Incomplete;
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1503), "");
      return HeaderCheck::Bad;
    }
    memcpy(&header_, chain_.data, ORSKH_SIZE);  // aligned copy; the message stays as read
    if (memcmp(header_.StructID, ORSKH_STRUCT_ID, ORSKH_STRUCT_ID_LENGTH) != 0 ||
        header_.MajorVersion != ORSKH_MAJOR_VERSION) {
      if (memcmp(header_.StructID, ORSKH_STRUCT_ID, ORSKH_STRUCT_ID_LENGTH) == 0)
        TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "'TSXR' header version %d is not supported",
                   (int)header_.MajorVersion);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1503), "");
      return HeaderCheck::Bad;
    }
    if (orsk_convert_ORSKH(&header_, route_->qmgr_ccsid, hconn_) != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1503), "");
      return HeaderCheck::Bad;
    }
    // The header is of its own size with the token right behind it, then one pad byte; the
    // token holds no less than the data.
    const tsxr_i32 token_length = msg_length_ - header_length_ - ORSKH_SIZE - 1;
    if (header_.HeaderSize != ORSKH_SIZE || header_.DataOffset != ORSKH_SIZE || token_length <= 0 ||
        header_.OrigSize < 0 || header_.OrigSize > token_length) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1503), "");
      return HeaderCheck::Bad;
    }
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_INFO, TSXR_XRM(1501), "");
    const tsxr_i32 needed = queue_->prot_level * ORSKH_PROT_INTEGRITY;
    if (header_.ProtType < needed) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "protection type %d below %d required by queue %s",
                 (int)header_.ProtType, (int)needed, queue_->queue);
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1506), "%d%d%s", (int)header_.ProtType,
               (int)needed, queue_->queue);
      audit_reason_ = ORSK_AR_QOP_MISMATCH;
      return HeaderCheck::Bad;
    }
    const tsxr_i32 data_size = header_.Flag == ORSKH_FLAG_EMPTY_BODY ? 0 : header_.OrigSize;
    hand_length_ = data_size + header_length_;
    audit_reason_ = ORSK_AR_UNKNOWN;
    return HeaderCheck::Ok;
  }

  // The header says nothing the token contradicts. With Flag 1 the token protects the header
  // itself, which must be the one read; a token that binds the header's trusted fields must
  // bind these. A token without a binding was written before headers were bound.
  bool HeaderMatchesToken() {
    if (header_.Flag == ORSKH_FLAG_EMPTY_BODY &&
        (data_.length != ORSKH_SIZE || memcmp(data_.value, message_ + header_length_, ORSKH_SIZE) != 0)) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "empty-body flag on a message with data; queue is %s",
                 queue_->queue);
      return false;
    }
    const gss_buffer_desc &bound = info_->bound_data;
    if (bound.length == 0) return true;
    unsigned char binding[ORSK_BINDING_LENGTH];
    if (orsk_header_binding(hconn_, &header_, binding) != 0 || bound.length != sizeof binding ||
        memcmp(bound.value, binding, sizeof binding) != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "header differs from the one signed; queue is %s",
                 queue_->queue);
      return false;
    }
    return true;
  }

  // The descriptor as the application gave it, with the message id of the message read.
  void PrepareReread(bool add_match_id, bool syncpoint) {
    XRBYTE msg_id[XR_MSG_ID_LENGTH];
    memcpy(msg_id, md_->MsgId, sizeof msg_id);
    memcpy(md_, &call_->saved_md, md_length(md_));
    if (add_match_id) memcpy(md_->MsgId, msg_id, sizeof msg_id);
    if (add_match_id && all_zero(msg_id, sizeof msg_id))
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "About to re-issue get for message with no message ID.");
    memcpy(gmo_, &saved_, gmo_length(gmo_));
    XRINT32 options = saved_.Options & ~(XRGMO_ACCEPT_TRUNCATED_MSG | XRGMO_CONVERT);
    if (syncpoint)
      options = (options | XRGMO_SYNCPOINT) & ~XRGMO_NO_SYNCPOINT;
    else if (!browse_)
      options = (options & ~XRGMO_SYNCPOINT) | XRGMO_NO_SYNCPOINT;
    if (add_match_id) {
      options &= ~XRGMO_WAIT;
      // The cursor already sits on the message a browse read, or the one the get went on
      // with past those it could not move (PassOver).
      if (browse_) options = (options & ~kBrowseOptions) | XRGMO_BROWSE_MSG_UNDER_CURSOR;
      if (under_cursor_) options |= XRGMO_MSG_UNDER_CURSOR;
      if (gmo_->Version >= XRGMO_VERSION_2) gmo_->MatchOptions |= XRMO_MATCH_MSG_ID;
    }
    gmo_->Options = options;
  }

  bool CallerChoseMessage() const {
    const bool match = saved_.Version < XRGMO_VERSION_2 || (saved_.MatchOptions & XRMO_MATCH_MSG_ID);
    return match && !all_zero(call_->saved_md.MsgId, XR_MSG_ID_LENGTH);
  }

  // Reads the message by its id into a whole-message buffer of its own, under syncpoint or
  // not. What it reads must be the message in hand before it (what the first read brought, or
  // the message read one byte short): another message under the same id, the one in hand
  // having gone to another reader, is judged in its turn (Rejudge), given back first when the
  // engine's own unit took it (Restart). False with *outcome set when the get is over, must
  // start again or must judge again.
  bool ReadWhole(XRINT32 read_length, bool syncpoint, Outcome *outcome) {
    std::unique_ptr<unsigned char[]> read(new (std::nothrow) unsigned char[std::max<size_t>((size_t)msg_length_, 1)]());
    if (!read) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
      Finish(XRCC_FAILED, XRRC_RESOURCE_PROBLEM, false);
      *outcome = Outcome::Done;
      return false;
    }
    PrepareReread(true, syncpoint);
    XRINT32 length = 0, cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRGET, hconn_, hobj_, md_, gmo_, read_length, read.get(), &length, &cc, &rc);
    if (cc == XRCC_OK || (cc == XRCC_WARNING && rc == XRRC_TRUNCATED_MSG_FAILED)) {
      // What was in hand stays readable (in `read` after the swap) until the comparison.
      const unsigned char *in_hand = message_;
      const XRINT32 in_hand_length = bytes_read_;
      whole_buffer_.swap(read);
      if (length != msg_length_) {
        TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "message length changed from %d to %d", (int)msg_length_,
                   (int)length);
        if (cc == XRCC_OK && !browse_) {
          message_state_ = MessageState::Taken;
          pending_ = syncpoint;
          taken_in_unit_ = syncpoint;
          message_ = whole_buffer_.get();
          msg_length_ = std::min(length, read_length);
          Restore();
        }
        Finish(XRCC_FAILED, XRRC_UNEXPECTED_ERROR, false);
        *outcome = Outcome::Done;
        return false;
      }
      if (read_length < msg_length_) whole_buffer_[msg_length_ - 1] = 0;  // the pad byte
      message_ = whole_buffer_.get();
      bytes_read_ = read_length;
      if (!Taken()) {
        message_state_ = cc == XRCC_OK && !browse_ ? MessageState::Taken : MessageState::Held;
        if (Taken()) taken_in_unit_ = syncpoint;
      }
      pending_ = pending_ || (Taken() && syncpoint);
      *cc_ = XRCC_OK;
      *rc_ = XRRC_NONE;
      // The pad byte behind the token is no part of what is compared.
      const XRINT32 compared = std::min(in_hand_length, msg_length_ - 1);
      if (compared > 0 && memcmp(in_hand, message_, (size_t)compared) != 0) {
        TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
                   "another message under the same id was read; queue is %s, qmgr is %s", queue_->queue,
                   queue_->resolved_qmgr);
        orsk_release_unprotected(&data_, &info_);
        if (own_unit_ && pending_) {
          Backout();
          *outcome = Outcome::Restart;
        } else {
          *outcome = Outcome::Rejudge;
        }
        return false;
      }
      return true;
    }
    if (rc == XRRC_NO_MSG_AVAILABLE || rc == XRRC_NO_MSG_UNDER_CURSOR) {
      if (CallerChoseMessage()) {
        Finish(XRCC_FAILED, rc, false);
        *outcome = Outcome::Done;
      } else {
        *outcome = Outcome::Restart;
      }
      return false;
    }
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "Error getting the whole message,XR compcode %d, reason %d; queue is %s, qmgr is %s", (int)cc, (int)rc,
               queue_->queue, queue_->resolved_qmgr);
    Finish(XRCC_FAILED, rc, false);
    *outcome = Outcome::Done;
    return false;
  }

  // The reply-to queue is recorded only when it is a dynamic queue of this queue manager.
  bool RecordDynamicQueue() {
    char reply_q[XR_NAME_LENGTH + 1] = {0}, reply_qmgr[XR_NAME_LENGTH + 1] = {0};
    char model[ORSKH_DYNQ_INFO_LENGTH + 1] = {0};
    memcpy(reply_q, md_->ReplyToQ, XR_NAME_LENGTH);
    memcpy(reply_qmgr, md_->ReplyToQMgr, XR_NAME_LENGTH);
    memcpy(model, header_.DynamicQueueInfo, ORSKH_DYNQ_INFO_LENGTH);
    if (!IsLocalDynamicQueue()) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "reply-to queue %.48s is not a dynamic queue here",
                 reply_q);
      return true;
    }
    // A blank reply-to queue manager is this one.
    tsxr_u32 status =
        orsk_util_dynq_add(reply_qmgr[0] == ' ' || !reply_qmgr[0] ? route_->qmgr_name : reply_qmgr, model, reply_q);
    if (status != 0) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1505), "%lx", (unsigned long)status);
      audit_reason_ = ORSK_AR_UNKNOWN;
      return false;
    }
    return true;
  }

  bool IsLocalDynamicQueue() {
    const std::string_view reply_qmgr = tsxr_fixed_name(md_->ReplyToQMgr, XR_NAME_LENGTH);
    const bool local = reply_qmgr.empty() || reply_qmgr == route_->qmgr_name;
    if (!local || md_->ReplyToQ[0] == ' ' || md_->ReplyToQ[0] == '\0') return false;
    const OrskXrEntries *xr = orsk_xr_entries();
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    memcpy(od.ObjectName, md_->ReplyToQ, XR_NAME_LENGTH);
    XRHOBJ hobj = XRHO_UNUSABLE_HOBJ;
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(xr->XROPEN, hconn_, &od, XROO_INQUIRE | XROO_FAIL_IF_QUIESCING, &hobj, &cc, &rc);
    if (cc == XRCC_FAILED) return false;
    // A model queue's name: the open made a dynamic queue, which goes again.
    if (tsxr_fixed_name(od.ObjectName, XR_NAME_LENGTH) != tsxr_fixed_name(md_->ReplyToQ, XR_NAME_LENGTH)) {
      orsk_xr_call(xr->XRCLOSE, hconn_, &hobj, XRCO_DELETE_PURGE, &cc, &rc);
      return false;
    }
    XRINT32 selector = XRIA_DEFINITION_TYPE, type = 0;
    orsk_xr_call(xr->XRINQ, hconn_, hobj, 1, &selector, 1, &type, 0, (char *)nullptr, &cc, &rc);
    const bool inquired = cc == XRCC_OK;
    orsk_xr_call(xr->XRCLOSE, hconn_, &hobj, XRCO_NONE, &cc, &rc);
    return inquired && (type == XRQDT_PERMANENT_DYNAMIC || type == XRQDT_TEMPORARY_DYNAMIC);
  }

  Outcome HandOver() {
    char format[XR_FORMAT_LENGTH];
    memcpy(format, header_.OrigFormat, sizeof format);
    if (header_length_ > 0 && format_ccsid_ != route_->qmgr_ccsid) {
      XRINT32 reason =
          orsk_xr_convert(hconn_, route_->qmgr_ccsid, header_.OrigFormat, XR_FORMAT_LENGTH, format_ccsid_, format);
      if (reason != 0) return Reject(reason);
    }
    const bool fits = caller_length_ >= hand_length_;
    // Only a message the caller gets is recorded as got: one that does not fit stays.
    if (fits || accept_truncated_) {
      if (!Taken() && !browse_) {
        Outcome outcome;
        if (!TakeMessage(caller_syncpoint_, &outcome)) return outcome;
        // Taken under the caller's syncpoint, the message is in the caller's unit of work,
        // which the caller ends.
        if (caller_syncpoint_) own_unit_ = pending_ = false;
      }
      AuditHandOver();
    }
    if (header_length_ == 0) memcpy(md_->Format, format, sizeof format);

    const tsxr_i32 data_size = header_.Flag == ORSKH_FLAG_EMPTY_BODY ? 0 : (tsxr_i32)data_.length;
    XRINT32 not_converted = XRRC_NONE;
    if (hand_length_ == 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 5, "Original Message size is 0, not data conversion needed");
      *data_length_ = 0;
      Finish(XRCC_OK, XRRC_NONE, Taken());
      return Outcome::Done;
    }
    if (route_->convert_data && (saved_.Options & XRGMO_CONVERT) && conversion_needed_ && (fits || accept_truncated_)) {
      if (Convert(format, data_size)) return Outcome::Done;
      // Not converted: the message goes to the caller as it was put, with the conversion's
      // reason.
      not_converted = *rc_;
    }
    const tsxr_i32 header_copy = std::min(header_length_, caller_length_);
    if (header_copy > 0 && message_ != caller_buffer_) memcpy(caller_buffer_, message_, (size_t)header_copy);
    const tsxr_i32 data_copy = std::min(data_size, caller_length_ - header_copy);
    if (data_copy > 0) memcpy(caller_buffer_ + header_copy, data_.value, (size_t)data_copy);
    if (header_length_ > 0 && format_offset_ + XR_FORMAT_LENGTH <= header_copy)
      memcpy(caller_buffer_ + format_offset_, format, sizeof format);
    *data_length_ = hand_length_;
    if (fits) {
      Finish(not_converted ? XRCC_WARNING : XRCC_OK, not_converted, Taken());
    } else if (accept_truncated_) {
      Finish(XRCC_WARNING, XRRC_TRUNCATED_MSG_ACCEPTED, Taken());
    } else {
      // Not delivered: a message the hooks took goes back.
      if (Taken()) Restore();
      Finish(XRCC_WARNING, XRRC_TRUNCATED_MSG_FAILED, false);
    }
    return Outcome::Done;
  }

  // The caller asked for conversion: the headers and the body as they were put go through the
  // middleware's data conversion, from a scratch copy into the caller's buffer. False, with
  // the conversion's reason in *rc_, when nothing was delivered converted.
  bool Convert(const char (&format)[XR_FORMAT_LENGTH], tsxr_i32 data_size) {
    std::vector<unsigned char> scratch((size_t)hand_length_);
    if (header_length_ > 0) memcpy(scratch.data(), message_, (size_t)header_length_);
    if (data_size > 0) memcpy(scratch.data() + header_length_, data_.value, (size_t)data_size);
    if (header_length_ > 0 && format_offset_ + XR_FORMAT_LENGTH <= header_length_)
      memcpy(scratch.data() + format_offset_, format, XR_FORMAT_LENGTH);
    XrDataConvExitParms dxp{};
    memcpy(dxp.StrucId, "DXP ", sizeof dxp.StrucId);
    dxp.Version = 1;
    dxp.AppOptions = saved_.Options;
    dxp.Encoding = call_->saved_md.Encoding;
    dxp.CodedCharSetId = requested_ccsid_;
    dxp.DataLength = hand_length_;
    dxp.CompCode = XRCC_WARNING;
    dxp.Reason = XRRC_NOT_CONVERTED;
    dxp.ExitResponse = XRXDR_CONVERSION_FAILED;
    dxp.Hconn = hconn_;
    // The converted form is written into a scratch buffer first: a failed conversion leaves
    // the caller's buffer for the message as it was put.
    std::vector<unsigned char> converted((size_t)std::max<XRINT32>(caller_length_, 0) + 1);
    XRMD md = *md_;
    // Without the entry the parameters stay as set: not converted.
    if (orsk_xr_entries()->XRXDX)
      orsk_xr_entries()->XRXDX(&dxp, &md, hand_length_, scratch.data(), caller_length_, converted.data());
    const bool too_big = dxp.CompCode == XRCC_WARNING && dxp.Reason == XRRC_CONVERTED_MSG_TOO_BIG;
    if (dxp.CompCode != XRCC_OK && !too_big) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
                 "XRXDX() failed: Original Message Format is %.*s, DataLength is %d, BufferLength is %d",
                 XR_FORMAT_LENGTH, format, (int)hand_length_, (int)caller_length_);
      *rc_ = dxp.Reason ? dxp.Reason : XRRC_NOT_CONVERTED;
      return false;
    }
    const XRINT32 written = std::min(dxp.DataLength, caller_length_);
    if (written > 0) memcpy(caller_buffer_, converted.data(), (size_t)written);
    // The descriptor as the conversion left it: the encoding and character set the data is in.
    md.CodedCharSetId = requested_ccsid_;
    memcpy(md_, &md, md_length(md_));
    *data_length_ = dxp.DataLength;
    if (!too_big)
      Finish(XRCC_OK, XRRC_NONE, Taken());
    else
      Finish(XRCC_WARNING, accept_truncated_ ? XRRC_TRUNCATED_MSG_ACCEPTED : XRRC_CONVERTED_MSG_TOO_BIG, Taken());
    return true;
  }

  // Removes the message from the queue by its id (whole, into the whole-message buffer),
  // under syncpoint or not; ReadWhole makes sure it is the message judged.
  bool TakeMessage(bool syncpoint, Outcome *outcome) {
    if (!ReadWhole(msg_length_, syncpoint, outcome)) return false;
    if (Taken()) return true;
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1516), "%d", (int)XRRC_NONE);
    Finish(XRCC_FAILED, XRRC_UNEXPECTED_ERROR, false);
    *outcome = Outcome::Done;
    return false;
  }

  Outcome Reject(XRINT32 reason) {
    if (!browse_) {
      Outcome outcome;
      if (!Move(reason, &outcome)) return outcome;
    }
    if (reason == XRRC_SECURITY_ERROR && (queue_->audit_flags & ORSK_AUDIT_FAILURE)) {
      XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
      orsk_audit_get(queue_, route_->remote, queue_->creds, info_, md_, md_->Format, 1, AUDIT_ACTION_XRGET,
                     ORSK_OP_CALL_GET, audit_reason_, &cc, &rc);
    }
    Withhold();
    Finish(XRCC_WARNING, XRRC_SUPPRESSED_BY_EXIT, false);
    return Outcome::Done;
  }

  // Moves the rejected message to the error-handling queue. When that queue does not take it,
  // the message goes back behind the others rather than being lost, so that it blocks no
  // valid message, and the caller learns why it was rejected, on every route: the
  // error-handling queue is none of its queues; the log names that queue and what stopped the
  // move. Either is done in a unit of the engine's own and ended at once, so that no back-out
  // of the caller's returns the message to its place: the connection's unit when it had none
  // in progress, else one aside (MoveAside). The one exception is an empty message the first
  // read took inside the caller's unit: it is moved (or put back) in that unit, which holds
  // its removal, and remembered as one only a unit of the engine's own may move, so that
  // should the caller back out and so bring it back, the gets inside a caller's unit pass
  // over it and the next get outside one moves it for good. False, with *outcome set, when
  // the message was not moved.
  bool Move(XRINT32 reason, Outcome *outcome) {
    if (!Taken() && !in_unit_) return MoveAside(reason, outcome);
    if (!Taken() && !TakeMessage(in_unit_, outcome)) {
      // The message is still on the queue; the application learns the check's reason.
      if (*outcome == Outcome::Done && *cc_ == XRCC_FAILED && *rc_ != XRRC_NO_MSG_AVAILABLE &&
          *rc_ != XRRC_NO_MSG_UNDER_CURSOR) {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1516), "%d", (int)*rc_);
        *rc_ = reason;
      }
      return false;
    }
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    PutErrorQueue(hconn_, md_, message_, taken_in_unit_, reason, &cc, &rc);
    pending_ = true;
    if (cc != XRCC_OK) {
      RememberUnmoved(reason, false);
      Requeue();
      Finish(XRCC_FAILED, reason, false);
      *outcome = Outcome::Done;
      return false;
    }
    if (own_unit_) {
      Commit();
      ForgetUnmoved();
    } else {
      RememberUnmoved(reason, true);  // the caller's unit holds the move, which its back-out undoes
    }
    return true;
  }

  // The move while the caller's unit of work is in progress, on a connection of the engine's
  // own: the message is taken there by its id (and must be the one judged), moved or put back
  // there, and that connection's unit committed. A crash before the commit leaves the
  // message where it was. A message that can be neither moved nor put back stays on its
  // queue as it was.
  bool MoveAside(XRINT32 reason, Outcome *outcome) {
    *outcome = Outcome::Done;
    AsideConnection aside(route_->qmgr_name);
    const XRHOBJ hobj = aside.Open(SourceQueue().ObjectName);
    std::unique_ptr<unsigned char[]> taken(new (std::nothrow) unsigned char[std::max<size_t>((size_t)msg_length_, 1)]);
    if (hobj == XRHO_UNUSABLE_HOBJ || !taken) {
      if (!taken)
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, TSXR_SEV_ERROR, TSXR_XRM(1001), "");
      else
        RememberUnmoved(reason, true);  // a get in a unit of the engine's own on its connection may move it
      Finish(XRCC_FAILED, reason, false);
      return false;
    }
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(md.MsgId, md_->MsgId, sizeof md.MsgId);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = XRGMO_SYNCPOINT;
    gmo.MatchOptions = XRMO_MATCH_MSG_ID;
    XRINT32 length = 0, cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRGET, aside.hconn(), hobj, &md, &gmo, msg_length_, taken.get(), &length, &cc, &rc);
    if (rc == XRRC_NO_MSG_AVAILABLE || rc == XRRC_NO_MSG_UNDER_CURSOR) {
      // Another reader took it.
      if (CallerChoseMessage())
        Finish(XRCC_FAILED, rc, false);
      else
        *outcome = Outcome::Restart;
      return false;
    }
    // The pad byte behind the token is no part of what is compared.
    const XRINT32 compared = std::min(bytes_read_, msg_length_ - 1);
    if (cc != XRCC_OK || length != msg_length_ ||
        (compared > 0 && memcmp(message_, taken.get(), (size_t)compared) != 0)) {
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
                 "the message to move is not the one judged (XR compcode %d, reason %d); queue is %s, qmgr is %s",
                 (int)cc, (int)rc, queue_->queue, queue_->resolved_qmgr);
      // Another message under its id is judged when the get starts again.
      if (cc != XRCC_FAILED)
        *outcome = Outcome::Restart;
      else
        Finish(XRCC_FAILED, reason, false);
      return false;
    }
    XRINT32 put_cc = XRCC_OK, put_rc = XRRC_NONE;
    PutErrorQueue(aside.hconn(), &md, taken.get(), true, reason, &put_cc, &put_rc);
    const bool moved = put_cc == XRCC_OK;
    if (!moved) PutBack(aside.hconn(), true, &md, taken.get(), &put_cc, &put_rc);
    const bool committed = put_cc == XRCC_OK && aside.Commit();
    if (!committed || !moved) {
      // Passed over by every get when the error-handling queue refused it; when only the
      // commit on the engine's own connection failed, a get in a unit of the engine's own on
      // the caller's connection may move it.
      RememberUnmoved(reason, moved);
      Finish(XRCC_FAILED, reason, false);
      return false;
    }
    ForgetUnmoved();
    return true;
  }

  // ---- Messages this process could not move (orsk_unmoved.h) ----

  // What the message in hand is known by; all of it but the pad byte must be in hand.
  orsk::UnmovedMessages::Key KeyInHand() const {
    return orsk::unmoved_messages().KeyOf(md_->MsgId, msg_length_, message_);
  }
  bool WholeInHand() const { return message_state_ != MessageState::Probed && bytes_read_ >= msg_length_ - 1; }

  void RememberUnmoved(XRINT32 reason, bool aside_only) {
    if (!WholeInHand()) return;
    orsk::unmoved_messages().Remember(KeyInHand(), {reason, aside_only}, orsk::UnmovedMessages::Clock::now());
  }
  void ForgetUnmoved() {
    orsk::UnmovedMessages &unmoved = orsk::unmoved_messages();
    if (WholeInHand() && unmoved.MayHold(md_->MsgId, msg_length_, orsk::UnmovedMessages::Clock::now()))
      unmoved.Forget(KeyInHand());
  }

  // Whether the message of that key is one this get passes over: one whose move failed, or
  // was made in the caller's unit, while its interval runs, unless only a unit of the
  // engine's own on the caller's connection could move it for good and this get's unit is
  // one, where the move can be tried now.
  bool PassedOver(const orsk::UnmovedMessages::Key &key, XRINT32 *reason) {
    orsk::UnmovedMessages::Verdict verdict{};
    if (!orsk::unmoved_messages().Find(key, orsk::UnmovedMessages::Clock::now(), &verdict)) return false;
    if (verdict.aside_only && in_unit_) return false;
    *reason = verdict.reason;
    return true;
  }

  // A message this process judged bad and could not move is not met again while its interval
  // runs: a get that names it by its id fails again with the check's reason, any other goes
  // on past it (PassOver); nothing is logged or audited for it again. False when the message
  // is none of them; it is then in hand whole (but the pad byte), still on its queue.
  bool MetUnmoved(Outcome *outcome) {
    if (!orsk::unmoved_messages().MayHold(md_->MsgId, msg_length_, orsk::UnmovedMessages::Clock::now())) return false;
    if (message_state_ == MessageState::Probed && !ReadWhole(msg_length_ - 1, in_unit_, outcome)) return true;
    XRINT32 reason = XRRC_SECURITY_ERROR;
    if (!WholeInHand() || !PassedOver(KeyInHand(), &reason)) return false;
    TSXR_DEBUG(
        tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
        "a message that could not be moved is passed over until its move is tried again; queue is %s, qmgr is %s",
        queue_->queue, queue_->resolved_qmgr);
    if (Taken()) Restore();
    Release();
    if (CallerChoseMessage()) {
      Finish(XRCC_FAILED, reason, false);
      *outcome = Outcome::Done;
    } else {
      *outcome = PassOver(reason);
    }
    return true;
  }

  // Goes on past the messages this process could not move to the next one the caller's get
  // may have: a cursor of the engine's own browses the queue as the caller's get reads it (its
  // match fields and options, its wait), and the get goes on with the first message that is
  // none of them, read under that cursor, so that exactly that message is judged and taken;
  // another reader that takes it first restarts the get. When none is left the get finds no
  // message (2033), as if they were not there.
  Outcome PassOver(XRINT32 reason) {
    Withhold();
    if (browse_hobj_ == XRHO_UNUSABLE_HOBJ) {
      XROD od = SourceQueue();
      XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
      orsk_xr_call(orsk_xr_entries()->XROPEN, hconn_, &od, XROO_BROWSE | XROO_INPUT_SHARED | XROO_FAIL_IF_QUIESCING,
                   &browse_hobj_, &cc, &rc);
      if (cc == XRCC_FAILED) {
        TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "queue %.48s could not be browsed, reason %d",
                   od.ObjectName, (int)rc);
        browse_hobj_ = XRHO_UNUSABLE_HOBJ;
        Finish(XRCC_FAILED, reason, false);
        return Outcome::Done;
      }
    }
    XRINT32 position = XRGMO_BROWSE_FIRST;
    for (;; position = XRGMO_BROWSE_NEXT) {
      XRMD md = call_->saved_md;
      XRGMO gmo = saved_;
      gmo.Options = position | (saved_.Options & XRGMO_WAIT);
      XRINT32 length = 0, cc = XRCC_OK, rc = XRRC_NONE;
      orsk_xr_call(orsk_xr_entries()->XRGET, hconn_, browse_hobj_, &md, &gmo, 0, call_->probe, &length, &cc, &rc);
      if (cc == XRCC_FAILED) {
        Finish(XRCC_FAILED, rc, false);
        return Outcome::Done;
      }
      if (orsk::unmoved_messages().MayHold(md.MsgId, length, orsk::UnmovedMessages::Clock::now()) &&
          StillUnmovedUnderCursor(md, length))
        continue;
      memcpy(md_, &md, md_length(md_));
      hobj_ = browse_hobj_;
      under_cursor_ = true;
      msg_length_ = length;
      bytes_read_ = 0;
      message_ = call_->probe;
      message_state_ = length == 0 ? MessageState::Held : MessageState::Probed;
      *data_length_ = length;
      *cc_ = cc;
      *rc_ = rc;
      return Outcome::Rejudge;
    }
  }

  // Whether the message under the engine's cursor, found with that descriptor and length, is
  // one to pass over (or is gone already).
  bool StillUnmovedUnderCursor(const XRMD &found, XRINT32 length) {
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[std::max<size_t>((size_t)length, 1)]());
    if (!bytes) return false;
    XRMD md = found;
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    gmo.Options = XRGMO_BROWSE_MSG_UNDER_CURSOR;
    XRINT32 got = 0, cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRGET, hconn_, browse_hobj_, &md, &gmo, length, bytes.get(), &got, &cc, &rc);
    if (rc == XRRC_NO_MSG_UNDER_CURSOR || rc == XRRC_NO_MSG_AVAILABLE) return true;
    XRINT32 reason = 0;
    return cc == XRCC_OK && got == length &&
           PassedOver(orsk::unmoved_messages().KeyOf(md.MsgId, length, bytes.get()), &reason);
  }

  void PutErrorQueue(XRHCONN hconn, const XRMD *md, const unsigned char *message, bool in_unit, XRINT32 reason,
                     XRINT32 *cc, XRINT32 *rc) {
    orsk_put_error_queue(hconn, route_->errorq ? route_->errorq : ORSK_DEFAULT_ERRORQ,
                         route_->dead_letter_reason_from_check ? reason : 0, queue_->queue, route_->qmgr_field, md,
                         message, msg_length_, in_unit, cc, rc);
  }

  void Restart() {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "The message was read by another connection; restarting the XRGET process; queue is %s, qmgr is %s",
               queue_->queue, queue_->resolved_qmgr);
    Release();
    hobj_ = caller_hobj_;
    under_cursor_ = false;
    // The caller's read again, under syncpoint as the first one (orsk_get_prepare).
    PrepareReread(false, !browse_);
    orsk_xr_call(orsk_xr_entries()->XRGET, hconn_, hobj_, md_, gmo_, first_length_, first_buffer_, data_length_, cc_,
                 rc_);
  }

  // A check that could not be made (the daemon or the directory out of reach) is no verdict:
  // the message stays on its queue and the get fails with the check's reason.
  Outcome LeaveOnQueue(XRINT32 reason) {
    TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1,
               "message could not be checked and stays on queue %s, qmgr is %s", queue_->queue, queue_->resolved_qmgr);
    if (Taken()) Restore();
    Finish(XRCC_FAILED, reason, false);
    return Outcome::Done;
  }

  // Gives back a message that was taken but neither delivered nor moved: a unit of the
  // hooks' own that holds its removal is backed out, which returns it to its place.
  void Restore() {
    if (own_unit_ && pending_)
      Backout();
    else
      Requeue();
  }

  // Puts the message as it was read back on its queue, behind the others, in the unit that
  // holds its removal (none for a message taken without syncpoint): whichever way that unit
  // ends, the message is on its queue once.
  void Requeue() {
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    memcpy(&md, md_, md_length(md_));
    PutBack(hconn_, taken_in_unit_, &md, message_, &cc, &rc);
    if (cc == XRCC_FAILED) {
      if (own_unit_) Backout();
      return;
    }
    message_state_ = MessageState::Held;
    if (own_unit_) Commit();
  }

  // The queue the message was read from: the local queue the middleware named, else the one
  // opened.
  XROD SourceQueue() const {
    XROD od;
    xr_init_od(&od, XROD_VERSION_1);
    if (gmo_->ResolvedQName[0] != ' ' && gmo_->ResolvedQName[0] != '\0')
      memcpy(od.ObjectName, gmo_->ResolvedQName, XR_NAME_LENGTH);
    else {
      memset(od.ObjectName, 0, XR_NAME_LENGTH);
      memcpy(od.ObjectName, queue_->queue, strnlen(queue_->queue, XR_NAME_LENGTH));
    }
    return od;
  }

  // Puts message, described by md (its ids and context kept), behind the others on its queue.
  void PutBack(XRHCONN hconn, bool syncpoint, XRMD *md, const unsigned char *message, XRINT32 *cc, XRINT32 *rc) {
    XROD od = SourceQueue();
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    pmo.Options = (syncpoint ? XRPMO_SYNCPOINT : XRPMO_NO_SYNCPOINT) | XRPMO_SET_ALL_CONTEXT;
    orsk_xr_call(orsk_xr_entries()->XRPUT1, hconn, &od, md, &pmo, msg_length_, const_cast<unsigned char *>(message), cc,
                 rc);
    if (*cc == XRCC_FAILED)
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "message could not be put back on queue %.48s, reason %d",
                 od.ObjectName, (int)*rc);
  }

  // Nothing of a message that is not delivered stays with the caller: what a read put into
  // its buffer is cleared, and its data length is 0.
  void Withhold() {
    if (in_caller_ > 0) memset(caller_buffer_, 0, (size_t)in_caller_);
    in_caller_ = 0;
    *data_length_ = 0;
  }

  // Ends the get with cc and rc; commits the hooks' own unit when it took the message.
  void Finish(XRINT32 cc, XRINT32 rc, bool commit) {
    if (commit && own_unit_ && pending_) Commit();
    if (cc == XRCC_FAILED) Withhold();
    *cc_ = cc;
    *rc_ = rc;
  }

  // The hooks end only a unit of their own.
  void Commit() {
    if (!own_unit_) return;
    pending_ = false;
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRCMIT, hconn_, &cc, &rc);
    if (cc != XRCC_OK)
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "commit of the get failed, reason %d", (int)rc);
  }

  void Backout() {
    if (!own_unit_) return;
    pending_ = false;
    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    orsk_xr_call(orsk_xr_entries()->XRBACK, hconn_, &cc, &rc);
    if (cc != XRCC_OK)
      TSXR_DEBUG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRGET, 1, "backout of the get failed, reason %d", (int)rc);
  }

  void Release() {
    orsk_release_unprotected(&data_, &info_);
    whole_buffer_.reset();
  }

  OrskGetCall *call_;
  const OrskGetRoute *route_;
  const OrskGetQueue *queue_;
  XRHCONN hconn_;
  XRHOBJ hobj_;  // the caller's, or browse_hobj_ while the get reads under its cursor
  const XRHOBJ caller_hobj_;
  XRHOBJ browse_hobj_ = XRHO_UNUSABLE_HOBJ;  // the engine's cursor (PassOver)
  bool under_cursor_ = false;                // the message of the get is the one under it
  XRMD *md_;
  XRGMO *gmo_;
  XRINT32 *data_length_;
  XRINT32 *cc_;
  XRINT32 *rc_;
  const XRGMO saved_;
  void *first_buffer_ = nullptr;
  XRINT32 first_length_ = 0;
  unsigned char *caller_buffer_ = nullptr;
  XRINT32 caller_length_ = 0;
  bool browse_ = false, caller_syncpoint_ = false, accept_truncated_ = false;
  // The connection had no unit of work in progress: the engine's reads and work run in a unit
  // of its own on it.
  bool own_unit_ = false;
  bool in_unit_ = false;        // the connection's reads run under syncpoint
  bool taken_in_unit_ = false;  // a Taken message was taken under syncpoint

  XRINT32 msg_length_ = 0;
  XRINT32 bytes_read_ = 0;
  XRINT32 in_caller_ = 0;  // bytes of the message a read left in the caller's buffer
  MessageState message_state_ = MessageState::Probed;
  bool pending_ = false;       // the hooks' own unit holds work of this get
  bool audit_failed_ = false;  // a record of the delivered message could not be written
  unsigned char *message_ = nullptr;
  std::unique_ptr<unsigned char[]> whole_buffer_;  // the message read whole
  OrskHeaderChain chain_{};
  tsxr_i32 format_ccsid_ = 0;
  tsxr_i32 requested_ccsid_ = 0;  // the caller's CCSID, the queue manager's for 0 and -2
  bool conversion_needed_ = false;
  tsxr_i32 header_length_ = 0;
  tsxr_i32 format_offset_ = 0;  // of the last header's format field in the message
  tsxr_i32 hand_length_ = 0;
  ORSKH header_{};
  gss_buffer_desc data_{0, nullptr};
  idup_se_pidu_information *info_ = nullptr;
  SenderCreds sender_creds_;  // of the message judged last
  tsxr_u32 audit_reason_ = ORSK_AR_UNKNOWN;
};

}  // namespace

namespace {

enum class UnitOfWork { None, InProgress, Unknown };

// Whether the connection has a unit of work in progress: a begin is refused while it has.
UnitOfWork unit_of_work(XRHCONN hconn) {
  XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
  orsk_xr_call(orsk_xr_entries()->XRBEGIN, hconn, (XRBO *)nullptr, &cc, &rc);
  if (cc == XRCC_OK) return UnitOfWork::None;
  return rc == XRRC_UOW_IN_PROGRESS ? UnitOfWork::InProgress : UnitOfWork::Unknown;
}

}  // namespace

void orsk_get_prepare(OrskGetCall *call, const XRHCONN *hconn, XRMD *md, XRGMO *gmo, XRINT32 *buffer_length,
                      void **buffer) {
  memset(&call->saved_md, 0, sizeof call->saved_md);
  memcpy(&call->saved_md, md, md_length(md));
  memset(&call->saved_gmo, 0, sizeof call->saved_gmo);
  memcpy(&call->saved_gmo, gmo, gmo_length(gmo));
  gmo->Options &= ~XRGMO_ACCEPT_TRUNCATED_MSG;
  const bool browse = gmo->Options & kBrowseOptions;
  call->own_unit = 0;
  call->outside_unit = 0;
  if (!browse) {
    const UnitOfWork unit = hconn ? unit_of_work(*hconn) : UnitOfWork::Unknown;
    call->own_unit = unit == UnitOfWork::None;
    call->outside_unit = unit == UnitOfWork::InProgress;
    // The first read takes no more than an empty message, and that under syncpoint: in a unit
    // of the engine's own, or in the caller's unit in progress, which then holds its move or
    // its return too. A crash leaves it where it was.
    gmo->Options = (gmo->Options | XRGMO_SYNCPOINT) & ~XRGMO_NO_SYNCPOINT;
  }
  if (call->outside_unit || call->own_unit) {
    // The first read only finds the message and its length.
    call->caller_length = *buffer_length;
    call->caller_buffer = *buffer;
    *buffer = call->probe;
    *buffer_length = 0;
  } else if (*buffer_length < ORSK_GET_PROBE_SIZE) {
    call->caller_length = *buffer_length;
    call->caller_buffer = *buffer;
    memset(call->probe, 0, sizeof call->probe);
    *buffer = call->probe;
    *buffer_length = ORSK_GET_PROBE_SIZE;
  }
}

void orsk_get_complete(OrskGetCall *call, const OrskGetRoute *route, const OrskGetQueue *queue, XRHOBJ hobj, XRMD *md,
                       XRGMO *gmo, XRINT32 *buffer_length, void **buffer, XRINT32 *data_length, XRINT32 *cc,
                       XRINT32 *rc) {
  ProtectedGet get(call, route, queue, hobj, md, gmo, buffer_length, buffer, data_length, cc, rc);
  get.Run();
}
