/*
 * Queue manager, queue and user lookups try the cache, load a missing item once and look a second
 * time before giving up. Global policy values are refreshed before they are read, while the
 * accelerator, mode and PKCS #11 values come straight from the record behind cache.settings. Queue
 * manager, queue and global entries are read under their monitor's read hold, and texts are
 * duplicated before it ends, so no pointer into the cache leaves this code. Lookups that use the
 * cache require cache.initialised.
 */
#include "config/orsk_config_query.h"

#include <stdlib.h>
#include <string.h>

#include "config/orsk_config_internal.h"
#include "config/tsxr_ldap.h"

namespace {

ConfigCache &cache = orsk_config_cache;

bool not_initialised_logged() {
  if (cache.initialised) return false;
  orsk_config_log(ORSK_CONFIG_NOT_INITIALIZED);
  return true;
}

// Runs read on the queue's entry under its read hold: true when read found its answer.
template <typename Read>
bool read_queue(const char *qmgr, const char *queue, Read read) {
  int index = orsk_config_find_qmgr(qmgr);
  if (index < 0) return false;
  int qi = orsk_config_find_queue(index, queue);
  if (qi < 0) return false;
  QmgrCacheEntry *e = orsk_config_qmgr_at(index);
  // Held until read returns, so the fields belong to one state of the entry. read has to copy
  // whatever outlives the call.
  MonitorReadHold hold(e->monitor);
  return read(*e->queues[qi]);
}

// The queue getters: the cache first, then one load and a second look. read may name the
// message of what it missed in *missing_id.
template <typename Read>
tsxr_u32 answer_queue(const char *qmgr, const char *queue, Read read, tsxr_u32 *missing_id) {
  if (!cache.initialised) return ORSK_CONFIG_NOT_INITIALIZED;
  if (read_queue(qmgr, queue, read)) return 0;
  const std::string name = std::string(qmgr) + "/" + queue;
  if (orsk_config_load_queue(qmgr, queue) != 0) {
    if (orsk_config_log_due(TSXR_XRD(212), name)) orsk_config_log(TSXR_XRD(212));
    return 1;
  }
  if (read_queue(qmgr, queue, read)) return 0;
  // *missing_id is read only now because read may have changed it. When no entry was found read
  // did not run, and the id keeps its earlier value.
  if (orsk_config_log_due(*missing_id, name))
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, *missing_id, "%s%s", qmgr, queue);
  return 1;
}

bool copy_errorq(const char *qmgr, char **errorq) {
  QmgrCacheEntry *e = orsk_config_qmgr_at(orsk_config_find_qmgr(qmgr));
  if (!e) return false;
  MonitorReadHold hold(e->monitor);
  if (!e->has_errorq) return false;
  *errorq = strdup(e->errorq.c_str());
  return *errorq != nullptr;
}

// The member pointer picks the field, so both policy getters share the refresh, its message and
// the hold. A failed refresh fails the call; the old value is not handed out.
tsxr_u32 global_value(int32_t GlobalPolicyCache::*field, int32_t *out) {
  if (orsk_config_refresh_global(orsk_config_now()) != 0) {
    orsk_config_log(TSXR_XRD(212));
    return 1;
  }
  MonitorReadHold hold(cache.global.monitor);
  *out = cache.global.*field;
  return 0;
}

// Only absent makes the getter load the map file; an entry that lacks its profile or key is
// reported at once.
enum class UserLookup { found, absent, no_profile, no_key, no_memory };

UserLookup copy_user(const char *userid, char **profile, char **key) {
  UserCacheEntry u;
  if (!orsk_config_copy_user(userid, &u)) return UserLookup::absent;
  if (u.userprof.empty()) return UserLookup::no_profile;
  if (u.userkey.empty()) return UserLookup::no_key;
  char *p = strdup(u.userprof.c_str()), *k = strdup(u.userkey.c_str());
  // Either copy may have failed, and free accepts null, so both are released without asking which.
  // The out arguments are written only when both exist.
  if (!p || !k) {
    free(p);
    free(k);
    return UserLookup::no_memory;
  }
  *profile = p;
  *key = k;
  return UserLookup::found;
}

}  // namespace

tsxr_u32 orskd_config_get_qmgr_errorq(const char *qmgr, char **errorq) {
  if (!cache.initialised) return ORSK_CONFIG_NOT_INITIALIZED;
  if (copy_errorq(qmgr, errorq)) return 0;
  if (orsk_config_load_qmgr(qmgr) != 0) {
    if (orsk_config_log_due(TSXR_XRD(212), qmgr)) orsk_config_log(TSXR_XRD(212));
    return 1;
  }
  if (copy_errorq(qmgr, errorq)) return 0;
  // Reports an entry that gave no error queue. Without an entry even after the load, the call
  // returns 1 with no message here.
  if (orsk_config_qmgr_at(orsk_config_find_qmgr(qmgr)) && orsk_config_log_due(TSXR_XRD(216), qmgr))
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(216), "%s", qmgr);
  return 1;
}

tsxr_u32 orskd_config_get_resolution_type(int32_t *type) {
  if (not_initialised_logged()) return ORSK_CONFIG_NOT_INITIALIZED;
  return global_value(&GlobalPolicyCache::resolution_type, type);
}

// Both names are ignored: the PKI system is one global policy value.
tsxr_u32 orskd_config_get_pki_system(const char *, const char *, int32_t *pki) {
  if (!cache.initialised) return ORSK_CONFIG_NOT_INITIALIZED;
  return global_value(&GlobalPolicyCache::pki_system, pki);
}

tsxr_u32 orskd_config_get_queue_recipients_number(const char *qmgr, const char *queue, int32_t *count) {
  tsxr_u32 missing = TSXR_XRD(217);
  return answer_queue(
      qmgr, queue,
      [&](const QueueCacheEntry &q) {
        // -1 stands for a count that is not known and leads to a load, whereas 0 is a valid
        // answer.
        if (q.recipient_count == -1) return false;
        *count = q.recipient_count;
        return true;
      },
      &missing);
}

tsxr_u32 orskd_config_get_queue_recipient_name(const char *qmgr, const char *queue, int32_t index, char **name) {
  tsxr_u32 missing = TSXR_XRD(217);
  return answer_queue(
      qmgr, queue,
      [&](const QueueCacheEntry &q) {
        // Negative values are refused before the cast, which would turn -1 into a huge size_t.
        // With 2 recipients, index 2 counts as a miss, costs a load and ends in 1 unless the list
        // has grown.
        if (index < 0 || index >= q.recipient_count || static_cast<size_t>(index) >= q.recipients.size()) return false;
        *name = strdup(q.recipients[index].c_str());
        return *name != nullptr;
      },
      &missing);
}

tsxr_u32 orskd_config_get_queue_sig_and_enc_qop(const char *qmgr, const char *queue, int32_t *sig, int32_t *enc) {
  tsxr_u32 missing = TSXR_XRD(215);
  return answer_queue(
      qmgr, queue,
      [&](const QueueCacheEntry &q) {
        // Chosen before the return so that answer_queue logs the right id: a missing signature
        // algorithm gives 215, even when encryption is missing too, and missing encryption alone
        // gives 214.
        missing = q.sig_algorithm == -1 ? TSXR_XRD(215) : TSXR_XRD(214);
        if (q.sig_algorithm == -1 || q.enc_algorithm == -1) return false;
        *sig = q.sig_algorithm;
        *enc = q.enc_algorithm;
        return true;
      },
      &missing);
}

tsxr_u32 orskd_config_get_user_profile_and_key(const char *, const char *userid, char **profile, char **key) {
  if (!cache.initialised) return ORSK_CONFIG_NOT_INITIALIZED;
  // The host argument is ignored; the map file and the messages use the local host.
  const char *host = orsk_config_local_host();
  UserLookup found = copy_user(userid, profile, key);
  if (found == UserLookup::absent) {
    if (orsk_config_load_map_file(host) != 0) {
      orsk_config_log(TSXR_XRD(212));
      return 1;
    }
    found = copy_user(userid, profile, key);
  }
  switch (found) {
    case UserLookup::found:
      return 0;
    case UserLookup::absent:
      if (orsk_config_log_due(TSXR_XRD(202), userid))
        TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(202), "%s", userid);
      return 1;
    case UserLookup::no_profile:
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(224), "%s%s", host, userid);
      return 1;
    case UserLookup::no_key:
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(225), "%s%s", host, userid);
      return 1;
    case UserLookup::no_memory:
      break;
  }
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, TSXR_XRD(451), "");
  return 1;
}

tsxr_u32 orskd_config_get_accelerator_id(int32_t *id) {
  if (not_initialised_logged()) return ORSK_CONFIG_NOT_INITIALIZED;
  *id = cache.settings->accelerator_id;
  return 0;
}

tsxr_u32 orskd_config_get_YBC_mode(int32_t *mode) {
  if (not_initialised_logged()) return ORSK_CONFIG_NOT_INITIALIZED;
  *mode = cache.settings->ybc_mode;
  return 0;
}

tsxr_u32 orskd_config_get_RSA_mode(int32_t *mode) {
  if (not_initialised_logged()) return ORSK_CONFIG_NOT_INITIALIZED;
  *mode = cache.settings->rsa_blinding;
  return 0;
}

tsxr_u32 orskd_config_get_pkcs11_data(char **library, char **token_label, char **token_pin, char **secondary_kdb) {
  if (not_initialised_logged()) return ORSK_CONFIG_NOT_INITIALIZED;
  const ConfigSettings *s = cache.settings;
  const char *sources[4] = {s->pkcs11_library, s->pkcs11_token_label, s->pkcs11_token_pin, s->pkcs11_secondary_kdb};
  // The copies collect here first, so the caller gets all four strings or none.
  char *copies[4] = {};
  for (int i = 0; i < 4; ++i) {
    // A null setting becomes an empty string, which the caller can free like the others.
    copies[i] = strdup(sources[i] ? sources[i] : "");
    if (!copies[i]) {
      for (int j = 0; j < i; ++j) free(copies[j]);
      orsk_config_log(TSXR_XRD(213));
      return 1;
    }
  }
  *library = copies[0];
  *token_label = copies[1];
  *token_pin = copies[2];
  *secondary_kdb = copies[3];
  return 0;
}

// Does not look at cache.initialised; the directory query's status is returned unchanged.
tsxr_u32 orskd_config_get_user_cert(const char *dn, unsigned char **cert, int32_t *length) {
  return tsxr_ldap_query_cert(dn, cert, length);
}
