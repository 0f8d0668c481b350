// Stand-in tools in a sandbox install: the program tsxr_stub_tool under each tool's name in
// <install>/bin, recording what it receives (tsxr_stub_tool.cpp).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tsxr_test {

// Links <bin>/<name> to the stand-in for each name; a fatal failure otherwise.
inline void install_stub_tools(const std::filesystem::path &bin, const std::string &stub,
                               const std::vector<std::string> &names) {
  std::filesystem::create_directories(bin);
  for (const std::string &name : names) {
    std::error_code ec;
    std::filesystem::create_symlink(stub, bin / name, ec);
    ASSERT_FALSE(ec) << (bin / name) << ": " << ec.message();
  }
}

}  // namespace tsxr_test
