// Keys: case-insensitive paths, enumeration order, names that are refused, handle life.
#include "xreg.h"
#include "xreg_sandbox.h"

#include <string>
#include <vector>

namespace {

using XregKeys = RegistrySandbox;

// Asks for indexes 0, 1, 2 and so on until the library reports no more items. Any other error is
// recorded as a test failure and ends the loop, since retrying with ever higher indexes might
// never stop; the caller then compares a partial list.
std::vector<std::string> subkeys_of(xreg_key *key) {
  std::vector<std::string> names;
  // Room for the longest name a key may have, plus its terminator.
  char name[XREG_MAX_KEY_NAME + 1];
  for (uint32_t i = 0;; ++i) {
    // The size goes in as the buffer's capacity and comes back as the name's length without
    // terminator, so it is reset on each pass. Otherwise a one-letter name would leave the next
    // call a capacity of 1.
    size_t size = sizeof name;
    int rc = xreg_enum_subkey(key, i, name, &size);
    if (rc == XREG_ERR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, XREG_OK);
    if (rc != XREG_OK) break;
    names.emplace_back(name, size);
  }
  return names;
}

std::vector<std::string> values_of(xreg_key *key) {
  std::vector<std::string> names;
  char name[64];
  for (uint32_t i = 0;; ++i) {
    size_t size = sizeof name;
    // The trailing nulls leave out everything but the name.
    int rc = xreg_enum_value(key, i, name, &size, nullptr, nullptr, nullptr);
    if (rc == XREG_ERR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, XREG_OK);
    if (rc != XREG_OK) break;
    names.emplace_back(name, size);
  }
  return names;
}

TEST_F(XregKeys, PathsIgnoreLetterCaseAndKeepTheCreatedCase) {
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Kestova\\Pelladon Runtime\\3.9", nullptr), XREG_OK);
  xreg_key *key = nullptr;
  // One trailing separator is accepted here, while a leading or doubled one is refused as a bad
  // name.
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "software\\KESTOVA\\pelladon runtime\\", XREG_ACCESS_READ, &key),
            XREG_OK);
  EXPECT_EQ(subkeys_of(key), std::vector<std::string>{"3.9"});
  xreg_close_key(key);

  // Creating again in another case opens the same key and keeps the first spelling.
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "Software\\kestova", nullptr), XREG_OK);
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "", XREG_ACCESS_READ, &key), XREG_OK);
  // A single entry shows that the second create did not add a sibling differing only in case.
  EXPECT_EQ(subkeys_of(key), std::vector<std::string>{"SOFTWARE"});
  xreg_close_key(key);
}

TEST_F(XregKeys, EnumerationOrderIsSortedAndStable) {
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "K", &key), XREG_OK);
  for (const char *sub : {"beta", "Alpha", "gamma", "ALPHA2"})
    ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, (std::string("K\\") + sub).c_str(), nullptr), XREG_OK);
  // Value names are case-sensitive, unlike key names, so "b" and "B" are two values. The length of
  // 1 stores the letter without its terminator.
  for (const char *name : {"b", "B", "a", ""}) ASSERT_EQ(xreg_set_value(key, name, XREG_SZ, "x", 1), XREG_OK);

  // Subkeys sort by their lower-cased names: "alpha" comes before "alpha2" as its prefix. Sorting
  // the spellings byte by byte would put "ALPHA2" first, because 'L' is less than 'l'.
  const std::vector<std::string> subkeys = {"Alpha", "ALPHA2", "beta", "gamma"};
  // Values sort by their exact bytes: the empty name, then 'B' (0x42), 'a' (0x61) and 'b' (0x62).
  const std::vector<std::string> values = {"", "B", "a", "b"};
  EXPECT_EQ(subkeys_of(key), subkeys);
  EXPECT_EQ(values_of(key), values);
  // A value written elsewhere in the store does not disturb this key's order.
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "Other\\Deeper", nullptr), XREG_OK);
  EXPECT_EQ(subkeys_of(key), subkeys);
  EXPECT_EQ(values_of(key), values);

  uint32_t nsub = 0, nval = 0;
  size_t max_name = 0, max_data = 0;
  ASSERT_EQ(xreg_query_info(key, &nsub, &nval, &max_name, &max_data), XREG_OK);
  EXPECT_EQ(nsub, 4u);
  EXPECT_EQ(nval, 4u);
  // This counts value names only; the longest subkey name, "ALPHA2", would give 6.
  EXPECT_EQ(max_name, 1u);
  EXPECT_EQ(max_data, 1u);
  xreg_close_key(key);
}

TEST_F(XregKeys, NamesThatCouldEscapeTheRootAreRefusedOrStayNames) {
  struct Case {
    const char *path;
    int status;
  };
  const Case cases[] = {
      {"..", XREG_ERR_BAD_NAME},
      {"..\\..\\etc", XREG_ERR_BAD_NAME},
      {"A\\..\\B", XREG_ERR_BAD_NAME},
      {".", XREG_ERR_BAD_NAME},
      {"\\leading", XREG_ERR_BAD_NAME},
      {"double\\\\sep", XREG_ERR_BAD_NAME},
      {"\\", XREG_ERR_BAD_NAME},
      {"ctl\x01name", XREG_ERR_BAD_NAME},
      {"new\nline", XREG_ERR_BAD_NAME},
      // Slashes and dots inside a name are just characters of that name.
      {"../../escape", XREG_OK},
      {"a/../../../b", XREG_OK},
      {"/etc/passwd", XREG_OK},
      {"...", XREG_OK},
  };
  for (const auto &c : cases) {
    // Both roots are tried because each keeps its files in a different folder.
    EXPECT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, c.path, nullptr), c.status) << c.path;
    EXPECT_EQ(xreg_create_key(XREG_CURRENT_USER, c.path, nullptr), c.status) << c.path;
  }
  // Tests both sides of the limit: one character over is refused, and after pop_back the name of
  // exactly the maximum length is accepted.
  std::string too_long(XREG_MAX_KEY_NAME + 1, 'k');
  EXPECT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, too_long.c_str(), nullptr), XREG_ERR_BAD_NAME);
  too_long.pop_back();
  EXPECT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, too_long.c_str(), nullptr), XREG_OK);

  // Nothing but the registry folder appeared in the sandbox, and nothing in it but the
  // store's own files.
  std::vector<std::string> top;
  for (const auto &entry : std::filesystem::directory_iterator(sandbox_)) top.push_back(entry.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"registry"});
  // Names are checked at every depth, so a folder made from part of a key name would show up here.
  // The per-user folder is named after the effective user id.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(root_)) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "machine.reg" || name == "machine.lock" || name == "users" || name == "user.reg" ||
                name == "user.lock" || name == std::to_string(geteuid()))
        << entry.path();
  }

  xreg_key *key = nullptr;
  // Opening it again shows the slashes were stored as part of one key name.
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "/etc/passwd", XREG_ACCESS_READ, &key), XREG_OK);
  xreg_close_key(key);
}

TEST_F(XregKeys, HandlesFollowTheStore) {
  xreg_key *writer = nullptr, *reader = nullptr;
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "A\\B\\C", &writer), XREG_OK);
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "A\\B\\C", XREG_ACCESS_READ, &reader), XREG_OK);

  // A read-only handle cannot write; the other handle's write is seen at once.
  EXPECT_EQ(xreg_set_value(reader, "v", XREG_SZ, "x", 1), XREG_ERR_ACCESS_DENIED);
  // The value does not exist yet, so this result also shows that access is checked before the
  // value is looked up.
  EXPECT_EQ(xreg_delete_value(reader, "v"), XREG_ERR_ACCESS_DENIED);
  ASSERT_EQ(xreg_set_value(writer, "v", XREG_SZ, "x", 1), XREG_OK);
  size_t size = 0;
  EXPECT_EQ(xreg_get_value(reader, "v", nullptr, nullptr, &size), XREG_OK);

  // Deleting a parent removes the whole subtree; handles into it then report it.
  ASSERT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, "a\\b"), XREG_OK);
  EXPECT_EQ(xreg_get_value(reader, "v", nullptr, nullptr, &size), XREG_ERR_KEY_DELETED);
  EXPECT_EQ(xreg_set_value(writer, "v", XREG_SZ, "x", 1), XREG_ERR_KEY_DELETED);
  xreg_key *gone = nullptr;
  // The delete used "a\\b", so deletion ignores letter case as opening does.
  EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "A\\B", XREG_ACCESS_READ, &gone), XREG_ERR_NOT_FOUND);
  xreg_close_key(reader);
  xreg_close_key(writer);

  xreg_key *a = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "A", XREG_ACCESS_READ, &a), XREG_OK);
  // Deleting "A\\B" takes what lies below it but leaves its parent in place.
  EXPECT_TRUE(subkeys_of(a).empty());
  xreg_close_key(a);
}

TEST_F(XregKeys, OpenAndDeleteErrors) {
  xreg_key *key = nullptr;
  EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "Missing", XREG_ACCESS_READ, &key), XREG_ERR_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "", 0, &key), XREG_ERR_INVALID_PARAM);
  // Path and access are valid here, so the root number alone causes the refusal.
  EXPECT_EQ(xreg_open_key(static_cast<xreg_root>(7), "", XREG_ACCESS_READ, &key), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, "Missing"), XREG_ERR_NOT_FOUND);
  // An empty or null path means the root itself, which can be opened but not deleted.
  EXPECT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, ""), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(xreg_delete_key(XREG_LOCAL_MACHINE, nullptr), XREG_ERR_INVALID_PARAM);
  // The root of an empty store exists and is empty.
  ASSERT_EQ(xreg_open_key(XREG_CURRENT_USER, nullptr, XREG_ACCESS_READ, &key), XREG_OK);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint32_t n = 1;
  EXPECT_EQ(xreg_query_info(key, &n, nullptr, nullptr, nullptr), XREG_OK);
  EXPECT_EQ(n, 0u);
  xreg_close_key(key);
}

}  // namespace
