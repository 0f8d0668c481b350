// Access decisions, permission information, the policy version and object names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "config/orsk_config_update.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/orsk_azn_internal.h"

namespace {

// Answers access requests, trying a cached decision first; when that misses or calls for auditing,
// credentials are obtained and the runtime decides unless the cache can now answer. Object names
// are built in two forms: the escaped one goes to the runtime and keys the cached decisions, the
// plain one goes back to the caller. The policy version read here is what the credentials cache
// compares to tell whether an entry is out of date.
void log_azn_error(tsxr_u32 id, azn_status_t st) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, id, "%x%x", azn_error_major(st),
           azn_error_minor(st));
  orsk_azn_log_error_text(st);
}

// Protection level and audit level from the permission information.
tsxr_u32 process_perminfo(azn_attrlist_h_t perminfo, AznInfo *info) {
  azn_string_t *names = nullptr;
  azn_status_t st = azn_attrlist_get_names(perminfo, &names);
  if (st != AZN_S_COMPLETE) {
    log_azn_error(ORSK_AZN_PERMINFO_NAMES, st);
    return ORSK_AZN_PERMINFO_NAMES;
  }
  // audit_level is not reset here and is written only when its attribute is read, so an old number
  // in info would survive an absent attribute.
  info->qop = 0;
  tsxr_u32 result = 0;
  for (size_t i = 0; names && names[i]; ++i) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 8, "process No. %d AZN POP %s", static_cast<int>(i), names[i]);
    uint32_t value = 0;
    if (strcasecmp(names[i], azn_perminfo_qop_uint) == 0) {
      result = orsk_azn_get_uint_value(perminfo, names[i], &value);
      if (result == 0) {
        info->qop = value;
        if (value) info->flags |= AZN_FLAG_QOP;
      }
    } else if (strcasecmp(names[i], azn_perminfo_al) == 0) {
      result = orsk_azn_get_uint_value(perminfo, names[i], &value);
      if (result == 0) {
        info->audit_level = value;
        if (value) info->flags |= AZN_FLAG_AUDIT;
      }
    }
    if (result != 0) break;  // a later value must not hide a failed read
  }
  azn_release_strings(&names);
  return result;
}

void log_decision(bool permitted, const char *actions, const char *object) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_INFO, TSXR_XRD(423), "%s%s%s",
           permitted ? "permitted" : "denied", actions ? actions : "", object);
}

// The runtime's decision and permission information into info.
tsxr_u32 decide(uint32_t creds, const char *object, const char *action_text, const char *actions, AznInfo *info) {
  int permission = -1;
  azn_attrlist_h_t perminfo = AZN_C_INVALID_HANDLE;
  tsxr_u32 result = 0;
  azn_status_t st =
      azn_decision_access_allowed_ext(creds, object, action_text, AZN_C_INVALID_HANDLE, &permission, &perminfo);
  if (st != AZN_S_COMPLETE) {
    log_azn_error(ORSK_AZN_CHECK_FAILED, st);
    result = ORSK_AZN_CHECK_FAILED;
  } else if (permission == AZN_C_PERMITTED || permission == AZN_C_NOT_PERMITTED) {
    bool permitted = permission == AZN_C_PERMITTED;
    log_decision(permitted, actions, object);
    info->flags |= permitted ? AZN_FLAG_PERMITTED : AZN_FLAG_DENIED;
  } else {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_CHECK_UNKNOWN, "");
    result = ORSK_AZN_CHECK_UNKNOWN;
  }
  // Permission information is read only after a recognised decision. If that read fails the whole
  // check fails, even for a permitted request, so nobody acts on a permission whose protection
  // level is unknown.
  if (result == 0 && perminfo != AZN_C_INVALID_HANDLE) result = process_perminfo(perminfo, info);
  if (perminfo != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&perminfo);
  return result;
}

}  // namespace

void orsk_azn_escape_name(const char *name, char *out) {
  size_t i = 0;
  for (; name[i]; ++i) out[i] = name[i] == '/' ? '?' : name[i];
  out[i] = '\0';
}

tsxr_u32 orsk_azn_object_names(const char *qmgr, const char *queue, char *plain, char *escaped) {
  // A 48-character name passes and a 49-character one is refused, which is what lets the two fixed
  // buffers below hold the escaped copies. The longest result, 12 + 48 + 1 + 48 = 109 characters,
  // is far below ORSK_OBJECT_NAME_MAX, so snprintf cannot cut it.
  if (strlen(qmgr) >= ORSK_NAME_FIELD || (queue && strlen(queue) >= ORSK_NAME_FIELD)) return ORSK_AZN_NAME_TOO_LONG;
  char qmgr_escaped[ORSK_NAME_FIELD], queue_escaped[ORSK_NAME_FIELD];
  orsk_azn_escape_name(qmgr, qmgr_escaped);
  if (queue) {
    orsk_azn_escape_name(queue, queue_escaped);
    snprintf(plain, ORSK_OBJECT_NAME_MAX, "/TSXR/Queue/%s/%s", qmgr, queue);
    // Queue A/B on QM1 gives plain /TSXR/Queue/QM1/A/B but escaped /TSXR/Queue/QM1/A?B, so a slash
    // in a name adds no level to the object path.
    snprintf(escaped, ORSK_OBJECT_NAME_MAX, "/TSXR/Queue/%s/%s", qmgr_escaped, queue_escaped);
  } else {
    snprintf(plain, ORSK_OBJECT_NAME_MAX, "/TSXR/Queue/%s", qmgr);
    snprintf(escaped, ORSK_OBJECT_NAME_MAX, "/TSXR/Queue/%s", qmgr_escaped);
  }
  return 0;
}

azn_status_t orsk_azn_read_version(int32_t *version) {
  azn_attrlist_h_t input = AZN_C_INVALID_HANDLE, out1 = AZN_C_INVALID_HANDLE, out2 = AZN_C_INVALID_HANDLE;
  azn_status_t st = azn_attrlist_create(&input);
  if (st == AZN_S_COMPLETE) st = azn_attrlist_add_entry(input, azn_query_version, "");
  if (st == AZN_S_COMPLETE) st = azn_query_policy(AZN_C_INVALID_HANDLE, "", input, &out1, &out2);
  *version = 0;
  // A completed query that returns no second list is not an error: the version stays 0.
  if (st == AZN_S_COMPLETE && out2 != AZN_C_INVALID_HANDLE) {
    azn_string_t value = nullptr;
    st = azn_attrlist_get_entry_string_value(out2, azn_policy_version, 0, &value);
    if (st == AZN_S_COMPLETE) {
      *version = atoi(value ? value : "0");
      azn_release_string(&value);
    }
  }
  // With -1 a failed read cannot pass for a newer policy when find_node compares it with a stored
  // version of 0 or more.
  if (st != AZN_S_COMPLETE) *version = -1;
  if (input != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&input);
  if (out1 != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&out1);
  if (out2 != AZN_C_INVALID_HANDLE) azn_attrlist_delete(&out2);
  return st;
}

void orsk_azn_log_version_failure(azn_status_t st) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_VERSION_FAILED, "%lx",
           static_cast<unsigned long>(st));
  orsk_azn_log_error_text(st);
}

// The credentials cache calls this with its lock held, so nothing reached from here may call back
// into that cache.
int32_t orsk_get_version_number(tsxr_u32 *status) {
  int32_t version = -1;
  azn_status_t st = orsk_azn_read_version(&version);
  *status = 0;
  if (st != AZN_S_COMPLETE) {
    orsk_azn_log_version_failure(st);
    *status = ORSK_AZN_VERSION_FAILED;
  }
  return version;
}

tsxr_u32 orsk_azn_check_azn_info(const char *user_dn, const char *qmgr, const char *queue, const char *actions,
                                 AznInfo *info) {
  info->flags = 0;
  if (!qmgr) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_NO_QMGR, "");
    return ORSK_AZN_NO_QMGR;
  }
  char plain[ORSK_OBJECT_NAME_MAX], escaped[ORSK_OBJECT_NAME_MAX];
  tsxr_u32 result = orsk_azn_object_names(qmgr, queue, plain, escaped);
  if (result != 0) return result;
  char action_text[ORSK_ACTION_MAX];
  // The prefix takes 6 characters, so up to 121 action letters fit in the 128 bytes with the
  // terminator. Longer text is refused, because a cut one would ask about fewer actions than
  // requested.
  int n = snprintf(action_text, sizeof action_text, "[TSXR]%s", actions ? actions : "");
  if (n < 0 || static_cast<size_t>(n) >= sizeof action_text) return ORSK_AZN_NAME_TOO_LONG;

  // A decision taken before with the same credentials is as fresh as they are. Without an
  // audit level it needs no credentials handle, so none is made.
  const int64_t asked_at = orsk_config_last_update();
  OrskDecision cached{};
  // A user the registry does not know is cached under the unauthenticated name, not under the DN.
  // For such a user this first lookup misses, and the second one, made after the credentials are
  // built, can hit.
  const int32_t asked_type = user_dn ? ORSK_AUTHTYPE_LDAP : ORSK_AUTHTYPE_UNAUTH;
  if (orsk_creds_cache_get_decision(user_dn ? user_dn : orsk_unauth_name, asked_type, escaped, action_text, &cached) ==
          0 &&
      cached.audit_level == 0) {
    if (!(info->object_name = strdup(plain))) return ORSK_AZN_NO_MEMORY;
    log_decision(cached.flags & AZN_FLAG_PERMITTED, actions, escaped);
    info->authtype = asked_type;
    info->creds = 0;
    // Cached flags are stored without the unauthenticated bit, so it is added again here.
    info->flags = cached.flags | (asked_type == ORSK_AUTHTYPE_UNAUTH ? AZN_FLAG_UNAUTH : 0);
    info->qop = cached.qop;
    info->audit_level = 0;
    return 0;
  }

  int32_t authtype = 0;
  uint32_t creds = AZN_C_INVALID_HANDLE;
  tsxr_u32 status = tsxr_azn_build_creds(user_dn, &authtype, &creds);
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, ORSK_AZN_NO_CREDS, "%x", status);
    // Undecided is passed on unchanged so that the request can be left open; other failures become
    // one status, with the original kept in the log.
    return status == ORSK_AZN_UNDECIDED ? ORSK_AZN_UNDECIDED : ORSK_AZN_NO_CREDS;
  }
  if (authtype == ORSK_AUTHTYPE_UNAUTH) info->flags |= AZN_FLAG_UNAUTH;
  info->authtype = authtype;
  // The 32-bit handle is sign-extended: 5 stays 5, while 0xFFFFFFFE becomes 0xFFFFFFFFFFFFFFFE.
  info->creds = static_cast<tsxr_u64>(static_cast<tsxr_i64>(static_cast<int32_t>(creds)));
  info->object_name = strdup(plain);
  if (!info->object_name) result = ORSK_AZN_NO_MEMORY;

  const char *principal = authtype == ORSK_AUTHTYPE_UNAUTH ? orsk_unauth_name : user_dn;
  if (result == 0 && orsk_creds_cache_get_decision(principal, authtype, escaped, action_text, &cached) == 0) {
    log_decision(cached.flags & AZN_FLAG_PERMITTED, actions, escaped);
    info->flags |= cached.flags;
    info->qop = cached.qop;
    info->audit_level = cached.audit_level;
  } else if (result == 0) {
    result = decide(creds, escaped, action_text, actions, info);
    // asked_at was read before the runtime was asked, so the cache can refuse an answer that an
    // update request has overtaken.
    if (result == 0)
      orsk_creds_cache_put_decision(principal, authtype, escaped, action_text,
                                    {info->flags & ~AZN_FLAG_UNAUTH, info->qop, info->audit_level}, asked_at);
  }

  // Credentials are handed out only when audit records will bring them back.
  if (result == 0 && info->audit_level == 0) {
    azn_creds_delete(&creds);
    info->creds = 0;
  }
  // This and the block above exclude each other, so the handle is deleted once. It must be deleted
  // here because orsk_azn_free_azn_info only clears the number in info.
  if (result != 0) {
    azn_creds_delete(&creds);
    orsk_azn_free_azn_info(info);
  }
  return result;
}

// Frees the two strings but does not release the credentials handle; a caller holding a non-zero
// creds must release it or pass it on first. The pointers are cleared, so a second call frees
// nothing twice.
void orsk_azn_free_azn_info(AznInfo *info) {
  free(info->object_name);
  free(info->aux_text);
  info->object_name = nullptr;
  info->aux_text = nullptr;
  info->creds = 0;
}
