// A small hash table with separate chaining. Keys and values are one machine word each (an
// integer cast to a pointer, or a pointer to data the caller owns); hash and equality are
// chosen per table; a table with a positive load factor grows (2 x size + 1) as soon as it
// holds more than load factor x size entries. The table takes no lock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t (*HashFunction)(const void *key);
typedef int (*EqualFunction)(const void *a, const void *b);

typedef struct HashNode {
  void *Key;
  void *Value;
  struct HashNode *Next;
} HashNode;

typedef struct HashTable {
  int32_t Size;
  int32_t Count;
  double LoadFactor;
  HashNode **Buckets;
  HashFunction Hash;
  EqualFunction Equal;
} HashTable;

// Flags of hashtable_delete and hashtable_destroy.
#define HASHTABLE_FREE_KEY 1
#define HASHTABLE_FREE_VALUE 2

// The key itself; integer equality.
int32_t hashtable_hash_int(const void *key);
int hashtable_equal_int(const void *a, const void *b);
// h = h * 31 + c over the NUL-terminated string (characters signed, 32-bit wrap-around).
int32_t hashtable_hash_string(const void *key);
int hashtable_equal_string(const void *a, const void *b);

// NULL when memory runs out (nothing stays allocated then).
HashTable *hashtable_create(int32_t size, double load_factor, HashFunction hash, EqualFunction equal);
// 17 buckets, load factor 0.75.
HashTable *hashtable_create_default(HashFunction hash, EqualFunction equal);
// Never grows.
HashTable *hashtable_create_fixed(int32_t size, HashFunction hash, EqualFunction equal);

// Stores the entry, replacing the key and value of an equal key; 1, or 0 when no node could
// be allocated (the table is unchanged then).
int hashtable_put(HashTable *table, void *key, void *value);
// The value, or NULL when the key is absent.
void *hashtable_get(HashTable *table, const void *key);
int32_t hashtable_count(const HashTable *table);
// Unlinks the entry and returns its value (NULL when absent); key and value are not freed.
void *hashtable_remove(HashTable *table, const void *key);
// Unlinks the entry, freeing its key and/or value by the flags; 1, or 0 when absent.
int hashtable_delete(HashTable *table, const void *key, int flags);
// Calls fn once per entry, bucket by bucket from bucket 0, each chain from its head.
void hashtable_foreach(HashTable *table, void (*fn)(void *key, void *value));
// Frees every node (and the keys and values that are not NULL, by the flags) and the table.
void hashtable_destroy(HashTable *table, int flags);

#ifdef __cplusplus
}
#endif
