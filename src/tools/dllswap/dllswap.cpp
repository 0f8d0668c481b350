// dllswap: puts an interceptor library in the place of the middleware's library, and back.
#include "tools/dllswap/libswap.h"

int main(int argc, char **argv) { return libswap_main(argc, argv); }
