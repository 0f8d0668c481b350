// The daemon protocol's vocabulary, shared by the daemon, the interceptor core and the
// daemon's control client: frame layout, request codes, statuses of the protocol layer, the
// enumerations that travel in requests and replies, and where the daemon publishes its port.
//
// A frame is the 20-byte header {"TSXR", version 1, code, argc, total_length} followed by
// arguments {32-bit length, bytes}, all numbers in host byte order. A reply's first argument
// is the 32-bit status.
#pragma once

#include <stddef.h>
#include <string.h>
#include <strings.h>

#include "common/tsxr.h"

// ---- Frames ----
#define TSXRDH_MAGIC "TSXR"
#define TSXRDH_LENGTH 20u
#define TSXRD_FRAME_VERSION 1u

// JMS-client frames: {"KIRO", version, body length}, 12 bytes.
#define KIROJH_MAGIC "KIRO"
#define KIROJH_LENGTH 12u

// Size of the buffers each side starts with: a connection's input and reply buffers in the
// daemon, the reply buffer of a client exchange (longer replies get a larger one).
#define TSXRD_BUFFER_SIZE 1024u
// The longest frame either side accepts, header included; a longer one is refused before
// anything is allocated for it.
#define TSXRD_MAX_FRAME_LENGTH (1u << 20)
// The longest distinguished name, in bytes, that the daemon takes to the directories (a
// mapping or a certificate request); a longer one is refused before any directory work.
#define TSXRD_MAX_DN_LENGTH 8192u

// Header as it lies in a frame.
typedef struct TsxrdHeader {
  char magic[4];
  tsxr_u32 version;
  tsxr_u32 code;
  tsxr_u32 argc;
  tsxr_u32 total_length;
} TsxrdHeader;
#ifdef __cplusplus
static_assert(sizeof(TsxrdHeader) == TSXRDH_LENGTH, "TSXRDH is 20 bytes");
#endif
#define TSXRDH_CODE_OFFSET offsetof(TsxrdHeader, code)
#define TSXRDH_TOTAL_LENGTH_OFFSET offsetof(TsxrdHeader, total_length)

// Reads or writes the 32-bit number at offset of bytes (host order, unaligned).
static inline tsxr_u32 tsxrd_get_u32(const unsigned char *bytes, size_t offset) {
  tsxr_u32 value;
  memcpy(&value, bytes + offset, sizeof value);
  return value;
}
static inline void tsxrd_put_u32(unsigned char *bytes, size_t offset, tsxr_u32 value) {
  memcpy(bytes + offset, &value, sizeof value);
}
// True when the first four bytes are magic, compared without regard to case.
static inline int tsxrd_magic_is(const void *bytes, const char *magic) {
  return strncasecmp((const char *)bytes, magic, 4) == 0;
}

// ---- Components (code & 0xFFFF00) and request codes ----
#define ORSK_COMP_TEST 0x100u
#define ORSK_COMP_AUDIT 0x200u
#define ORSK_COMP_AZN 0x400u
#define ORSK_COMP_CONFIG 0x800u
#define ORSK_COMP_MAP 0x1000u
#define ORSK_COMP_CMD 0x2000u
#define ORSK_COMPONENT(code) ((code)&0xFFFF00u)

#define ORSK_CMD_PING 0x101u
#define ORSK_CMD_BIG_BUFFER 0x102u
#define ORSK_CMD_AUDIT 0x201u
#define ORSK_CMD_RELEASE_CREDS 0x202u
#define ORSK_CMD_AZN_CHECK_AZNINFO 0x401u
#define ORSK_CMD_GET_QMGR_ERRORQ 0x801u
#define ORSK_CMD_GET_RESOLUTION_TYPE 0x802u
#define ORSK_CMD_GET_PKI_SYSTEM 0x803u
#define ORSK_CMD_GET_QUEUE_RECIPIENTS_NUMBER 0x806u
#define ORSK_CMD_GET_QUEUE_RECIPIENT_NAME 0x807u
#define ORSK_CMD_GET_USER_PROFILE_AND_KEY 0x80Au
#define ORSK_CMD_GET_QUEUE_SIG_AND_ENC_QOP 0x80Bu
#define ORSK_CMD_GET_ACCELERATOR_ID 0x80Cu
#define ORSK_CMD_GET_USER_CERT 0x80Du
#define ORSK_CMD_GET_PKCS11_DATA 0x80Eu
#define ORSK_CMD_MAP_CERT_GET_USER 0x1001u
#define ORSK_CMD_UPDATE 0x2001u
#define ORSK_CMD_DUMP 0x2002u

// ---- Statuses of the protocol layer ----
// A request for what only a reader of the daemon's settings file may learn (the PKCS #11
// data), from a user who cannot read it ("Access denied to stanza file").
#define ORSK_CONFIG_ACCESS_DENIED TSXR_XRM(1601)
#define TSXRD_INVALID_COMPONENT TSXR_XRD(300)  // 0x34d8312c
#define TSXRD_INVALID_COMMAND TSXR_XRD(301)    // 0x34d8312d
#define TSXRD_BAD_FRAME TSXR_XRD(442)          // malformed or oversize frame
#define TSXRD_NOT_TSXR TSXR_XRD(445)           // unknown magic
#define TSXRD_NO_MEMORY TSXR_XRD(451)
#define TSXRD_AUDIT_NOT_ENABLED TSXR_XRD(453)  // KLXDD0453W: requesters treat it as success
// KLXDD0244E: the answer needs the user directory, which the daemon cannot reach now; nothing
// was decided, and requesters leave the call undecided rather than refused.
#define TSXRD_UNDECIDED TSXR_XRD(244)

// ---- Enumerations carried in requests and replies ----
// ProtectionLevel.
#define ORSK_PROT_LEVEL_NONE 0
#define ORSK_PROT_LEVEL_INTEGRITY 1
#define ORSK_PROT_LEVEL_PRIVACY 2

// ResolutionType.
#define ORSK_RESOLUTION_LOCAL 0
#define ORSK_RESOLUTION_REMOTE 1

// PkiSystem.
#define ORSK_PKI_NONE 0
#define ORSK_PKI_VELD 1

// AcceleratorId.
#define ORSK_ACCELERATOR_NONE 0
#define ORSK_ACCELERATOR_NCIPHER 1
#define ORSK_ACCELERATOR_RAINBOW 2

// AuditLevel bits.
#define ORSK_AUDIT_PERMIT 1u
#define ORSK_AUDIT_DENY 2u
#define ORSK_AUDIT_FAILURE 4u
#define ORSK_AUDIT_SUCCESS 8u

// Audit operations: event kind (bits 0-7) and operation code (bits 8-23).
#define AUDIT_KIND_DECISION 0u
#define AUDIT_KIND_CALL_RESULT 5u
#define AUDIT_KIND(op) ((op)&0xFFu)
#define AUDIT_OP_PUT 0x100u         // "E"
#define AUDIT_OP_GET 0x200u         // "D"
#define AUDIT_OP_OPEN_CLOSE 0x400u  // "N"
#define AUDIT_OP_CHANNEL 0x800u     // "R"
#define AUDIT_OP_CODE(op) ((op)&0xFFFF00u)

// Audit action indexes (AuditAction).
enum AuditAction {
  AUDIT_ACTION_XROPEN = 0,
  AUDIT_ACTION_XRPUT = 1,
  AUDIT_ACTION_XRGET = 2,
  AUDIT_ACTION_XRCLOSE = 3,
  AUDIT_ACTION_XRGET_CHECK_SDR = 4,
  AUDIT_ACTION_SEND = 5,
  AUDIT_ACTION_RECEIVE = 6,
  AUDIT_ACTION_REMOTE_XRCONN = 7,
  AUDIT_ACTION_REMOTE_XROPEN = 8,
  AUDIT_ACTION_REMOTE_XRPUT = 9,
  AUDIT_ACTION_REMOTE_XRGET = 10,
  AUDIT_ACTION_REMOTE_XRCLOSE = 11,
};
// The actions that end the use of the credentials handle their record carries: the daemon
// lets the handle go with the record.
static inline int tsxr_audit_action_ends_creds(tsxr_i32 action) {
  return action == AUDIT_ACTION_XRCLOSE || action == AUDIT_ACTION_XRGET_CHECK_SDR ||
         action == AUDIT_ACTION_REMOTE_XRCONN || action == AUDIT_ACTION_REMOTE_XRCLOSE;
}
// Added to an interceptor's action in channel-agent mode (XROPEN becomes REMOTE_XROPEN).
#define AUDIT_ACTION_REMOTE_OFFSET 8
