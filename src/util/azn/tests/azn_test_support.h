// Fixture shared by the authorization tests: a fresh scripted runtime and credential cache.
#pragma once

#include <gtest/gtest.h>

#include "accessmgr/azn.h"
#include "config/orsk_config_update.h"
#include "util/azn/orsk_azn.h"
#include "util/azn/orsk_azn_cred.h"
#include "util/azn/tests/fake_azn.h"

class AznFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_azn::reset();
    orsk_config_update_time = 0;
    // Dropped before init so that no credentials of an earlier test are reused.
    orsk_creds_cache_destroy();
    orsk_creds_cache_init(lifetime());
  }
  void TearDown() override {
    // Must precede the counts: credentials still held by the cache would show up as leaked.
    orsk_creds_cache_destroy();
    EXPECT_EQ(fake_azn::live_creds(), 0) << "credentials leaked";
    EXPECT_EQ(fake_azn::live_lists(), 0) << "attribute lists leaked";
  }
  // Override to run a test with another cache lifetime; SetUp reads it.
  virtual const char *lifetime() { return "20000000"; }
};
