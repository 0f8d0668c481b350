#include "util/mapping/tsxr_map_cache.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

MapCache g_cache;

tsxr_i64 monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

tsxr_map_clock_fn g_clock = monotonic_seconds;

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

}  // namespace

void tsxr_map_cache_set_clock(tsxr_map_clock_fn clock) { g_clock = clock ? clock : monotonic_seconds; }

tsxr_i64 tsxr_map_cache_now(void) { return g_clock(); }

// The directory tells DNs apart letter by letter beyond ASCII (a dotless i or a long s is
// not the letter it upper-cases to), so the cache folds ASCII letters only and compares every
// other byte as it is: two DNs are the same here only when the directory would say so too;
// any other pair is a miss and goes to the directory.
int tsxr_map_mbs_equal_nocase(const char *a, const char *b) {
  if (!a || !b) return a == b;
  auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c; };
  for (; *a && *b; ++a, ++b)
    if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return 0;
  return *a == *b;
}

void tsxr_map_cache_free_node(MapCacheNode *node) {
  if (!node) return;
  free(node->domain);
  free(node->user_dn);
  free(node->cert_dn);
  free(node->extra1);
  free(node->extra2);
  node->domain = node->user_dn = node->cert_dn = node->extra1 = node->extra2 = nullptr;
}

void tsxr_map_cache_init(void) {
  pthread_mutex_init(&g_cache.mutex, nullptr);
  g_cache.count = 0;
  g_cache.head = nullptr;
  g_cache.lifetime = TSXR_MAP_CACHE_LIFETIME;
  g_cache.maximum = TSXR_MAP_CACHE_MAX;
  g_cache.release = tsxr_map_cache_free_node;
  g_cache.enabled = 1;
}

void tsxr_map_cache_clear(MapCache *cache) {
  pthread_mutex_lock(&cache->mutex);
  while (MapCacheNode *node = cache->head) {
    cache->head = node->next;
    cache->release(node);
    free(node);
  }
  cache->count = 0;
  pthread_mutex_unlock(&cache->mutex);
}

void tsxr_map_cache_shutdown(void) {
  if (!g_cache.enabled) return;
  tsxr_map_cache_clear(&g_cache);
  g_cache.enabled = 0;
  pthread_mutex_destroy(&g_cache.mutex);
}

int tsxr_map_cache_count(void) { return g_cache.enabled ? g_cache.count : 0; }

// Called with the mutex held. An expired match is removed and freed here.
MapCacheNode *tsxr_map_cache_find(MapCache *cache, tsxr_i64 now, const char * /*extra1*/, const char *cert_dn) {
  MapCacheNode **link = &cache->head;
  for (MapCacheNode *node = cache->head; node; link = &node->next, node = node->next) {
    if (!tsxr_map_mbs_equal_nocase(node->cert_dn, cert_dn)) continue;
    if (now < node->expiry) return node;
    *link = node->next;
    cache->count--;
    cache->release(node);
    free(node);
    return nullptr;
  }
  return nullptr;
}

int tsxr_map_cache_get(const char * /*domain*/, const char *extra1, const char * /*unused*/, const char *cert_dn,
                       char **user, size_t user_size) {
  if (!g_cache.enabled || !cert_dn || !user || !*user) return TSXR_MAP_CACHE_MISS;
  tsxr_i64 now = tsxr_map_cache_now();
  int rc = TSXR_MAP_CACHE_MISS;
  pthread_mutex_lock(&g_cache.mutex);
  MapCacheNode *node = tsxr_map_cache_find(&g_cache, now, extra1, cert_dn);
  if (node && node->user_dn && strlen(node->user_dn) < user_size) {
    memcpy(*user, node->user_dn, strlen(node->user_dn) + 1);
    rc = TSXR_MAP_CACHE_HIT;
  }
  pthread_mutex_unlock(&g_cache.mutex);
  return rc;
}

int tsxr_map_cache_fill_node(MapCache *cache, MapCacheNode *node, tsxr_i64 now, const char *domain, const char *user_dn,
                             const char *extra1, const char *extra2, const char *cert_dn) {
  node->domain = dup_or_null(domain);
  node->user_dn = dup_or_null(user_dn);
  node->extra1 = dup_or_null(extra1);
  node->extra2 = dup_or_null(extra2);
  node->cert_dn = dup_or_null(cert_dn);
  node->expiry = now + cache->lifetime;
  bool complete = (!domain || node->domain) && (!user_dn || node->user_dn) && (!extra1 || node->extra1) &&
                  (!extra2 || node->extra2) && (!cert_dn || node->cert_dn);
  return complete ? 0 : 1;
}

void tsxr_map_cache_push(MapCache *cache, MapCacheNode *node) {
  node->next = cache->head;
  cache->head = node;
  cache->count++;
}

// Links the node in as the newest and unlinks at most one other: an older node of the same user,
// else (over the maximum) the last expired node, else the tail. Returns the unlinked node, which
// the caller frees outside the lock.
MapCacheNode *tsxr_map_cache_insert(MapCache *cache, MapCacheNode *node, tsxr_i64 now) {
  tsxr_map_cache_push(cache, node);
  MapCacheNode *prev = node;
  MapCacheNode *candidate = nullptr, *candidate_prev = nullptr;
  for (MapCacheNode *cur = node->next; cur; prev = cur, cur = cur->next) {
    if (tsxr_map_mbs_equal_nocase(cur->user_dn, node->user_dn)) {
      prev->next = cur->next;
      cache->count--;
      return cur;
    }
    if (now >= cur->expiry || (!cur->next && !candidate)) {
      candidate = cur;
      candidate_prev = prev;
    }
  }
  if (cache->count > cache->maximum && candidate) {
    candidate_prev->next = candidate->next;
    cache->count--;
    return candidate;
  }
  return nullptr;
}

int tsxr_map_cache_put(const char *domain, const char *user_dn, const char *extra1, const char *extra2,
                       const char *cert_dn) {
  if (!g_cache.enabled) return 0;
  tsxr_i64 now = tsxr_map_cache_now();
  auto *node = static_cast<MapCacheNode *>(calloc(1, sizeof(MapCacheNode)));
  if (!node) return 0;
  if (tsxr_map_cache_fill_node(&g_cache, node, now, domain, user_dn, extra1, extra2, cert_dn) != 0) {
    tsxr_map_cache_free_node(node);
    free(node);
    return 0;
  }
  pthread_mutex_lock(&g_cache.mutex);
  MapCacheNode *evicted = tsxr_map_cache_insert(&g_cache, node, now);
  pthread_mutex_unlock(&g_cache.mutex);
  if (evicted) {
    tsxr_map_cache_free_node(evicted);
    free(evicted);
  }
  return 0;
}
