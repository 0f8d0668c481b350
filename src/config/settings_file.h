// One entry of a settings file that root's programs read (the product's tsxrazn.conf, the
// runtime's ldap.conf and ts.conf), through the stanza reader: a file that is there but
// cannot be read as far as the entry is reported the one way, never taken for a missing entry.
#pragma once

#include "config/stanza.h"

enum class SettingRead { Found, Absent, Unreadable };

// Moves the open handle to key of stanza. Found with *value (the empty text for an entry
// without value); Absent when the file holds no such entry; Unreadable when a line up to it
// cannot be read (longer than a line may be, a NUL, a read error): KLXDD0233E is logged with
// path, the line's number and the reason.
SettingRead tsxr_settings_entry(StzHandle *stz, const char *path, const char *stanza, const char *key,
                                const char **value);
