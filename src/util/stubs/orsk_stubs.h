// Client stubs of the daemon requests and the per-process policy cache.
//
// Every stub packs its arguments into one request frame, exchanges it through
// orsk_call_server, checks the reply and unpacks the answer into strings, byte vectors or
// records the caller owns (an empty text field gives an empty string). A stub returns 0, a
// status of the ORSK_* family (orsk_calls.h), the daemon's status, or 1 for a cache-only
// failure.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "common/tsxr_policy.h"
#include "common/tsxr_proto.h"
#include "common/tsxr_secret.h"
#include "util/stubs/orsk_calls.h"

// Statuses of the stubs besides the transport's.
#define ORSK_CACHE_FAILED 1
#define ORSK_NO_DN TSXR_XRM(1628)                       // 0x34d8c65c
#define ORSK_AUDIT_NOT_ENABLED TSXRD_AUDIT_NOT_ENABLED  // the daemon's KLXDD0453W

// ---- Policy cache (process-wide; each call takes the cache lock) ----
int orsk_stubs_find_qmgr(const char *qmgr);
int orsk_stubs_add_qmgr(const char *qmgr);
int orsk_stubs_find_queue(int qmgr_index, const char *queue);
int orsk_stubs_add_queue(int qmgr_index, const char *queue);

// ---- Configuration requests ----
tsxr_u32 orsk_config_get_qmgr_errorq(const char *qmgr, std::string *errorq);
tsxr_u32 orsk_config_get_resolution_type(tsxr_i32 *type);
tsxr_u32 orsk_config_get_pki_system(const char *qmgr, const char *queue, tsxr_i32 *pki_system);
tsxr_u32 orsk_config_get_user_profile_and_key(const char *host, const char *os_user, std::string *profile,
                                              std::string *key_label);
tsxr_u32 orsk_config_get_queue_recipients_number(const char *qmgr, const char *queue, tsxr_i32 *count);
// *name is nullopt when the daemon names no recipient at the index.
tsxr_u32 orsk_config_get_queue_recipient_name(const char *qmgr, const char *queue, tsxr_i32 index,
                                              std::optional<std::string> *name);
tsxr_u32 orsk_config_get_queue_sig_and_enc_qop(const char *qmgr, const char *queue, tsxr_i32 *sig_qop,
                                               tsxr_i32 *enc_qop);
tsxr_u32 orsk_config_get_accelerator_id(tsxr_i32 *accelerator, tsxr_i32 *crypto_mode, tsxr_i32 *rsa_blinding);
tsxr_u32 orsk_config_get_user_cert(const char *dn, const char *text1, const char *text2,
                                   std::vector<unsigned char> *cert);
// The token settings of the policy; the PIN is wiped when the record goes.
struct OrskPkcs11Data {
  std::string library, token_label, pin, secondary_kdb;
  OrskPkcs11Data() = default;
  OrskPkcs11Data(const OrskPkcs11Data &) = delete;
  OrskPkcs11Data &operator=(const OrskPkcs11Data &) = delete;
  ~OrskPkcs11Data() { tsxr_wipe(pin); }
};
tsxr_u32 orsk_config_get_pkcs11_data(OrskPkcs11Data *data);
tsxr_u32 tsxr_map_cert_get_user(const char *registry, const char *text1, const char *text2, const char *dn,
                                std::string *user);

// Local: the queue manager's coded character set, kept in its cache record.
tsxr_u32 orsk_config_set_qmgr_ccsid(const char *qmgr, tsxr_i32 ccsid);
tsxr_u32 orsk_config_get_qmgr_ccsid(const char *qmgr, tsxr_i32 *ccsid);

// ---- Authorization and audit requests ----
tsxr_u32 orsk_azn_check_azninfo(const char *principal, const char *qmgr, const char *queue, const char *actions,
                                AznInfo *info);
tsxr_u32 orsk_audit(const AuditRecord *record, tsxr_i32 action, tsxr_i32 failed);
// Gives the daemon back a credentials handle of a decision that no audit record will bring
// back; 0 (also for the handle 0) or a status.
tsxr_u32 orsk_release_creds(tsxr_u64 creds);
