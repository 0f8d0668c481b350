/*
 * Answers JMS-client requests. A frame body is decoded under a shared byte limit, its KEY selects
 * a handler, and the handler's answer is encoded behind a new header in the reply buffer. Handlers
 * reach mapping, authorization, configuration and audit through one replaceable table of function
 * pointers. Their return values are dropped when a body is served, so the client learns the
 * outcome from the fields of the answer alone. An authorization answer hands out a credentials
 * handle that a later audit request on the connection brings back.
 */
#include "tsxrd/JClientHandler.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "config/orsk_config_query.h"
#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"
#include "trmkm.h"
#include "tsxrd/Dispatcher.h"
#include "util/azn/orsk_azn.h"
#include "util/mapping/tsxr_map.h"

namespace {

// Longest texts used from a request.
constexpr size_t kAppNameMax = AUDIT_APPNAME_MAX;

const char kMessages[] = "MESSAGES";
const char kStatus[] = "STATUS";

// The library gets the address of this function's own copy of the pointer, so the caller sees a
// user name only if it is written into the caller's buffer.
int map_user(const char *dn, char *user) { return tsxrd_map_cert_get_user("default", nullptr, nullptr, dn, &user); }

tsxr_u32 check_access(const char *user, const char *qmgr, const char *queue, const char *actions,
                      JClientDecision *decision) {
  AznInfo info{};
  tsxr_u32 st = orsk_azn_check_azn_info(user, qmgr, queue, actions, &info);
  // The fields are copied out before info is released. On a nonzero status the decision keeps what
  // the caller put in it.
  if (st == 0) {
    *decision =
        JClientDecision{.flags = info.flags, .creds = info.creds, .qop = info.qop, .audit_level = info.audit_level};
    orsk_azn_free_azn_info(&info);  // the credentials stay: the client hands them back
  }
  return st;
}

// Read by the handlers without a lock, which is why it may be replaced only before connections are
// served.
JClientServices g_services = {
    .map_user = map_user,
    .check_access = check_access,
    .queue_qops = orskd_config_get_queue_sig_and_enc_qop,
    .recipients_number = orskd_config_get_queue_recipients_number,
    .recipient_name = orskd_config_get_queue_recipient_name,
    .resolution_type = orskd_config_get_resolution_type,
    .user_cert = orskd_config_get_user_cert,
    .audit = orskd_audit,
};
// Copied during static initialization, after g_services in the same source file, so it still holds
// the real services once g_services has been replaced.
const JClientServices kDefaultServices = g_services;

// Cuts by bytes, not characters; a shorter text is taken up to its terminator.
std::string first_chars(const char *text, size_t max) { return std::string(text, strnlen(text, max)); }

void set_status(NvMessage &reply, tsxr_u32 status) { reply.setUInt(kStatus, status, 0); }

// Adds the message id and, in the MESSAGES section, its text and arguments.
void add_message(NvMessage &reply, tsxr_u32 id, const std::vector<std::string> &args) {
  // The id serves twice: as a value of MESSAGES and, in decimal, as the key inside that section.
  // For id 1234 the key "1234" first gets the text, then the arguments in order, so position tells
  // them apart.
  reply.addInt(kMessages, static_cast<tsxr_i32>(id));
  const std::string key = std::to_string(id);
  reply.addValue(key.c_str(), jclient_message_text(id), kMessages);
  for (const std::string &arg : args) reply.addValue(key.c_str(), arg.c_str(), kMessages);
}

void log_cmd_error(tsxr_u32 id, tsxr_u32 value) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, TSXR_SEV_ERROR, id, "%d", static_cast<int>(value));
}

}  // namespace

const JClientServices &jclient_default_services() { return kDefaultServices; }
void jclient_set_services(const JClientServices &services) { g_services = services; }

const char *jclient_message_text(tsxr_u32 id) {
  const char *text = tsxr_msg_text(id);
  return text ? text : "Unknown message";
}

// Adds to what the reply already holds, so fields set before the failure still reach the client.
void jclient_add_error(NvMessage &reply, tsxr_u32 id, const std::vector<std::string> &args) {
  set_status(reply, 1);
  add_message(reply, id, args);
}

void jclient_add_map_error(const char *user_dn, int reason, NvMessage &reply) {
  switch (reason) {
    case TSXR_MAP_NO_MEMORY:
      jclient_add_error(reply, TSXR_XRD(451));
      break;
    case TSXR_MAP_UVR_INIT_FAILED:
      jclient_add_error(reply, TSXR_XRD(120));
      break;
    case TSXR_MAP_MULTIPLE_DNS:
      jclient_add_error(reply, TSXR_XRD(500), {user_dn});
      break;
    case TSXR_MAP_USER_NOT_FOUND:
      jclient_add_error(reply, TSXR_XRD(501), {user_dn});
      break;
    // A failed directory search (TSXR_MAP_NO_SEC_DN) says nothing about the DN: it is
    // reported with its reason like any other failure.
    default:
      jclient_add_error(reply, TSXR_XRD(448), {user_dn, std::to_string(reason)});
  }
}

// Maps the DN to a user, asks for the decision, then adds algorithms and, where needed,
// recipients. Each result enters the reply as soon as it is known. The return value is 0 for a
// denial too; 1 means that a step failed.
tsxr_u32 zorsk_jclient_azninfo(const NvMessage &request, NvMessage &reply, const PeerInfo &peer) {
  const std::string qmgr = first_chars(request.getValue("QMGR"), TSXR_NAME_LEN);
  const std::string queue = first_chars(request.getValue("QUEUE"), TSXR_NAME_LEN);
  const tsxr_u32 operation = request.getUInt("OPERATION");
  const std::string dn = request.getValue("USERDN");
  reply.setValue("QMGR", qmgr.c_str(), 0);
  reply.setValue("QUEUE", queue.c_str(), 0);
  reply.setValue("USERDN", dn.c_str(), 0);

  // Zero-filled here and terminated again after the call, so the name ends inside the buffer even
  // if the mapping fills its last byte.
  std::vector<char> user(TSXR_MAP_USER_BUFSIZE, '\0');
  int reason = g_services.map_user(dn.c_str(), user.data());
  if (reason != 0) {
    jclient_add_map_error(dn.c_str(), reason, reply);
    return 1;
  }
  user.back() = '\0';
  reply.setValue("TSUSER", user.data(), 0);
  set_status(reply, 0);

  // Operation 1 asks for "E" and 2 for "D"; 0 or 3, say, ends in message 502, with TSUSER already
  // in the reply.
  const char *action = operation == 1 ? "E" : operation == 2 ? "D" : nullptr;
  if (!action) {
    jclient_add_error(reply, TSXR_XRD(502));
    return 1;
  }

  JClientDecision decision{};
  tsxr_u32 st = g_services.check_access(user.data(), qmgr.c_str(), queue.c_str(), action, &decision);
  if (st != 0) {
    jclient_add_error(reply, TSXR_XRD(422), {user.data(), std::to_string(static_cast<tsxr_i32>(st))});
    return 1;
  }
  // The client hands the handle back in its audit requests.
  tsxr_audit_creds_issued(decision.creds, peer.connection);
  // Only bit 0x2 counts: flags 0x6 permit, 0x4 deny. A denial is an answer, not an error, so its
  // message is added without STATUS 1 and the remaining fields still follow.
  if (decision.flags & 0x2u) {
    reply.setValue("DECISION", "1", 0);
  } else {
    reply.setValue("DECISION", "0", 0);
    add_message(reply, TSXR_XRD(504), {user.data(), operation == 1 ? "Enqueue" : "Dequeue", qmgr, queue});
  }
  // Only the low 32 bits are sent: 0xFFFFFFFF80000001 goes out as 0x80000001, and the audit
  // handler gets the full value back by sign extension.
  reply.setUInt("AZNCRED", static_cast<tsxr_u32>(decision.creds), 0);
  reply.setUInt("QOP", decision.qop, 0);
  reply.setUInt("AUDITLEVEL", decision.audit_level, 0);
  set_status(reply, 0);

  tsxr_i32 sig = 0, enc = 0;
  // A failed lookup does not fail the request. Both values are reset, in case the call had set one
  // of them before failing.
  if (g_services.queue_qops(qmgr.c_str(), queue.c_str(), &sig, &enc) != 0) sig = enc = 0;
  set_status(reply, 0);
  reply.setUInt("SIGALG", static_cast<tsxr_u32>(sig), 0);
  reply.setUInt("ENCALG", static_cast<tsxr_u32>(enc), 0);

  // Recipients are listed only for operation 1 with qop 2; operation 2 with the same qop is
  // complete here.
  if (decision.qop != 2 || operation != 1) return 0;
  tsxr_i32 count = 0;
  // An empty recipient list is treated like a failed lookup, and STATUS turns to 1 although the
  // decision is already in the reply.
  if (g_services.recipients_number(qmgr.c_str(), queue.c_str(), &count) != 0 || count <= 0) {
    jclient_add_error(reply, TSXR_XRD(217), {qmgr, queue});
    return 1;
  }
  for (tsxr_i32 i = 0; i < count; ++i) {
    char *name = nullptr;
    // If index 2 fails, the names for 0 and 1 stay in the reply beside STATUS 1, so RECIPIENTS is
    // complete only when STATUS is 0.
    if (g_services.recipient_name(qmgr.c_str(), queue.c_str(), i, &name) != 0) {
      jclient_add_error(reply, TSXR_XRD(503), {qmgr, queue});
      return 1;
    }
    reply.addValue("RECIPIENTS", name ? name : "");
    free(name);
  }
  return 0;
}

tsxr_u32 zorsk_jclient_audit(const NvMessage &request, NvMessage &reply, const PeerInfo &peer) {
  // The audit record below points into these strings instead of owning copies, so they must stay
  // alive and unchanged until the audit call returns.
  const std::string qmgr = first_chars(request.getValue("QMGR"), TSXR_NAME_LEN);
  const std::string queue = first_chars(request.getValue("QUEUE"), TSXR_NAME_LEN);
  const std::string app = first_chars(request.getValue("APPNAME"), kAppNameMax);
  const std::string sender = request.getValue("SENDER");
  const std::string format = request.getValue("MSGFMT");
  const std::string msg_id = request.getValue("MSGID");
  const std::string recipients = request.getValue("RECIPIENTS");

  AuditRecord record{};
  // The handle's low 32 bits travel; the daemon's handles are 32-bit ids widened with their sign.
  record.creds = static_cast<tsxr_u64>(static_cast<tsxr_i64>(static_cast<tsxr_i32>(request.getUInt("AZNCRED"))));
  record.qmgr = qmgr.c_str();
  record.queue = queue.c_str();
  record.operation = request.getUInt("OPERATION");
  record.decision = request.getUInt("DECISION");
  record.prot_level = request.getUInt("QOP");
  // Declared outside the block that fills it because the record keeps its address until the audit
  // call.
  AuditProtInfo prot{};
  if (record.prot_level != 0) {
    // Level 1 becomes operation 1, level 2 becomes 3, and another nonzero level becomes 0. At
    // level 0 no protection data is attached.
    prot.prot_operation = record.prot_level == 1 ? 1 : record.prot_level == 2 ? 3 : 0;
    prot.sign_alg = request.getUInt("SIGALG");
    prot.enc_alg = request.getUInt("ENCALG");
    record.prot_info = &prot;
  }
  // An empty sender, format or message id leaves its field as initialized, whereas recipients and
  // application name are passed on even when empty.
  if (!sender.empty()) record.originator = sender.c_str();
  if (!format.empty()) record.format = format.c_str();
  record.pid = -1;
  record.recipients = recipients.c_str();
  record.appl_name = app.c_str();
  if (!msg_id.empty()) record.msg_id_text = msg_id.c_str();

  // The request's STATUS is the outcome being audited, not that of this call. The connection goes
  // along as owner, the same value under which the authorization handler registered the handle.
  tsxr_u32 st = g_services.audit(&record, static_cast<tsxr_i32>(request.getUInt("ACTION")),
                                 static_cast<tsxr_i32>(request.getUInt(kStatus)), peer.connection);
  if (st != 0) {
    set_status(reply, 1);
    reply.addInt(kMessages, static_cast<tsxr_i32>(st));
    return 1;
  }
  set_status(reply, 0);
  return 0;
}

tsxr_u32 zorsk_jclient_certinfo(const NvMessage &request, NvMessage &reply) {
  const std::string dn = request.getValue("DN");
  unsigned char *cert = nullptr;
  tsxr_i32 length = 0;
  // The length is checked before it is cast to size_t, where -1 would become a huge size. Freeing
  // is harmless if cert is still null.
  if (g_services.user_cert(dn.c_str(), &cert, &length) != 0 || length < 0) {
    free(cert);
    jclient_add_error(reply, TSXR_XRD(507), {dn});
    return 1;
  }
  char *text = nullptr;
  size_t text_length = 0;
  int rc = TRMKM_Base64EncodeBufToBuf(cert, static_cast<size_t>(length), &text, &text_length);
  // Released before the result is looked at, so both outcomes free it. The encoded text goes back
  // through the library's own release function instead.
  free(cert);
  if (rc != TRMKM_OK) {
    jclient_add_error(reply, TSXR_XRD(508), {dn});
    return 1;
  }
  reply.setValue("CERTIFICATE", std::string(text, text_length).c_str(), 0);
  TRMKM_FreeBuffer(text);
  return 0;
}

tsxr_u32 zorsk_jclient_configinfo(const NvMessage &request, NvMessage &reply) {
  // Another property name leaves the reply untouched: neither STATUS nor PROPERTYVALUE is set.
  if (strcmp(request.getValue("PROPERTYNAME"), "KIROJMS_QUEUE_RESOLUTION") != 0) return 0;
  tsxr_i32 type = 0;
  if (g_services.resolution_type(&type) != 0) {
    set_status(reply, 1);
    return 1;
  }
  reply.setUInt("PROPERTYVALUE", static_cast<tsxr_u32>(type), 0);
  set_status(reply, 0);
  return 0;
}

tsxr_u32 dispatch_jclient_request(const NvMessage &request, NvMessage &reply, const PeerInfo &peer) {
  const tsxr_u32 key = request.getUInt("KEY");
  // Two levels of refusal: a key of another component stops here, while 0x4009, which has the
  // right component but no handler, reaches the default case.
  if (ORSK_COMPONENT(key) != ORSK_COMP_JCLIENT) {
    log_cmd_error(TSXRD_INVALID_COMPONENT, ORSK_COMPONENT(key));
    return TSXRD_INVALID_COMPONENT;
  }
  switch (key) {
    case JCLIENT_KEY_AZNINFO:
      return zorsk_jclient_azninfo(request, reply, peer);
    case JCLIENT_KEY_AUDITINFO:
      return zorsk_jclient_audit(request, reply, peer);
    case JCLIENT_KEY_CERTINFO:
      return zorsk_jclient_certinfo(request, reply);
    case JCLIENT_KEY_CONFIGINFO:
      return zorsk_jclient_configinfo(request, reply);
    default:
      return tsxrd_invalid_command(key);
  }
}

namespace {

// The bytes of the bodies being decoded and served at once.
class DecodeWindow {
 public:
  void enter(size_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With 3 MiB in use, a 1 MiB body enters the 4 MiB window and a 2 MiB one waits. The test for
    // 0 admits a body longer than the window once it is alone; without it that body would wait
    // forever.
    room_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= JCLIENT_DECODE_WINDOW; });
    used_ += bytes;
  }
  void leave(size_t bytes) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      used_ -= bytes;
    }
    // Wakes every waiter because their sizes differ: a single one woken might still not fit while
    // another would.
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  size_t used_ = 0;
};

DecodeWindow &decode_window() {
  static DecodeWindow window;
  return window;
}

// A body's place in the window, for as long as its request lives.
class WindowSeat {
 public:
  // May block until there is room. The size is kept so that exactly the same amount is given back.
  explicit WindowSeat(size_t bytes) : bytes_(bytes) { decode_window().enter(bytes_); }
  ~WindowSeat() { decode_window().leave(bytes_); }
  WindowSeat(const WindowSeat &) = delete;
  WindowSeat &operator=(const WindowSeat &) = delete;

 private:
  size_t bytes_;
};

tsxr_u32 write_frame(const NvMessage &answer, ReplyBuffer *reply) {
  NvBuffer encoded;
  int status = 0;
  answer.encode(&encoded, &status);
  if (status != 0)
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nencode failed.status  %d", __FILE__, __LINE__,
               status);

  const tsxr_u32 total = KIROJH_LENGTH + encoded.length;
  // The buffer grows but is not shrunk here, so it can be longer than the frame; the returned
  // total, not its size, tells how much to send.
  if (reply->bytes.size() < total) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9,
               "%s : %d\nJMS Interceptor Header Size = %u; Size of ASN.1 Buffer to be sent to the JMS Interceptor = "
               "%u; Allocated larger output buffer of size %u",
               __FILE__, __LINE__, KIROJH_LENGTH, encoded.length, total);
    reply->bytes.resize(total);
  }
  unsigned char *out = reply->bytes.data();
  memset(out, 0, reply->bytes.size());
  memcpy(out, KIROJH_MAGIC, 4);
  // The version goes out as the bytes 01 00 00 00, the length in network order.
  const unsigned char version[4] = {1, 0, 0, 0};
  memcpy(out + 4, version, 4);
  // A body of 300 bytes is announced as 00 00 01 2C; the header's own length is not included.
  tsxrd_put_u32(out, 8, htonl(encoded.length));
  if (encoded.length) memcpy(out + KIROJH_LENGTH, encoded.bytes, encoded.length);
  free(encoded.bytes);
  return total;
}

}  // namespace

tsxr_u32 tsxrd_serve_jclient(const unsigned char *body, tsxr_u32 length, ReplyBuffer *reply, const PeerInfo &peer) {
  NvMessage answer;
  {
    // Declared before the request, so it is destroyed after it: the room is given back only once
    // the decoded data is gone. The block ends before the answer is encoded, so encoding holds no
    // room.
    WindowSeat seat(length);
    NvMessage request;
    int status = 0;
    // A 1000-byte body may decode into 8000 + 65536 = 73536 bytes. The length is widened before
    // multiplying so that a 64-bit size_t keeps products beyond 32 bits.
    request.decode(NvBuffer{length, const_cast<unsigned char *>(body)}, &status,
                   static_cast<size_t>(length) * JCLIENT_DECODE_FACTOR + JCLIENT_DECODE_SLACK);
    if (status != 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\ndecode failed. Buffer is corrupted.status  %d",
                 __FILE__, __LINE__, status);
      // The client learns that its request was not understood, rather than getting an empty list.
      jclient_add_error(answer, TSXRD_BAD_FRAME);
    } else {
      dispatch_jclient_request(request, answer, peer);
    }
  }
  return write_frame(answer, reply);
}

// Needs no decoded request, so it takes no place in the decode window and cannot wait there.
tsxr_u32 tsxrd_jclient_refusal(tsxr_u32 status, ReplyBuffer *reply) {
  NvMessage answer;
  jclient_add_error(answer, status);
  return write_frame(answer, reply);
}
