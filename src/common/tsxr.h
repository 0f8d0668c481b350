// Product-wide definitions shared by every deliverable.
#pragma once

#include "common/tsxr_inttypes.h"

// Error bases of the six serviceability components; a status is base | message number.
#define XRM_ERROR_BASE 0x34D8C000u
#define XRT_ERROR_BASE 0x34D93000u
#define XRD_ERROR_BASE 0x34D83000u
#define DLH_ERROR_BASE 0x3147F000u
#define KLX_ERROR_BASE 0x31578000u
#define ZHK_ERROR_BASE 0x39D62000u

#define TSXR_XRM(n) (XRM_ERROR_BASE | (tsxr_u32)(n))
#define TSXR_XRT(n) (XRT_ERROR_BASE | (tsxr_u32)(n))
#define TSXR_XRD(n) (XRD_ERROR_BASE | (tsxr_u32)(n))
#define TSXR_DLH(n) (DLH_ERROR_BASE | (tsxr_u32)(n))
#define TSXR_KLX(n) (KLX_ERROR_BASE | (tsxr_u32)(n))
#define TSXR_ZHK(n) (ZHK_ERROR_BASE | (tsxr_u32)(n))

// Severities handed to the serviceability library.
#define TSXR_SEV_ERROR 0x20
#define TSXR_SEV_WARNING 0x30
#define TSXR_SEV_INFO 0x40
#define TSXR_SEV_INTERNAL 0x1010

// The product key under the machine-wide registry root, and its values.
#define TSXR_PRODUCT_KEY "SOFTWARE\\Kestova\\Norvane Kestova Tessaral for Verolune\\5.1"
#define TSXR_INSTALL_PATH_VALUE "InstallPath"

// Queue and queue-manager names are 48-character fields in the middleware's records.
#define TSXR_NAME_LEN 48

// Paths are composed in buffers of this size.
#define TSXR_PATH_MAX 1024

#ifdef __cplusplus
extern "C" {
#endif
const char *tsxr_product_name(void);
#ifdef __cplusplus
}
#endif
