// The system loader's cache of libraries by name (/etc/ld.so.cache), which it consults after an
// object's run paths and before its default folders.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/zchk/loader_processor.h"

class LoaderCache {
 public:
  static constexpr const char *kSystemPath = "/etc/ld.so.cache";

  // Reads the cache file at path. A file that is absent, too large or of a form the reader does
  // not know is an empty cache: the loader too passes over a cache it cannot use.
  explicit LoaderCache(const char *path = kSystemPath);

  // The one file the loader takes from the cache for name on processor, or empty when it takes
  // none: among the entries of that name (names compared as the loader compares them, numbers by
  // their value) for this program's class, the one of the best glibc-hwcaps level the processor
  // supports, else the first whose legacy capabilities and platform suit it. When that file
  // cannot be opened or is of another class, the loader goes on with its default folders; it
  // takes no other entry.
  std::string lookup(const std::string &name, const LoaderProcessor &processor = loader_processor()) const;

 private:
  struct Entry {
    std::string name, path;
    int32_t flags;
    uint64_t hwcap;
  };
  std::vector<Entry> entries_;       // in the file's order
  std::vector<std::string> levels_;  // the glibc-hwcaps level of each index that entries name
};
