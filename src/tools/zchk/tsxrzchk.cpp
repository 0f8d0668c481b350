/*
 * Program entry that passes its arguments to checker_main and returns its status.
 */
#include "tools/zchk/zchk.h"

int main(int argc, char **argv) { return checker_main(argc, argv); }
