// In-memory form of one registry root and its text file format.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace xreg {

struct Value {
  uint32_t type = 0;
  std::string data;
};

struct Key {
  std::string name;                                     // as given when created
  std::map<std::string, Value> values;                  // by exact name
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name
};

// ASCII lower case: the identity of a key name.
std::string fold(std::string_view name);

// Splits and checks a key path; returns XREG_OK or XREG_ERR_BAD_NAME.
int split_path(const char *path, std::vector<std::string> &names);

// Checks a value name; NULL stands for the empty (default) name.
int check_value_name(const char *name);

// Walks down from the root; nullptr when a key on the way is missing.
Key *find_key(Key &root, const std::vector<std::string> &names);
const Key *find_key(const Key &root, const std::vector<std::string> &names);

// Walks down, creating what is missing with the case given.
Key &make_key(Key &root, const std::vector<std::string> &names);

std::string serialize(const Key &root);

// Returns false when the text is not a well-formed store file.
bool parse(std::string_view text, Key &root);

}  // namespace xreg
