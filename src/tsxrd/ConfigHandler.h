// Configuration queries (component 0x800): codes 0x801 to 0x80E answered from the
// configuration cache, the settings and the PKI directory.
#pragma once

#include "daemon_proto.h"

#define ORSK_CMD_GET_QMGR_ERRORQ 0x801u
#define ORSK_CMD_GET_RESOLUTION_TYPE 0x802u
#define ORSK_CMD_GET_PKI_SYSTEM 0x803u
#define ORSK_CMD_GET_QUEUE_RECIPIENTS_NUMBER 0x806u
#define ORSK_CMD_GET_QUEUE_RECIPIENT_NAME 0x807u
#define ORSK_CMD_GET_USER_PROFILE_AND_KEY 0x80Au
#define ORSK_CMD_GET_QUEUE_SIG_AND_ENC_QOP 0x80Bu
#define ORSK_CMD_GET_ACCELERATOR_ID 0x80Cu
#define ORSK_CMD_GET_USER_CERT 0x80Du
#define ORSK_CMD_GET_PKCS11_DATA 0x80Eu

tsxr_u32 zorsk_config_handler(const Frame &frame, ReplyBuffer *reply);
