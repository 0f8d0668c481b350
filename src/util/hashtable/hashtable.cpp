/*
 * Keeps entries in singly linked chains hung from an array of buckets. Lookup, insertion and
 * removal share one search, which yields both the node and the link that points at it, so a node
 * can be hung on or unhooked without a special case for the head of a chain. Insertion may
 * afterwards rebuild the bucket array, which relinks the existing nodes instead of copying them.
 */
#include "util/hashtable/hashtable.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t bucket_of(const HashTable *table, const void *key, int32_t size) {
  // The hash is made unsigned before the remainder, so a negative one still lands inside the
  // array: -1 with 7 buckets is 4294967295 % 7 = 3, where a signed remainder would give -1.
  return (uint32_t)table->Hash(key) % (uint32_t)size;
}

// The node of key, or NULL; *slot is the link that reaches it, or the empty link at the end
// of the chain where a new node belongs.
HashNode *hashtable_find(HashTable *table, const void *key, HashNode ***slot) {
  HashNode **link = &table->Buckets[bucket_of(table, key, table->Size)];
  while (*link && !table->Equal(key, (*link)->Key)) link = &(*link)->Next;
  if (slot) *slot = link;
  return *link;
}

void hashtable_rehash(HashTable *table) {
  // Beyond this size 2 * Size + 1 would overflow int32_t. The table then stays as it is, as it
  // does when calloc fails, and only its chains get longer.
  if (table->Size > (INT32_MAX - 1) / 2) return;
  const int32_t size = 2 * table->Size + 1;
  HashNode **buckets = static_cast<HashNode **>(calloc((size_t)size, sizeof(HashNode *)));
  if (!buckets) return;
  for (int32_t i = 0; i < table->Size; ++i) {
    HashNode *node = table->Buckets[i];
    while (node) {
      // Next is saved first because relinking overwrites it. Nodes of one old chain that meet
      // again end up in reverse order, as each goes to the head.
      HashNode *next = node->Next;
      const uint32_t bucket = bucket_of(table, node->Key, size);
      node->Next = buckets[bucket];
      buckets[bucket] = node;
      node = next;
    }
  }
  free(table->Buckets);
  table->Buckets = buckets;
  table->Size = size;
}

HashNode *unlink_node(HashTable *table, const void *key) {
  HashNode **slot = nullptr;
  HashNode *node = hashtable_find(table, key, &slot);
  if (!node) return nullptr;
  *slot = node->Next;
  --table->Count;
  return node;
}

}  // namespace

int32_t hashtable_hash_int(const void *key) { return (int32_t)(intptr_t)key; }

int hashtable_equal_int(const void *a, const void *b) { return a == b; }

int32_t hashtable_hash_string(const void *key) {
  uint32_t h = 0;
  // Unsigned arithmetic keeps the wrap-around well defined. "abc" runs 97, 97 * 31 + 98 = 3105,
  // 3105 * 31 + 99 = 96354.
  for (const signed char *c = static_cast<const signed char *>(key); *c; ++c) h = h * 31u + (uint32_t)(int32_t)*c;
  return (int32_t)h;
}

int hashtable_equal_string(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

HashTable *hashtable_create(int32_t size, double load_factor, HashFunction hash, EqualFunction equal) {
  // A size of zero would make bucket_of divide by zero.
  if (size <= 0 || !hash || !equal) return nullptr;
  HashTable *table = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
  if (!table) return nullptr;
  table->Buckets = static_cast<HashNode **>(calloc((size_t)size, sizeof(HashNode *)));
  if (!table->Buckets) {
    free(table);
    return nullptr;
  }
  table->Size = size;
  table->LoadFactor = load_factor;
  table->Hash = hash;
  table->Equal = equal;
  return table;
}

HashTable *hashtable_create_default(HashFunction hash, EqualFunction equal) {
  return hashtable_create(17, 0.75, hash, equal);
}

HashTable *hashtable_create_fixed(int32_t size, HashFunction hash, EqualFunction equal) {
  return hashtable_create(size, -1, hash, equal);
}

int hashtable_put(HashTable *table, void *key, void *value) {
  HashNode **slot = nullptr;
  if (HashNode *node = hashtable_find(table, key, &slot)) {
    node->Key = key;
    node->Value = value;
    return 1;
  }
  HashNode *node = static_cast<HashNode *>(malloc(sizeof(HashNode)));
  if (!node) return 0;
  *node = HashNode{key, value, nullptr};
  *slot = node;
  ++table->Count;
  // Growth comes last because it can replace the array that slot points into. With 17 buckets and
  // 0.75 the limit is 12.75, so entry 13 triggers it; a negative factor turns it off.
  if (table->LoadFactor > 0 && table->LoadFactor * table->Size < (double)table->Count) hashtable_rehash(table);
  return 1;
}

void *hashtable_get(HashTable *table, const void *key) {
  HashNode *node = hashtable_find(table, key, nullptr);
  // A stored NULL value looks the same as an absent key.
  return node ? node->Value : nullptr;
}

int32_t hashtable_count(const HashTable *table) { return table->Count; }

void *hashtable_remove(HashTable *table, const void *key) {
  HashNode *node = unlink_node(table, key);
  if (!node) return nullptr;
  void *value = node->Value;
  free(node);
  return value;
}

int hashtable_delete(HashTable *table, const void *key, int flags) {
  HashNode *node = unlink_node(table, key);
  if (!node) return 0;
  if (flags & HASHTABLE_FREE_KEY) free(node->Key);
  if (flags & HASHTABLE_FREE_VALUE) free(node->Value);
  free(node);
  return 1;
}

void hashtable_foreach(HashTable *table, void (*fn)(void *key, void *value)) {
  // Next is read after fn returns, so fn must not remove the entry it is given.
  for (int32_t i = 0; i < table->Size; ++i)
    for (HashNode *node = table->Buckets[i]; node; node = node->Next) fn(node->Key, node->Value);
}

void hashtable_destroy(HashTable *table, int flags) {
  if (!table) return;
  for (int32_t i = 0; i < table->Size; ++i) {
    HashNode *node = table->Buckets[i];
    while (node) {
      HashNode *next = node->Next;
      if (flags & HASHTABLE_FREE_KEY) free(node->Key);
      if (flags & HASHTABLE_FREE_VALUE) free(node->Value);
      free(node);
      node = next;
    }
  }
  free(table->Buckets);
  free(table);
}
