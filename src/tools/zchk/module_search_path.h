// What the system's loader reads from a shared object to find the libraries it needs: the names
// it needs, its own name, and the folders its run paths name.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The dynamic section of a shared object, as the loader reads it through the program headers:
// of a tag it keeps one entry, the last, but for the needed libraries, which it takes all.
struct ModuleDynamic {
  // What the loader makes of the file: a shared object it may load (of this program's class and
  // processor; then the rest is read), one of another class or processor, which it passes over
  // where it searches, or none, which it refuses wherever it meets it.
  enum class Kind { none, other, own } kind = Kind::none;
  std::string soname;                       // DT_SONAME, empty when it has none
  std::vector<std::string> needed;          // DT_NEEDED, in order, each name once
  std::vector<std::string> rpath, runpath;  // the entries of DT_RPATH (none beside a DT_RUNPATH) and of DT_RUNPATH
  bool has_runpath = false;                 // a DT_RUNPATH, even an empty one
  bool nodeflib = false;                    // DF_1_NODEFLIB: no default folder, no cache entry in one
};

// Reads the open file fd. True when it could be read (or is no shared object of this program's
// class and processor); false with *error when it is malformed or asks for more than the reader
// takes: more than 4,096 run path entries or needed libraries, a needed name longer than a path
// may be, or needed names that together take more room than the file itself.
bool module_read_dynamic(int fd, ModuleDynamic *out, std::string *error);

// text (a run path entry, a needed name, an entry of LD_LIBRARY_PATH) as the loader expands it:
// $ORIGIN by origin (the folder of the object it was found in, of the program for LD_LIBRARY_PATH),
// $PLATFORM by the platform's name and $LIB by the library folder's (loader_processor.h), each also
// in braces (${ORIGIN}); a '$' that starts none of them stays as it is. False when a token's value
// is not known (origin needed and none given, or no platform's name), where the loader drops a
// folder and fails on a needed name.
bool module_path_expanded(const std::string &text, const std::string *origin, std::string *out);
