// One configuration value read in clear through the access-management runtime's
// administration interface (the runtime alone knows how a concealed value is revealed).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 0 and a heap copy of the value in *out (the caller frees it) when the file holds exactly
// one value for key in stanza; 1 otherwise, with *out NULL.
int tsxr_cfg_get_value(const char *file, const char *stanza, const char *key, char **out);

#ifdef __cplusplus
}
#endif
