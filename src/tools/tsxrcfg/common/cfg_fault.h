// Fault points for the interruption tests. A tool passes a point between the steps of a change
// (before and after each file it puts in place, each registry write, each program it runs).
// With TSXR_FAULT_AT=<program>:<n> in its environment, the process whose program name is
// <program> ends at once (SIGKILL) at the n-th point it passes, as a power cut or a kill would
// end it. Without that variable a point does nothing.
#pragma once

// Environment variable that arms the fault points.
#define CFG_FAULT_ENV "TSXR_FAULT_AT"

// A point between two steps; what names it in the debug trace.
void cfg_fault_point(const char *what);
