// The daemon's client of the authorization runtime: initialisation, credentials with their
// cache, access decisions, the policy version, object names, and the policy attribute
// readers of /TSXR, queue managers and queues.
#pragma once

#include <stdint.h>

#include "common/tsxr.h"
#include "common/tsxr_policy.h"
#include "common/tsxr_proto.h"
#include "config/orsk_policy_info.h"
#include "config/orsk_settings.h"

// Statuses.
#define ORSK_AZN_NO_CONFIG_FILE TSXR_XRD(403)    // 0x34D83193
#define ORSK_AZN_INIT_LIST_FAILED TSXR_XRD(404)  // 0x34D83194
#define ORSK_AZN_INIT_ADD_FAILED TSXR_XRD(405)   // 0x34D83195
#define ORSK_AZN_INIT_FAILED TSXR_XRD(408)       // 0x34D83198
#define ORSK_AZN_PERMINFO_NAMES TSXR_XRD(417)    // 0x34D831A1
#define ORSK_AZN_NO_QMGR TSXR_XRD(420)           // 0x34D831A4
#define ORSK_AZN_NO_CREDS TSXR_XRD(421)          // 0x34D831A5
#define ORSK_AZN_CHECK_FAILED TSXR_XRD(422)      // 0x34D831A6
#define ORSK_AZN_CHECK_UNKNOWN TSXR_XRD(424)     // 0x34D831A8
#define ORSK_AZN_NAME_TOO_LONG TSXR_XRD(442)     // a name that does not fit its field
#define ORSK_AZN_VERSION_FAILED TSXR_XRD(449)    // 0x34D831C1
#define ORSK_AZN_NO_MEMORY TSXR_XRM(1000)        // 0x34D8C3E8
#define ORSK_AZN_CREDS_CREATE TSXR_XRM(1802)     // 0x34D8C70A
#define ORSK_AZN_CREDS_OBTAIN TSXR_XRM(1803)     // 0x34D8C70B
#define ORSK_AZN_ATTR_NAMES TSXR_XRM(1804)       // 0x34D8C70C
#define ORSK_AZN_NO_SERVICE TSXR_XRM(1805)       // 0x34D8C70D
#define ORSK_AZN_NO_NAME TSXR_XRM(1806)          // 0x34D8C70E
#define ORSK_AZN_BAD_VALUE TSXR_XRM(1807)        // 0x34D8C70F

// Widths: a 48-character middleware name and its terminator; object names; action text.
#define ORSK_NAME_FIELD 49
#define ORSK_OBJECT_NAME_MAX 1024
#define ORSK_ACTION_MAX 128

// Authentication types.
#define ORSK_AUTHTYPE_UNAUTH 0
#define ORSK_AUTHTYPE_LDAP 2

// The status of a request whose answer needs the user directory while the authorization
// runtime cannot reach it (or could not at the start): the request is left undecided.
#define ORSK_AZN_UNDECIDED TSXRD_UNDECIDED

// Initialisation and shutdown. 0 at once when initialised; a failed initialisation may be
// tried again, from any thread, one at a time. *directory_away (when given) tells a runtime
// that failed only for want of the user directory: worth trying again once it is back.
tsxr_u32 orsk_azn_init(const ConfigSettings *settings, bool *directory_away = nullptr);
// Tries the initialisation again with the settings of the first try; a failure for want of
// the user directory is only traced, not logged again. directory_away may be NULL.
tsxr_u32 orsk_azn_init_again(bool *directory_away);
tsxr_u32 orsk_azn_shutdown(void);

// Credentials for user_dn, or unauthenticated ones when it is NULL. *creds is a copy the
// caller releases with azn_creds_delete. ORSK_AZN_UNDECIDED when the runtime is not up or
// cannot reach the user directory for the user.
tsxr_u32 tsxr_azn_build_creds(const char *user_dn, int32_t *authtype, uint32_t *creds);

// Access decision on the queue (or, queue NULL, the queue manager) for the action letters;
// ORSK_AZN_UNDECIDED when credentials cannot be had for want of the user directory.
// info must be zeroed; on success the caller owns info->object_name and, when not 0, the
// credentials handle in info->creds.
tsxr_u32 orsk_azn_check_azn_info(const char *user_dn, const char *qmgr, const char *queue, const char *actions,
                                 AznInfo *info);
void orsk_azn_free_azn_info(AznInfo *info);

// Copies name replacing every '/' by '?'; out has room for strlen(name) + 1.
void orsk_azn_escape_name(const char *name, char *out);

// Object names, unescaped and as handed to the runtime. Queue NULL names the queue manager's
// object. 0, or ORSK_AZN_NAME_TOO_LONG when a name does not fit.
tsxr_u32 orsk_azn_object_names(const char *qmgr, const char *queue, char *plain, char *escaped);
