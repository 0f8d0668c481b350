// A library swap for tests: an interposer library takes the place of one of the middleware's
// libraries in <FilePath>/lib, the original kept beside it as liborig<name>.so.1, the way an
// installation swaps them. Applications reach the folder through LD_LIBRARY_PATH.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tsxr_test {

inline std::filesystem::path library_file(const std::filesystem::path &lib_dir, const std::string &name) {
  return lib_dir / ("lib" + name + ".so.1");
}

inline std::filesystem::path original_library_file(const std::filesystem::path &lib_dir, const std::string &name) {
  return lib_dir / ("liborig" + name + ".so.1");
}

// Swaps interposer in for lib<name>.so.1 of lib_dir (name "xrm" or "xric32"): the original is
// renamed liborig<name>.so.1 and a copy of interposer (a real file) takes its name. A fatal
// failure otherwise: call through ASSERT_NO_FATAL_FAILURE.
inline void swap_in_library(const std::filesystem::path &lib_dir, const std::string &name,
                            const std::filesystem::path &interposer) {
  const auto library = library_file(lib_dir, name), original = original_library_file(lib_dir, name);
  ASSERT_TRUE(std::filesystem::is_regular_file(library)) << library << " is not installed";
  ASSERT_FALSE(std::filesystem::exists(original)) << "swapped already: " << original;
  std::error_code ec;
  std::filesystem::rename(library, original, ec);
  ASSERT_FALSE(ec) << "cannot rename " << library << ": " << ec.message();
  std::filesystem::copy_file(interposer, library, ec);
  ASSERT_FALSE(ec) << "cannot copy " << interposer << ": " << ec.message();
}

// Puts the original back in place of the interposer.
inline void swap_out_library(const std::filesystem::path &lib_dir, const std::string &name) {
  const auto library = library_file(lib_dir, name), original = original_library_file(lib_dir, name);
  ASSERT_TRUE(std::filesystem::is_regular_file(original)) << "not swapped: " << original;
  std::error_code ec;
  std::filesystem::remove(library, ec);
  std::filesystem::rename(original, library, ec);
  ASSERT_FALSE(ec) << "cannot rename " << original << ": " << ec.message();
}

}  // namespace tsxr_test
