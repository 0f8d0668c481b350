// Process-wide cache of certificate-DN to user-DN mappings: newest first, 60 seconds per entry,
// at most 256 entries, one mutex.
#pragma once

#include <pthread.h>

#include "common/tsxr_inttypes.h"

#define TSXR_MAP_CACHE_HIT 0
#define TSXR_MAP_CACHE_MISS 210
#define TSXR_MAP_CACHE_LIFETIME 60
#define TSXR_MAP_CACHE_MAX 256

typedef struct MapCacheNode {
  struct MapCacheNode *next;  // next older entry
  tsxr_i64 expiry;            // insertion time plus the lifetime
  char *domain;
  char *user_dn;
  char *cert_dn;  // the lookup key
  char *extra1;
  char *extra2;
} MapCacheNode;

typedef struct MapCache {
  int count;
  MapCacheNode *head;
  pthread_mutex_t mutex;
  int lifetime;
  int maximum;
  void (*release)(MapCacheNode *);
  int enabled;
} MapCache;

// Seconds from a monotonic clock; tests may replace the source (NULL restores the default).
typedef tsxr_i64 (*tsxr_map_clock_fn)(void);
void tsxr_map_cache_set_clock(tsxr_map_clock_fn clock);
tsxr_i64 tsxr_map_cache_now(void);

void tsxr_map_cache_init(void);
// Copies the cached user DN into the buffer *user of user_size bytes. A DN that does not fit
// is treated as a miss.
int tsxr_map_cache_get(const char *domain, const char *extra1, const char *unused, const char *cert_dn, char **user,
                       size_t user_size);
int tsxr_map_cache_put(const char *domain, const char *user_dn, const char *extra1, const char *extra2,
                       const char *cert_dn);
void tsxr_map_cache_shutdown(void);
int tsxr_map_cache_count(void);

void tsxr_map_cache_clear(MapCache *cache);
MapCacheNode *tsxr_map_cache_find(MapCache *cache, tsxr_i64 now, const char *extra1, const char *cert_dn);
int tsxr_map_cache_fill_node(MapCache *cache, MapCacheNode *node, tsxr_i64 now, const char *domain, const char *user_dn,
                             const char *extra1, const char *extra2, const char *cert_dn);
MapCacheNode *tsxr_map_cache_insert(MapCache *cache, MapCacheNode *node, tsxr_i64 now);
void tsxr_map_cache_push(MapCache *cache, MapCacheNode *node);
void tsxr_map_cache_free_node(MapCacheNode *node);
int tsxr_map_mbs_equal_nocase(const char *a, const char *b);
