// The record of one opened queue, the same for every route: what the open decided (the queue
// the policy applies to, its protection, algorithms and audit level, the recipients of a
// privacy queue) and the access decision's handle. A route keeps it with the handles it was
// opened under: the exit in its connection's object list (AxeObjectRecord), the server library
// in the process-wide context list (ObjectContext). The fields carry the server library's
// names.
#pragma once

#include <atomic>
#include <string>

#include "common/tsxr.h"
#include "util/get/orsk_get_engine.h"
#include "util/idup/orsk_owned.h"

struct OrskOpenedQueue {
  OrskOpenedQueue() = default;
  OrskOpenedQueue(const OrskOpenedQueue &) = delete;
  OrskOpenedQueue &operator=(const OrskOpenedQueue &) = delete;
  // Ends this open's use of its dynamic queue and gives back the recipients and a decision's
  // handle that no audit record brought back.
  ~OrskOpenedQueue();

  bool Unprotected = false;  // an exempt object: every call on it passes untouched
  std::string ResolvedQMgrName;
  // The queue the policy applies to: the resolved queue, or the model of a recorded dynamic
  // queue; for an exempt object the name as opened.
  std::string ResolvedQName;
  tsxr_i32 QType = 0;
  std::string DynamicQName;  // the dynamic queue opened, when its model's policy applies
  tsxr_i32 EncQop = 0;       // 0: the default
  tsxr_i32 SigQop = 0;
  tsxr_i32 ProtLevel = 0;  // ORSK_PROT_LEVEL_*
  tsxr_u32 AuditLevel = 0;
  // The access decision's handle; 0 once an audit record gave it back, or when none is held.
  std::atomic<tsxr_i32> AznCreds{0};
  orsk::TargetInfoPtr TargetInfo;  // recipients of a privacy queue opened for output
  std::string RecipientList;       // "<dn>\n..." as audit records name them; empty without

  // The policy a get on the queue is judged by.
  OrskGetQueue GetPolicy() const {
    return OrskGetQueue{.queue = ResolvedQName.c_str(),
                        .resolved_qmgr = ResolvedQMgrName.c_str(),
                        .prot_level = ProtLevel,
                        .enc_alg = EncQop,
                        .audit_flags = AuditLevel,
                        .creds = AznCreds.load()};
  }
  // The recipients as an audit record carries them, NULL without.
  const char *AuditRecipients() const { return RecipientList.empty() ? nullptr : RecipientList.c_str(); }
};
