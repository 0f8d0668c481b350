// A throw-away registry root for one test: TSXR_REGISTRY_ROOT points into a fresh temporary
// folder for the test's lifetime.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class RegistrySandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "xreg-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    sandbox_ = pattern;
    root_ = sandbox_ / "registry";
    setenv("TSXR_REGISTRY_ROOT", root_.c_str(), 1);
  }

  void TearDown() override {
    unsetenv("TSXR_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(sandbox_, ec);
  }

  std::filesystem::path sandbox_;  // holds root_ and nothing else unless a test adds it
  std::filesystem::path root_;
};
