// Knobs for the transport's tests only.
#pragma once

// Pause before each reconnect-and-resend, in milliseconds (10000 by default).
void orsk_calls_set_retry_pause_ms(unsigned milliseconds);
