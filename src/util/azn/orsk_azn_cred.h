// The credential cache: at most 1024 credentials, newest first, keyed by name and
// authentication type, revalidated against the policy version after an update request.
// Each credential keeps the decisions taken with it, which go when it goes.
#pragma once

#include <stdint.h>

#include "common/tsxr.h"

#define ORSK_CREDS_CACHE_MAX 1024u
// Decisions kept per credential; one more empties its table.
#define ORSK_DECISIONS_PER_CREDS 256u

// The name of the unauthenticated principal's node.
extern const char orsk_unauth_name[];

// What a decision gave: the AZN_FLAG_* of the decision and its permission information.
struct OrskDecision {
  uint32_t flags;
  uint32_t qop;
  uint32_t audit_level;
};

// Sets the cache up with the node lifetime in seconds (cache_interval as the settings read it;
// NULL, or a text they refuse, gives the default).
// 0, or 1 when it cannot.
tsxr_u32 orsk_creds_cache_init(const char *cache_interval);
// 0 and a copy of the cached credentials (caller deletes), or 1 (miss, not set up).
tsxr_u32 orsk_creds_cache_get(const char *name, int32_t type, int32_t *authtype, uint32_t *creds);
// Stores creds (the cache takes them over). 0, or 1 (not set up, no memory).
tsxr_u32 orsk_creds_cache_put(const char *name, int32_t type, uint32_t creds);
// 0 and the decision taken with the credentials of name and type on object and action, or
// 1 (none kept). The credentials are checked for freshness as by orsk_creds_cache_get.
tsxr_u32 orsk_creds_cache_get_decision(const char *name, int32_t type, const char *object, const char *action,
                                       OrskDecision *decision);
// Keeps a decision with the cached credentials of name and type; nothing when there are none,
// or when a change was noted (the last-update time moved) since asked_at, when the decision
// was asked for: it may have been taken on the policy before the change.
void orsk_creds_cache_put_decision(const char *name, int32_t type, const char *object, const char *action,
                                   const OrskDecision &decision, int64_t asked_at);
void orsk_creds_cache_clear(void);
void orsk_creds_cache_destroy(void);
void orsk_azn_creds_cache_free(void);
// Number of nodes held.
uint32_t orsk_creds_cache_count(void);
