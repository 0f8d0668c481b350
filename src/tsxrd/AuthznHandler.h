// Authorization requests (component 0x400): the access decision 0x401 and its AznInfo reply.
#pragma once

#include "tsxrd/daemon_proto.h"

tsxr_u32 zorsk_azn_handler(const Frame &frame, ReplyBuffer *reply);
tsxr_u32 zorsk_azn_check_azninfo(const Frame &frame, ReplyBuffer *reply);
