// The policy records that the configuration cache keeps, and their readers. The
// authorization client (orsk_azn) implements the readers over the authorization runtime.
#pragma once

#include <stdint.h>

#include "common/tsxr.h"
#include "config/orsk_settings.h"

// Policy of /TSXR; absent attributes leave 0.
struct ProductPolicyInfo {
  char *object_name;
  int32_t pki_system;
  int32_t enc_strength;
  int32_t sig_algorithm;
  int32_t resolution_type;
};

struct QmgrPolicyInfo {
  char *object_name;
  char *pki_ini_file;
  char *errorq;
};

// Algorithms -1 when the queue's object carries none.
struct QueuePolicyInfo {
  char *object_name;
  uint32_t recipient_count;
  char **recipients;
  int32_t enc_strength;
  int32_t sig_algorithm;
};

// Replica version of the policy database (>= 0), or -1 with *status ORSK_AZN_VERSION_FAILED
// (logged).
int32_t orsk_get_version_number(tsxr_u32 *status);
// The same without logging: the runtime's status, and the version or -1.
uint32_t orsk_azn_read_version(int32_t *version);
// Logs KLXDD0449E with the runtime's text for a failed version query.
void orsk_azn_log_version_failure(uint32_t status);

// Policy readers. The record's texts and arrays become the caller's; free them with the
// matching orsk_azn_free_*.
tsxr_u32 orsk_azn_get_product_info(const ConfigSettings *settings, ProductPolicyInfo *info);
tsxr_u32 orsk_azn_get_qmgr_info(const ConfigSettings *settings, const char *qmgr, QmgrPolicyInfo *info);
tsxr_u32 orsk_azn_get_queue_info(const ConfigSettings *settings, const char *qmgr, const char *queue,
                                 QueuePolicyInfo *info);
void orsk_azn_free_product_info(ProductPolicyInfo *info);
void orsk_azn_free_qmgr_info(QmgrPolicyInfo *info);
void orsk_azn_free_queue_info(QueuePolicyInfo *info);
