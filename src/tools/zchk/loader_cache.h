// The system loader's cache of libraries by name (/etc/ld.so.cache), which it consults after an
// object's run paths and before its default folders.
#pragma once

#include <string>
#include <utility>
#include <vector>

class LoaderCache {
 public:
  static constexpr const char *kSystemPath = "/etc/ld.so.cache";

  // Reads the cache file at path. A file that is absent, too large or of a form the reader does
  // not know is an empty cache: the loader too passes over a cache it cannot use.
  explicit LoaderCache(const char *path = kSystemPath);

  struct File {
    std::string path;
    bool variant;  // for particular processors only
  };
  // The files the cache gives for name, in its order: every variant (for each class of program
  // and each processor level) that it lists.
  std::vector<File> files(const std::string &name) const;

 private:
  std::vector<std::pair<std::string, File>> entries_;  // by name
};
