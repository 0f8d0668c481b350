// xregtool: reads and writes registry values from scripts and test fixtures.
#include "xreg.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a command line into calls on the registry library. `main` checks the argument count and
// the root, then hands the arguments from the key path onward to one command function. Writing
// commands convert text to stored bytes through `encode_value`; reading commands fetch bytes with
// `read_value` and print them through `format_value`. Results go to standard output and messages
// to standard error, and each command ends in exit status 0 or 1.
const char kUsage[] =
    "usage: xregtool set <root> <key> <name> <type> <value>\n"
    "       xregtool set-stdin <root> <key> <name> <type>\n"
    "       xregtool get <root> <key> <name>\n"
    "       xregtool list <root> <key>\n"
    "       xregtool create <root> <key>\n"
    "       xregtool delete <root> <key> [<name>]\n"
    "root: HKLM or HKCU. type: REG_SZ, REG_EXPAND_SZ (text), REG_DWORD,\n"
    "REG_DWORD_BIG_ENDIAN (decimal or 0x hex), REG_BINARY, REG_NONE (hex bytes).\n"
    "delete without a name removes the key with all its subkeys.\n"
    "set-stdin takes a text value from standard input, all of it (for secrets, which never\n"
    "belong on a command line).\n"
    "list prints \"key<TAB>name\" per subkey, then \"value<TAB>name<TAB>type<TAB>data\".\n";

// Reports a library status in words. It returns 1 so that callers can end with `return fail(...)`;
// the status number itself does not reach the exit code.
int fail(const std::string &what, int status) {
  fprintf(stderr, "xregtool: %s: %s\n", what.c_str(), xreg_strerror(status));
  return 1;
}

// The counterpart of `fail` for input rejected by the tool itself, with the usage text added.
int usage_error(const char *what) {
  fprintf(stderr, "xregtool: %s\n%s", what, kUsage);
  return 1;
}

// Ignores case and takes the short or the long name. `root` is left unset when the result is
// false.
bool parse_root(const char *text, xreg_root &root) {
  if (strcasecmp(text, "HKLM") == 0 || strcasecmp(text, "HKEY_LOCAL_MACHINE") == 0) {
    root = XREG_LOCAL_MACHINE;
    return true;
  }
  if (strcasecmp(text, "HKCU") == 0 || strcasecmp(text, "HKEY_CURRENT_USER") == 0) {
    root = XREG_CURRENT_USER;
    return true;
  }
  return false;
}

// Appends one byte per two digits, so "00ff10" gives three bytes and an empty text gives none and
// succeeds. Callers pass an empty vector and must ignore it on failure, as "00zz" has already
// added one byte.
bool parse_hex(const char *text, std::vector<unsigned char> &out) {
  size_t len = strlen(text);
  if (len % 2 != 0) return false;
  for (size_t i = 0; i < len; i += 2) {
    char pair[3] = {text[i], text[i + 1], '\0'};
    char *end = nullptr;
    // strtoul alone would take a pair such as "+5" as 5, so both characters are checked first. The
    // casts matter because isxdigit is undefined for negative char values.
    if (!isxdigit(static_cast<unsigned char>(pair[0])) || !isxdigit(static_cast<unsigned char>(pair[1]))) return false;
    out.push_back(static_cast<unsigned char>(strtoul(pair, &end, 16)));
  }
  return true;
}

bool parse_number(const char *text, uint32_t &value) {
  // Empty text would otherwise parse as 0. A leading minus would be negated in 64 bits and not
  // refused: -18446744073709551615 would come back as 1.
  if (*text == '\0' || *text == '-' || *text == '+') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would look
  // like a new one.
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the base: "0x10" gives 16 and "258" is read as decimal.
  unsigned long long n = strtoull(text, &end, 0);
  // Three separate failures: too large for 64 bits, trailing text as in "12abc", and too large for
  // 32 bits as in 4294967296.
  if (errno != 0 || *end != '\0' || n > UINT32_MAX) return false;
  value = static_cast<uint32_t>(n);
  return true;
}

// Text values are stored with their terminator, as the product's readers expect.
bool encode_value(uint32_t type, const char *text, std::vector<unsigned char> &data) {
  switch (type) {
    case XREG_SZ:
    case XREG_EXPAND_SZ:
      // The extra 1 copies the terminator, so "abc" is stored as 4 bytes.
      data.assign(text, text + strlen(text) + 1);
      return true;
    case XREG_DWORD:
    case XREG_DWORD_BIG_ENDIAN: {
      uint32_t n = 0;
      if (!parse_number(text, n)) return false;
      // The encoder writes through a raw pointer, so the four bytes must exist before the call.
      data.resize(4);
      return xreg_dword_encode(type, n, data.data()) == XREG_OK;
    }
    default:
      // The types left over, such as REG_BINARY and REG_NONE, are written as hex digits.
      return parse_hex(text, data);
  }
}

// Reverses `encode_value` for display; any type or length it cannot show as text or number comes
// out as hex.
std::string format_value(uint32_t type, const std::vector<unsigned char> &data) {
  uint32_t n = 0;
  switch (type) {
    case XREG_SZ:
    case XREG_EXPAND_SZ:
      // Stored text need not end in a NUL, so the search stops at the data's size. Anything after
      // the first NUL is not printed.
      return std::string(reinterpret_cast<const char *>(data.data()),
                         strnlen(reinterpret_cast<const char *>(data.data()), data.size()));
    case XREG_DWORD:
    case XREG_DWORD_BIG_ENDIAN:
      if (xreg_dword_decode(type, data.data(), data.size(), &n) == XREG_OK) return std::to_string(n);
      // A DWORD whose bytes do not decode, for instance one of the wrong length, falls through to
      // the hex output.
      break;
  }
  std::string hex;
  // Two digits and the terminator that snprintf writes.
  char byte[3];
  for (unsigned char c : data) {
    snprintf(byte, sizeof byte, "%02x", c);
    hex += byte;
  }
  return hex;
}

std::string type_text(uint32_t type) {
  const char *name = xreg_type_name(type);
  // The library returns null for a code it has no name for, and the number is printed in its
  // place.
  return name != nullptr ? name : std::to_string(type);
}

// Reads a whole value, whatever its size.
int read_value(xreg_key *key, const char *name, uint32_t &type, std::vector<unsigned char> &data) {
  void *bytes = nullptr;
  size_t size = 0;
  int rc = xreg_get_value_alloc(key, name, &type, &bytes, &size);
  if (rc != XREG_OK) return rc;
  const auto *begin = static_cast<const unsigned char *>(bytes);
  // The bytes are copied into the vector so that the library's buffer can be freed here and
  // callers have nothing to release.
  data.assign(begin, begin + size);
  free(bytes);
  return XREG_OK;
}

int cmd_set(xreg_root root, char **args) {
  const char *path = args[0], *name = args[1], *type_arg = args[2], *text = args[3];
  uint32_t type = 0;
  // Type and value are checked before the registry is touched, so a rejected command leaves no new
  // key behind.
  if (xreg_type_parse(type_arg, &type) != XREG_OK)
    return usage_error((std::string("unknown type ") + type_arg).c_str());
  std::vector<unsigned char> data;
  if (!encode_value(type, text, data))
    return usage_error((std::string("bad value for ") + type_text(type) + ": " + text).c_str());
  xreg_key *key = nullptr;
  int rc = xreg_create_key(root, path, &key);
  if (rc != XREG_OK) return fail(std::string("cannot create key ") + path, rc);
  rc = xreg_set_value(key, name, type, data.data(), data.size());
  // Closed before the result is looked at, so success and failure both release the key.
  xreg_close_key(key);
  return rc == XREG_OK ? 0 : fail(std::string("cannot set value ") + name, rc);
}

// The value is the whole of standard input, byte for byte: a text that holds no NUL.
int cmd_set_stdin(xreg_root root, char **args) {
  uint32_t type = 0;
  // Only text types are let through, and before any input is read. Their encoding cannot fail, so
  // `cmd_set` never reaches its "bad value" message, which would print the text.
  if (xreg_type_parse(args[2], &type) != XREG_OK || (type != XREG_SZ && type != XREG_EXPAND_SZ))
    return usage_error("set-stdin takes REG_SZ or REG_EXPAND_SZ");
  std::string input;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
  if (ferror(stdin)) return usage_error("cannot read standard input");
  // `encode_value` measures with strlen and would silently cut the value at the first NUL.
  if (input.find('\0') != std::string::npos) return usage_error("the value holds a NUL byte");
  // Builds the argument layout `cmd_set` expects, with the input as its fourth entry; the pointer
  // stays valid because `input` outlives the call.
  char *set_args[4] = {args[0], args[1], args[2], input.data()};
  int rc = cmd_set(root, set_args);
  std::fill(input.begin(), input.end(), '\0');
  return rc;
}

int cmd_get(xreg_root root, char **args) {
  xreg_key *key = nullptr;
  int rc = xreg_open_key(root, args[0], XREG_ACCESS_READ, &key);
  if (rc != XREG_OK) return fail(std::string("cannot open key ") + args[0], rc);
  uint32_t type = 0;
  std::vector<unsigned char> data;
  rc = read_value(key, args[1], type, data);
  xreg_close_key(key);
  if (rc != XREG_OK) return fail(std::string("cannot read value ") + args[1], rc);
  printf("%s\n", format_value(type, data).c_str());
  return 0;
}

// Each walk ends with XREG_OK once the index runs past the last item.
int list_subkeys(xreg_key *key, std::string &name) {
  for (uint32_t i = 0;; ++i) {
    // The size is capacity going in and name length coming out, so it is set again for each item.
    // The library writes through the pointer, which leaves `name.size()` unchanged.
    size_t size = name.size();
    int rc = xreg_enum_subkey(key, i, name.data(), &size);
    if (rc != XREG_OK) return rc == XREG_ERR_NO_MORE_ITEMS ? XREG_OK : rc;
    printf("key\t%s\n", name.c_str());
  }
}

int list_values(xreg_key *key, std::string &name) {
  for (uint32_t i = 0;; ++i) {
    size_t size = name.size();
    int rc = xreg_enum_value(key, i, name.data(), &size, nullptr, nullptr, nullptr);
    if (rc != XREG_OK) return rc == XREG_ERR_NO_MORE_ITEMS ? XREG_OK : rc;
    uint32_t type = 0;
    std::vector<unsigned char> data;
    // The enumeration is asked for the name alone; reading the data separately copes with any
    // size.
    rc = read_value(key, name.c_str(), type, data);
    // An error ends the walk, but lines already printed stay on standard output.
    if (rc != XREG_OK) return rc;
    printf("value\t%s\t%s\t%s\n", name.c_str(), type_text(type).c_str(), format_value(type, data).c_str());
  }
}

int cmd_list(xreg_root root, char **args) {
  xreg_key *key = nullptr;
  int rc = xreg_open_key(root, args[0], XREG_ACCESS_READ, &key);
  if (rc != XREG_OK) return fail(std::string("cannot open key ") + args[0], rc);
  // One buffer serves both walks, with room for the longest value name and its terminator.
  std::string name(XREG_MAX_VALUE_NAME + 1, '\0');
  rc = list_subkeys(key, name);
  if (rc == XREG_OK) rc = list_values(key, name);
  xreg_close_key(key);
  return rc == XREG_OK ? 0 : fail(std::string("cannot list key ") + args[0], rc);
}

int cmd_create(xreg_root root, char **args) {
  // No handle is requested, so there is nothing to close.
  int rc = xreg_create_key(root, args[0], nullptr);
  return rc == XREG_OK ? 0 : fail(std::string("cannot create key ") + args[0], rc);
}

int cmd_delete(xreg_root root, char **args, bool has_name) {
  // Without a name `args[1]` is argv's closing null pointer, so this branch must return before it
  // is used.
  if (!has_name) {
    int rc = xreg_delete_key(root, args[0]);
    return rc == XREG_OK ? 0 : fail(std::string("cannot delete key ") + args[0], rc);
  }
  xreg_key *key = nullptr;
  // Removing a value changes the key, so read access as in `cmd_get` is not enough.
  int rc = xreg_open_key(root, args[0], XREG_ACCESS_ALL, &key);
  if (rc != XREG_OK) return fail(std::string("cannot open key ") + args[0], rc);
  rc = xreg_delete_value(key, args[1]);
  xreg_close_key(key);
  return rc == XREG_OK ? 0 : fail(std::string("cannot delete value ") + args[1], rc);
}

}  // namespace

int main(int argc, char **argv) {
  // Every command needs at least a root and a key, and this check also makes argv[1] and argv[2]
  // usable below.
  if (argc < 4) return usage_error("missing arguments");
  std::string cmd = argv[1];
  xreg_root root;
  if (!parse_root(argv[2], root)) return usage_error("root must be HKLM or HKCU");
  // Counts the arguments from the key path on: "set HKLM K v REG_SZ x" has argc 7 and extra 4, and
  // `args[0]` is K. The exact counts below let the commands index `args` without checks.
  int extra = argc - 3;
  char **args = argv + 3;
  if (cmd == "set" && extra == 4) return cmd_set(root, args);
  if (cmd == "set-stdin" && extra == 3) return cmd_set_stdin(root, args);
  if (cmd == "get" && extra == 2) return cmd_get(root, args);
  if (cmd == "list" && extra == 1) return cmd_list(root, args);
  if (cmd == "create" && extra == 1) return cmd_create(root, args);
  if (cmd == "delete" && (extra == 1 || extra == 2)) return cmd_delete(root, args, extra == 2);
  return usage_error("unknown command or wrong number of arguments");
}
