// A queue manager without API exits whose server library, in <FilePath>/lib, is swapped for
// the built secxrm, the product installed beside it, key databases from the key tool and a
// policy daemon answering from a table. Applications are the probe program (secxrm_probe.cpp)
// run with that folder first in their library path; the test itself reads and writes the
// queues through the middleware's own library. The putting user is alice; bob and carol are
// recipients (carol's certificate only through the daemon).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "axe/tests/axe_sandbox.h"
#include "toolkit_fixture.h"
#include "xrm_sandbox.h"

// What one run of the probe printed, a line per call, and how it ended.
struct ProbeRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string output;  // standard output and standard error
  // The line of the n-th call of that verb (0-based), or "".
  std::string line(const std::string &verb, size_t n = 0) const;
};

// A message as it lies on a queue, read through the middleware's own library.
using StoredMessage = axe_test::RawMessage;

class SecxrmSandbox : public QmSandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the probe with the calls given (see secxrm_probe.cpp); program: another program;
  // libraries: the folder it loads libxrm.so.1 from (the swapped one unless given).
  ProbeRun Probe(const std::vector<std::string> &calls, const std::string &program = "",
                 const std::filesystem::path &libraries = {});
  // Starts it and returns at once; Finish waits for it. output: a file of its own for what it
  // prints, for probes that run at the same time.
  pid_t StartProbe(const std::vector<std::string> &calls, const std::string &program = "",
                   const std::filesystem::path &libraries = {}, const std::filesystem::path &output = {});
  ProbeRun FinishProbe(pid_t pid, const std::filesystem::path &output = {});
  // Runs the probe with a pause after the calls before: once it has printed the line of its
  // last call, meanwhile runs, then the calls after.
  ProbeRun ProbeAround(const std::vector<std::string> &before, const std::function<void()> &meanwhile,
                       const std::vector<std::string> &after);
  // Takes the next message off the queue, or fails with 2033.
  StoredMessage Take(const std::string &queue);
  // A local queue that takes messages of at most max_length bytes.
  void DefineShort(const std::string &queue, int max_length);
  // Puts a message as it is (descriptor and bytes) through the middleware's own library.
  void Store(const std::string &queue, StoredMessage *message);
  // The product's message logs, all in one text.
  std::string Logs() const;

  std::filesystem::path xr_dir_, lib_dir_, install_, probe_output_;
  std::unique_ptr<axe_test::AxeFakeDaemon> daemon_;
  const trm_test::TestPki *pki_ = nullptr;
};
