// An interposer library made only of pass-throughs: every export of the list, plain and
// standard-convention, hands its call to the entry table. It shows what the generated bodies,
// aliases and version script export.
#include "util/xr/orsk_xr_passthrough.h"

#define ALIAS(name, argc) ORSK_XR_DEFINE_STD_ALIAS(name, argc)
#define NO_ALIAS(name, argc)
#define ORSK_XR_API(order, name, argc, alias) ORSK_XR_DEFINE_PASS_THROUGH(name, argc) alias(name, argc)
#define ORSK_XR_SERVICE(order, name, argc)
#include "util/xr/orsk_xr_entries.def"
