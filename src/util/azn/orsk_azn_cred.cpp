// Credentials for users and the unauthenticated principal, and their cache.
#include "util/azn/orsk_azn_cred.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "config/orsk_config_update.h"
#include "util/azn/orsk_azn_internal.h"

// Builds runtime credentials for a user or for the unauthenticated principal and keeps them, with
// the decisions taken under them, in one process-wide list. tsxr_azn_build_creds looks there first
// and on a miss asks the runtime, gives the caller a copy and the cache the original. Entries are
// revalidated lazily: a lookup finding one expired or older than the last update request compares
// policy versions, then renews or drops it together with its decisions. One mutex guards the list,
// and unlinked entries are freed after it is released.
const char orsk_unauth_name[] = "unauth";

namespace {

// Owns its name and its credentials handle, both released by free_node.
struct CredsCacheNode {
  CredsCacheNode *next = nullptr;
  int64_t last_validated = 0;
  int64_t expiry = 0;
  int64_t seen_update = 0;  // the last-update time in force when the node was last validated
  char *name = nullptr;
  int32_t type = 0;
  uint32_t creds = AZN_C_INVALID_HANDLE;
  // Version read when the credentials were stored. Renewal leaves it alone, since a node is
  // renewed only when the version read is not higher.
  int32_t policy_version = 0;
  std::map<std::pair<std::string, std::string>, OrskDecision> decisions;  // by object and action
};

// The lock guards the other members. The list runs from the newest entry at the head to the oldest
// at the tail.
struct CredsCache {
  uint32_t count = 0;
  CredsCacheNode *head = nullptr;
  std::mutex lock;
  int64_t lifetime = 0;
  uint32_t maximum = ORSK_CREDS_CACHE_MAX;
  bool initialised = false;
};

CredsCache g_cache;
std::mutex g_setup;  // once-control of the lazy set-up

int64_t now_seconds() { return static_cast<int64_t>(time(nullptr)); }

// Accepts null, so callers can pass on whatever was unlinked, if anything. It is called without
// the cache lock, which keeps the runtime's delete from holding up other threads.
void free_node(CredsCacheNode *node) {
  if (!node) return;
  free(node->name);
  if (node->creds != AZN_C_INVALID_HANDLE) {
    azn_status_t st = azn_creds_delete(&node->creds);
    if (st != AZN_S_COMPLETE)
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "can't delete azn handle, major 0x %x, minor 0x %x",
                 azn_error_major(st), azn_error_minor(st));
  }
  delete node;
}

// Under the lock. A node validated before the latest update request, or expired, is checked
// against the policy version: dropped (put in *dropped) when the policy moved on, else renewed.
CredsCacheNode *find_node(const char *name, int32_t type, int64_t now, CredsCacheNode **dropped) {
  CredsCacheNode *prev = nullptr;
  for (CredsCacheNode *node = g_cache.head; node; prev = node, node = node->next) {
    if (node->type != type || strcmp(node->name, name) != 0) continue;
    // Read before the version query and stored on renewal: an update request that arrives during
    // the query is newer than the stored time, so the next lookup checks again.
    int64_t update = orsk_config_last_update();
    // With a lifetime of 600 and validation at 1000, the node is returned directly up to 1599 and
    // checked from 1600 on, or earlier once an update request comes in.
    if (now < node->expiry && node->seen_update >= update) return node;
    tsxr_u32 status = 0;
    int32_t version = orsk_get_version_number(&status);
    // A failed read gives -1, which is not above a stored version of -1 or more, so the node is
    // renewed. A node stored with -1 is dropped as soon as a real version can be read.
    if (version > node->policy_version) {
      // Runs with the cache lock held, so it must not call back into this cache.
      orsk_config_policy_changed();
      (prev ? prev->next : g_cache.head) = node->next;
      --g_cache.count;
      *dropped = node;
      return nullptr;
    }
    node->last_validated = now;
    node->expiry = now + g_cache.lifetime;
    node->seen_update = update;
    return node;
  }
  return nullptr;
}

// Under the lock: links node at the head and unlinks a node it replaces or, beyond the
// maximum, the expired node nearest the tail or else the tail. Returns the unlinked node.
CredsCacheNode *insert_node(CredsCacheNode *node, int64_t now) {
  node->next = g_cache.head;
  g_cache.head = node;
  ++g_cache.count;
  CredsCacheNode *candidate = nullptr;  // predecessor of the node to evict
  for (CredsCacheNode *prev = node, *cur = node->next; cur; prev = cur, cur = cur->next) {
    // A replacement brings the count back to what it was, so no eviction is needed.
    if (cur->type == node->type && strcmp(cur->name, node->name) == 0) {
      prev->next = cur->next;
      --g_cache.count;
      return cur;
    }
    // A later expired node overrides an earlier one, and the tail counts only if no expired node
    // was found. For new, A, B (expired), C the candidate becomes A, the predecessor of B, and C
    // does not change it, so B goes.
    if (now >= cur->expiry || (!cur->next && !candidate)) candidate = prev;
  }
  if (g_cache.count > g_cache.maximum && candidate && candidate->next) {
    CredsCacheNode *evicted = candidate->next;
    candidate->next = evicted->next;
    --g_cache.count;
    return evicted;
  }
  return nullptr;
}

// g_setup is held throughout, so two threads cannot both set the cache up. The inner lock must be
// released first because orsk_creds_cache_init takes it again.
tsxr_u32 ensure_cache() {
  std::lock_guard<std::mutex> guard(g_setup);
  {
    std::lock_guard<std::mutex> lock(g_cache.lock);
    if (g_cache.initialised) return 0;
  }
  return orsk_creds_cache_init(orsk_azn_settings() ? orsk_azn_settings()->cache_interval : nullptr);
}

}  // namespace

tsxr_u32 orsk_creds_cache_init(const char *cache_interval) {
  std::lock_guard<std::mutex> lock(g_cache.lock);
  g_cache.maximum = ORSK_CREDS_CACHE_MAX;
  g_cache.count = 0;
  // Drops the list without freeing it, so initialisation belongs on an empty cache: the first
  // time, or after orsk_creds_cache_destroy.
  g_cache.head = nullptr;
  int64_t lifetime = ORSK_CACHE_INTERVAL_DEFAULT;
  if (cache_interval) orsk_settings_parse_interval(cache_interval, &lifetime);
  g_cache.lifetime = lifetime;
  g_cache.initialised = true;
  return 0;
}

tsxr_u32 orsk_creds_cache_get(const char *name, int32_t type, int32_t *authtype, uint32_t *creds) {
  int64_t now = now_seconds();
  CredsCacheNode *dropped = nullptr;
  tsxr_u32 result = 1;
  {
    std::lock_guard<std::mutex> lock(g_cache.lock);
    if (!g_cache.initialised) return 1;
    CredsCacheNode *node = find_node(name, type, now, &dropped);
    uint32_t copy = AZN_C_INVALID_HANDLE;
    // The copy is made under the lock, because another thread may unlink and free the node once it
    // is released. A failed copy counts as a miss.
    if (node && azn_creds_copy(node->creds, &copy) == AZN_S_COMPLETE) {
      *authtype = node->type;
      *creds = copy;
      result = 0;
    }
  }
  free_node(dropped);
  return result;
}

// On 0 the cache owns creds; on 1 the handle still belongs to the caller, who must delete it.
tsxr_u32 orsk_creds_cache_put(const char *name, int32_t type, uint32_t creds) {
  tsxr_u32 status = 0;
  int32_t version = orsk_get_version_number(&status);
  auto *node = new (std::nothrow) CredsCacheNode;
  if (node) node->name = strdup(name);
  if (!node || !node->name) {
    delete node;
    return 1;
  }
  int64_t now = now_seconds();
  node->type = type;
  node->last_validated = now;
  node->policy_version = version;
  node->seen_update = orsk_config_last_update();
  CredsCacheNode *unlinked = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_cache.lock);
    if (!g_cache.initialised) {
      // Freed by hand because the node does not hold the handle yet.
      free(node->name);
      delete node;
      return 1;
    }
    node->expiry = now + g_cache.lifetime;
    node->creds = creds;
    unlinked = insert_node(node, now);
  }
  free_node(unlinked);
  return 0;
}

tsxr_u32 orsk_creds_cache_get_decision(const char *name, int32_t type, const char *object, const char *action,
                                       OrskDecision *decision) {
  CredsCacheNode *dropped = nullptr;
  tsxr_u32 result = 1;
  const std::pair<std::string, std::string> key{object, action};  // built before the lock is taken
  const int64_t now = now_seconds();
  {
    std::lock_guard<std::mutex> lock(g_cache.lock);
    if (!g_cache.initialised) return 1;
    // Decisions are reached only through a validated node, so they go when their credentials are
    // dropped.
    CredsCacheNode *node = find_node(name, type, now, &dropped);
    if (node) {
      auto it = node->decisions.find(key);
      if (it != node->decisions.end()) {
        *decision = it->second;
        result = 0;
      }
    }
  }
  free_node(dropped);
  return result;
}

void orsk_creds_cache_put_decision(const char *name, int32_t type, const char *object, const char *action,
                                   const OrskDecision &decision, int64_t asked_at) {
  std::lock_guard<std::mutex> lock(g_cache.lock);
  // If the request began at 1000 and an update request came at 1005, the answer may rest on the
  // old policy and is not kept.
  if (!g_cache.initialised || orsk_config_last_update() != asked_at) return;
  for (CredsCacheNode *node = g_cache.head; node; node = node->next) {
    if (node->type != type || strcmp(node->name, name) != 0) continue;
    try {
      // A full map is emptied as a whole, with no order of use to maintain; dropped decisions are
      // simply asked for again.
      if (node->decisions.size() >= ORSK_DECISIONS_PER_CREDS) node->decisions.clear();
      node->decisions[{object, action}] = decision;
    } catch (const std::bad_alloc &) {
      // Not kept: the next request decides again.
    }
    return;
  }
}

void orsk_creds_cache_clear(void) {
  CredsCacheNode *list;
  {
    std::lock_guard<std::mutex> lock(g_cache.lock);
    // Detaching the list under the lock and freeing it afterwards keeps the runtime calls outside
    // the lock.
    list = g_cache.head;
    g_cache.head = nullptr;
    g_cache.count = 0;
  }
  while (list) {
    CredsCacheNode *next = list->next;
    free_node(list);
    list = next;
  }
}

void orsk_creds_cache_destroy(void) {
  // Clearing comes before the lock is taken here because it locks the same non-recursive mutex.
  // Afterwards lookups and stores return 1 until the next credentials request sets the cache up
  // again.
  orsk_creds_cache_clear();
  std::lock_guard<std::mutex> lock(g_cache.lock);
  g_cache.initialised = false;
}

void orsk_azn_creds_cache_free(void) { orsk_creds_cache_destroy(); }

uint32_t orsk_creds_cache_count(void) {
  std::lock_guard<std::mutex> lock(g_cache.lock);
  return g_cache.count;
}

tsxr_u32 tsxr_azn_build_creds(const char *user_dn, int32_t *authtype, uint32_t *creds) {
  tsxr_u32 status = ensure_cache();
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1815), "%lx",
             static_cast<unsigned long>(status));
    return status;
  }
  const char *key = user_dn ? user_dn : orsk_unauth_name;
  int32_t type = user_dn ? ORSK_AUTHTYPE_LDAP : ORSK_AUTHTYPE_UNAUTH;
  if (orsk_creds_cache_get(key, type, authtype, creds) == 0) return 0;

  azn_creds_h_t handle = AZN_C_INVALID_HANDLE;
  azn_status_t st = azn_creds_create(&handle);
  if (st != AZN_S_COMPLETE) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1810), "%lx%lx",
             static_cast<unsigned long>(azn_error_major(st)), static_cast<unsigned long>(azn_error_minor(st)));
    orsk_azn_log_error_text(st);
    // A runtime not up yet is one the start left for want of the user directory.
    return azn_error_major(st) == AZN_S_API_UNINITIALIZED ? ORSK_AZN_UNDECIDED : ORSK_AZN_CREDS_CREATE;
  }
  // Prepared ahead of the branch because both a null user_dn and an unknown user end up with it.
  ox_unauth_identity unauth{0x0A000000u, "unauth_qop", "unauth_user_info", "unauth_browser_info"};
  azn_buffer_desc unauth_buffer{sizeof unauth, &unauth};
  if (user_dn) {
    ox_ldap_identity ldap{user_dn,       "ldap_auth_method",  0x12345678u,        "ldap_qop",
                          "xr_pki_ldap", "ldap_browser_info", "ldap_authedefault"};
    azn_buffer_desc ldap_buffer{sizeof ldap, &ldap};
    st = azn_id_get_creds(nullptr, OX_LDAP, &ldap_buffer, &handle);
    if (st != AZN_S_COMPLETE) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1811), "%lx%lx",
               static_cast<unsigned long>(azn_error_major(st)), static_cast<unsigned long>(azn_error_minor(st)));
      orsk_azn_log_error_text(st);
    }
    // Only a user the registry does not know is taken as unauthenticated. When the registry
    // cannot be asked (a directory outage) nothing is decided: a decision for someone else
    // would be a wrong one.
    if (st != AZN_S_COMPLETE && azn_error_major(st) != AZN_S_UNKNOWN_IDENTITY) {
      azn_creds_delete(&handle);
      return azn_error_major(st) == AZN_S_REGISTRY_ERROR ? ORSK_AZN_UNDECIDED : ORSK_AZN_CREDS_OBTAIN;
    }
    if (st != AZN_S_COMPLETE) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1,
                 "Could not build azn creds for %s, try to use unauthenticated instead", user_dn);
      // Type and key change together, so unknown users share one unauthenticated entry. The DN
      // itself is not cached, and its next request asks the registry again.
      type = ORSK_AUTHTYPE_UNAUTH;
      key = orsk_unauth_name;
      st = azn_id_get_creds(nullptr, OX_UNAUTH, &unauth_buffer, &handle);
      if (st != AZN_S_COMPLETE) {
        TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1811), "%lx%lx",
                 static_cast<unsigned long>(azn_error_major(st)), static_cast<unsigned long>(azn_error_minor(st)));
        orsk_azn_log_error_text(st);
      }
    }
  } else {
    st = azn_id_get_creds(nullptr, OX_UNAUTH, &unauth_buffer, &handle);
    if (st != AZN_S_COMPLETE) {
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, TSXR_XRM(1811), "%lx%lx",
               static_cast<unsigned long>(azn_error_major(st)), static_cast<unsigned long>(azn_error_minor(st)));
      orsk_azn_log_error_text(st);
    }
  }
  if (st != AZN_S_COMPLETE) {
    azn_creds_delete(&handle);
    return ORSK_AZN_CREDS_OBTAIN;
  }
  // Caller and cache each need a handle of their own, since each deletes its own at its own time.
  uint32_t copy = AZN_C_INVALID_HANDLE;
  if (azn_creds_copy(handle, &copy) != AZN_S_COMPLETE) {
    azn_creds_delete(&handle);
    return ORSK_AZN_CREDS_OBTAIN;
  }
  *authtype = type;
  *creds = copy;
  // The request has already succeeded, so a failed store only costs a later rebuild; the original
  // handle is still owned here and is deleted.
  if (orsk_creds_cache_put(key, type, handle) != 0) {
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 1, "Cache user %s failed", key);
    azn_creds_delete(&handle);
  }
  return 0;
}
