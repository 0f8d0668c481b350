// Records of an access decision and of an audit event, as the interceptors fill them and the
// daemon produces or writes them. Both ends use these; the wire form is the daemon's frame.
#pragma once

#include "common/tsxr_inttypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Decision flags of AznInfo.flags.
#define AZN_FLAG_PERMITTED 0x2u
#define AZN_FLAG_DENIED 0x4u
#define AZN_FLAG_QOP 0x8u      // the queue carries a protection level
#define AZN_FLAG_AUDIT 0x10u   // the queue carries an audit level
#define AZN_FLAG_UNAUTH 0x20u  // decided with unauthenticated credentials

// The answer to an authorization check. The holder frees the two texts.
typedef struct AznInfo {
  tsxr_i32 authtype;
  tsxr_u64 creds;  // the runtime's 32-bit handle widened with its sign; 0 when none is kept
  tsxr_u32 flags;
  char *object_name;
  char *aux_text;
  tsxr_u32 qop;          // ProtectionLevel
  tsxr_u32 audit_level;  // AuditLevel bits
} AznInfo;

// The protection applied to or found on a message.
typedef struct AuditProtInfo {
  tsxr_u32 prot_operation;  // 1 sign only, 2 encrypt only, 3 sign and encrypt, 4 sign then encrypt data
  tsxr_u32 sign_alg;        // SignatureQop
  tsxr_u32 enc_alg;         // EncryptionQop
} AuditProtInfo;

// One audit event as the requester describes it. Absent items are NULL.
typedef struct AuditRecord {
  tsxr_u64 creds;
  const char *qmgr;
  const char *queue;
  tsxr_u32 operation;
  tsxr_u32 decision;               // decision flags, or for a failed call the AuditReason index
  tsxr_u32 prot_level;             // ProtectionLevel: 0 none, 1 integrity, 2 privacy
  const AuditProtInfo *prot_info;  // or NULL
  const char *originator;          // or NULL
  const unsigned char *msg_id;     // 24 bytes, or NULL
  const char *format;              // or NULL; at most 8 characters are used
  tsxr_i32 pid;                    // -1: appl_name and msg_id_text stand instead (JMS clients)
  const char *recipients;          // or NULL; any length
  const char *appl_name;
  const char *msg_id_text;
} AuditRecord;

#ifdef __cplusplus
}
#endif
