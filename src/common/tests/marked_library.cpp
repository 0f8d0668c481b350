// A shared library that carries the interposer mark, as secxrm and secxric32 do.
#include "common/tsxr_interposer_mark.h"

TSXR_INTERPOSER_MARK("testroute");

extern "C" int marked_library_answer() { return 42; }
