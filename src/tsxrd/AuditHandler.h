// The audit request 0x201: one audit record from an interceptor, written as one audit event;
// and request 0x202: a credentials handle given back without an event.
#pragma once

#include "tsxrd/daemon_proto.h"

// Component switch of ORSK_COMP_AUDIT.
tsxr_u32 zorsk_audit_handler(const Frame &frame, ReplyBuffer *reply);

// Reads the record, writes the event and replies with its status. TSXRD_BAD_FRAME (no
// reply) when a number does not have its width or the arguments run past the frame.
tsxr_u32 zorsk_audit(const Frame &frame, ReplyBuffer *reply);

// Releases the handle of its one 8-byte argument when this daemon handed it out on the same
// connection and has not released it yet, and replies with status 0. TSXRD_BAD_FRAME when the argument is malformed.
tsxr_u32 zorsk_release_creds(const Frame &frame, ReplyBuffer *reply);
