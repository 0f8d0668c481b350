/* The security toolkit's IDUP mechanism "VELD": IDUP-GSS-API (RFC 2479) over
 * GSS-API names, buffers and OID sets in the style of RFC 2744, built on
 * OpenSSL CMS. Interceptors load the library by file name and bind these
 * entry points by name; the types here are what they pass.
 *
 * Conventions:
 *  - gss_* and idup_* calls return a GSS major status and fill *minor_status
 *    with a VELD reason (VELD_R_*); veld_* calls likewise.
 *  - trmveld_* calls return a VELD reason directly (0 success).
 *  - Buffers that the toolkit hands out are released with gss_release_buffer.
 */
#ifndef TRMVELD_IDUP_H
#define TRMVELD_IDUP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRM_API __attribute__((visibility("default")))

typedef uint32_t OM_uint32;
typedef int32_t OM_int32;

/* Buffer descriptor: the length counts exactly the bytes the call is meant to see. */
typedef struct gss_buffer_desc_struct {
  OM_uint32 length;
  void *value;
} gss_buffer_desc, *gss_buffer_t;

typedef struct gss_OID_desc_struct {
  OM_uint32 length;
  void *elements;
} gss_OID_desc, *gss_OID;

typedef struct gss_OID_set_desc_struct {
  size_t count;
  gss_OID elements;
} gss_OID_set_desc, *gss_OID_set;

/* Opaque handles. */
typedef struct trm_name *gss_name_t;
typedef struct trm_cred *gss_cred_id_t;
typedef struct trm_env *idup_env_t;
typedef struct trm_auth *veld_authenticator_t;
typedef struct trm_pkcs11_token *trmveld_pkcs11_token_t;
typedef struct trm_name_set *idup_name_set_t;

/* GSS major status values (RFC 2744). */
#define GSS_S_COMPLETE 0u
#define GSS_S_CALL_INACCESSIBLE_READ (1u << 24)
#define GSS_S_CALL_INACCESSIBLE_WRITE (2u << 24)
#define GSS_S_BAD_MECH (1u << 16)
#define GSS_S_BAD_NAME (2u << 16)
#define GSS_S_BAD_NAMETYPE (3u << 16)
#define GSS_S_BAD_SIG (6u << 16)
#define GSS_S_NO_CRED (7u << 16)
#define GSS_S_NO_CONTEXT (8u << 16)
#define GSS_S_DEFECTIVE_TOKEN (9u << 16)
#define GSS_S_DEFECTIVE_CREDENTIAL (10u << 16)
#define GSS_S_CREDENTIALS_EXPIRED (11u << 16)
#define GSS_S_FAILURE (13u << 16)
#define GSS_S_BAD_QOP (14u << 16)
#define GSS_S_UNAVAILABLE (16u << 16)

/* VELD reasons (the minor statuses); the numbering is that of the mechanism's
 * reason texts. Only the reasons this mechanism produces are named. */
enum veld_reason {
  VELD_R_SUCCESS = 0,
  VELD_R_NO_MEMORY = 1,
  VELD_R_INVALID_NAME = 3,
  VELD_R_BAD_QOP = 7,
  VELD_R_BAD_SIGN_QOP = 8,
  VELD_R_BAD_PARAMETER = 10,
  VELD_R_INVALID_HANDLE = 11,
  VELD_R_NO_PRIVATE_KEY_ENTRY = 12,
  VELD_R_DATABASE_ACCESS = 14,
  VELD_R_NOT_SUPPORTED = 15,
  VELD_R_BAD_CONTENT_TYPE = 20,
  VELD_R_BAD_CONTENT_CIPHER = 21,
  VELD_R_BAD_MECH_OID = 24,
  VELD_R_NOT_A_RECIPIENT = 27,
  VELD_R_BAD_DIGEST = 28,
  VELD_R_NO_RECIPIENTS = 31,
  VELD_R_NAME_NOT_IN_DATABASE = 32,
  VELD_R_INTERNAL = 37,
  VELD_R_INVALID_CREDENTIAL = 39,
  VELD_R_INVALID_ENVIRONMENT = 40,
  VELD_R_DECRYPT_FAILED = 43,
  VELD_R_INVALID_TOKEN = 44,
  VELD_R_BAD_PASSWORD = 45,
  VELD_R_ENCRYPT_FAILED = 47,
  VELD_R_ACCELERATOR_NOT_SUPPORTED = 49,
  VELD_R_PKCS11_TOKEN_NOT_PRESENT = 50,
  VELD_R_PKCS11_LIBRARY_NOT_LOADED = 53,
  VELD_R_DECODING = 54,
  VELD_R_SIGN_FAILED = 55,
  VELD_R_VERIFY_FAILED = 56,
  VELD_R_RECIPIENT_CERT_NOT_FOUND = 57,
  VELD_R_CERT_BAD_VALIDITY = 59,
  VELD_R_CERT_NOT_VALID = 60,
  VELD_R_FIPS_NOT_SUPPORTED = 61,
  VELD_R_SIGNER_NOT_VALID = 62,
  VELD_R_SIGNER_BAD_VALIDITY = 63
};

/* Protection services. */
#define IDUP_SERVICE_SIGN 1u
#define IDUP_SERVICE_SIGN_AND_ENCRYPT 3u

/* Signature QoPs. */
#define VELD_SIGN_DEFAULT 0x000u /* SHA-256 */
#define VELD_SIGN_MD2 0x100u     /* refused: OpenSSL 3 has no MD2 */
#define VELD_SIGN_MD5 0x200u
#define VELD_SIGN_SHA1 0x300u
#define VELD_SIGN_NO_INTEGRITY 0xF00u /* refused: these services always sign */

/* Encryption QoPs. */
#define VELD_ENC_DEFAULT 0x000u /* AES-192-CBC */
#define VELD_ENC_STRONG 0x100u  /* DES-EDE3-CBC */
#define VELD_ENC_MEDIUM 0x200u  /* RC2-CBC, 128-bit */
#define VELD_ENC_WEAK 0x300u    /* DES-CBC */
#define VELD_ENC_AES128 0x700u  /* AES-128-CBC */
#define VELD_ENC_AES256 0x800u  /* AES-256-CBC */
#define VELD_ENC_NONE 0x1F00u   /* refused: sign-and-encrypt always encrypts */

/* VELDGetOID indexes. */
#define VELD_OID_MECHANISM 1     /* gss_OID of the mechanism (also the name type) */
#define VELD_OID_MECHANISM_SET 7 /* gss_OID_set holding that mechanism */

typedef struct idup_se_protect_options {
  OM_uint32 protection_service; /* IDUP_SERVICE_* */
  OM_uint32 sign_qop;           /* VELD_SIGN_* */
  OM_uint32 enc_qop;            /* VELD_ENC_* */
  /* Bytes the signature covers beside the data, carried as a signed attribute of the token
     (readers that do not know the attribute ignore it); none when empty. Options from
     idup_se_alloc_protect_options start empty. */
  gss_buffer_desc bound_data;
} idup_se_protect_options;

typedef struct idup_se_protection_block {
  OM_uint32 prot_operation; /* 1 sign only, 3 sign and encrypt */
  OM_uint32 sign_qop;
  OM_uint32 enc_qop;
} idup_se_protection_block;

typedef struct idup_se_pidu_information {
  idup_se_protection_block protection;
  gss_buffer_desc originator; /* signer DN (RFC 2253), NUL-terminated, length without NUL */
  int64_t protection_time;    /* signing time, seconds since 1970 */
  gss_buffer_desc bound_data; /* the token's bound data (see idup_se_protect_options); empty when it has none */
} idup_se_pidu_information;

typedef struct idup_target_info {
  idup_name_set_t targ_names; /* the recipients */
  void *reserved1;
  void *reserved2; /* callers clear it */
} idup_target_info;

/* Credential callback of veld_establish_creds; accepted for the callers' sake and not called. */
typedef int32_t (*veld_creds_callback)(int32_t value, int32_t *result);

/* Recipient-certificate callback of trmveld_import_recipient_cert: hands back the
 * DER certificate of the recipient and returns 0. The bytes stay the callback's;
 * the mechanism copies them before it returns. */
typedef int (*trmveld_cert_callback)(void *context, veld_authenticator_t auth, gss_buffer_t dn, void *options,
                                     unsigned char **cert, OM_uint32 *cert_length);

/* Key database: the buffer holds its path, with or without ".kdb"; without a
 * password the stash file "<path>.sth" supplies it. */
TRM_API OM_uint32 veld_establish_creds(veld_creds_callback callback, gss_buffer_t kdb_path, gss_buffer_t password,
                                       gss_OID mech, OM_uint32 *minor_status, veld_authenticator_t *auth);
TRM_API OM_uint32 veld_abolish_creds(veld_authenticator_t *auth, OM_uint32 *minor_status);

TRM_API OM_uint32 gss_inquire_cred(OM_uint32 *minor_status, gss_cred_id_t cred, gss_name_t *name, OM_uint32 *lifetime,
                                   int *usage, gss_OID_set *mechs);
TRM_API OM_uint32 gss_inquire_cred_by_mech(OM_uint32 *minor_status, gss_cred_id_t cred, gss_OID mech, gss_name_t *name,
                                           OM_uint32 *init_lifetime, OM_uint32 *accept_lifetime, int *usage);
TRM_API OM_uint32 gss_release_cred(OM_uint32 *minor_status, gss_cred_id_t *cred);
TRM_API OM_uint32 gss_display_status(OM_uint32 *minor_status, OM_uint32 status, int status_type, gss_OID mech,
                                     OM_uint32 *message_context, gss_buffer_t text);
TRM_API OM_uint32 gss_indicate_mechs(OM_uint32 *minor_status, gss_OID_set *mechs);
TRM_API OM_uint32 gss_inquire_mechs_for_name(OM_uint32 *minor_status, gss_name_t name, gss_OID_set *mechs);
TRM_API OM_uint32 gss_inquire_names_for_mech(OM_uint32 *minor_status, gss_OID mech, gss_OID_set *types);
TRM_API OM_uint32 gss_canonicalize_name(OM_uint32 *minor_status, gss_name_t name, gss_OID mech, gss_name_t *out);
TRM_API OM_uint32 gss_compare_name(OM_uint32 *minor_status, gss_name_t a, gss_name_t b, int *equal);
TRM_API OM_uint32 gss_display_name(OM_uint32 *minor_status, gss_name_t name, gss_buffer_t text, gss_OID *type);
TRM_API OM_uint32 gss_duplicate_name(OM_uint32 *minor_status, gss_name_t name, gss_name_t *out);
TRM_API OM_uint32 gss_export_name(OM_uint32 *minor_status, gss_name_t name, gss_buffer_t out);
/* The input name is "<key database path>\n<key label>"; the type is the mechanism OID. */
TRM_API OM_uint32 gss_import_name(OM_uint32 *minor_status, gss_buffer_t input, gss_OID type, gss_name_t *name);
TRM_API OM_uint32 gss_release_name(OM_uint32 *minor_status, gss_name_t *name);
TRM_API OM_uint32 gss_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer);
TRM_API OM_uint32 gss_add_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set *set);
TRM_API OM_uint32 gss_create_empty_oid_set(OM_uint32 *minor_status, gss_OID_set *set);
TRM_API OM_uint32 gss_oid_to_str(OM_uint32 *minor_status, gss_OID oid, gss_buffer_t text);
TRM_API OM_uint32 gss_release_oid(OM_uint32 *minor_status, gss_OID *oid);
TRM_API OM_uint32 gss_str_to_oid(OM_uint32 *minor_status, gss_buffer_t text, gss_OID *oid);
TRM_API OM_uint32 gss_test_oid_set_member(OM_uint32 *minor_status, gss_OID member, gss_OID_set set, int *present);

/* The environment only reads its credential after set-up: protect and unprotect
 * may run on it from several threads at once. */
TRM_API OM_uint32 idup_establish_env(gss_cred_id_t cred, gss_OID mech, gss_OID_set policies, OM_uint32 lifetime_req,
                                     int reserved, OM_uint32 *minor_status, idup_env_t *env, gss_OID *actual_mech,
                                     OM_uint32 *lifetime_rec, OM_uint32 *ret_flags, gss_OID_set services);
TRM_API OM_uint32 idup_abolish_env(idup_env_t *env, OM_uint32 *minor_status);
TRM_API OM_uint32 idup_inquire_env(OM_uint32 *minor_status, idup_env_t env, gss_OID *mech, OM_uint32 *lifetime_rec);
/* Service 1: CMS SignedData with the signer's certificate and signing time.
 * Service 3: that SignedData enveloped for the target's recipients. */
TRM_API OM_uint32 idup_se_singlebuffer_protect(idup_env_t env, idup_se_protect_options *options,
                                               idup_target_info *targets, gss_buffer_t input, OM_uint32 *minor_status,
                                               gss_buffer_t token, void *reserved_out);
/* Accepts the token followed by at most one zero pad byte. */
TRM_API OM_uint32 idup_se_singlebuffer_unprotect(idup_env_t env, gss_buffer_t token, void *reserved_in,
                                                 OM_uint32 *minor_status, gss_buffer_t output,
                                                 idup_se_pidu_information *info);
TRM_API OM_uint32 idup_se_multibuffer_startprotect(OM_uint32 *minor_status, idup_env_t env,
                                                   idup_se_protect_options *options, idup_target_info *targets);
TRM_API OM_uint32 idup_se_multibuffer_endprotect(OM_uint32 *minor_status, idup_env_t env, gss_buffer_t token);
TRM_API OM_uint32 idup_se_multibuffer_startunprotect(OM_uint32 *minor_status, idup_env_t env, gss_buffer_t token);
TRM_API OM_uint32 idup_se_multibuffer_endunprotect(OM_uint32 *minor_status, idup_env_t env,
                                                   idup_se_pidu_information *info);
TRM_API OM_uint32 idup_se_process_buffer(OM_uint32 *minor_status, idup_env_t env, gss_buffer_t input,
                                         gss_buffer_t output);
TRM_API OM_uint32 idup_acquire_cred_with_auth(gss_name_t name, veld_authenticator_t auth, OM_int32 lifetime_req,
                                              gss_OID_set mechs, int usage, OM_uint32 *minor_status,
                                              gss_cred_id_t *cred, gss_OID_set *actual_mechs, int *actual_usage,
                                              OM_uint32 *lifetime_rec);
TRM_API idup_se_protect_options *idup_se_alloc_protect_options(OM_uint32 *minor_status);
TRM_API OM_uint32 idup_se_release_protect_options(OM_uint32 *minor_status, idup_se_protect_options **options);
TRM_API idup_se_pidu_information *idup_se_alloc_pidu_information(OM_uint32 *minor_status);
TRM_API OM_uint32 idup_se_release_pidu_information(OM_uint32 *minor_status, idup_se_pidu_information **info);
TRM_API OM_uint32 idup_release_buffer(OM_uint32 *minor_status, gss_buffer_t buffer);
TRM_API OM_uint32 idup_release_buffer_content(OM_uint32 *minor_status, gss_buffer_t buffer);
TRM_API OM_uint32 idup_release_name(OM_uint32 *minor_status, gss_name_t *name);
TRM_API OM_uint32 idup_release_name_content(OM_uint32 *minor_status, gss_name_t name);
TRM_API OM_uint32 idup_create_empty_name_set(OM_uint32 *minor_status, idup_name_set_t *set);
/* Adds a copy of the name; the caller still releases its own. */
TRM_API OM_uint32 idup_add_name_set_member(OM_uint32 *minor_status, gss_name_t member, idup_name_set_t set);
TRM_API OM_uint32 idup_remove_name_set_member(OM_uint32 *minor_status, gss_name_t member, idup_name_set_t set);
TRM_API OM_uint32 idup_release_name_set(OM_uint32 *minor_status, idup_name_set_t *set);
TRM_API idup_target_info *idup_alloc_target_info(OM_uint32 *minor_status);
TRM_API OM_uint32 idup_release_target_info(OM_uint32 *minor_status, idup_target_info **info);
/* VELD_OID_MECHANISM gives a gss_OID, VELD_OID_MECHANISM_SET a gss_OID_set, others NULL.
 * Both are static and never released. */
TRM_API void *VELDGetOID(int index);
TRM_API OM_uint32 idup_set_entrust_compatability(int on);
TRM_API OM_uint32 idup_get_entrust_compatability(int *on);
/* The DN (RFC 2253) of the credential's certificate; release it with gss_release_buffer. */
TRM_API OM_uint32 convert_name_to_dn(OM_uint32 *minor_status, gss_cred_id_t cred, gss_buffer_t dn);
TRM_API OM_uint32 convert_dn_to_user_name(OM_uint32 *minor_status, gss_buffer_t dn, gss_buffer_t user);

TRM_API OM_uint32 trmveld_set_signer_cert_callback(idup_env_t env, trmveld_cert_callback callback, void *context);
TRM_API OM_uint32 trmveld_set_accelerator(idup_env_t env, int device);
TRM_API OM_uint32 trmveld_open_pkcs11token(gss_buffer_t library, gss_buffer_t token_label, gss_buffer_t pin,
                                           trmveld_pkcs11_token_t *token);
TRM_API OM_uint32 trmveld_close_pkcs11token(trmveld_pkcs11_token_t *token);
TRM_API OM_uint32 trmveld_import_name(gss_buffer_t key_label, int reserved, gss_name_t *name);
/* Looks the DN up in the key database, else asks the callback for the
 * certificate; the certificate must chain to a trusted CA of the key database.
 * VELD_R_DECODING: the DN cannot be parsed (the callback was not called). */
TRM_API OM_uint32 trmveld_import_recipient_cert(veld_authenticator_t auth, gss_buffer_t dn, void *options,
                                                void *callback_context, trmveld_cert_callback callback,
                                                gss_name_t *name);
TRM_API OM_uint32 trmveld_add_pkcs11token_to_creds(veld_authenticator_t auth, trmveld_pkcs11_token_t token);
TRM_API OM_uint32 trmveld_add_pkcs11token_algorithm(idup_env_t env, trmveld_pkcs11_token_t token);
TRM_API OM_uint32 trmveld_fips_on(void);
TRM_API OM_uint32 trmveld_ybc_on(idup_env_t env);
TRM_API OM_uint32 trmveld_ybc_non_blind(idup_env_t env);
TRM_API OM_uint32 trmveld_software_non_blind(idup_env_t env);

#ifdef __cplusplus
}
#endif

#endif
