// What the system's loader reads from a shared object to find the libraries it needs: the names
// it needs, its own name, and the folders its run paths name.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The dynamic section of a shared object, as the loader reads it through the program headers.
struct ModuleDynamic {
  // An ELF file of this program's class; for anything else nothing below is read (the loader
  // refuses it, or passes it over when it searches).
  bool elf = false;
  uint16_t machine = 0;
  std::string soname;                       // DT_SONAME, empty when it has none
  std::vector<std::string> needed;          // DT_NEEDED, in order
  std::vector<std::string> rpath, runpath;  // the entries of DT_RPATH and of DT_RUNPATH
  bool nodeflib = false;                    // DF_1_NODEFLIB: neither the cache nor the default folders
};

// Reads the open file fd. True when it could be read (or is no ELF file of this class); false
// with *error when it is malformed or asks for more than the reader takes.
bool module_read_dynamic(int fd, ModuleDynamic *out, std::string *error);

// text (a run path entry or a needed name) with $ORIGIN and ${ORIGIN} replaced by origin, the
// folder of the object the loader found it in; false when it uses another substitution, which
// depends on the processor or the process and cannot be checked.
bool module_path_substituted(const std::string &text, const std::string &origin, std::string *out);
