// What an open decides, the same for every route: the access decision (permitted and not
// denied) with its audit, and the recipients of a privacy queue with the callback that hands
// the toolkit a recipient's certificate from the daemon.
#pragma once

#include <string>

#include "common/tsxr.h"
#include "common/tsxr_policy.h"
#include "util/idup/orsk_owned.h"
#include "xrc.h"

// What an open asks to do on a queue: the action letter of its access decision.
enum class OrskAccess : char {
  Put = 'E',
  Get = 'D',
};

// Whose open it is. A channel agent's is audited as the remote form of the open, with no
// protection level.
enum class OrskOpener {
  Application,
  ChannelAgent,
};

// How an open goes on once the caller's credential was set up with status (the result of
// orsk::acquire_credential): 0, it goes on, unauthenticated when the credential failed;
// XRRC_RESOURCE_PROBLEM when the directory could not be asked who the caller is: the open is
// left undecided, neither refused nor decided for an unauthenticated caller.
XRINT32 orsk_identity_outcome(tsxr_u32 credential_status);

// How an open goes on after a request of its decision failed with status: XRRC_RESOURCE_PROBLEM
// when the answer could not be had (orsk_not_asked: the daemon, or the directory behind it,
// could not be asked), the open left undecided; otherwise the reason given.
XRINT32 orsk_undecided_outcome(tsxr_u32 status, XRINT32 otherwise);

// One access decision for the action on the queue. 0 allowed, else the reason of the refusal
// (XRRC_NOT_AUTHORIZED), or XRRC_RESOURCE_PROBLEM when the decision could not be asked. Only an answer that carries the permitted flag and not the denied one
// allows; an answer with a protection level for unauthenticated credentials refuses. The
// decision's audit level, when it has one, replaces *audit_flags; the decision is audited as
// they ask. *creds receives the decision's credentials handle when allowed. info must be
// zeroed; its texts are replaced.
XRINT32 orsk_decide_access(const char *principal, const char *qmgr, const char *queue, OrskAccess access,
                           OrskOpener opener, tsxr_u32 *audit_flags, tsxr_i32 *creds, AznInfo *info);

// The decisions of an open with the options: put when it opens for output, get when it opens
// for input or browse; the first refusal ends them. 0, or the reason of the refusal.
XRINT32 orsk_decide_open(const char *principal, const char *qmgr, const char *queue, XRINT32 open_options,
                         OrskOpener opener, tsxr_u32 *audit_flags, tsxr_i32 *creds, AznInfo *info);

// The recipients of a privacy queue: the toolkit's target information with each recipient
// imported through the authenticator, and the list "<dn>\n..." as audit records name them.
// 0, or the reason of the refusal: XRRC_NOT_AUTHORIZED (no recipient, one that cannot be
// imported), XRRC_RESOURCE_PROBLEM (no memory, or the recipients could not be asked).
XRINT32 orsk_collect_recipients(veld_authenticator_t authenticator, const char *qmgr, const char *queue,
                                orsk::TargetInfoPtr *target_info, std::string *recipients);

// Context of one recipient import, handed through the toolkit to the certificate callback.
struct OrskRecipientRequest {
  tsxr_i32 called;      // the toolkit asked the callback for a certificate
  gss_buffer_t dn;      // the recipient being imported
  unsigned char *cert;  // certificate handed out; freed by the importer after the import
};

// The toolkit's certificate callback: asks the daemon for the recipient's certificate.
int orsk_recipient_cert_cb(void *context, veld_authenticator_t auth, gss_buffer_t dn, void *options,
                           unsigned char **cert, OM_uint32 *cert_length);
