// A library to swap: tells which one it is (SWAP_IDENTITY, set per build).
extern "C" __attribute__((visibility("default"))) const char *swap_identity() { return SWAP_IDENTITY; }
