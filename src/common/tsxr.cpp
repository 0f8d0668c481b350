/*
 * Returns the product name from a string literal that callers must not free.
 */
#include "common/tsxr.h"

extern "C" const char *tsxr_product_name(void) { return "Norvane Kestova Tessaral for Verolune"; }
