/*
 * Converts a password to and from a fixed-size file by padding it with zeros and XORing every byte
 * with one mask. The same XOR masks and unmasks, so read_stash mirrors write_stash. Both wipe
 * their working buffer once it has held password bytes, and read_stash changes the caller's
 * password on success alone.
 */
#include "stash.h"

#include "file_io.h"

#include <openssl/crypto.h>

#include <vector>

namespace trm {

trmkm_rc read_stash(const std::string &path, Secret &password) {
  std::vector<unsigned char> bytes;
  trmkm_rc rc = read_file(path, bytes);
  if (rc == TRMKM_ERR_KDB_NOT_FOUND) return TRMKM_ERR_STASH_NOT_FOUND;
  if (rc != TRMKM_OK) return rc;
  if (bytes.size() != TRMKM_STASH_SIZE) {
    // Even a file of the wrong size may hold a masked password, so it is wiped too.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return TRMKM_ERR_STASH_INVALID;
  }
  for (auto &b : bytes) b ^= TRMKM_STASH_MASK;
  size_t length = 0;
  while (length < bytes.size() && bytes[length] != 0) ++length;
  // The last byte is always padding, so a full-length run means a damaged stash.
  trmkm_rc result = TRMKM_ERR_STASH_INVALID;
  if (length > 0 && length < bytes.size()) {
    password = Secret(std::string_view(reinterpret_cast<const char *>(bytes.data()), length));
    result = TRMKM_OK;
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

trmkm_rc write_stash(const std::string &path, const Secret &password) {
  // A password as long as the stash is refused, because read_stash needs at least one zero byte to
  // find the end.
  if (password.empty() || password.size() >= TRMKM_STASH_SIZE) return TRMKM_ERR_BAD_PARAMETER;
  unsigned char bytes[TRMKM_STASH_SIZE] = {0};
  for (int i = 0; i < password.size(); ++i) bytes[i] = static_cast<unsigned char>(password.c_str()[i]);
  for (auto &b : bytes) b ^= TRMKM_STASH_MASK;
  trmkm_rc rc = write_file_private(path, bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return rc;
}

}  // namespace trm
