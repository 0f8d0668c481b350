// Configuration items: rows of a table that says which stanza entries a tool reads and
// where each value goes, and the reference reader of such tables.
#pragma once

#include "common/tsxr.h"

// How a value is converted.
enum CfgItemType : tsxr_i32 {
  CFG_ITEM_TEXT = 0,     // heap copy (malloc) of the value, owned by the caller
  CFG_ITEM_STRING = 1,   // the same
  CFG_ITEM_SHORT = 2,    // decimal value cut to 16 bits (int16_t)
  CFG_ITEM_INT = 3,      // decimal value (int)
  CFG_ITEM_LONG = 4,     // decimal value (long)
  CFG_ITEM_BOOLEAN = 5,  // int 1 for yes, y, true, t, on, 1 (any case), else 0
};

struct CfgItem {
  tsxr_i32 type;       // a CfgItemType
  const char *stanza;  // stanza name
  const char *key;     // entry key within the stanza
  void *dest;          // where the value goes; NULL: only checked for presence
  tsxr_u32 optional;   // non-zero: a missing entry is not an error
};

// Status of a missing mandatory item (KLXDM1620E).
#define CFG_ITEM_MISSING TSXR_XRM(1620)
// Status of a file that could not be read to the entry looked for (KLXDM1630E).
#define CFG_FILE_UNREADABLE TSXR_XRM(1630)

// Reads each row's entry from the stanza file at path into its destination. *status: 0,
// the stanza library's open status when the file cannot be opened (nothing else happens),
// CFG_FILE_UNREADABLE when the file cannot be read (logged with path, line and fault; the
// rows after it are not read), or CFG_ITEM_MISSING when a mandatory entry is missing (logged
// with stanza and key; the other rows are still read). A missing optional entry leaves its
// destination untouched.
void cfg_read_items(const char *path, CfgItem *items, int count, tsxr_u32 *status);

// Converts value by item.type into item.dest (nothing without a destination). A row of an
// unknown type ends the program with exit status 1.
void cfg_convert_item_value(const CfgItem &item, const char *value);
