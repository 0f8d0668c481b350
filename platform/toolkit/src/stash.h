// Stash files: the key-database password, masked, in a file of fixed size.
#pragma once

#include "secret.h"
#include "trmkm.h"

#include <string>

namespace trm {

// TRMKM_ERR_STASH_NOT_FOUND when there is no file, TRMKM_ERR_STASH_INVALID
// when it is not exactly TRMKM_STASH_SIZE bytes or holds no password.
trmkm_rc read_stash(const std::string &path, Secret &password);

// TRMKM_ERR_BAD_PARAMETER when the password is empty or longer than the stash holds.
trmkm_rc write_stash(const std::string &path, const Secret &password);

}  // namespace trm
