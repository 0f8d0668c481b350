// The credential cache: at most 1024 credentials, newest first, keyed by name and
// authentication type, revalidated against the policy version after an update request.
#pragma once

#include <stdint.h>

#include "tsxr.h"

#define ORSK_CREDS_CACHE_MAX 1024u

// Sets the cache up with the node lifetime (atoi of cache_interval; NULL gives the default).
// 0, or 1 when it cannot.
tsxr_u32 orsk_creds_cache_init(const char *cache_interval);
// 0 and a copy of the cached credentials (caller deletes), or 1 (miss, not set up).
tsxr_u32 orsk_creds_cache_get(const char *name, int32_t type, int32_t *authtype, uint32_t *creds);
// Stores creds (the cache takes them over). 0, or 1 (not set up, no memory).
tsxr_u32 orsk_creds_cache_put(const char *name, int32_t type, uint32_t creds);
void orsk_creds_cache_clear(void);
void orsk_creds_cache_destroy(void);
void orsk_azn_creds_cache_free(void);
// Number of nodes held.
uint32_t orsk_creds_cache_count(void);
