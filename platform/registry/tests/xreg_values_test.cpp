// Values: round trips of every type and awkward names, buffer sizes, DWORD byte order.
#include "xreg.h"
#include "xreg_sandbox.h"

#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// Checks how the registry library stores, returns, replaces, deletes and enumerates values, and
// how it converts DWORDs and type names. The fixture keeps one key open for writing, while its
// read helper opens the same key again through a second handle, so expected bytes are compared
// with what was stored. Tests write through `set`, then check through `get`, or call the library
// directly where a particular status or size matters. The conversion tests at the end touch no
// registry and run without the fixture.
class XregValues : public RegistrySandbox {
 protected:
  void SetUp() override {
    // The base is set up before the key is created in it; TearDown goes in reverse and closes the
    // key before the base cleans up.
    RegistrySandbox::SetUp();
    ASSERT_EQ(xreg_create_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Test", &key_), XREG_OK);
  }
  void TearDown() override {
    xreg_close_key(key_);
    RegistrySandbox::TearDown();
  }

  int set(const char *name, uint32_t type, const Bytes &data) {
    // The size is passed separately, so NUL bytes inside the data are stored, and a string gets a
    // terminator only if the test includes one.
    return xreg_set_value(key_, name, type, data.data(), data.size());
  }

  // Reads through a fresh handle, both ways, so the value comes back from the file.
  Bytes get(const char *name, uint32_t *type) {
    xreg_key *fresh = nullptr;
    // EXPECT is used because ASSERT needs a void function; after a failed open the remaining calls
    // still run.
    EXPECT_EQ(xreg_open_key(XREG_LOCAL_MACHINE, "SOFTWARE\\Test", XREG_ACCESS_READ, &fresh), XREG_OK);
    size_t size = 0;
    // A null buffer asks for the size alone; the second call then fills a buffer of just that
    // length.
    EXPECT_EQ(xreg_get_value(fresh, name, type, nullptr, &size), XREG_OK);
    Bytes data(size, '\0');
    EXPECT_EQ(xreg_get_value(fresh, name, type, data.data(), &size), XREG_OK);

    void *heap = nullptr;
    size_t heap_size = 0;
    uint32_t heap_type = 99;
    EXPECT_EQ(xreg_get_value_alloc(fresh, name, &heap_type, &heap, &heap_size), XREG_OK);
    if (heap != nullptr) {
      EXPECT_EQ(Bytes(static_cast<char *>(heap), heap_size), data);
      // The allocating call adds a NUL that its size does not count, so text stored without a
      // terminator can still be read as a C string.
      EXPECT_EQ(static_cast<char *>(heap)[heap_size], '\0');
      EXPECT_EQ(heap_type, *type);
    }
    free(heap);
    xreg_close_key(fresh);
    return data;
  }

  // Starts null because TearDown runs even when SetUp fails, and would otherwise pass on an
  // indeterminate pointer.
  xreg_key *key_ = nullptr;
};

struct RoundTrip {
  const char *label;
  std::string name;
  uint32_t type;
  Bytes data;
};

TEST_F(XregValues, EveryTypeAndNameRoundTrips) {
  const std::vector<RoundTrip> cases = {
      {"string", "InstallPath", XREG_SZ, Bytes("/opt/tsxr\0", 10)},
      {"string without terminator", "Plain", XREG_SZ, "abc"},
      {"expandable", "Home", XREG_EXPAND_SZ, Bytes("%HOME%/x\0", 9)},
      {"binary with every byte", "Blob", XREG_BINARY,
       [] {
         Bytes all;
         for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
         return all;
       }()},
      {"empty binary", "Empty", XREG_BINARY, ""},
      {"dword", "Count", XREG_DWORD, Bytes("\x01\x02\x03\x04", 4)},
      {"big-endian dword", "Big", XREG_DWORD_BIG_ENDIAN, Bytes("\x00\x00\x01\x00", 4)},
      {"none", "Nothing", XREG_NONE, "\n"},
      {"default value", "", XREG_SZ, Bytes("default\0", 8)},
      {"name with separators and escapes", "a\\b/c %41 d\n\te", XREG_SZ, "x y\nz"},
      {"name looking like a record", ":key val 1 :", XREG_BINARY, "%%"},
      {"utf-8 name",
       "Gr\xc3\xb6\xc3\x9f"
       "e",
       XREG_SZ, "\xe2\x82\xac"},
  };
  // Everything is stored before anything is read, so a case that overwrote or damaged an earlier
  // one shows up below.
  for (const auto &c : cases) ASSERT_EQ(set(c.name.c_str(), c.type, c.data), XREG_OK) << c.label;
  for (const auto &c : cases) {
    // 99 is the type of no case, so a call that leaves the type unset fails the comparison.
    uint32_t type = 99;
    EXPECT_EQ(get(c.name.c_str(), &type), c.data) << c.label;
    EXPECT_EQ(type, c.type) << c.label;
  }
  uint32_t count = 0;
  ASSERT_EQ(xreg_query_info(key_, nullptr, &count, nullptr, nullptr), XREG_OK);
  // Equal counts show that no two names were merged into one value, the empty default name
  // included.
  EXPECT_EQ(count, cases.size());
}

TEST_F(XregValues, ValueNamesAreCaseSensitiveAndNullIsTheDefault) {
  ASSERT_EQ(set("Path", XREG_SZ, "upper"), XREG_OK);
  ASSERT_EQ(set("path", XREG_SZ, "lower"), XREG_OK);
  ASSERT_EQ(set(nullptr, XREG_SZ, "default"), XREG_OK);
  uint32_t type = 0;
  EXPECT_EQ(get("Path", &type), "upper");
  EXPECT_EQ(get("path", &type), "lower");
  EXPECT_EQ(get("", &type), "default");
  size_t size = 0;
  // Two spellings exist, yet a third that differs only in case matches neither.
  EXPECT_EQ(xreg_get_value(key_, "PATH", nullptr, nullptr, &size), XREG_ERR_NOT_FOUND);
}

TEST_F(XregValues, ReplacingAndDeletingValues) {
  ASSERT_EQ(set("v", XREG_SZ, "first"), XREG_OK);
  // The second write changes the type as well as the data, so nothing of the first may survive.
  ASSERT_EQ(set("v", XREG_BINARY, "second"), XREG_OK);
  uint32_t type = 0;
  EXPECT_EQ(get("v", &type), "second");
  EXPECT_EQ(type, XREG_BINARY);
  EXPECT_EQ(xreg_delete_value(key_, "v"), XREG_OK);
  EXPECT_EQ(xreg_delete_value(key_, "v"), XREG_ERR_NOT_FOUND);
  EXPECT_EQ(xreg_get_value(key_, "v", nullptr, nullptr, nullptr), XREG_ERR_NOT_FOUND);
}

TEST_F(XregValues, TooSmallBufferReportsTheNeededSizeAndKeepsTheBuffer) {
  ASSERT_EQ(set("v", XREG_SZ, Bytes("0123456789\0", 11)), XREG_OK);
  // Seven letters and the NUL fill all 8 bytes, three fewer than the 11 stored, so even a partial
  // copy would change the text.
  char buf[8] = "untouch";
  size_t size = sizeof buf;
  uint32_t type = 0;
  EXPECT_EQ(xreg_get_value(key_, "v", &type, buf, &size), XREG_ERR_MORE_DATA);
  EXPECT_EQ(size, 11u);
  EXPECT_STREQ(buf, "untouch");

  // Enumeration: the name's needed size counts its terminator; so does its capacity.
  char name[2];
  size_t name_size = sizeof name;
  EXPECT_EQ(xreg_enum_value(key_, 0, name, &name_size, nullptr, nullptr, nullptr), XREG_OK);
  // On success the size leaves out the terminator: "v" gives 1 although it took both bytes.
  EXPECT_EQ(name_size, 1u);
  ASSERT_EQ(set("longer", XREG_SZ, "x"), XREG_OK);
  name_size = sizeof name;
  EXPECT_EQ(xreg_enum_value(key_, 0, name, &name_size, nullptr, nullptr, nullptr), XREG_ERR_MORE_DATA);
  // "longer" now stands at index 0 though it was added last; its 6 letters and the terminator need
  // 7.
  EXPECT_EQ(name_size, 7u);

  // A data buffer of exactly the right size is enough.
  char exact[11];
  size = sizeof exact;
  EXPECT_EQ(xreg_get_value(key_, "v", nullptr, exact, &size), XREG_OK);
  EXPECT_EQ(Bytes(exact, size), Bytes("0123456789\0", 11));
}

TEST_F(XregValues, BadArgumentsAreRefused) {
  EXPECT_EQ(set("dword", XREG_DWORD, "123"), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(set("dword", XREG_DWORD_BIG_ENDIAN, "12345"), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(set("type", 6, "x"), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(xreg_set_value(key_, "null", XREG_BINARY, nullptr, 1), XREG_ERR_INVALID_PARAM);
  // The limit does not count the terminator: one letter over is refused, exactly the limit is
  // accepted.
  EXPECT_EQ(set(std::string(XREG_MAX_VALUE_NAME + 1, 'n').c_str(), XREG_SZ, "x"), XREG_ERR_BAD_NAME);
  EXPECT_EQ(set(std::string(XREG_MAX_VALUE_NAME, 'n').c_str(), XREG_SZ, "x"), XREG_OK);
  EXPECT_EQ(xreg_set_value(nullptr, "x", XREG_SZ, "x", 1), XREG_ERR_INVALID_PARAM);
  char buf[4];
  // No value "x" exists here, so this status shows that the arguments are checked before the
  // lookup.
  EXPECT_EQ(xreg_get_value(key_, "x", nullptr, buf, nullptr), XREG_ERR_INVALID_PARAM);
}

TEST(XregDword, DecodesEachByteOrderAndRoundTripsEncoding) {
  const unsigned char bytes[4] = {0x12, 0x34, 0x56, 0x78};
  uint32_t n = 0;
  ASSERT_EQ(xreg_dword_decode(XREG_DWORD, bytes, 4, &n), XREG_OK);
  EXPECT_EQ(n, 0x78563412u);
  ASSERT_EQ(xreg_dword_decode(XREG_DWORD_BIG_ENDIAN, bytes, 4, &n), XREG_OK);
  EXPECT_EQ(n, 0x12345678u);
  EXPECT_EQ(xreg_dword_decode(XREG_BINARY, bytes, 4, &n), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(xreg_dword_decode(XREG_DWORD, bytes, 3, &n), XREG_ERR_INVALID_PARAM);

  // A round trip would also pass if both directions shared one mistake; the fixed bytes above pin
  // the decoding down.
  for (uint32_t type : {XREG_DWORD, XREG_DWORD_BIG_ENDIAN}) {
    unsigned char out[4];
    ASSERT_EQ(xreg_dword_encode(type, 0xCAFEF00Du, out), XREG_OK);
    ASSERT_EQ(xreg_dword_decode(type, out, 4, &n), XREG_OK);
    EXPECT_EQ(n, 0xCAFEF00Du);
  }
}

TEST(XregTypes, NamesAndCodes) {
  uint32_t type = 0;
  ASSERT_EQ(xreg_type_parse("REG_DWORD_BIG_ENDIAN", &type), XREG_OK);
  EXPECT_EQ(type, 5u);
  ASSERT_EQ(xreg_type_parse("2", &type), XREG_OK);
  EXPECT_EQ(type, XREG_EXPAND_SZ);
  // Type names must match in case, and a number must be a known code: "2" passes, "6" does not.
  EXPECT_EQ(xreg_type_parse("reg_sz", &type), XREG_ERR_INVALID_PARAM);
  EXPECT_EQ(xreg_type_parse("6", &type), XREG_ERR_INVALID_PARAM);
  EXPECT_STREQ(xreg_type_name(XREG_BINARY), "REG_BINARY");
  EXPECT_EQ(xreg_type_name(6), nullptr);
}

}  // namespace
