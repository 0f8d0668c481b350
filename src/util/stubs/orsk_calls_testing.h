// Knobs for the transport's tests only.
#pragma once

// Pause before each reconnect-and-resend, in milliseconds (10000 by default).
void orsk_calls_set_retry_pause_ms(unsigned milliseconds);
// Longest wait for the link and for each part of a reply, in milliseconds (30000 by default).
void orsk_calls_set_reply_limit_ms(unsigned milliseconds);
