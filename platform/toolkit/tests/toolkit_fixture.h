// Key databases for the toolkit's tests and benchmark, made once per program
// with the key tool in a temporary folder that is removed at exit.
#pragma once

#include <string>
#include <vector>

namespace trm_test {

constexpr const char *kPassword = "test-Passw0rd";

struct TestPki {
  std::string dir;
  std::string ca;     // the CA's own key database (label "ca", self-signed)
  std::string alice;  // users issued by the CA, trusting it, stashed; label = user name
  std::string bob;
  std::string carol;                     // not in alice's key database: found through the callback
  std::vector<unsigned char> carol_der;  // carol's certificate, DER

  static const TestPki &get();
  // mallory: issued by a CA that nobody else trusts; made on first use.
  static const std::string &mallory();
};

// Runs the key tool in-process with the test password; returns its exit code.
int keytool(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr);

// A fresh empty folder under the fixture's folder.
std::string scratch_dir(const std::string &name);

std::vector<unsigned char> read_bytes(const std::string &path);

}  // namespace trm_test
