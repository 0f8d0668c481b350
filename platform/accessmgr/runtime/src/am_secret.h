// Stored secrets (the bind password of a settings file): "{AES}" + base64(iv | ciphertext | tag),
// AES-256-GCM under a key held in a key file of its own (64 hex digits), named by
// [aznapi-configuration] key-file of the same settings file. Values without the prefix are
// taken as they stand.
#pragma once

#include <optional>
#include <string>

#include "am_settings.h"

namespace am {

inline constexpr const char *kSecretPrefix = "{AES}";

bool make_key_file(const std::string &path, std::string *error);
std::optional<std::string> conceal(const std::string &clear, const std::string &key_file, std::string *error);
std::optional<std::string> reveal(const std::string &stored, const std::string &key_file, std::string *error);
// reveal() with the key file that the settings file names.
std::optional<std::string> reveal_setting(const StanzaFile &file, const std::string &stored, std::string *error);

// The first line of standard input, without its line end; typed at a terminal, it is not
// echoed and "password: " is asked for on standard error.
std::string read_secret_line();

}  // namespace am
