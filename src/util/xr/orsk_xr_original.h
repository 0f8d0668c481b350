// The middleware's own library that an interposer library takes the place of: it lies beside
// it in the middleware's lib folder under another name (<FilePath>/lib/liborig<name>.so.1)
// and is loaded by that absolute path, never through the loader's search order, which would
// find the interposer again under its own name.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads <FilePath>/lib/<file> (FilePath: the middleware's installation folder in the
// registry); a file that carries the mark of an interposer library (either one), or defines
// the entries only the interposers export, is refused unloaded. The handle, or NULL: path
// then holds the file tried (or just file when the registry names no folder) and *error the
// system's error number (ENOENT for a missing folder or file, ELOOP for an interposer); *why
// the loader's text, or one of its own (valid until the next call).
void *orsk_xr_load_original(const char *file, char *path, size_t path_size, int *error, const char **why);

#ifdef __cplusplus
}
#endif
