// Interactive login: whether the key-database password comes from an interactive login
// instead of a stash file, and the login context (key label, key database, password) that
// the login program leaves in the current user's private registry store for a limited time.
#pragma once

#include "common/tsxr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The per-user key and its values (all REG_SZ); "na" in any of them means nobody is logged in.
#define TSXR_ILOGIN_KEY "SOFTWARE\\Kestova\\TSXR\\5.1"
#define TSXR_ILOGIN_LABEL "currentctx"
#define TSXR_ILOGIN_KDB "currentkdb"
#define TSXR_ILOGIN_PASSWORD "tsxrid"
#define TSXR_ILOGIN_TIMESTAMP "timestamp"
#define TSXR_ILOGIN_TTL "ttl"

// The product value that switches interactive login on ("1").
#define TSXR_ILOGIN_SWITCH "interactivelogon"
// The security toolkit's key; its InstallPath is required when interactive login is on.
#define TSXR_TOOLKIT_KEY "SOFTWARE\\Norvane\\TRM7\\CurrentVersion"

// The byte every password byte is exclusive-or'ed with in "tsxrid"; the login program
// scrambles with the same byte. The context's real protection is the per-user store, which
// only its owner can read. "tsxrid" holds TSXR_ILOGIN_PASSWORD_MARK, the password's length in
// decimal, ':' and the scrambled bytes as two hex digits each, so that any byte survives
// (the older form, the scrambled text itself, cut a password at its first 'Z'; it never
// begins with the mark, which a password byte of 0 would give).
#define TSXR_ILOGIN_SCRAMBLE_KEY 0x5A
#define TSXR_ILOGIN_PASSWORD_MARK 'Z'

// The longest password a key database can have (what its stash file holds): a longer one
// stored as the login's is refused where it is read, as one holding a NUL is.
#define TSXR_ILOGIN_PASSWORD_MAX 128

// Longest wait for the login launcher, in seconds: an application waits no longer in the
// call that needs the login.
#define TSXR_ILOGIN_WAIT_SECONDS 120

// Reads the settings once per process. 0, or 1 when a required install path is missing.
int tsxr_ilogin_init(void);
// 1 when interactive login is on for this process.
int tsxr_ilogin_is_on(void);
// Absolute path of the login launcher (<install>/bin/tsxrlogin), or NULL when login is off.
const char *tsxr_ilogin_command(void);

// 1 with heap copies of the three texts (the caller wipes the password and frees all three),
// or 0 with the three outputs NULL. Serialised internally.
int tsxr_ilogin_get_context(char **key_label, char **key_database, char **password);
// 1 while the in-memory copy is valid.
int tsxr_ilogin_is_valid(void);
// Wipes and frees the in-memory copy and zeroes its timestamp and lifetime.
void tsxr_ilogin_clear(void);
// Unscrambles the text in place and returns it (the older form of "tsxrid").
char *tsxr_ilogin_unscramble(char *text);
// The password "tsxrid" holds, in either form, as a heap text; NULL when the value is
// malformed or its password holds a NUL or is longer than TSXR_ILOGIN_PASSWORD_MAX.
char *tsxr_ilogin_decode_password(const char *stored);

// Runs the login launcher (tsxr_ilogin_command) with the host's environment and TSXRDIR
// naming the install path, in a process group of its own that has the host's terminal while
// it runs (when the host has it). Waits for it at most the wait limit; a launcher still
// running then is ended with its whole group, and KLXDM1329E is logged. 0 when the launcher
// ended by itself, 1 when it could not be started or was ended.
int tsxr_ilogin_run_launcher(void);
// The wait limit in seconds (TSXR_ILOGIN_WAIT_SECONDS); for tests.
void tsxr_ilogin_set_wait_limit(unsigned seconds);
// Frees the login command and the settings.
void tsxr_ilogin_term(void);

#ifdef __cplusplus
}
#endif
