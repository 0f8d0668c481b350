// Cost of the exit: put and get of 1 KiB and 64 KiB messages through it on queues without
// protection, with integrity and with privacy, beside the same put and get on a queue
// manager without the exit and the toolkit's protect and unprotect alone. Prints the ratios
// the exit is held to: no protection under 1.05 times the plain calls, protection under 1.3
// times the plain calls plus the cryptography.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "axe_sandbox.h"
#include "idup_party.h"
#include "qm_admin.h"

namespace {

constexpr const char *kPlainQm = "QM2";
constexpr const char *kQueues[] = {"BENCH.NONE", "BENCH.INTEGRITY", "BENCH.PRIVACY"};
constexpr const char *kLevelNames[] = {"none", "integrity", "privacy"};

class BenchSandbox : public AxeSandbox {
 public:
  void TestBody() override {}

  bool Start() {
    SetUp();
    if (::testing::Test::HasFailure()) return false;
    std::string error;
    if (xrm::create_qm(kPlainQm, false, 819, "", &error) != xrm::kAdminOk ||
        xrm::start_qm(kPlainQm, &error) != xrm::kAdminOk) {
      std::fprintf(stderr, "queue manager %s: %s\n", kPlainQm, error.c_str());
      return false;
    }
    auto plain_store = xrm::open_qm_store(kPlainQm, &error);
    if (!plain_store) return false;
    xrm::QueueDef def;
    def.name = "BENCH.PLAIN";
    plain_store->define_queue(def, false);
    for (uint32_t level = 0; level < 3; ++level) {
      define(kQueues[level]);
      axe_test::QueuePolicy policy;
      policy.level = level;
      if (level == 2) policy.recipients = {axe_test::kAliceDn};
      daemon_->SetQueue(kQueues[level], policy);
    }
    XrCodes codes;
    plain_conn = xr_connect(kPlainQm, &codes);
    plain_q = Open(plain_conn, "BENCH.PLAIN");
    exit_conn = Connect(&codes);
    for (int level = 0; level < 3; ++level) exit_q[level] = Open(exit_conn, kQueues[level]);
    return plain_q != XRHO_UNUSABLE_HOBJ && exit_q[2] != XRHO_UNUSABLE_HOBJ;
  }

  void Stop() {
    XRINT32 cc, rc;
    XRDISC(&plain_conn, &cc, &rc);
    XRDISC(&exit_conn, &cc, &rc);
    std::string error;
    xrm::end_qm(kPlainQm, &error);
    TearDown();
  }

  const trm_test::TestPki &pki() const { return *pki_; }

  XRHCONN plain_conn = XRHC_UNUSABLE_HCONN, exit_conn = XRHC_UNUSABLE_HCONN;
  XRHOBJ plain_q = XRHO_UNUSABLE_HOBJ;
  XRHOBJ exit_q[3] = {XRHO_UNUSABLE_HOBJ, XRHO_UNUSABLE_HOBJ, XRHO_UNUSABLE_HOBJ};

 private:
  static XRHOBJ Open(XRHCONN hconn, const char *queue) {
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn, queue, XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
    if (codes.cc == XRCC_FAILED) std::fprintf(stderr, "open %s: reason %d\n", queue, codes.rc);
    return hobj;
  }
};

BenchSandbox *g_sandbox = nullptr;

void put_and_get(benchmark::State &state, XRHCONN hconn, XRHOBJ hobj) {
  const std::string body((size_t)state.range(0), 'b');
  // As applications do, a buffer for the largest message expected, not for this one.
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRINT32 cc, rc, length = 0;
    XRPUT(hconn, hobj, &md, &pmo, (XRINT32)body.size(), const_cast<char *>(body.data()), &cc, &rc);
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    XRGET(hconn, hobj, &md, &gmo, (XRINT32)buffer.size(), buffer.data(), &length, &cc, &rc);
    if (cc != XRCC_OK || length != (XRINT32)body.size()) {
      state.SkipWithError(("get failed, reason " + std::to_string(rc)).c_str());
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Plain(benchmark::State &state) { put_and_get(state, g_sandbox->plain_conn, g_sandbox->plain_q); }

void BM_Exit(benchmark::State &state, int level) {
  put_and_get(state, g_sandbox->exit_conn, g_sandbox->exit_q[level]);
}

void BM_Crypto(benchmark::State &state, int level) {
  trm_test::Party alice(g_sandbox->pki().alice, "alice");
  trm_test::Targets targets(alice, {axe_test::kAliceDn});
  const std::string body((size_t)state.range(0), 'b');
  const OM_uint32 service = level == 2 ? IDUP_SERVICE_SIGN_AND_ENCRYPT : IDUP_SERVICE_SIGN;
  for (auto _ : state) {
    trm_test::Bytes token;
    trm_test::Status s = trm_test::protect(alice, service, 0, 0, level == 2 ? targets.info : nullptr, body, token);
    trm_test::Unprotected u = trm_test::unprotect(alice, token);
    if (s.major != 0 || u.status.major != 0) {
      state.SkipWithError("protect or unprotect failed");
      break;
    }
  }
}

BENCHMARK(BM_Plain)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exit, none, 0)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exit, integrity, 1)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Exit, privacy, 2)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Crypto, integrity, 1)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Crypto, privacy, 2)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of every run beside the usual console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs)
      if (!run.error_occurred && run.run_type == Run::RT_Iteration) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

void print_ratios(const std::map<std::string, double> &times) {
  auto time = [&](const std::string &name) {
    auto it = times.find(name);
    return it == times.end() ? 0.0 : it->second;
  };
  std::printf("\nRatios (time per put and get)\n");
  for (const char *size : {"1024", "65536"}) {
    const double plain = time(std::string("BM_Plain/") + size);
    if (plain <= 0) continue;
    for (int level = 0; level < 3; ++level) {
      const double with_exit = time(std::string("BM_Exit/") + kLevelNames[level] + "/" + size);
      const double crypto = level ? time(std::string("BM_Crypto/") + kLevelNames[level] + "/" + size) : 0.0;
      const double base = plain + crypto;
      const double limit = level ? 1.3 : 1.05;
      if (with_exit <= 0 || base <= 0) continue;
      const double ratio = with_exit / base;
      std::printf("  %5s bytes, %-9s: exit / %-24s = %.3f (target < %.2f: %s)\n", size, kLevelNames[level],
                  level ? "(plain + cryptography)" : "plain", ratio, limit, ratio < limit ? "met" : "missed");
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  benchmark::Initialize(&argc, argv);
  BenchSandbox sandbox;
  if (!sandbox.Start()) {
    std::fprintf(stderr, "axe_bench: the sandbox could not be set up\n");
    return 1;
  }
  g_sandbox = &sandbox;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter.times);
  g_sandbox = nullptr;
  sandbox.Stop();
  benchmark::Shutdown();
  return 0;
}
