// Inner functions of the get hooks: header form, unprotect, checks of a received message,
// its audit, and the move of a rejected message to the error-handling queue.
#pragma once

#include <stddef.h>

#include "kiro_axe.h"

#ifdef __cplusplus
extern "C" {
#endif

// AuditReason: the decision field of a failed-get audit record.
enum {
  KIRO_AXE_AR_QOP_MISMATCH = 0,
  KIRO_AXE_AR_SECURITY = 1,
  KIRO_AXE_AR_DECRYPT = 2,
  KIRO_AXE_AR_SENDER_MAPPING = 3,
  KIRO_AXE_AR_SENDER_AZN = 4,
  KIRO_AXE_AR_HEADER = 5,
  KIRO_AXE_AR_SIZE = 7,
  KIRO_AXE_AR_STRENGTH = 8,
  KIRO_AXE_AR_UNKNOWN = 9,
};

// The reason of a check that could not be made (the daemon, the directory or memory failed):
// no verdict on the message, which stays on its queue.
#define KIRO_AXE_RC_UNDECIDED KIRO_AXE_RC_RESOURCE

#define KIRO_AXE_OP_CALL_GET (AUDIT_OP_GET | AUDIT_KIND_CALL_RESULT)
#define KIRO_AXE_ACTION_GET_CHECK_SENDER AUDIT_ACTION_XRGET_CHECK_SDR

// Brings a copy of a header into local byte order and character set. 0, or 1 when a
// character field cannot be converted.
int orsk_convert_ORSKH(ORSKH *header, tsxr_i32 local_ccsid, XRHCONN hconn);

// 1 when a message protected with enc_alg is strong enough for a queue that asks for
// queue_alg.
int kiro_axe_enc_alg_accepted(tsxr_i32 queue_alg, tsxr_i32 enc_alg);

// The DN with every ',' that is neither first nor escaped turned into ';' (heap, or NULL).
char *kiro_axe_semicolon_dn(const char *dn);

// Unprotects the token; on failure *cc 2 with *rc 2102 or 2063 and nothing to release.
void kiro_axe_unprotect_message(gss_buffer_t token, gss_buffer_t data, const AxeObjectRecord *record,
                                idup_se_pidu_information **info, XRINT32 *cc, XRINT32 *rc);
// Releases what kiro_axe_unprotect_message handed out (either may be empty).
void kiro_axe_release_unprotected(gss_buffer_t data, idup_se_pidu_information **info);

// Checks size, protection and signer of an unprotected message; *sender_creds is the
// signer's credential on success. *rc KIRO_AXE_RC_UNDECIDED when the signer could not be
// mapped or judged because the daemon or the directory failed.
void kiro_axe_check_received(tsxr_i32 data_length, const void *data, const AxeObjectRecord *record,
                             const ORSKH *header, const idup_se_pidu_information *info, tsxr_i32 *sender_creds,
                             XRINT32 *cc, XRINT32 *rc, tsxr_u32 *audit_reason);

// A get audit record; 0, or the status with *cc 2 and *rc 2063.
tsxr_u32 kiro_axe_audit_get(const AxeObjectRecord *record, const AxeConnState *state, tsxr_i32 creds,
                            const idup_se_pidu_information *info, const XRMD *md, const char *format,
                            tsxr_i32 failed, tsxr_i32 action, tsxr_u32 operation, tsxr_u32 decision, XRINT32 *cc,
                            XRINT32 *rc);

// The 172-byte dead-letter header in front of a message rejected from queue of qmgr_field
// (the 48 characters of the exit parameters), described by md.
void kiro_axe_build_dead_letter(XrDeadLetterHeader *dlh, const char *queue, const char *qmgr_field,
                                const XRMD *md);

// Puts the dead-letter header and the whole message to the error-handling queue with
// put-one, under syncpoint when in_unit. *cc 0, or 2 with the put's reason.
void kiro_axe_put_error_queue(XRHCONN hconn, const char *errorq, const AxeObjectRecord *record,
                              const char *qmgr_field, const XRMD *md, const void *message, tsxr_i32 length,
                              int in_unit, XRINT32 *cc, XRINT32 *rc);

#ifdef __cplusplus
}
#endif
