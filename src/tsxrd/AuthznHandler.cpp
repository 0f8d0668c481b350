/*
 * Answers an access-decision request: it reads a user, two names and the actions from the frame,
 * lets orsk_azn_check_azn_info decide, and replies with a bare error status or with status 0 and
 * seven results. The credentials handle it sends out is recorded against the connection, so that a
 * later audit or release request there can give it back.
 */
#include "tsxrd/AuthznHandler.h"

#include "trace/tsxr_svc.h"
#include "tsxrd/Dispatcher.h"
#include "tsxrd/PolicyArgs.h"
#include "util/audit/tsxr_audit.h"
#include "util/azn/orsk_azn.h"

tsxr_u32 zorsk_azn_handler(const Frame &frame, ReplyBuffer *reply) {
  if (frame.code() == ORSK_CMD_AZN_CHECK_AZNINFO) return zorsk_azn_check_azninfo(frame, reply);
  return tsxrd_invalid_command(frame.code());
}

tsxr_u32 zorsk_azn_check_azninfo(const Frame &frame, ReplyBuffer *reply) {
  FrameArgs args(frame);
  std::string user, actions;
  bool has_user = false, has_actions = false;
  char qmgr[ORSK_REQUEST_NAME_FIELD + 1], queue[ORSK_REQUEST_NAME_FIELD + 1];
  // Each read runs only if the one before it succeeded, so the first failure decides the outcome
  // and later arguments stay unread.
  ArgRead read = policy_read_text(args, &user, &has_user);
  if (read == ArgRead::ok) read = policy_read_name(args, qmgr);
  if (read == ArgRead::ok) read = policy_read_name(args, queue);
  if (read == ArgRead::ok) read = policy_read_text(args, &actions, &has_actions);
  if (read == ArgRead::bad_frame) return TSXRD_BAD_FRAME;

  AznInfo info{};
  tsxr_u32 status = read == ArgRead::too_long ? ORSK_AZN_NAME_TOO_LONG
                                              : orsk_azn_check_azn_info(has_user ? user.c_str() : nullptr, qmgr, queue,
                                                                        actions.c_str(), &info);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(447), "%s%s%s%s", actions.c_str(),
             has_user ? user.c_str() : "(null)", qmgr, queue);
    tsxrd_write_reply(reply, ORSK_CMD_AZN_CHECK_AZNINFO, status);
    return 0;
  }
  // These rows point into info, so it may be freed only after the reply is written; the count
  // passed with them must match the rows.
  const ReplyArg results[] = {
      {&info.authtype, sizeof info.authtype},
      {&info.creds, sizeof info.creds},
      {&info.flags, sizeof info.flags},
      policy_string_arg(info.object_name),
      {nullptr, 0},  // aux_text: always empty
      {&info.qop, sizeof info.qop},
      {&info.audit_level, sizeof info.audit_level},
  };
  tsxrd_write_reply(reply, ORSK_CMD_AZN_CHECK_AZNINFO, 0, results, 7);
  // The requester hands the handle back in its audit records, which release it.
  tsxr_audit_creds_issued(static_cast<tsxr_u64>(info.creds), frame.sender().connection);
  orsk_azn_free_azn_info(&info);
  return 0;
}
