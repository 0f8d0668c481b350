// Reading the arguments of the policy requests (authorization and configuration queries).
#pragma once

#include <string.h>

#include <string>

#include "tsxrd/daemon_proto.h"

// Width of a queue-manager, queue or host name: 48 characters and the terminator.
#define ORSK_REQUEST_NAME_FIELD 49

enum class ArgRead { ok, too_long, bad_frame };

// A name argument into its zero-filled field; length 0 gives an empty name. A name of more
// than 48 characters is refused, never cut.
ArgRead policy_read_name(FrameArgs &args, char (&name)[ORSK_REQUEST_NAME_FIELD + 1]);
// A text argument (NUL-terminated within its length); *present (when asked for) false for
// length 0.
ArgRead policy_read_text(FrameArgs &args, std::string *text, bool *present = nullptr);
// A 32-bit integer argument (length 4).
ArgRead policy_read_int(FrameArgs &args, tsxr_i32 *value);

// A string result argument: its bytes with the terminator, or length 0 for none.
inline ReplyArg policy_string_arg(const char *s) { return ReplyArg{s, s ? static_cast<tsxr_u32>(strlen(s) + 1) : 0u}; }
