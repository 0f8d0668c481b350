// Answers to the configuration queries from the cache, the settings and the PKI directory.
// 0 on success with the out arguments written (strings are heap copies the caller frees),
// 1 after a logged failure, ORSK_CONFIG_NOT_INITIALIZED before the cache is set up.
#pragma once

#include <stdint.h>

#include "config/orsk_config.h"

tsxr_u32 orskd_config_get_qmgr_errorq(const char *qmgr, char **errorq);
tsxr_u32 orskd_config_get_resolution_type(int32_t *type);
tsxr_u32 orskd_config_get_pki_system(const char *qmgr, const char *queue, int32_t *pki);
tsxr_u32 orskd_config_get_queue_recipients_number(const char *qmgr, const char *queue, int32_t *count);
tsxr_u32 orskd_config_get_queue_recipient_name(const char *qmgr, const char *queue, int32_t index, char **name);
tsxr_u32 orskd_config_get_queue_sig_and_enc_qop(const char *qmgr, const char *queue, int32_t *sig, int32_t *enc);
tsxr_u32 orskd_config_get_user_profile_and_key(const char *host, const char *userid, char **profile, char **key);
tsxr_u32 orskd_config_get_accelerator_id(int32_t *id);
tsxr_u32 orskd_config_get_YBC_mode(int32_t *mode);
tsxr_u32 orskd_config_get_RSA_mode(int32_t *mode);
tsxr_u32 orskd_config_get_pkcs11_data(char **library, char **token_label, char **token_pin, char **secondary_kdb);
tsxr_u32 orskd_config_get_user_cert(const char *dn, unsigned char **cert, int32_t *length);
