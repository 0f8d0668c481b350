/* The security toolkit's key-management library: Base64 coding and read-only
 * access to key databases (PKCS#12 files "<path>.kdb", labels as friendly
 * names) for the daemon and the configuration checker. */
#ifndef TRMKM_H
#define TRMKM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef TRM_API
#define TRM_API __attribute__((visibility("default")))
#endif

/* Return codes of every call that returns one; the key tool uses them as exit codes too. */
enum trmkm_rc {
  TRMKM_OK = 0,
  TRMKM_ERR_NOT_INITIALISED = 1,
  TRMKM_ERR_BAD_PARAMETER = 2,
  TRMKM_ERR_NO_MEMORY = 3,
  TRMKM_ERR_KDB_NOT_FOUND = 4,
  TRMKM_ERR_KDB_IO = 5,
  TRMKM_ERR_KDB_CORRUPT = 6,
  TRMKM_ERR_BAD_PASSWORD = 7,
  TRMKM_ERR_STASH_NOT_FOUND = 8,
  TRMKM_ERR_STASH_INVALID = 9,
  TRMKM_ERR_LABEL_NOT_FOUND = 10,
  TRMKM_ERR_ALREADY_EXISTS = 11,
  TRMKM_ERR_CRYPTO = 12
};

/* Stash file "<path>.sth": the password, NUL-padded to TRMKM_STASH_SIZE bytes,
 * each byte XORed with TRMKM_STASH_MASK. The mask hides the password from a
 * casual look only; the file's 0600 mode is what protects it. */
#define TRMKM_STASH_SIZE 129
#define TRMKM_STASH_MASK 0xF5

typedef struct trmkm_db *trmkm_db_t;

typedef struct trmkm_subject_name {
  const char *common_name; /* each NULL when the subject has no such attribute */
  const char *org_unit;
  const char *organization;
  const char *locality;
  const char *state;
  const char *country;
} trmkm_subject_name;

typedef struct trmkm_certificate {
  const trmkm_subject_name *subject; /* NULL when the subject is empty */
  int64_t not_after;                 /* end of validity, seconds since 1970 */
} trmkm_certificate;

typedef struct trmkm_key_item {
  int has_private_key;
  const trmkm_certificate *certificate; /* NULL when the label has no certificate */
} trmkm_key_item;

TRM_API int TRMKM_Init(void);
TRM_API void TRMKM_Term(void);
/* The checker unmasks the stash itself and passes the password. */
TRM_API int TRMKM_OpenKeyDb(const char *kdb_path, const char *password, trmkm_db_t *db);
/* The item belongs to the database handle and lives until it is closed. */
TRM_API int TRMKM_GetKeyItem(trmkm_db_t db, const char *label, const trmkm_key_item **item);
TRM_API void TRMKM_CloseKeyDb(trmkm_db_t db);

/* Base64 (RFC 4648, no line breaks); the text is not terminated and is
 * released with TRMKM_FreeBuffer. */
TRM_API int TRMKM_Base64EncodeBufToBuf(const unsigned char *data, size_t length, char **text, size_t *text_length);
TRM_API void TRMKM_FreeBuffer(void *buffer);

#ifdef __cplusplus
}
#endif

#endif
