// A temporary folder per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tsxr_test_files.h"

// Fixture that gives each test its own new folder and removes it with its contents afterwards.
// unique_component is public and static, so plain TESTs can use it without the fixture.
class SvcSandbox : public ::testing::Test {
 public:
  // A component name no other test of this process uses.
  static std::string unique_component(const char *stem) {
    static int n = 0;
    return std::string(stem) + std::to_string(++n);
  }

 protected:
  void SetUp() override {
    umask(022);
    char tmpl[] = "/tmp/tssvc-test-XXXXXX";
    // mkdtemp overwrites the X's in place, hence the writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  static std::string read_file(const std::string &p) { return tsxr_test::read_file(p); }

  static std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    // A final newline adds no empty line: "a\nb\n" gives two entries, and empty text gives none.
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }

  std::string dir_;
};
