// The daemon's static settings: the table of where each setting comes from (the runtime's
// ldap.conf and ts.conf, the product's tsxrazn.conf, and for old runtime levels the registry),
// the block of value buffers the table fills, the checks made on it, and the read-only
// settings record the rest of the daemon reads.
//
// Order of use, once at start-up: orsk_config_read_settings, orsk_config_verify_sniff_values,
// orsk_config_assign_sniff_values. Afterwards nothing is written.
//
// Secrets (the two bind passwords, key database passwords, the PKCS #11 PIN) are held here
// in clear once verified; nothing in this unit writes them to a log or a trace.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/tsxr.h"

// Status of a failed check: KLXDD0201E.
#define ORSK_SETTINGS_NOT_INITIALIZED TSXR_XRD(201)

// File indexes of the settings table.
enum { ORSK_FILE_LDAP_CONF = 0, ORSK_FILE_TS_CONF = 1, ORSK_FILE_TSXRAZN_CONF = 2, ORSK_FILE_COUNT = 3 };

#define ORSK_SETTINGS_ROWS 31

// The value buffers, one per row of the table (rows 19 and 20 share ssl_keyfile). Each
// holds its default until a file or the registry supplies a value.
typedef struct SniffValues {
  char ldap_host[128];
  char ldap_port[8];
  char ldap_ssl_enabled[16];
  char ldap_ssl_keyfile[128];
  char ldap_ssl_keyfile_dn[128];
  char ldap_ssl_keyfile_pwd[128];
  char ldap_ssl_port[8];
  char ldap_enabled[8];
  char ldap_bind_dn[128];
  char ldap_bind_pwd[128];
  char pki_host[128];
  char pki_port[8];
  char pki_ssl_enabled[16];
  char pki_ssl_keyfile[128];
  char pki_ssl_keyfile_dn[128];
  char pki_ssl_keyfile_pwd[128];
  char pki_ssl_port[8];
  char pki_bind_dn[128];
  char pki_bind_pwd[128];
  char ssl_keyfile[128];
  char ssl_keyfile_stash[256];
  char tsxr_port[24];
  char cache_interval[16];
  char accelerator_id[16];
  char pkcs11_library[1024];
  char pkcs11_token_label[1024];
  char pkcs11_token_pin[1024];
  char pkcs11_secondary_kdb[1024];
  char ybc_mode[4];
  char rsa_blinding[4];
  // Paths of the three files, by file index; an empty path is passed over.
  char files[ORSK_FILE_COUNT][TSXR_PATH_MAX];
} SniffValues;

// One row of the settings table.
typedef struct SettingsItem {
  int reserved;  // always 0
  const char *stanza;
  const char *key;
  char *value;     // the row's buffer in a SniffValues block
  size_t width;    // capacity of the buffer, terminator included
  int optional;    // 0 required, 1 optional
  int file_index;  // ORSK_FILE_*
} SettingsItem;

// One LDAP server.
typedef struct LdapServerConfig {
  const char *host;
  const char *port;
  int ssl;                  // non-zero: use SSL
  const char *keyfile;      // key database file
  const char *keyfile_dn;   // key label
  const char *keyfile_pwd;  // key database password
  const char *ssl_port;
  const char *bind_dn;
  const char *bind_pwd;  // clear form
} LdapServerConfig;

// Accelerator ids.
enum { ORSK_ACCEL_NONE = 0, ORSK_ACCEL_NCIPHER_NF = 1, ORSK_ACCEL_RAINBOW_CS = 2 };

// The settings record. Texts point into the value block or at static defaults.
typedef struct ConfigSettings {
  int registry_type;            // 0 LDAP user registry, 1 any other
  const char *azn_config_file;  // fixed default; only its presence matters
  const char *entitlement_service_id;
  const char *host_name;       // local host name once the cache is initialised
  const char *port_range;      // tsxr_port: "N" or "N-M"
  const char *cache_interval;  // seconds, decimal
  int accelerator_id;          // ORSK_ACCEL_*
  const char *pkcs11_library;
  const char *pkcs11_token_label;
  const char *pkcs11_token_pin;
  const char *pkcs11_secondary_kdb;
  int ybc_mode;                   // 1 only when YBC-mode is "on"
  int rsa_blinding;               // 0 only when RSA-blinding is "off"
  LdapServerConfig ldap;          // user registry (stanza ldap)
  LdapServerConfig pki;           // PKI directory (stanza pkildap)
  const char *dce_principal;      // not set here
  const char *dce_keytab;         // not set here
  const char *ssl_keyfile;        // ts.conf [ssl] ssl-keyfile
  const char *ssl_keyfile_stash;  // ts.conf [ssl] ssl-keyfile-stash
} ConfigSettings;

#ifdef __cplusplus
extern "C" {
#endif

// The process-wide value block and settings record.
extern SniffValues sniff_values;
extern ConfigSettings orsk_config_settings;

// The cache interval (tsxr-cache-interval) in seconds: decimal digits only, at most
// ORSK_CACHE_INTERVAL_MAX. The one reading of it for every cache. 1 and *seconds set, or 0.
#define ORSK_CACHE_INTERVAL_MAX 2147483647
#define ORSK_CACHE_INTERVAL_DEFAULT 20000000
int orsk_settings_parse_interval(const char *text, int64_t *seconds);

// Puts every buffer of the block back to its default and clears the file paths.
void orsk_settings_defaults(SniffValues *values);

// The initial contents of a settings record.
void orsk_settings_record_defaults(ConfigSettings *settings);

// The 31 rows of the table over the block's buffers, in table order.
void orsk_settings_table(SniffValues *values, SettingsItem rows[ORSK_SETTINGS_ROWS]);

// Fills the block from the registry (runtime levels 1 and 2) and the three files.
// 0 when every required setting was found; 1 otherwise (message logged).
int orsk_config_read_settings(SniffValues *values);

// Checks the block and replaces the two stored bind passwords by their clear form.
// 0 when usable, ORSK_SETTINGS_NOT_INITIALIZED otherwise.
tsxr_u32 orsk_config_verify_sniff_values(SniffValues *values);

// Builds the settings record over the block. Always 0.
int orsk_config_assign_sniff_values(SniffValues *values, ConfigSettings *settings);

#ifdef __cplusplus
}
#endif
