// A library that a stand-in exit module needs, for the checker's load test: its start-up code
// writes "library ran as <user>" into the test's witness file, so that the test sees that it was
// loaded, and how often. A test that places copies of it writes a mark of its own over the dashes
// of zchk_library_mark in each copy; a marked copy also writes "placed <mark> ran as <user>", so
// that the test sees which copy was loaded.
#include <unistd.h>

#include <string>

#include "tools/zchk/tests/test_module_witness.h"

__attribute__((used)) static const char zchk_library_mark[32] = "ZCHK-MARK:---------------------";

__attribute__((constructor)) static void mark(void) {
  const std::string uid = std::to_string(getuid());
  zchk_fixture::report("library ran as " + uid + "\n");
  // Read as the file holds it, not as the compiler knew it.
  const volatile char *placed = zchk_library_mark;
  constexpr size_t kPrefix = sizeof "ZCHK-MARK:" - 1;
  if (placed[kPrefix] == '-') return;
  std::string mark;
  for (size_t i = kPrefix; i < sizeof zchk_library_mark && placed[i] != '\0'; ++i) mark += placed[i];
  zchk_fixture::report("placed " + mark + " ran as " + uid + "\n");
}

extern "C" __attribute__((visibility("default"))) int zchk_test_dependency(void) { return 1; }
