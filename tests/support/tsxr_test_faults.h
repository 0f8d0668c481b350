// The fault points of the tools (cfg_fault.h) armed for the runs of a scope: the process of
// the named program ends with SIGKILL at the n-th point it passes.
#pragma once

#include <stdlib.h>

#include <string>

namespace tsxr_test {

class FaultAt {
 public:
  FaultAt(const std::string &program, int n) {
    setenv("TSXR_FAULT_AT", (program + ":" + std::to_string(n)).c_str(), 1);
  }
  ~FaultAt() { unsetenv("TSXR_FAULT_AT"); }
  FaultAt(const FaultAt &) = delete;
  FaultAt &operator=(const FaultAt &) = delete;
};

}  // namespace tsxr_test
