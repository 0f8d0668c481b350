// Where this system's loader looks for a library by name, for the processor it runs on. In each
// folder it searches, it tries first the glibc-hwcaps subfolders of the processor levels it
// supports, best first, then its legacy subfolders (tls, the platform's name and the processor's
// capabilities, in all their combinations), then the folder itself; from its cache it takes the
// entry of the best level it supports, or else the first that suits the processor. The loader
// works this out once from the processor; so does the checker, the same way.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct LoaderProcessor {
  // The glibc-hwcaps levels searched, best first ("x86-64-v4", ...).
  std::vector<std::string> levels;
  // The places in a folder, in the loader's order: "glibc-hwcaps/<level>" for each level, the
  // legacy subfolders (such as "tls/x86_64/x86_64"), and last "" for the folder itself.
  std::vector<std::string> places;
  // What the cache's legacy entries are matched with: the capability bits of the processor,
  // and the bit of its platform (0 when the cache knows none for it).
  uint64_t hwcap = 0;
  uint64_t platform = 0;
  // The platform's name, what the loader puts for $PLATFORM ("x86_64", or "haswell" and the like
  // where it names an Intel processor after its features).
  std::string platform_name;
};

// This processor's, worked out at the first call.
const LoaderProcessor &loader_processor();

// The loader's default folders, searched last, in its order.
const std::vector<std::string> &loader_default_folders();

// What the loader puts for $LIB: the name of its library folder below a prefix ("lib/" and the
// multiarch name on a multiarch system).
const std::string &loader_lib_token();
