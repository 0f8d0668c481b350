// Names cut out of the middleware's fixed fields, and secrets wiped before they go.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>

#include "common/tsxr_fixed_name.h"
#include "common/tsxr_secret.h"

namespace {

TEST(FixedName, EndsAtTheFirstBlankOrNulAndNeverReadsPastTheField) {
  struct Case {
    const char *field;
    size_t width;
    const char *name;
  } cases[] = {
      {"QM1     ", 8, "QM1"},                                   // blank-padded
      {"QM1\0\0\0\0\0", 8, "QM1"},                              // NUL-padded
      {"QM1 X\0\0\0", 8, "QM1"},                                // what follows a blank is padding
      {"        ", 8, ""},         {"Q\tTAB   ", 8, "Q\tTAB"},  // only a blank ends a name
      {"ABCDEFGHIJ", 4, "ABCD"},                                // a full field has no terminator
  };
  for (const Case &c : cases) {
    // Exactly width bytes on the heap: ASan reports a read past them.
    std::unique_ptr<char[]> field(new char[c.width]);
    memcpy(field.get(), c.field, c.width);
    EXPECT_EQ(tsxr_fixed_name(field.get(), c.width), c.name) << c.field;
    std::string out(c.width + 1, 'x');
    EXPECT_STREQ(tsxr_copy_fixed_name(field.get(), c.width, out.data()), c.name) << c.field;
  }
  EXPECT_EQ(tsxr_fixed_name(nullptr), "");
  char out[2] = {'x', 'x'};
  EXPECT_STREQ(tsxr_copy_fixed_name(nullptr, 1, out), "");
}

TEST(FixedName, TakesAtMostTheWidthOfAQueueName) {
  const std::string full(TSXR_NAME_LEN, 'Q');
  const std::string longer = full + "TAIL";
  EXPECT_EQ(tsxr_fixed_name(longer.c_str()), full);
}

TEST(Secret, WipedStringLeavesZerosInItsStorage) {
  std::string secret = "a password longer than the short-string buffer";
  const char *storage = secret.data();
  const size_t size = secret.size();
  tsxr_wipe(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), storage);  // clear() keeps the storage
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(storage[i], '\0') << i;
}

TEST(Secret, WipesBytesAndFreesTextsIncludingNone) {
  char pin[] = "1234";
  tsxr_wipe(pin, sizeof pin);
  EXPECT_EQ(memcmp(pin, "\0\0\0\0\0", sizeof pin), 0);
  tsxr_wipe(nullptr, 4);
  tsxr_wipe_free(nullptr);
  tsxr_wipe_free(strdup("secret"));  // ASan reports a leak or a bad free
  TsxrSecretText owned(strdup("secret"));
  EXPECT_STREQ(owned.get(), "secret");
}

}  // namespace
