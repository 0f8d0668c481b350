// A library that a stand-in exit module needs, for the checker's load test: its start-up code
// writes "library ran as <user>" into the test's witness file, so that the test sees that it was
// loaded, and how often.
#include <unistd.h>

#include <string>

#include "tools/zchk/tests/test_module_witness.h"

__attribute__((constructor)) static void mark(void) {
  zchk_fixture::report("library ran as " + std::to_string(getuid()) + "\n");
}

extern "C" __attribute__((visibility("default"))) int zchk_test_dependency(void) { return 1; }
