// The standard-convention names of the exports (<name>std_<bytes>), each calling the plain
// export of the same name, so that both take the same route.
#include "secxrm/secxrm.h"

#define ALIAS(name, argc) ORSK_XR_DEFINE_STD_ALIAS(name, argc)
#define NO_ALIAS(name, argc)
#define ORSK_XR_API(order, name, argc, alias) alias(name, argc)
#define ORSK_XR_SERVICE(order, name, argc)
#include "util/xr/orsk_xr_entries.def"
