// The daemon's client of the PKI directory: reads a recipient's certificate (the raw DER
// bytes of the first value of the entry's certificate attribute) from an LDAP server.
// Lookups run side by side on a few bound sessions, each used by one caller at a time,
// opened when needed and reopened when the server has dropped them. Every directory
// operation, and the wait for a free session, has a time limit. With SSL on, the server's
// certificate is verified against the CA certificates of the record's key file.
#pragma once

#include "common/tsxr.h"
#include "config/orsk_settings.h"

// Statuses.
#define TSXR_LDAP_EMPTY_DN TSXR_XRD(229)     // 0x34d830e5
#define TSXR_LDAP_DN_TOO_LONG TSXR_XRD(237)  // longer than TSXRD_MAX_DN_LENGTH
#define TSXR_LDAP_SERVER_DOWN 81          // no session could be opened

#ifdef __cplusplus
extern "C" {
#endif

// Keeps the server record (owned by the caller, alive until shutdown) and checks the SSL
// set-up when SSL is on. 0, or an LDAP result code (logged as KLXDD0227E).
int tsxr_pki_ldap_init(const LdapServerConfig *server);

// Looks the certificate of dn up: 0 and a heap buffer (free()) of exactly *length bytes;
// 1 on any failure; TSXR_LDAP_EMPTY_DN when no DN is given, TSXR_LDAP_DN_TOO_LONG (logged)
// for a DN longer than TSXRD_MAX_DN_LENGTH, without asking the directory. The out arguments
// are written only on success.
tsxr_u32 tsxr_ldap_query_cert(const char *dn, unsigned char **cert, tsxr_i32 *length);

// Releases the session.
void tsxr_pki_ldap_shutdown(void);

// Makes sure a bound session is at hand (opening and binding one when none is idle). 0
// bound, TSXR_LDAP_SERVER_DOWN when the server cannot be reached, else the bind's result code.
int connect_pki_ldap_server(void);

// A heap copy of dn (free()) with '*', '(' and ')' escaped as "\2a", "\28", "\29" and a
// backslash as "\\", except a backslash that already starts an escape (two hex digits or a
// special character); the locale's multibyte characters are copied whole. NULL when
// memory runs out.
char *tsxr_ldap_escape_dn(const char *dn);

#ifdef __cplusplus
}
#endif
