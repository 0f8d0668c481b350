// Registration, catalog tables and texts, status texts, common paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "svc_sandbox.h"
#include "ts_svc.h"

namespace {

// The row with the null name ends the table. It is not counted: the first test expects a
// subcomp_count of 1 from kOne.
const ts_svc_subcomp_t kOne[] = {{"only", "Only", 1, 0}, {nullptr, nullptr, 0, 0}};
const ts_svc_subcomp_t kEmpty[] = {{nullptr, nullptr, 0, 0}};

TEST(SvcRegistry, RegistersOnceByNameAndUnregisters) {
  std::string name = SvcSandbox::unique_component("reg");
  int st = -1;
  ts_svc_handle_t h = ts_svc_register(kOne, name.c_str(), &st);
  ASSERT_EQ(st, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->subcomp_count, 1u);
  EXPECT_STREQ(h->subcomps[0].name, "only");

  // The name is still held by h, so a second registration yields no handle. The first one is
  // untouched by the refusal and is unregistered normally below.
  EXPECT_EQ(ts_svc_register(kOne, name.c_str(), &st), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_ALREADY_REGISTERED);

  ts_svc_unregister(h, &st);
  EXPECT_EQ(st, 0);
  ts_svc_unregister(h, &st);  // the layer knows it is gone
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_HANDLE);

  h = ts_svc_register(kOne, name.c_str(), &st);  // the name is free again
  EXPECT_EQ(st, 0);
  ts_svc_unregister(h, &st);
}

TEST(SvcRegistry, RefusesMissingNamesAndEmptyTables) {
  int st = 0;
  EXPECT_EQ(ts_svc_register(kEmpty, "empty", &st), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ARGUMENT);
  EXPECT_EQ(ts_svc_register(kOne, "", &st), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ARGUMENT);
  EXPECT_EQ(ts_svc_register(nullptr, "none", &st), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_ARGUMENT);
}

TEST(SvcCatalog, TablesMustBeSortedWithoutDuplicates) {
  // Each table breaks one rule: here code 0x7C000002 stands before 0x7C000001, the next repeats
  // 0x7C000003, and the third has a null text.
  static const ts_msg_entry_t unsorted[] = {{0x7C000002, "b"}, {0x7C000001, "a"}};
  static const ts_msg_entry_t duplicate[] = {{0x7C000003, "a"}, {0x7C000003, "b"}};
  static const ts_msg_entry_t no_text[] = {{0x7C000004, nullptr}};
  static const ts_msg_entry_t good[] = {{0x7C000010, "ten %d"}, {0x7C000011, "eleven"}};
  int st = 0;
  for (const ts_msg_entry_t *t : {unsorted, duplicate}) {
    ts_msg_define_msg_table(t, 2, &st);
    EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_TABLE);
  }
  ts_msg_define_msg_table(no_text, 1, &st);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_TABLE);
  // The table itself is valid and is accepted further down; it is the count of 0 that is refused.
  ts_msg_define_msg_table(good, 0, &st);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_BAD_TABLE);
  EXPECT_EQ(ts_msg_get_msg(0x7C000002, &st), nullptr);  // nothing of a refused table is known

  ts_msg_define_msg_table(good, 2, &st);
  EXPECT_EQ(st, 0);
  ts_msg_define_msg_table(good, 2, &st);  // again: harmless
  EXPECT_EQ(st, 0);
  // The text comes back as stored, with %d unexpanded, and the caller releases it with ts_free.
  char *text = ts_msg_get_msg(0x7C000010, &st);
  EXPECT_EQ(st, 0);
  EXPECT_STREQ(text, "ten %d");
  ts_free(text);
  // One past the last code of the good table, so the lookup has to miss.
  EXPECT_EQ(ts_msg_get_msg(0x7C000012, &st), nullptr);
  EXPECT_EQ(static_cast<uint32_t>(st), TS_SVC_S_MSG_NOT_FOUND);
}

TEST(SvcCatalog, StatusTextsFitTheBuffer) {
  // Static like the table that points into it, so the pointers stay good after the test body ends;
  // nothing here takes the table out again.
  static std::string long_text(1000, 'L');
  static const ts_msg_entry_t table[] = {{0x7C000100, "catalog status"}, {0x7C000101, long_text.c_str()}};
  int st = -1;
  ts_msg_define_msg_table(table, 2, &st);
  ASSERT_EQ(st, 0);
  struct Case {
    uint32_t status;
    const char *want_prefix;
  } cases[] = {
      {0, "Successful completion"},
      {TS_SVC_S_ALREADY_REGISTERED, "Serviceability: component already registered"},
      {0x7C000100, "catalog status"},
      {0x7C000101, "LLLL"},
      {0x12345678, "Unknown status 0x12345678"},
  };
  for (const auto &c : cases) {
    char buf[TS_ERROR_TEXT_LEN];
    // With the buffer full of X and inq at -1, a terminator or a 0 found afterwards must have been
    // written by the call.
    std::memset(buf, 'X', sizeof buf);
    int inq = -1;
    ts_error_inq_text(c.status, buf, &inq);
    EXPECT_EQ(inq, 0);
    ASSERT_NE(std::memchr(buf, '\0', sizeof buf), nullptr);
    // rfind starting at position 0 can match only there, which makes this a starts-with check.
    EXPECT_EQ(std::string(buf).rfind(c.want_prefix, 0), 0u) << buf;
  }
  char buf[TS_ERROR_TEXT_LEN];
  // A null status pointer is accepted. The text of 1000 letters is cut to TS_ERROR_TEXT_LEN - 1
  // characters, leaving the last byte for the terminator.
  ts_error_inq_text(0x7C000101, buf, nullptr);
  EXPECT_EQ(std::strlen(buf), TS_ERROR_TEXT_LEN - 1u);
}

TEST(SvcPaths, CommonLogDirectoryComesFromTheSetting) {
  // The unset case has to come before the successful init below, since ts_get_path is expected to
  // have no answer yet.
  unsetenv("TS_COMMON_LOG_DIR");
  EXPECT_NE(ts_kestova_common_directory_init("KLX"), 0);
  EXPECT_EQ(ts_get_path(TS_PATH_COMMON_LOGS), nullptr);

  setenv("TS_COMMON_LOG_DIR", "relative/logs", 1);
  EXPECT_NE(ts_kestova_common_directory_init("KLX"), 0);

  // The trailing slash is dropped from the stored path: "/var/tmp/common/logs/" is answered as
  // "/var/tmp/common/logs".
  setenv("TS_COMMON_LOG_DIR", "/var/tmp/common/logs/", 1);
  EXPECT_EQ(ts_kestova_common_directory_init("KLX"), 0);
  const char *p = ts_get_path(TS_PATH_COMMON_LOGS);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "/var/tmp/common/logs");
  EXPECT_EQ(ts_get_path("#ts_something_else"), nullptr);
  unsetenv("TS_COMMON_LOG_DIR");
  EXPECT_STREQ(p, "/var/tmp/common/logs");  // earlier answers stay valid
}

}  // namespace
