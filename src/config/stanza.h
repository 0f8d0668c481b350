// Stanza files: named sections ("[name]") of "key = value" entries.
//
// A handle walks one open file and always points at a current stanza and a
// current entry; every move rereads the file, nothing is cached. Failures after
// the open are recorded on the handle (error_text, no current stanza). Writers
// build the new file beside the old one and rename it into place, so readers of
// the path always see either the old or the new file, never a mix.
#pragma once

#include <stdio.h>

#include "common/tsxr.h"

// Open statuses and handle errors: message numbers of component xrm.
#define STZ_OK 0
#define STZ_NO_MEMORY 1000
#define STZ_INVALID_ARGS 1600
#define STZ_ACCESS_DENIED 1601
#define STZ_NOT_FOUND 1602
#define STZ_OPEN_FAILED 1603
#define STZ_LOCK_FAILED 1604
#define STZ_FILE_CLOSED 1605
#define STZ_NO_BRACKET 1606
#define STZ_NO_SEPARATOR 1607
#define STZ_NULL_ARGUMENT 1609
#define STZ_READ_ONLY 1611
#define STZ_READ_FAILED 1612
#define STZ_REPLACE_FAILED 1613
#define STZ_NO_ENTRY 1614
#define STZ_NUL_IN_LINE 1631

// Messages logged by the module (component xrm, sub-component xrconfig).
#define STZ_MSG_OPEN_FAILED TSXR_XRM(1618)
#define STZ_MSG_NULL_ARGUMENT TSXR_XRM(1619)

// Open modes.
#define STZ_MODE_READ 1
#define STZ_MODE_WRITE 2

// Header syntaxes: "[name]" or "name:".
#define STZ_SYNTAX_BRACKET 1
#define STZ_SYNTAX_COLON 2

// A line holds at most this many bytes, its line end included.
#define STZ_MAX_LINE 255

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StzHandle {
  FILE *file;          // the stanza file, binary mode
  tsxr_u32 mode;       // STZ_MODE_READ, STZ_MODE_WRITE (both: read-only)
  tsxr_u32 syntax;     // STZ_SYNTAX_BRACKET or STZ_SYNTAX_COLON
  char *error_text;    // text of the last failure, NULL when none
  long stanza_offset;  // just after the current stanza's header line
  long line_offset;    // start of the current entry's line, or where the walk stopped
  char *value;         // value of the current entry (NULL: none)
  char *stanza;        // name of the current stanza (NULL: none)
  char *entry;         // key of the current entry (NULL: none)
  char *path;          // resolved path, for writing the replacement beside it
  int error_line;      // line (from 1) of the last failure to read the file, 0 when none
} StzHandle;

// Opening and closing. On failure: NULL and *status one of STZ_NO_MEMORY,
// STZ_INVALID_ARGS, STZ_ACCESS_DENIED, STZ_NOT_FOUND, STZ_OPEN_FAILED.
StzHandle *stzOpen(const char *path, int mode, int *status);
StzHandle *stzOpenWithSyntax(const char *path, int syntax, int mode, int *status);
void stzClose(StzHandle *handle);
const char *stzErrorText(int status);

// Moves. Each returns 1 when it ended normally (also at the end of a stanza or
// file), 0 on an error recorded on the handle; the find operations return 1
// only when the wanted stanza or entry is current afterwards.
int stzMoveFirstStanza(StzHandle *handle);
int stzMoveNextStanza(StzHandle *handle);
int stzMoveStanza(StzHandle *handle, const char *name);
int stzMoveNextNamedEntry(StzHandle *handle, const char *name);
int stzMoveFirstEntry(StzHandle *handle);
int stzMoveNextEntry(StzHandle *handle);
int stzMoveEntryInStanza(StzHandle *handle, const char *key);
int stzMoveEntry(StzHandle *handle, const char *name, const char *key);

// The current entry's value; "" for an entry without value; NULL without a current entry.
const char *stzEntryValue(StzHandle *handle);
// Number of entries of the current stanza; the current entry stays current. A read error met
// on the way is recorded on the handle, as by a move, and the count is of the entries before it.
int stzCountEntries(StzHandle *handle);

// Writers: need a read-write handle; 1 done, 0 failed (the reason is on the handle).
// Keys, values and names that would not read back unchanged, or that would make
// a line longer than STZ_MAX_LINE, are refused with STZ_INVALID_ARGS.
int stzChangeValue(StzHandle *handle, const char *value);
int stzAddStanza(StzHandle *handle, const char *name);
int stzAddEntry(StzHandle *handle, const char *key, const char *value);
int stzDeleteEntry(StzHandle *handle, const char *name, const char *key);

// Replaces the file's bytes [from, to) with text by writing a new file beside it
// and renaming it over the old one; the handle then reads the new file.
// 1 done, 0 failed with the file untouched.
int stzReplaceText(StzHandle *handle, long from, long to, const char *text);

// The parser behind every move: header_mode 1 finds the next stanza header (and
// its first entry), 0 reads the next entry of the current stanza.
int stzReadNext(StzHandle *handle, int header_mode);

// Records a failure: no current stanza, both offsets at the end of the file.
void stzSetError(StzHandle *handle, int status);

#ifdef __cplusplus
}
#endif
