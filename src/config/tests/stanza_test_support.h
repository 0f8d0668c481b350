// A sandbox folder with one stanza file, and helpers to look at the file's bytes.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/stanza.h"
#include "ts_svc.h"
#include "tsxr_test_files.h"
#include "tsxr_test_tempdir.h"

class StanzaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(temp_.create("stanza_test"));
    dir_ = temp_.path().string();
    path_ = dir_ + "/test.conf";
  }
  void TearDown() override {
    if (handle_) stzClose(handle_);
  }

  void Write(const std::string &text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::string Contents() const { return tsxr_test::read_file(path_); }
  // Writes the file and opens it; the handle is closed by the fixture.
  StzHandle *Open(const std::string &text, int mode = STZ_MODE_WRITE, int syntax = STZ_SYNTAX_BRACKET) {
    Write(text);
    return Reopen(mode, syntax);
  }
  StzHandle *Reopen(int mode = STZ_MODE_WRITE, int syntax = STZ_SYNTAX_BRACKET) {
    if (handle_) stzClose(handle_);
    int status = -1;
    handle_ = stzOpenWithSyntax(path_.c_str(), syntax, mode, &status);
    EXPECT_EQ(status, STZ_OK);
    return handle_;
  }
  size_t FilesInDir() const {
    size_t n = 0;
    for (auto &entry : std::filesystem::directory_iterator(dir_)) n += entry.is_regular_file() || entry.is_symlink();
    return n;
  }
  static bool RunningAsRoot() { return geteuid() == 0; }

  tsxr_test::TempDir temp_;
  std::string dir_;
  std::string path_;
  StzHandle *handle_ = nullptr;
};

// The text the handle recorded for a failure, "" when none.
inline std::string ErrorText(const StzHandle *h) { return h->error_text ? h->error_text : ""; }

// Sends the error records of the serviceability layer to a file for the life of the object.
class ErrorLog {
 public:
  explicit ErrorLog(const std::string &path) : path_(path) {
    int status = 0;
    ts_svc_routing(("ERROR:FILE:" + path_).c_str(), &status);
    EXPECT_EQ(status, 0);
  }
  ~ErrorLog() {
    int status = 0;
    ts_svc_routing("ERROR:STDERR", &status);
  }
  std::string Text() const { return tsxr_test::read_file(path_); }
  // The record names the message by its id, or by its printable id once the catalog is registered.
  bool Has(const char *hex_id, const char *printable_id) const {
    std::string text = Text();
    return text.find(hex_id) != std::string::npos || text.find(printable_id) != std::string::npos;
  }

 private:
  std::string path_;
};
