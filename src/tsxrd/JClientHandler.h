// The JMS-client protocol: KIROJH frames {"KIRO", version, body length} whose body is a DER
// name/value list, and the four requests they carry (authorization information, audit,
// certificate, property). Errors travel inside the reply: STATUS 1, the catalog id as a
// value of MESSAGES and, in the MESSAGES section under the id, its text and arguments.
#pragma once

#include "tsxrd/daemon_proto.h"
#include "util/asn1/nv_message.h"
#include "util/audit/tsxr_audit.h"

#define ORSK_COMP_JCLIENT 0x4000u
#define JCLIENT_KEY_AZNINFO 0x4001u
#define JCLIENT_KEY_AUDITINFO 0x4002u
#define JCLIENT_KEY_CERTINFO 0x4003u
#define JCLIENT_KEY_CONFIGINFO 0x4004u

// What the handlers need of an access decision.
struct JClientDecision {
  tsxr_u32 flags;  // 0x2 permitted
  tsxr_u64 creds;  // 0 when the daemon keeps none
  tsxr_u32 qop;
  tsxr_u32 audit_level;
};

// The daemon's services the handlers call; the defaults are the real ones, tests put fakes
// in. Heap results are released with free().
struct JClientServices {
  // A mapping-library reason code (0 success); user has TSXR_MAP_USER_BUFSIZE bytes.
  int (*map_user)(const char *dn, char *user);
  tsxr_u32 (*check_access)(const char *user, const char *qmgr, const char *queue, const char *actions,
                           JClientDecision *decision);
  tsxr_u32 (*queue_qops)(const char *qmgr, const char *queue, tsxr_i32 *sig, tsxr_i32 *enc);
  tsxr_u32 (*recipients_number)(const char *qmgr, const char *queue, tsxr_i32 *count);
  tsxr_u32 (*recipient_name)(const char *qmgr, const char *queue, tsxr_i32 index, char **name);
  tsxr_u32 (*resolution_type)(tsxr_i32 *type);
  tsxr_u32 (*user_cert)(const char *dn, unsigned char **cert, tsxr_i32 *length);
  // owner: the connection the request came on (tsxr_audit.h).
  tsxr_u32 (*audit)(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed, tsxr_u64 owner);
};

const JClientServices &jclient_default_services();
// Replaces the services for the process (tests); call before connections are served.
void jclient_set_services(const JClientServices &services);

// Serves one decoded request from peer into reply: the handler's result, or the status of an
// unknown component or key (logged; the reply stays empty).
tsxr_u32 dispatch_jclient_request(const NvMessage &request, NvMessage &reply, const PeerInfo &peer);

// The credentials handle of a decision belongs to the peer's connection (tsxr_audit.h).
tsxr_u32 zorsk_jclient_azninfo(const NvMessage &request, NvMessage &reply, const PeerInfo &peer);
tsxr_u32 zorsk_jclient_audit(const NvMessage &request, NvMessage &reply, const PeerInfo &peer);
tsxr_u32 zorsk_jclient_certinfo(const NvMessage &request, NvMessage &reply);
tsxr_u32 zorsk_jclient_configinfo(const NvMessage &request, NvMessage &reply);

// The catalog text of id, or "Unknown message".
const char *jclient_message_text(tsxr_u32 id);
// STATUS 1 and the message with its arguments.
void jclient_add_error(NvMessage &reply, tsxr_u32 id, const std::vector<std::string> &args = {});
// The message that fits a failed mapping of user_dn.
void jclient_add_map_error(const char *user_dn, int reason, NvMessage &reply);

// Serves one KIROJH body from peer: leaves the whole reply frame at the start of reply and
// returns its length. A body is decoded into at most JCLIENT_DECODE_FACTOR times its length
// (plus JCLIENT_DECODE_SLACK), and the bodies decoded at once hold at most JCLIENT_DECODE_WINDOW
// bytes together (a longer one alone): others wait their turn.
#define JCLIENT_DECODE_FACTOR 8u
#define JCLIENT_DECODE_SLACK (64u * 1024u)
#define JCLIENT_DECODE_WINDOW (4u << 20)
tsxr_u32 tsxrd_serve_jclient(const unsigned char *body, tsxr_u32 length, ReplyBuffer *reply, const PeerInfo &peer);

// The reply frame refusing a JMS-client frame with status (STATUS 1 and its message), at the
// start of reply; its length.
tsxr_u32 tsxrd_jclient_refusal(tsxr_u32 status, ReplyBuffer *reply);
