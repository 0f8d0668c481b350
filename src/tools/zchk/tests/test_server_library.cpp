// A stand-in for the product's server library as the checker tells it from the file: it
// carries the interposer mark of secxrm.
#include "common/tsxr_interposer_mark.h"

TSXR_INTERPOSER_MARK("secxrm");
