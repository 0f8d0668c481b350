// SQLite connections used by several threads of a process at once.
#pragma once

#include <sqlite3.h>

namespace tsxr_sqlite {

// SQLite's memory statistics take one process-wide mutex on every allocation, so that
// readers on connections of their own still queue behind each other. Turns them off for
// the process; SQLite takes this only before its first use, so a later call changes nothing.
inline void without_memory_statistics() {
  static const int done = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)done;
}

}  // namespace tsxr_sqlite
