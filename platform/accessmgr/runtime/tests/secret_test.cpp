/*
 * Checks that a value concealed under a key file comes back in clear with that key, and is refused
 * with another key or after damage. The first test calls conceal and reveal directly; the second
 * reads a concealed entry through the administration interface. Both make the key file in their
 * own sandbox before concealing anything.
 */
#include <gtest/gtest.h>

#include "accessmgr/oxadmin.h"
#include "am_secret.h"
#include "sandbox.h"

namespace {

TEST(Secret, ConcealedValuesRevealOnlyWithTheirKey) {
  am_test::Sandbox box;
  std::string error;
  ASSERT_TRUE(am::make_key_file(box.path("key"), &error)) << error;
  ASSERT_TRUE(am::make_key_file(box.path("other"), &error)) << error;
  EXPECT_FALSE(am::make_key_file(box.path("key"), &error)) << "an existing key is never replaced";
  // The empty value matters because reveal must return an empty string for it, which differs from
  // the empty result that means failure.
  for (std::string clear : {std::string("s3cret pass"), std::string(), std::string(200, 'x')}) {
    auto stored = am::conceal(clear, box.path("key"), &error);
    ASSERT_TRUE(stored) << error;
    // Searching for an empty string succeeds at position 0, so the empty case looks for a control
    // character instead.
    EXPECT_EQ(stored->find(clear.empty() ? "\x01" : clear), std::string::npos);
    EXPECT_EQ(am::reveal(*stored, box.path("key"), &error), clear);
    EXPECT_FALSE(am::reveal(*stored, box.path("other"), &error));
    std::string damaged = *stored;
    // Flips one bit near the end; reveal must then fail, not return altered text.
    damaged[damaged.size() - 3] ^= 1;
    EXPECT_FALSE(am::reveal(damaged, box.path("key"), &error));
  }
  EXPECT_EQ(am::reveal("plain", box.path("key"), &error), "plain");
}

TEST(Secret, ConfigValuesAreReadInClear) {
  am_test::Sandbox box;
  std::string error;
  ASSERT_TRUE(am::make_key_file(box.path("key"), &error));
  auto stored = am::conceal("bind secret", box.path("key"), &error);
  ASSERT_TRUE(stored);
  // The reader is given only the path of this file, so it has to find the key through the key-file
  // entry.
  std::string conf = box.write("tsxrazn.conf", "[aznapi-configuration]\nkey-file = " + box.path("key") +
                                                   "\n[ldap]\nbind-pwd = " + *stored + "\nhost = h1\nhost = h2\n");
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
  ASSERT_TRUE(oxadmin_context_createlocal(nullptr, nullptr, nullptr, "local", &ctx, &resp));
  unsigned long count = 0;
  char **values = nullptr;
  ASSERT_TRUE(oxadmin_cfg_getvalue(ctx, conf.c_str(), "ldap", "bind-pwd", &count, &values, &resp));
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(values[0], "bind secret");
  oxadmin_free(values);
  ASSERT_TRUE(oxadmin_cfg_getvalue(ctx, conf.c_str(), "ldap", "host", &count, &values, &resp));
  EXPECT_EQ(count, 2u);
  oxadmin_free(values);
  EXPECT_FALSE(oxadmin_cfg_getvalue(ctx, box.path("none.conf").c_str(), "ldap", "host", &count, &values, &resp));
  // A local context cannot administer the policy.
  EXPECT_FALSE(oxadmin_objectspace_create(ctx, "/TSXR", 10, "", &resp));
  EXPECT_EQ(oxadmin_response_getreason(resp), OXADMIN_REASON_NOT_LOGGED_IN);
  // The context is ended before its handle is freed, and resp is freed after the call that may
  // still write to it.
  oxadmin_context_delete(ctx, &resp);
  oxadmin_free(ctx);
  oxadmin_free(resp);
  oxadmin_free(reinterpret_cast<void *>(0x1234));  // not handed out: ignored
}

}  // namespace
