// Knobs for the toolkit binding's tests only.
#pragma once

// Longest wait for the interactive-login program, in seconds (300 by default).
void orsk_idup_set_login_wait_limit(unsigned seconds);
