// Product reads and writes of single registry values.
#include "common/getregval.h"
#include "common/tsxr.h"
#include "xreg.h"
#include "xreg_sandbox.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Strings from the product readers are released with free(), so a HeapText owns one even when an
// ASSERT ends the test early.
struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// The helpers write through the xreg calls directly, so the readers are checked against data whose
// type and bytes the test chose itself.
class RegistryValues : public RegistrySandbox {
 protected:
  // Stores data with its exact size and adds no terminator; a caller that wants one includes it. A
  // failed ASSERT returns from this helper alone, so the test that called it is marked failed but
  // goes on.
  void put(xreg_root root, const char *key_path, const char *name, uint32_t type, const std::string &data) {
    xreg_key *key = nullptr;
    ASSERT_EQ(xreg_create_key(root, key_path, &key), XREG_OK);
    ASSERT_EQ(xreg_set_value(key, name, type, data.data(), data.size()), XREG_OK);
    xreg_close_key(key);
  }
  // Stores text with its NUL: "yes" becomes 4 bytes.
  void put_string(const char *name, const char *text) {
    put(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, name, XREG_SZ, std::string(text, strlen(text) + 1));
  }
};

TEST_F(RegistryValues, StringReaderTakesOnlyExactNamesOfTypeString) {
  put_string(TSXR_INSTALL_PATH_VALUE, "/opt/tsxr");
  // The explicit count keeps the NUL in the data; built from the literal alone, the string would
  // stop before it.
  put(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, "expand", XREG_EXPAND_SZ, std::string("x\0", 2));
  put(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, "binary", XREG_BINARY, "abc");
  put(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, "bare", XREG_SZ, "no terminator");

  HeapText path(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "InstallPath"));
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path.get(), "/opt/tsxr");
  // Each call hands out its own copy.
  HeapText again(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "InstallPath"));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again.get(), path.get());
  // Writing into the first result and finding the second unchanged shows that the two share no
  // buffer.
  path.get()[0] = 'X';
  EXPECT_STREQ(again.get(), "/opt/tsxr");

  // The key path ignores letter case; the value name does not.
  HeapText folded(tsxr_reg_get_string("software\\kestova\\norvane kestova tessaral for verolune\\5.1", "InstallPath"));
  EXPECT_NE(folded, nullptr);
  // The temporary HeapText frees the string if the reader returns one against expectation, so a
  // failed check leaks nothing.
  EXPECT_EQ(HeapText(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "installpath")), nullptr);

  EXPECT_EQ(HeapText(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "expand")), nullptr);
  EXPECT_EQ(HeapText(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "binary")), nullptr);
  HeapText bare(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "bare"));
  ASSERT_NE(bare, nullptr);
  EXPECT_STREQ(bare.get(), "no terminator");
}

// A string value is the whole of its data: one with a NUL before its end (an install path of
// "/tmp" followed by more) is refused with its reason, never taken cut short.
TEST_F(RegistryValues, StringWithNulBeforeItsEndIsRefusedWithItsReason) {
  // The counts leave out the NUL the compiler adds to a literal: "/opt/tsxr\0" with 10 is nine
  // characters and one stored NUL. A single NUL as the last byte is accepted; an earlier one is
  // refused, even when just another NUL follows it.
  const struct {
    const char *what;
    std::string data;
    const char *text;  // nullptr: refused
    int status;
  } cases[] = {
      {"terminated", std::string("/opt/tsxr\0", 10), "/opt/tsxr", 0},
      {"without terminator", "/opt/tsxr", "/opt/tsxr", 0},
      {"empty with terminator", std::string("\0", 1), "", 0},
      {"NUL inside, terminated", std::string("/tmp\0/opt/tsxr\0", 15), nullptr, TSXR_REG_ERR_EMBEDDED_NUL},
      {"NUL inside, no terminator", std::string("/tmp\0/opt", 9), nullptr, TSXR_REG_ERR_EMBEDDED_NUL},
      {"two terminators", std::string("/tmp\0\0", 6), nullptr, TSXR_REG_ERR_EMBEDDED_NUL},
      {"NUL first", std::string("\0/opt/tsxr", 10), nullptr, TSXR_REG_ERR_EMBEDDED_NUL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    put(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, XREG_SZ, c.data);
    // Starts at a value none of the cases expects, so an expected 0 proves that the call wrote the
    // status.
    int status = -1;
    HeapText read(tsxr_reg_read_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, &status));
    EXPECT_EQ(status, c.status);
    // The plain reader has no status to report through, so a refusal shows there as null.
    HeapText plain(tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE));
    if (c.text) {
      ASSERT_NE(read, nullptr);
      EXPECT_STREQ(read.get(), c.text);
      ASSERT_NE(plain, nullptr);
      EXPECT_STREQ(plain.get(), c.text);
    } else {
      EXPECT_EQ(read, nullptr);
      EXPECT_EQ(plain, nullptr);
    }
  }
  EXPECT_STREQ(tsxr_reg_strerror(TSXR_REG_ERR_EMBEDDED_NUL), "string value holds a NUL character before its end");
}

TEST_F(RegistryValues, LongStringsAreReadWhole) {
  // With its terminator the value takes 5001 bytes; comparing whole strings catches a cut at any
  // length.
  std::string longer(5000, 'p');
  put_string("long", longer.c_str());
  HeapText text(tsxr_reg_get_string(TSXR_PRODUCT_KEY, "long"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text.get()), longer);
}

TEST_F(RegistryValues, MissingKeysAndValuesGiveNull) {
  // An existing key without values separates a missing value from a missing key.
  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "Empty", nullptr), XREG_OK);
  EXPECT_EQ(HeapText(tsxr_reg_get_string("Empty", "v")), nullptr);
  EXPECT_EQ(HeapText(tsxr_reg_get_string("Missing", "v")), nullptr);
  EXPECT_EQ(HeapText(tsxr_reg_get_string(nullptr, "v")), nullptr);
  EXPECT_EQ(HeapText(tsxr_reg_get_string("Empty", nullptr)), nullptr);
}

TEST_F(RegistryValues, UserStringReadsTheCurrentUsersRootOnly) {
  const char *login_key = "SOFTWARE\\Kestova\\TSXR\\5.1";
  // The same key path and value name hold different texts under the two roots, so a reader that
  // looked in the wrong one would return the other text.
  put(XREG_CURRENT_USER, login_key, "user", XREG_SZ, std::string("alice\0", 6));
  put(XREG_LOCAL_MACHINE, login_key, "user", XREG_SZ, std::string("machine\0", 8));
  HeapText user(tsxr_reg_get_user_string(login_key, "user"));
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(user.get(), "alice");
  HeapText machine(tsxr_reg_get_string(login_key, "user"));
  ASSERT_NE(machine, nullptr);
  EXPECT_STREQ(machine.get(), "machine");
  EXPECT_EQ(HeapText(tsxr_reg_get_user_string(login_key, "other")), nullptr);
}

TEST_F(RegistryValues, DwordReaderByTypeAndError) {
  const char *key = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";
  unsigned char le[4], be[4];
  // Four different bytes make a wrong byte order visible: it would give 0x04030201.
  xreg_dword_encode(XREG_DWORD, 0x01020304, le);
  xreg_dword_encode(XREG_DWORD_BIG_ENDIAN, 0x01020304, be);
  put(XREG_LOCAL_MACHINE, key, "little", XREG_DWORD, std::string(reinterpret_cast<char *>(le), 4));
  put(XREG_LOCAL_MACHINE, key, "big", XREG_DWORD_BIG_ENDIAN, std::string(reinterpret_cast<char *>(be), 4));
  put(XREG_LOCAL_MACHINE, key, "text", XREG_SZ, std::string("7\0", 2));

  struct Case {
    const char *key, *name;
    tsxr_u32 value;
    int error;
  };
  const Case cases[] = {
      {key, "little", 0x01020304, 0},
      {key, "big", 0x01020304, 0},
      {key, "LITTLE", 0, 0},  // no match is no failure
      {key, "text", 0, 0},    // another type gives 0
      {"Missing\\Key", "little", 0, XREG_ERR_NOT_FOUND},
      {"..", "little", 0, XREG_ERR_BAD_NAME},
  };
  for (const auto &c : cases) {
    int error = -1;
    EXPECT_EQ(tsxr_reg_get_dword(c.key, c.name, &error), c.value) << c.key << " " << c.name;
    EXPECT_EQ(error, c.error) << c.key << " " << c.name;
  }
  EXPECT_EQ(tsxr_reg_get_dword(key, "big", nullptr), 0x01020304u);
}

TEST_F(RegistryValues, SetStringWritesOnlyIntoExistingKeys) {
  // Without the key the call returns 0, and the probe of the topmost part of the path shows that
  // no part of it was created.
  EXPECT_EQ(tsxr_reg_set_string(TSXR_PRODUCT_KEY, "enabled", "yes"), 0);
  xreg_key *probe = nullptr;
  EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "SOFTWARE", XREG_ACCESS_READ, &probe), XREG_ERR_NOT_FOUND);

  ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, nullptr), XREG_OK);
  ASSERT_EQ(tsxr_reg_set_string(TSXR_PRODUCT_KEY, "enabled", "yes"), 1);
  ASSERT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, XREG_ACCESS_READ, &probe), XREG_OK);
  uint32_t type = 0;
  char data[8];
  // Passes the buffer's capacity in and receives the stored size, which below must be 4: "yes"
  // with its terminator.
  size_t size = sizeof data;
  ASSERT_EQ(xreg_get_value(probe, "enabled", &type, data, &size), XREG_OK);
  EXPECT_EQ(type, XREG_SZ);
  EXPECT_EQ(std::string(data, size), std::string("yes\0", 4));
  xreg_close_key(probe);
  // The key exists here, so the 0 comes from the null value name.
  EXPECT_EQ(tsxr_reg_set_string(TSXR_PRODUCT_KEY, nullptr, "x"), 0);
}

}  // namespace
