// The folder of the tsxr_slapd CTest fixture (named by TSXR_SLAPD_DIR): where the private
// test directory server listens and who administers it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "tsxr_test_files.h"

namespace tsxr_test {

struct SlapdFixture {
  std::filesystem::path dir;
  std::string url, ldaps_url;  // ldap://127.0.0.1:<port>, ldaps://127.0.0.1:<ldaps_port>
  int port = 0, ldaps_port = 0;
  std::string manager_dn, manager_pwd;  // the directory manager
  std::string admin_id, admin_pwd;      // a member of sec-admins
  std::filesystem::path ca_pem() const { return dir / "ca.pem"; }
  std::filesystem::path other_ca_pem() const { return dir / "other-ca.pem"; }
};

// The port of a url ending in ":<port>"; 0 when there is none.
inline int url_port(const std::string &url) {
  size_t colon = url.rfind(':');
  if (colon == std::string::npos || colon + 1 >= url.size()) return 0;
  int port = 0;
  for (size_t i = colon + 1; i < url.size() && url[i] >= '0' && url[i] <= '9'; ++i) {
    port = port * 10 + (url[i] - '0');
    if (port > 65535) return 0;
  }
  return port;
}

// What a fixture folder holds; empty fields where a file is missing.
inline SlapdFixture read_slapd_fixture(const std::filesystem::path &dir) {
  SlapdFixture f;
  f.dir = dir;
  f.url = read_file(dir / "url");
  f.port = url_port(f.url);
  f.ldaps_url = read_file(dir / "ldaps_url");
  f.ldaps_port = url_port(f.ldaps_url);
  f.manager_dn = read_file(dir / "manager.dn");
  f.manager_pwd = read_file(dir / "manager.pwd");
  f.admin_id = read_file(dir / "admin.id");
  f.admin_pwd = read_file(dir / "admin.pwd");
  return f;
}

// Reads the folder TSXR_SLAPD_DIR names into *out; a fatal failure when none is named or the
// server is not running. Call through ASSERT_NO_FATAL_FAILURE.
inline void load_slapd_fixture(SlapdFixture *out) {
  const char *dir = std::getenv("TSXR_SLAPD_DIR");
  ASSERT_TRUE(dir && *dir) << "TSXR_SLAPD_DIR names no test directory server";
  SlapdFixture f = read_slapd_fixture(dir);
  ASSERT_FALSE(f.url.empty()) << "the test directory server is not running (no url in " << dir << ")";
  ASSERT_GT(f.port, 0) << "no port in the test directory server's url " << f.url;
  *out = std::move(f);
}

}  // namespace tsxr_test
