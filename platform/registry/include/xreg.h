/*
 * xreg: a small hierarchical key/value store with two roots, machine-wide and per user.
 *
 * Keys
 *   A key path is a list of key names joined by '\' ("SOFTWARE\Kestova\TSXR\5.1"). Key names
 *   are compared without regard to ASCII letter case; the case given when a key was created is
 *   kept and returned by enumeration. A NULL or empty path names the root itself. One trailing
 *   '\' is ignored; a leading '\' or an empty name between two separators is refused.
 *   A key name is 1 to XREG_MAX_KEY_NAME bytes, holds no control character (bytes 0x01-0x1F,
 *   0x7F) and is not "." or ".."; anything else gives XREG_ERR_BAD_NAME. Key names never
 *   become file-system paths.
 *
 * Values
 *   A key holds named values. Value names are compared exactly (case included); the empty name
 *   is a valid name (the key's default value). A value is a type code and 0 to
 *   XREG_MAX_VALUE_DATA bytes, kept exactly as given: a string value holds whatever bytes the
 *   writer passed, terminator included when the writer passed one. REG_DWORD data is four bytes,
 *   little-endian; REG_DWORD_BIG_ENDIAN data is four bytes, big-endian (xreg_dword_decode);
 *   a store file holding a DWORD of another size is damaged (XREG_ERR_CORRUPT).
 *
 * Enumeration
 *   Values enumerate in byte order of their names, subkeys in ASCII-lower-case order of their
 *   names. The order is stable as long as the key is not changed.
 *
 * Storage
 *   Folder: $TSXR_REGISTRY_ROOT, or /var/lib/tsxr/registry when unset or empty; read at every
 *   call. The machine-wide root is the file "<folder>/machine.reg" (0644). The per-user root
 *   of the effective user id <uid> is "<folder>/users/<uid>/user.reg"; its folder is created
 *   0700 and its files 0600. When another user made "<folder>/users/<uid>" first, the user's
 *   folder is the first of "<folder>/users/<uid>.1" to "<uid>.4" of the user's own (made at
 *   the first write under the first of these names nobody took): a folder of someone else's
 *   is never the user's, and no more names than these are looked at. When others made all
 *   five, the user's root reads as empty and a write is refused (XREG_ERR_ACCESS_DENIED),
 *   said on standard error with the folder's name. The user's own folder or file open to
 *   group or others, or a file replaced by a symbolic link, is refused
 *   (XREG_ERR_ACCESS_DENIED).
 *   Missing folders are created 0755 at the first write; where several accounts share the
 *   store, the installer creates "<folder>/users" with mode 1777.
 *   Each write takes an exclusive flock on "machine.lock" or "user.lock" beside the root's
 *   file, re-reads the file, applies the change and replaces the file atomically (temporary
 *   file in the same folder, fsync, rename), so concurrent writers in any number of processes
 *   lose nothing and readers, which take no lock, always see a whole file. A file that cannot
 *   be parsed gives XREG_ERR_CORRUPT and is never overwritten.
 *   The lock file is the writer's own, 0600 and opened without following a link, so no other
 *   user can open it, let alone hold it: a lock file of any other kind under its name is
 *   removed and made anew, and a folder that a user other than its owner (the writer or
 *   root) may write is refused (XREG_ERR_ACCESS_DENIED, said on standard error). The wait for
 *   the lock is bounded (30 seconds): a lock held by another process for the whole wait gives
 *   XREG_ERR_TIMEOUT, said on standard error with the lock's path, and nothing is changed.
 *
 * Handles and threads
 *   A key handle names the key by its path: it does not pin the key. Each call sees the store's
 *   current contents; a key deleted after it was opened gives XREG_ERR_KEY_DELETED. Every
 *   function may be called from any thread; one handle may be shared between threads.
 *
 * Sizes
 *   Buffer sizes are in/out: on entry the buffer's capacity in bytes, on return the bytes
 *   written (names: the length without the terminator). When a buffer is too small the call
 *   returns XREG_ERR_MORE_DATA, writes nothing into it and stores the size needed (names: the
 *   capacity needed, terminator included).
 *
 * Status codes keep the numbers of the equivalent Windows registry errors, which callers pass
 * on and log as the registry's error code.
 */
#ifndef XREG_H
#define XREG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Roots. */
typedef enum xreg_root {
  XREG_LOCAL_MACHINE = 1, /* HKEY_LOCAL_MACHINE */
  XREG_CURRENT_USER = 2   /* HKEY_CURRENT_USER */
} xreg_root;

/* Value types (numeric codes fixed). */
#define XREG_NONE 0u
#define XREG_SZ 1u
#define XREG_EXPAND_SZ 2u
#define XREG_BINARY 3u
#define XREG_DWORD 4u
#define XREG_DWORD_BIG_ENDIAN 5u

/* Access rights of a handle. */
#define XREG_ACCESS_READ 1u
#define XREG_ACCESS_WRITE 2u
#define XREG_ACCESS_ALL (XREG_ACCESS_READ | XREG_ACCESS_WRITE)

/* Limits. */
#define XREG_MAX_KEY_NAME 255u       /* bytes of one key name */
#define XREG_MAX_KEY_PATH 4095u      /* bytes of a whole key path */
#define XREG_MAX_VALUE_NAME 16383u   /* bytes of a value name */
#define XREG_MAX_VALUE_DATA 1048576u /* bytes of a value's data */

/* Status codes. */
#define XREG_OK 0
#define XREG_ERR_NOT_FOUND 2     /* key or value does not exist */
#define XREG_ERR_ACCESS_DENIED 5 /* handle lacks the right, or the store refuses it */
#define XREG_ERR_NO_MEMORY 8
#define XREG_ERR_INVALID_PARAM 87  /* NULL handle, unknown root or type, bad size */
#define XREG_ERR_BAD_NAME 123      /* key path or value name not allowed */
#define XREG_ERR_MORE_DATA 234     /* buffer too small; the needed size was stored */
#define XREG_ERR_NO_MORE_ITEMS 259 /* enumeration index past the end */
#define XREG_ERR_CORRUPT 1015      /* store file cannot be parsed */
#define XREG_ERR_IO 1016           /* store file or folder cannot be read or written */
#define XREG_ERR_KEY_DELETED 1018  /* the key behind the handle was deleted */
#define XREG_ERR_TIMEOUT 1460      /* the store's lock stayed held by another process */

typedef struct xreg_key xreg_key;

/* Opens an existing key with the given access rights. *out is set only on success. */
int xreg_open_key(xreg_root root, const char *path, unsigned access, xreg_key **out);

/* Opens a key, creating it and any missing parents first. The handle has XREG_ACCESS_ALL.
 * out may be NULL when only the key's existence matters. */
int xreg_create_key(xreg_root root, const char *path, xreg_key **out);

/* Releases a handle; NULL is ignored. */
void xreg_close_key(xreg_key *key);

/* Deletes a key with all its subkeys and values. The root itself cannot be deleted
 * (XREG_ERR_INVALID_PARAM). */
int xreg_delete_key(xreg_root root, const char *path);

/* Counts of a key; every out argument may be NULL. The name maximum is in bytes without
 * the terminator, the data maximum in bytes. */
int xreg_query_info(xreg_key *key, uint32_t *subkey_count, uint32_t *value_count, size_t *max_value_name_len,
                    size_t *max_value_data_len);

/* Reads the value of that name. type, data and size may each be NULL; data needs size.
 * With data NULL and size set, stores the data size and returns XREG_OK. */
int xreg_get_value(xreg_key *key, const char *name, uint32_t *type, void *data, size_t *size);

/* Reads the value of that name into a new buffer from malloc, which the caller frees.
 * One NUL byte follows the data (not counted in *size), so a string value is always
 * terminated. type may be NULL. On failure *data is NULL. */
int xreg_get_value_alloc(xreg_key *key, const char *name, uint32_t *type, void **data, size_t *size);

/* Creates or replaces a value. DWORD types need exactly 4 bytes. Needs XREG_ACCESS_WRITE. */
int xreg_set_value(xreg_key *key, const char *name, uint32_t type, const void *data, size_t size);

/* Deletes one value. Needs XREG_ACCESS_WRITE. */
int xreg_delete_value(xreg_key *key, const char *name);

/* Reads the value at index (0-based, in enumeration order). name and name_size are required;
 * type, data and data_size as in xreg_get_value. When the name does not fit, nothing else is
 * written either. Past the end: XREG_ERR_NO_MORE_ITEMS. */
int xreg_enum_value(xreg_key *key, uint32_t index, char *name, size_t *name_size, uint32_t *type, void *data,
                    size_t *data_size);

/* Reads the name of the subkey at index (0-based, in enumeration order). */
int xreg_enum_subkey(xreg_key *key, uint32_t index, char *name, size_t *name_size);

/* Decodes a DWORD value: REG_DWORD little-endian, REG_DWORD_BIG_ENDIAN big-endian.
 * Another type or a size other than 4 gives XREG_ERR_INVALID_PARAM. */
int xreg_dword_decode(uint32_t type, const void *data, size_t size, uint32_t *out);

/* Encodes a number as the four data bytes of REG_DWORD or REG_DWORD_BIG_ENDIAN. */
int xreg_dword_encode(uint32_t type, uint32_t value, unsigned char out[4]);

/* Short English text of a status code; never NULL. */
const char *xreg_strerror(int status);

/* Name of a value type ("REG_SZ", ...) or NULL for an unknown code; and back (exact
 * upper-case name, or the decimal code), XREG_ERR_INVALID_PARAM when unknown. */
const char *xreg_type_name(uint32_t type);
int xreg_type_parse(const char *text, uint32_t *type);

#ifdef __cplusplus
}
#endif

#endif /* XREG_H */
