// The key-database command-line tool, callable in-process for tests.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace trm {

// The password comes from the environment variable TRM_KDB_PASSWORD, from the
// stash file with -stashed, or else from the first line of `in`; never from
// the command line, where other users could read it. Returns a trmkm_rc.
int run_keytool(const std::vector<std::string> &args, std::istream &in, std::ostream &out, std::ostream &err);

}  // namespace trm
