/*
 * Runs a probe program against the swapped library in an installation of its own and gathers what
 * it printed, how it ended and what was logged. SetUp must finish before a probe starts, since it
 * sets the library folder and output file that probes default to. Every probe goes through
 * StartProbe and then FinishProbe, which meet only in the output file: a path given to one must be
 * given to the other. The queue helpers connect from the test process itself.
 */
#include "secxrm/tests/secxrm_sandbox.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "qm_admin.h"
#include "qm_config.h"
#include "tsxr_test_process.h"
#include "tsxr_test_swap.h"

namespace fs = std::filesystem;

std::string ProbeRun::line(const std::string &verb, size_t n) const {
  // The count drops only on lines that match: for "PUT" and n = 1, the first PUT line lowers n to
  // 0, a GET line leaves it, and the second PUT line is returned. The added space keeps "PUT1 0 0"
  // from matching "PUT".
  for (const std::string &l : lines)
    if (l.rfind(verb + " ", 0) == 0 && n-- == 0) return l;
  return "";
}

void SecxrmSandbox::SetUp() {
  QmSandbox::SetUp();
  // A fatal assertion in a called function only ends that function, so SetUp has to check and stop
  // by itself.
  if (HasFatalFailure()) return;
  install_ = sandbox_ / "install";
  pki_ = &trm_test::TestPki::get();
  daemon_ = axe_test::install_with_daemon(install_, *pki_);
  if (HasFatalFailure()) return;
  xr_dir_ = xrm::install_dir();
  lib_dir_ = xr_dir_ / "lib";
  std::string error;
  // The middleware's libraries go in first, because the swap works on the copy in this folder.
  ASSERT_TRUE(xrm::install_libraries(xr_dir_.string(), SECXRM_MIDDLEWARE_LIB_DIR, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(tsxr_test::swap_in_library(lib_dir_, "xrm", SECXRM_LIBRARY));
  probe_output_ = sandbox_ / "probe.out";
}

void SecxrmSandbox::TearDown() {
  // The daemon is null when SetUp stopped before installing it.
  if (daemon_) daemon_->Stop();
  QmSandbox::TearDown();
}

pid_t SecxrmSandbox::StartProbe(const std::vector<std::string> &calls, const std::string &program,
                                const fs::path &libraries, const fs::path &output) {
  std::vector<std::string> args{program.empty() ? std::string(SECXRM_PROBE) : program};
  args.insert(args.end(), calls.begin(), calls.end());
  tsxr_test::ProcessIo io;
  io.output = (output.empty() ? probe_output_ : output).string();
  // Only the child loads from the swapped folder: the loader reads the path at its start.
  setenv("LD_LIBRARY_PATH", libraries.empty() ? lib_dir_.c_str() : libraries.c_str(), 1);
  const pid_t pid = tsxr_test::start_process(args, io);
  // Unset rather than restored: after a probe the test process has no LD_LIBRARY_PATH, whatever it
  // held before.
  unsetenv("LD_LIBRARY_PATH");
  return pid;
}

ProbeRun SecxrmSandbox::FinishProbe(pid_t pid, const fs::path &output) {
  ProbeRun run;
  // Waiting comes before reading, so that the output is complete.
  run.exit_code = tsxr_test::wait_process(pid);
  std::ifstream in(output.empty() ? probe_output_ : output);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  std::istringstream lines(run.output);
  for (std::string l; std::getline(lines, l);) run.lines.push_back(l);
  return run;
}

ProbeRun SecxrmSandbox::Probe(const std::vector<std::string> &calls, const std::string &program,
                              const fs::path &libraries) {
  return FinishProbe(StartProbe(calls, program, libraries));
}

ProbeRun SecxrmSandbox::ProbeAround(const std::vector<std::string> &before, const std::function<void()> &meanwhile,
                                    const std::vector<std::string> &after) {
  const fs::path go = sandbox_ / "go";
  // A file left by an earlier call would end the pause at once.
  fs::remove(go);
  std::vector<std::string> calls = before;
  calls.push_back("pause");
  calls.push_back(go.string());
  calls.insert(calls.end(), after.begin(), after.end());
  // Each call of these prints a line: the pause is reached when all of theirs are there.
  static const std::regex verb("^(conn|open|put|get|close)$"), line_of_call("^(CONN|OPEN|PUT|GET|CLOSE) ");
  // Counts whole words only: {"conn", "QM1", "open", "APP.Q", "16"} gives 2, while "connx" or
  // "put1" adds nothing to wait for.
  const auto expected =
      std::count_if(before.begin(), before.end(), [](const std::string &call) { return std::regex_match(call, verb); });
  const pid_t pid = StartProbe(calls);
  // At most 600 waits of 0.1 s, about a minute; after that the test goes on, so a probe that
  // failed early cannot hang it here.
  for (int tries = 0; tries < 600; ++tries) {
    std::ifstream out(probe_output_);
    long lines = 0;
    for (std::string line; std::getline(out, line);) lines += std::regex_search(line, line_of_call) ? 1 : 0;
    if (lines >= expected) break;
    usleep(100000);
  }
  meanwhile();
  // Written only after meanwhile has returned, so the later calls see its effect.
  std::ofstream(go.string()) << "go\n";
  return FinishProbe(pid);
}

StoredMessage SecxrmSandbox::Take(const std::string &queue) {
  XrCodes codes;
  XRHCONN hconn = xr_connect(kQm, &codes);
  EXPECT_EQ(codes.cc, XRCC_OK);
  StoredMessage message = axe_test::take_message(hconn, queue);
  XRDISC(&hconn, &codes.cc, &codes.rc);
  return message;
}

void SecxrmSandbox::DefineShort(const std::string &queue, int max_length) {
  xrm::QueueDef def;
  def.name = queue;
  def.max_msg_length = max_length;
  xrm_test::define_queue(kQm, def);
}

void SecxrmSandbox::Store(const std::string &queue, StoredMessage *message) {
  XrCodes codes;
  XRHCONN hconn = xr_connect(kQm, &codes);
  XRHOBJ hobj = xr_open(hconn, queue, XROO_OUTPUT, &codes);
  XrPutMsgOptions pmo;
  xr_init_pmo(&pmo, XRPMO_VERSION_1);
  XRPUT(hconn, hobj, &message->md, &pmo, (XRINT32)message->data.size(), message->data.data(), &codes.cc, &codes.rc);
  ASSERT_EQ(codes.cc, XRCC_OK) << codes.rc;
  XRCLOSE(hconn, &hobj, XRCO_NONE, &codes.cc, &codes.rc);
  XRDISC(&hconn, &codes.cc, &codes.rc);
}

std::string SecxrmSandbox::Logs() const {
  std::string all;
  std::error_code ec;
  // With the error code, a sandbox that cannot be opened yields the end iterator and so an empty
  // text.
  for (auto it = fs::recursive_directory_iterator(sandbox_, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file() || it->path().filename().string().rfind("msg__", 0) != 0) continue;
    std::ifstream in(it->path());
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}
