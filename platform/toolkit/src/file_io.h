// Whole-file reads and crash-safe writes of key material.
#pragma once

#include "trmkm.h"

#include <string>
#include <vector>

namespace trm {

// TRMKM_ERR_KDB_NOT_FOUND when the file does not exist, TRMKM_ERR_KDB_IO on other failures.
trmkm_rc read_file(const std::string &path, std::vector<unsigned char> &bytes);

// Writes through a temporary file in the same folder and renames it over the
// target, so that a failed write never leaves half a key database. Mode 0600.
trmkm_rc write_file_private(const std::string &path, const unsigned char *data, size_t size);

bool file_exists(const std::string &path);

}  // namespace trm
