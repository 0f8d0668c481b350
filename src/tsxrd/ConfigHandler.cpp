/*
 * Answers configuration queries. The handler at the end finds the request code in kRequests and
 * runs its row's function, which typically reads the arguments in order, asks the matching
 * orskd_config function and writes one reply: the status, followed by values only when it is 0.
 * Unreadable arguments give TSXRD_BAD_FRAME and no reply, while a failed lookup is still answered
 * and returns 0. Memory obtained from a lookup is freed here after the reply is written.
 */
#include "tsxrd/ConfigHandler.h"

#include <stdlib.h>
#include <string.h>

#include "common/tsxr_secret.h"
#include "config/orsk_config.h"
#include "config/orsk_config_query.h"
#include "trace/tsxr_svc.h"
#include "tsxrd/Dispatcher.h"
#include "tsxrd/PolicyArgs.h"
#include "tsxrd/daemon_config.h"
#include "tsxrd/user_access.h"
#include "util/azn/orsk_azn.h"

namespace {

using Name = char[ORSK_REQUEST_NAME_FIELD + 1];

// The arguments a request may carry, read in the order its code gives.
struct Request {
  // Both names start zeroed, so one that is never reached, because the request has fewer names or
  // an earlier read failed, is an empty string.
  Name first{}, second{};
  std::string text;
  tsxr_i32 index = 0;
};

// Whether an integer index follows the names of a request.
enum class Index { absent, follows };

// Reads `names` name arguments (then the index, when one follows). Non-zero: the handler's
// answer (TSXRD_BAD_FRAME) or, in *refusal, a status to reply with.
tsxr_u32 read_names(const Frame &frame, Request *req, int names, Index index, tsxr_u32 *refusal) {
  // With names 2 and Index::follows the order is first, second, index. If first is too long,
  // nothing more is read, *refusal becomes ORSK_AZN_NAME_TOO_LONG and the result is still 0, so
  // callers must test both.
  FrameArgs args(frame);
  ArgRead read = ArgRead::ok;
  if (names > 0) read = policy_read_name(args, req->first);
  if (read == ArgRead::ok && names > 1) read = policy_read_name(args, req->second);
  if (read == ArgRead::ok && index == Index::follows) read = policy_read_int(args, &req->index);
  if (read == ArgRead::bad_frame) return TSXRD_BAD_FRAME;
  *refusal = read == ArgRead::too_long ? ORSK_AZN_NAME_TOO_LONG : 0;
  return 0;
}

void reply_int(ReplyBuffer *reply, tsxr_u32 code, tsxr_u32 status, const tsxr_i32 *value) {
  ReplyArg arg{value, sizeof *value};
  tsxrd_write_reply(reply, code, status, status == 0 ? &arg : nullptr, status == 0 ? 1 : 0);
}

// Takes ownership of value: it is freed on success and failure alike, after the reply that reads
// it, so callers must pass malloc memory or null and not touch it again.
void reply_string(ReplyBuffer *reply, tsxr_u32 code, tsxr_u32 status, char *value) {
  ReplyArg arg = policy_string_arg(value);
  tsxrd_write_reply(reply, code, status, status == 0 ? &arg : nullptr, status == 0 ? 1 : 0);
  free(value);
}

tsxr_u32 get_qmgr_errorq(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  tsxr_u32 status = 0;
  if (read_names(frame, &req, 1, Index::absent, &status)) return TSXRD_BAD_FRAME;
  char *errorq = nullptr;
  // A name refused by read_names leaves status non-zero, which skips the lookup and goes out as
  // the reply's status; the other handlers built on read_names do the same.
  if (status == 0) status = orskd_config_get_qmgr_errorq(req.first, &errorq);
  // orsk_config_log_due is asked only after a failure, and its answer governs just the log entry;
  // the client gets the status either way.
  if (status != 0 && orsk_config_log_due(TSXR_XRD(216), req.first))
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(216), "%s", req.first);
  reply_string(reply, frame.code(), status, errorq);
  return 0;
}

tsxr_u32 get_resolution_type(const Frame &frame, ReplyBuffer *reply) {
  tsxr_i32 type = 0;
  // Only the address of type is passed, and reply_int reads it after the lookup has returned, so
  // the order in which these arguments are evaluated does not matter.
  reply_int(reply, frame.code(), orskd_config_get_resolution_type(&type), &type);
  return 0;
}

tsxr_u32 get_pki_system(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  tsxr_u32 status = 0;
  if (read_names(frame, &req, 2, Index::absent, &status)) return TSXRD_BAD_FRAME;
  tsxr_i32 pki = 0;
  if (status == 0) status = orskd_config_get_pki_system(req.first, req.second, &pki);
  reply_int(reply, frame.code(), status, &pki);
  return 0;
}

tsxr_u32 get_queue_recipients_number(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  tsxr_u32 status = 0;
  if (read_names(frame, &req, 2, Index::absent, &status)) return TSXRD_BAD_FRAME;
  tsxr_i32 count = 0;
  if (status == 0) status = orskd_config_get_queue_recipients_number(req.first, req.second, &count);
  reply_int(reply, frame.code(), status, &count);
  return 0;
}

tsxr_u32 get_queue_recipient_name(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  tsxr_u32 status = 0;
  if (read_names(frame, &req, 2, Index::follows, &status)) return TSXRD_BAD_FRAME;
  char *name = nullptr;
  if (status == 0) status = orskd_config_get_queue_recipient_name(req.first, req.second, req.index, &name);
  reply_string(reply, frame.code(), status, name);
  return 0;
}

tsxr_u32 get_user_profile_and_key(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  FrameArgs args(frame);
  ArgRead host = policy_read_name(args, req.first);  // not used: users are the local host's
  // The text is read even when the host name was too long, so an unreadable text wins and the
  // frame is rejected without a reply. Any text result other than ok counts as a bad frame.
  if (host == ArgRead::bad_frame || policy_read_text(args, &req.text) != ArgRead::ok) return TSXRD_BAD_FRAME;
  char *profile = nullptr, *key = nullptr;
  tsxr_u32 status = host == ArgRead::too_long
                        ? ORSK_AZN_NAME_TOO_LONG
                        : orskd_config_get_user_profile_and_key(req.first, req.text.c_str(), &profile, &key);
  const ReplyArg results[] = {policy_string_arg(profile), policy_string_arg(key)};
  tsxrd_write_reply(reply, frame.code(), status, status == 0 ? results : nullptr, status == 0 ? 2 : 0);
  free(profile);
  free(key);
  return 0;
}

tsxr_u32 get_queue_sig_and_enc_qop(const Frame &frame, ReplyBuffer *reply) {
  Request req;
  tsxr_u32 status = 0;
  if (read_names(frame, &req, 2, Index::absent, &status)) return TSXRD_BAD_FRAME;
  tsxr_i32 sig = 0, enc = 0;
  if (status == 0) status = orskd_config_get_queue_sig_and_enc_qop(req.first, req.second, &sig, &enc);
  // The two numbers carry no labels in the reply, so their position tells them apart: sig first,
  // then enc.
  const ReplyArg results[] = {{&sig, sizeof sig}, {&enc, sizeof enc}};
  tsxrd_write_reply(reply, frame.code(), status, status == 0 ? results : nullptr, status == 0 ? 2 : 0);
  return 0;
}

tsxr_u32 get_accelerator_id(const Frame &frame, ReplyBuffer *reply) {
  tsxr_i32 id = 0, ybc = 0, rsa = 0;
  orskd_config_get_accelerator_id(&id);
  orskd_config_get_YBC_mode(&ybc);
  tsxr_u32 status = orskd_config_get_RSA_mode(&rsa);
  const ReplyArg results[] = {{&id, sizeof id}, {&ybc, sizeof ybc}, {&rsa, sizeof rsa}};
  tsxrd_write_reply(reply, frame.code(), status, status == 0 ? results : nullptr, status == 0 ? 3 : 0);
  return 0;
}

tsxr_u32 get_user_cert(const Frame &frame, ReplyBuffer *reply) {
  FrameArgs args(frame);
  std::string texts[3];
  bool present[3] = {};
  for (int i = 0; i < 3; ++i)
    if (policy_read_text(args, &texts[i], &present[i]) != ArgRead::ok) return TSXRD_BAD_FRAME;
  unsigned char *cert = nullptr;
  tsxr_i32 length = 0;
  tsxr_u32 status = orskd_config_get_user_cert(present[0] ? texts[0].c_str() : nullptr, &cert, &length);
  // The length serves twice, as the size of the first argument and as the value of the second: a
  // 900-byte certificate gives 900 bytes followed by the number 900.
  const ReplyArg results[] = {{cert, static_cast<tsxr_u32>(length)}, {&length, sizeof length}};
  tsxrd_write_reply(reply, frame.code(), status, status == 0 ? results : nullptr, status == 0 ? 2 : 0);
  free(cert);
  return 0;
}

// The PIN travels only in the reply, and only to a peer whose user could read it in the
// settings file itself; it is never logged.
tsxr_u32 get_pkcs11_data(const Frame &frame, ReplyBuffer *reply) {
  const PeerInfo &peer = frame.sender();
  // peer.uid is consulted only when it is known, and an unknown user is refused outright. The test
  // comes before the lookup, so the values are not even fetched for a refused peer, who still gets
  // a reply holding the status alone.
  if (!peer.uid_known || !tsxrd_user_may_read(tsxrd_settings_path(), peer.uid)) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, 1, "PKCS #11 data refused to user %ld, who cannot read %s",
               peer.uid_known ? static_cast<long>(peer.uid) : -1L, tsxrd_settings_path().c_str());
    tsxrd_write_reply(reply, frame.code(), ORSK_CONFIG_ACCESS_DENIED);
    return 0;
  }
  char *values[4] = {};
  tsxr_u32 status = orskd_config_get_pkcs11_data(&values[0], &values[1], &values[2], &values[3]);
  const ReplyArg results[] = {policy_string_arg(values[0]), policy_string_arg(values[1]), policy_string_arg(values[2]),
                              policy_string_arg(values[3])};
  tsxrd_write_reply(reply, frame.code(), status, status == 0 ? results : nullptr, status == 0 ? 4 : 0);
  // One row of results points at this memory, so it can be wiped only once the reply has been
  // written.
  tsxr_wipe_free(values[2]);  // the PIN
  // Without this the loop below would free the same memory a second time; free on a null pointer
  // does nothing.
  values[2] = nullptr;
  for (char *v : values) free(v);
  return 0;
}

// Codes of the component that have no operation: no reply is written.
tsxr_u32 no_operation(const Frame &, ReplyBuffer *) { return 0; }

struct ConfigRequest {
  tsxr_u32 code;
  RequestHandler handler;
};

// A new request needs a row here. The no_operation rows matter too: without one, its code would go
// to tsxrd_invalid_command instead of being accepted silently.
const ConfigRequest kRequests[] = {
    {ORSK_CMD_GET_QMGR_ERRORQ, get_qmgr_errorq},
    {ORSK_CMD_GET_RESOLUTION_TYPE, get_resolution_type},
    {ORSK_CMD_GET_PKI_SYSTEM, get_pki_system},
    {0x804u, no_operation},
    {0x805u, no_operation},
    {ORSK_CMD_GET_QUEUE_RECIPIENTS_NUMBER, get_queue_recipients_number},
    {ORSK_CMD_GET_QUEUE_RECIPIENT_NAME, get_queue_recipient_name},
    {0x808u, no_operation},
    {0x809u, no_operation},
    {ORSK_CMD_GET_USER_PROFILE_AND_KEY, get_user_profile_and_key},
    {ORSK_CMD_GET_QUEUE_SIG_AND_ENC_QOP, get_queue_sig_and_enc_qop},
    {ORSK_CMD_GET_ACCELERATOR_ID, get_accelerator_id},
    {ORSK_CMD_GET_USER_CERT, get_user_cert},
    {ORSK_CMD_GET_PKCS11_DATA, get_pkcs11_data},
};

}  // namespace

tsxr_u32 zorsk_config_handler(const Frame &frame, ReplyBuffer *reply) {
  for (const auto &request : kRequests)
    if (request.code == frame.code()) return request.handler(frame, reply);
  return tsxrd_invalid_command(frame.code());
}
