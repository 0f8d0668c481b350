/*
 * Keeps configuration secrets encrypted at rest and reads new ones from standard input.
 * make_key_file writes the key text that read_key parses again on each conceal or reveal, so no
 * key is held between calls. conceal and reveal are inverses under the same key file, and
 * reveal_setting adds the lookup of that file in the settings. Failures come back as false or
 * nullopt with a text in *error, which must not be null.
 */
#include "am_secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace am {

namespace {
constexpr size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;

// Extraction with >> stops at white space, so the newline that make_key_file appends does not
// count towards the 64 digits.
bool read_key(const std::string &path, unsigned char key[kKeyLen], std::string *error) {
  std::ifstream in(path);
  std::string hex;
  if (!in || !(in >> hex) || hex.size() != 2 * kKeyLen) {
    *error = "cannot read the key file " + path;
    return false;
  }
  for (size_t i = 0; i < kKeyLen; ++i) {
    unsigned v;
    if (sscanf(hex.c_str() + 2 * i, "%2x", &v) != 1) {
      *error = "the key file " + path + " holds no key";
      return false;
    }
    key[i] = static_cast<unsigned char>(v);
  }
  return true;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}  // namespace

bool make_key_file(const std::string &path, std::string *error) {
  unsigned char key[kKeyLen];
  if (RAND_bytes(key, sizeof key) != 1) {
    *error = "no random bytes for a key";
    return false;
  }
  // O_EXCL refuses an existing path: replacing a key would make every secret concealed under it
  // unreadable. Mode 0600 keeps the file to its owner.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    *error = "cannot create the key file " + path + ": " + strerror(errno);
    return false;
  }
  char hex[2 * kKeyLen + 2];
  // Each snprintf also writes a NUL, which the next pair overwrites; the last one lands at index
  // 64, where the newline replaces it.
  for (size_t i = 0; i < kKeyLen; ++i) snprintf(hex + 2 * i, 3, "%02x", key[i]);
  hex[2 * kKeyLen] = '\n';
  bool ok = ::write(fd, hex, 2 * kKeyLen + 1) == static_cast<ssize_t>(2 * kKeyLen + 1);
  ::close(fd);
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) *error = "cannot write the key file " + path;
  return ok;
}

std::optional<std::string> conceal(const std::string &clear, const std::string &key_file, std::string *error) {
  unsigned char key[kKeyLen];
  if (!read_key(key_file, key, error)) return std::nullopt;
  // GCM ciphertext is as long as the clear text, so a 10-character password gives 12 + 10 + 16 =
  // 38 bytes.
  std::vector<unsigned char> blob(kIvLen + clear.size() + kTagLen);
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  // The IV is drawn anew for each call because GCM must not repeat one under the same key;
  // concealing the same text twice therefore gives different results. The tag can be fetched only
  // after EncryptFinal.
  bool ok =
      ctx && RAND_bytes(blob.data(), kIvLen) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
      EVP_EncryptUpdate(ctx.get(), blob.data() + kIvLen, &len, reinterpret_cast<const unsigned char *>(clear.data()),
                        static_cast<int>(clear.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), blob.data() + kIvLen + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, blob.data() + kIvLen + clear.size()) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    *error = "encryption failed";
    return std::nullopt;
  }
  // The extra byte takes the NUL that EVP_EncodeBlock appends, and resize drops it: 38 bytes need
  // 53 here and leave 52 characters.
  std::string b64(4 * ((blob.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(b64.data()), blob.data(), static_cast<int>(blob.size()));
  b64.resize(n);
  return std::string(kSecretPrefix) + b64;
}

std::optional<std::string> reveal(const std::string &stored, const std::string &key_file, std::string *error) {
  size_t plen = strlen(kSecretPrefix);
  if (stored.compare(0, plen, kSecretPrefix) != 0) return stored;
  std::string b64 = stored.substr(plen);
  std::vector<unsigned char> blob(3 * (b64.size() / 4) + 3);
  int n = b64.size() % 4 == 0 ? EVP_DecodeBlock(blob.data(), reinterpret_cast<const unsigned char *>(b64.data()),
                                                static_cast<int>(b64.size()))
                              : -1;
  // 52 characters ending in one '=' decode to 39, corrected to the 38 bytes that were encoded.
  if (n >= 0) {  // EVP_DecodeBlock counts the padding as data
    if (!b64.empty() && b64.back() == '=') --n;
    if (b64.size() > 1 && b64[b64.size() - 2] == '=') --n;
  }
  // The cast keeps the comparison signed, so the -1 of undecodable text fails here too. Exactly 28
  // bytes is valid: an empty secret.
  if (n < static_cast<int>(kIvLen + kTagLen)) {
    *error = "the stored secret is damaged";
    return std::nullopt;
  }
  unsigned char key[kKeyLen];
  if (!read_key(key_file, key, error)) return std::nullopt;
  size_t ct_len = n - kIvLen - kTagLen;
  std::string clear(ct_len, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, blob.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()), &len, blob.data() + kIvLen,
                              static_cast<int>(ct_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, blob.data() + kIvLen + ct_len) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(clear.data()) + len, &len) == 1;
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) {
    // DecryptUpdate has already produced text before DecryptFinal checks the tag, so
    // unauthenticated output is wiped and not returned.
    OPENSSL_cleanse(clear.data(), clear.size());
    *error = "the stored secret does not match the key file";
    return std::nullopt;
  }
  return clear;
}

// Tests the prefix before looking up key-file, so settings with only plain values need no such
// entry.
std::optional<std::string> reveal_setting(const StanzaFile &file, const std::string &stored, std::string *error) {
  if (stored.compare(0, strlen(kSecretPrefix), kSecretPrefix) != 0) return stored;
  std::string key_file = file.value("aznapi-configuration", "key-file");
  if (key_file.empty()) {
    *error = "key-file is missing from stanza aznapi-configuration";
    return std::nullopt;
  }
  return reveal(stored, key_file, error);
}

std::string read_secret_line() {
  termios saved{};
  bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also discards input typed before the echo went off.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::cerr << "password: " << std::flush;
  }
  std::string line;
  std::getline(std::cin, line);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line is ended here.
    std::cerr << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace am
