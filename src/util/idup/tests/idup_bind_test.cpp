// Binding the mechanism library: a missing library, and one that lacks some names.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tsxr_test_registry.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"
#include "util/stubs/tests/orsk_stubs_fake_daemon.h"

namespace {

class BindTest : public DaemonSandbox {
 protected:
  static void SetToolkitPath(const std::string &path) {
    tsxr_test::set_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE, path);
  }
};

TEST_F(BindTest, MissingLibraryBindsNothing) {
  EXPECT_EQ(orsk_idup_init(), 0);  // no toolkit install path
  SetToolkitPath("relative/trm");
  EXPECT_EQ(orsk_idup_init(), 0);  // never searched for
  SetToolkitPath(sandbox_.string());
  EXPECT_EQ(orsk_idup_init(), 0);  // nothing under lib/
  EXPECT_EQ(orsk_idup_table.idup_establish_env, nullptr);
}

TEST_F(BindTest, LibraryLackingNamesBindsTheRestAndStillGivesAnEnvironment) {
  SetToolkitPath(PARTIAL_TOOLKIT_DIR);
  ASSERT_EQ(orsk_idup_init(), 1);
  EXPECT_EQ(orsk_idup_table.toolkit_version, 7);
  EXPECT_STREQ(orsk_idup_table.library_name, "libtrm7veldidup.so");
  EXPECT_NE(orsk_idup_table.idup_establish_env, nullptr);
  EXPECT_EQ(orsk_idup_table.veld_establish_creds, nullptr);
  EXPECT_EQ(orsk_idup_table.trmveld_software_non_blind, nullptr);

  // Operations whose entries are missing fail instead of calling them.
  trmveld_pkcs11_token_t token = nullptr;
  veld_authenticator_t auth = nullptr;
  gss_cred_id_t cred = nullptr;
  tsxr_i32 pki = 1;
  EXPECT_EQ(orsk_idup_acquire_cred_with_auth(&pki, 0, "/keys/a", "a", nullptr, nullptr, nullptr, &token, &auth, &cred),
            1);
  OM_uint32 minor = 0;
  gss_buffer_desc in = {1, const_cast<char *>("x")}, out = {0, nullptr};
  EXPECT_EQ(orsk_idup_se_singlebuffer_protect(&pki, nullptr, nullptr, nullptr, &in, 0, &minor, &out, nullptr),
            GSS_S_FAILURE);

  // RSA blinding off asks for the missing switch: only a debug line, the environment stands.
  StartAndConnect();
  daemon_->Script(FakeDaemon::Reply(reply_frame(0x80C, 0, {u32_field(0), u32_field(0), u32_field(0)})));
  idup_env_t env = nullptr;
  EXPECT_EQ(orsk_idup_establish_env(&pki, nullptr, &token, &env), 0);
  EXPECT_NE(env, nullptr);
  EXPECT_EQ(orsk_idup_abolish_env(&pki, &env, &minor), 0u);
}

TEST_F(BindTest, EnvironmentNeedsTheAcceleratorSettings) {
  SetToolkitPath(PARTIAL_TOOLKIT_DIR);
  ASSERT_EQ(orsk_idup_init(), 1);
  tsxr_i32 pki = 1;
  idup_env_t env = nullptr;
  trmveld_pkcs11_token_t token = nullptr;
  EXPECT_EQ(orsk_idup_establish_env(&pki, nullptr, &token, &env), 1);  // no daemon
  EXPECT_EQ(env, nullptr);
}

// The acquisition's calls as the recording mechanism saw them.
std::string RecordedCalls() {
  std::string path = std::string(RECORDING_TOOLKIT_DIR) + "/lib/libtrm7veldidup.so";
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return "(not loaded)";
  auto log = reinterpret_cast<const char *(*)()>(dlsym(handle, "recording_toolkit_log"));
  auto reset = reinterpret_cast<void (*)()>(dlsym(handle, "recording_toolkit_reset"));
  std::string text = log ? log() : "(no log)";
  if (reset) reset();
  dlclose(handle);
  return text;
}

TEST_F(BindTest, AcquisitionHandsTheToolkitExactBuffers) {
  SetToolkitPath(RECORDING_TOOLKIT_DIR);
  ASSERT_EQ(orsk_idup_init(), 1);
  tsxr_i32 pki = 1;
  trmveld_pkcs11_token_t token = nullptr;
  veld_authenticator_t auth = nullptr;
  gss_cred_id_t cred = nullptr;

  // Key database: the path (15 characters), a newline and the label, the NUL not counted.
  ASSERT_EQ(orsk_idup_acquire_cred_with_auth(&pki, 0, "/keys/databases", "alice", nullptr, nullptr, nullptr, &token,
                                             &auth, &cred),
            0);
  EXPECT_EQ(RecordedCalls(),
            "kdb 15 [/keys/databases] +nul\n"
            "password none\n"
            "name 21 [/keys/databases\\nalice] +nul\n");

  // A token: library and label count their NUL, the PIN does not; the name is the label.
  ASSERT_EQ(orsk_idup_acquire_cred_with_auth(&pki, 0, "/keys/second", "alice", "/lib/p11.so", "tok", "1234", &token,
                                             &auth, &cred),
            0);
  EXPECT_NE(token, nullptr);
  EXPECT_EQ(RecordedCalls(),
            "kdb 12 [/keys/second] +nul\n"
            "password none\n"
            "p11-library 12 [/lib/p11.so\\0]\n"
            "p11-label 4 [tok\\0]\n"
            "p11-pin 4 [1234] +nul\n"
            "token-name 6 [alice\\0]\n");

  // Neither token nor label: nothing to name, and what was opened is released again.
  token = nullptr;
  EXPECT_EQ(
      orsk_idup_acquire_cred_with_auth(&pki, 0, "/keys/databases", "", nullptr, nullptr, nullptr, &token, &auth, &cred),
      1);
  EXPECT_EQ(auth, nullptr);
  EXPECT_EQ(RecordedCalls(), "kdb 15 [/keys/databases] +nul\npassword none\n");
}

TEST(CredsCallback, StoresAndReturnsTheComplement) {
  int32_t result = 0;
  EXPECT_EQ(orsk_idup_creds_callback(0, &result), (int32_t)0xFFFFFFFF);
  EXPECT_EQ(result, (int32_t)0xFFFFFFFF);
  EXPECT_EQ(orsk_idup_creds_callback(0x0F0F0F0F, &result), (int32_t)0xF0F0F0F0);
}

}  // namespace
