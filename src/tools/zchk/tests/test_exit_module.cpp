// A stand-in API-exit module for the checker's load test; built again with
//  - ZCHK_ABORT_ON_LOAD: its start-up code ends the process that loads it;
//  - ZCHK_MARK_ON_LOAD: its start-up code writes "ran as <user>" into the test's witness file;
//  - run paths for its dependencies (see the CMakeLists), which it does not use;
//  - ZCHK_NEEDS_LIBRARY: it needs the library of test_dependency.cpp, found as the CMakeLists
//    says (beside it through its run path, or by a path);
//  - ZCHK_SLOW_WITHOUT_ENTRY: it has no entry point, and its start-up code writes "helper <ID>
//    <start time>" and "reaper <ID> <start time>" (the process that loads it and that one's
//    parent) into the test's witness file, then takes four seconds.
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "tools/zchk/tests/test_module_witness.h"

#ifdef ZCHK_ABORT_ON_LOAD
__attribute__((constructor)) static void end_the_loader(void) { abort(); }
#endif

#ifdef ZCHK_MARK_ON_LOAD
__attribute__((constructor)) static void mark(void) {
  zchk_fixture::report("ran as " + std::to_string(getuid()) + "\n");
}
#endif

#ifdef ZCHK_SLOW_WITHOUT_ENTRY
__attribute__((constructor)) static void take_time(void) {
  const long self = zchk_fixture::own_pid(), parent = zchk_fixture::parent_of(self);
  zchk_fixture::report("helper " + std::to_string(self) + " " + zchk_fixture::start_time(self) + "\nreaper " +
                       std::to_string(parent) + " " + zchk_fixture::start_time(parent) + "\n");
  struct timespec left = {4, 0};
  while (nanosleep(&left, &left) != 0) {
  }
}
#endif

#if defined(ZCHK_NEEDS_LIBRARY)
extern "C" int zchk_test_dependency(void);
extern "C" __attribute__((visibility("default"))) void kiro_axe_init(void) { zchk_test_dependency(); }
#elif !defined(ZCHK_SLOW_WITHOUT_ENTRY)
extern "C" __attribute__((visibility("default"))) void kiro_axe_init(void) {}
#endif
