// Protection of a message for a put, the same for every route: the caller's middleware
// headers stay in clear, then the protection header ORSKH, the toolkit's token over the data
// (or over the header itself for an empty body), and a pad byte. The header's trusted fields
// are bound to the token's signature, so that no reader takes a changed one.
//
// A route calls orsk_protect_put before the middleware's put, hands the middleware the
// protected message it set in place of the caller's, and calls orsk_protect_put_restore after
// the put. The put's audit may read the saved format and the options; the route gives the
// options back with orsk_protect_release_options.
#pragma once

#include "common/tsxr.h"
#include "common/tsxr_orskh.h"
#include "util/idup/orsk_idup.h"
#include "util/protect/orsk_walk.h"
#include "xrc.h"

// The protection header's fields that the get path trusts, in a fixed form (integers
// little-endian, characters in code page 819): the bytes the put binds to the token's
// signature. The header's integers are in local byte order and its character fields in its
// HeaderCCSID. 0, or the reason of a failed character conversion.
#define ORSK_BINDING_LENGTH 76
XRINT32 orsk_header_binding(XRHCONN hconn, const ORSKH *header, unsigned char binding[ORSK_BINDING_LENGTH]);

// What the put's protection needs to know: the connection, the queue's policy and the
// process's (or the object's) protection environment.
struct OrskProtectRequest {
  XRHCONN hconn;
  tsxr_i32 qmgr_ccsid;
  const char *qmgr_name;          // connected queue manager, cut at its first blank
  const char *queue;              // the queue the policy applies to (for the logs)
  const char *resolved_qmgr;      // its queue manager (for the logs)
  tsxr_i32 prot_level;            // ORSK_PROT_LEVEL_*
  tsxr_i32 sig_alg;               // SignatureQop, 0 = default
  tsxr_i32 enc_alg;               // EncryptionQop, 0 = default
  idup_target_info *target_info;  // recipients of a privacy queue
  idup_env_t env;                 // NULL: no credential, the put is refused
  bool in_clear;                  // the message goes as it is (a channel agent's put)
};

// The caller's message while the protected one is with the middleware; a plain record the
// route keeps in its connection state (zeroed when unused).
struct OrskProtectedPut {
  void *caller_buffer;  // the caller's buffer and length, given back after the put
  XRINT32 caller_length;
  XRCHAR *format_field;                 // the field that names the data, blanked for the put
  char saved_format[XR_FORMAT_LENGTH];  // its value as the caller set it
  unsigned char *message;               // the protected message (malloc), or NULL when sent in clear
  idup_se_protect_options *options;     // the protection's options, for the put's audit
};

// Protects the message (*buffer, *buffer_length, described by md) and sets the protected one
// in its place; with in_clear or protection level none it only saves the data's format and
// leaves the message as it is. 0, or the reason of the refusal, with nothing left to release
// and the caller's message untouched.
XRINT32 orsk_protect_put(const OrskProtectRequest *request, XRMD *md, XRINT32 *buffer_length, void **buffer,
                         OrskProtectedPut *put);
// Gives the caller back its message and format after the middleware's put; frees the
// protected message. The options stay for the audit.
void orsk_protect_put_restore(OrskProtectedPut *put, XRINT32 *buffer_length, void **buffer);
// Releases the protection's options (a failed release is logged).
void orsk_protect_release_options(OrskProtectedPut *put);
