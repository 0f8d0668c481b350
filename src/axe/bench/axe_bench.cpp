// Cost of the exit: put and get of 1 KiB and 64 KiB messages through it on queues without
// protection, with integrity and with privacy, beside the same put and get on a queue
// manager without the exit and the toolkit's protect and unprotect alone; and a protected get
// from a queue 10,000 messages deep beside one from a queue 10 deep. The configurations run in
// turn, block after block, each once the writes of the one before are on disk, and the ratios
// the exit is held to are printed over the blocks: no protection under 1.05 times the plain
// calls, protection under 1.2 times the plain calls plus the cryptography, the deep get under
// twice the shallow one.
//
//   axe_bench [blocks] [milliseconds per measure]      (defaults 7 and 150)
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "axe/tests/axe_sandbox.h"
#include "idup_party.h"
#include "qm_admin.h"
#include "tsxr_bench_blocks.h"

namespace {

constexpr const char *kPlainQm = "QM2";
constexpr const char *kQueues[] = {"BENCH.NONE", "BENCH.INTEGRITY", "BENCH.PRIVACY"};
constexpr const char *kLevelNames[] = {"none", "integrity", "privacy"};
constexpr const char *kShallowQueue = "BENCH.SHALLOW";
constexpr const char *kDeepQueue = "BENCH.DEEP";
constexpr const char *kDeepQm = "QM3";
constexpr const char *kShallowQm = "QM4";
constexpr int kShallowDepth = 10;
constexpr int kDeepDepth = 10000;

class BenchSandbox : public AxeSandbox {
 public:
  // A queue manager for each level, as the plain calls have one of their own: what the store
  // does for one configuration's messages weighs on no other.
  static constexpr const char *kLevelQms[] = {kQm, "QM5", "QM6"};

  void TestBody() override {}

  // Each measure starts with none of the writes of the one before still to go to disk.
  void Settle() const { tsxr_bench::sync_file_system(sandbox_.string()); }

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
      if (level > 0 && !start_with_exit(kLevelQms[level])) return false;
      auto store = xrm::open_qm_store(kLevelQms[level], &error);
      if (!store) return false;
      xrm::QueueDef queue;
      queue.name = kQueues[level];
      store->define_queue(queue, false);
      axe_test::QueuePolicy policy;
      policy.level = level;
      if (level == 2) policy.recipients = {axe_test::kAliceDn};
      daemon_->SetQueue(kQueues[level], policy);
    }
    // The deep and the shallow queue have a queue manager each, with the exit, so that their
    // messages weigh on nothing but their own gets.
    if (!start_with_exit(kDeepQm) || !start_with_exit(kShallowQm)) return false;
    for (auto [qm, queue] : {std::pair{kShallowQm, kShallowQueue}, std::pair{kDeepQm, kDeepQueue}}) {
      auto store = xrm::open_qm_store(qm, &error);
      if (!store) return false;
      xrm::QueueDef deep;
      deep.name = queue;
      deep.max_depth = kDeepDepth * 2;
      store->define_queue(deep, false);
      axe_test::QueuePolicy policy;
      policy.level = 1;
      daemon_->SetQueue(queue, policy);
    }
    XrCodes codes;
    plain_conn = xr_connect(kPlainQm, &codes);
    plain_q = Open(plain_conn, "BENCH.PLAIN");
    for (int level = 0; level < 3; ++level) {
      exit_conn[level] = xr_connect(kLevelQms[level], &codes);
      exit_q[level] = Open(exit_conn[level], kQueues[level]);
    }
    shallow_conn = xr_connect(kShallowQm, &codes);
    shallow_q = Open(shallow_conn, kShallowQueue);
    deep_conn = xr_connect(kDeepQm, &codes);
    deep_q = Open(deep_conn, kDeepQueue);
    for (XRHOBJ hobj : {plain_q, exit_q[0], exit_q[1], exit_q[2], shallow_q, deep_q})
      if (hobj == XRHO_UNUSABLE_HOBJ) return false;
    return true;
  }

  void Stop() {
    XRINT32 cc, rc;
    for (XRHCONN *hconn : {&plain_conn, &exit_conn[0], &exit_conn[1], &exit_conn[2], &deep_conn, &shallow_conn})
      XRDISC(hconn, &cc, &rc);
    std::string error;
    for (const char *qm : {kPlainQm, kLevelQms[1], kLevelQms[2], kDeepQm, kShallowQm}) xrm::end_qm(qm, &error);
    TearDown();
  }

  const trm_test::TestPki &pki() const { return *pki_; }

  XRHCONN plain_conn = XRHC_UNUSABLE_HCONN, deep_conn = XRHC_UNUSABLE_HCONN, shallow_conn = XRHC_UNUSABLE_HCONN;
  XRHCONN exit_conn[3] = {XRHC_UNUSABLE_HCONN, XRHC_UNUSABLE_HCONN, XRHC_UNUSABLE_HCONN};
  XRHOBJ plain_q = XRHO_UNUSABLE_HOBJ;
  XRHOBJ exit_q[3] = {XRHO_UNUSABLE_HOBJ, XRHO_UNUSABLE_HOBJ, XRHO_UNUSABLE_HOBJ};
  XRHOBJ shallow_q = XRHO_UNUSABLE_HOBJ, deep_q = XRHO_UNUSABLE_HOBJ;

 private:
  // Another queue manager with the exit, running.
  bool start_with_exit(const char *qm) {
    std::string error;
    if (xrm::create_qm(qm, false, 819, "", &error) != xrm::kAdminOk || !define_exit(qm) ||
        xrm::start_qm(qm, &error) != xrm::kAdminOk) {
      std::fprintf(stderr, "queue manager %s: %s\n", qm, error.c_str());
      return false;
    }
    return true;
  }
  // The exit on another queue manager, defined as the sandbox defines it on its own.
  bool define_exit(const std::string &qm) {
    const std::string path = "Configuration\\QueueManager\\" + qm + "\\ApiExitLocal\\kiro_axe";
    return xrm::reg_set_string(path, "Name", "kiro_axe") && xrm::reg_set_string(path, "Function", "kiro_axe_init") &&
           xrm::reg_set_string(path, "Module", KIRO_AXE_MODULE) && xrm::reg_set_string(path, "Sequence", "1") &&
           xrm::reg_set_string(path, "Data", ExitData());
  }
  static XRHOBJ Open(XRHCONN hconn, const char *queue) {
    XrCodes codes;
    XRHOBJ hobj = xr_open(hconn, queue, XROO_OUTPUT | XROO_INPUT_SHARED, &codes);
    if (codes.cc == XRCC_FAILED) std::fprintf(stderr, "open %s: reason %d\n", queue, codes.rc);
    return hobj;
  }
};

// Puts and gets one message of body's size; get_time, when given, gains the time of the get.
class PutGet {
 public:
  explicit PutGet(size_t size) : body_(size, 'b'), buffer_(1 << 20) {}
  // As applications do, a buffer for the largest message expected, not for this one.
  bool put(XRHCONN hconn, XRHOBJ hobj) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XrPutMsgOptions pmo;
    xr_init_pmo(&pmo, XRPMO_VERSION_1);
    XRINT32 cc, rc;
    XRPUT(hconn, hobj, &md, &pmo, (XRINT32)body_.size(), const_cast<char *>(body_.data()), &cc, &rc);
    return cc == XRCC_OK;
  }
  bool get(XRHCONN hconn, XRHOBJ hobj) {
    XRMD md;
    xr_init_md(&md, XRMD_VERSION_2);
    XRGMO gmo;
    xr_init_gmo(&gmo, XRGMO_VERSION_2);
    XRINT32 cc, rc, length = 0;
    XRGET(hconn, hobj, &md, &gmo, (XRINT32)buffer_.size(), buffer_.data(), &length, &cc, &rc);
    if (cc == XRCC_OK && length == (XRINT32)body_.size()) return true;
    std::fprintf(stderr, "get failed, reason %d\n", (int)rc);
    return false;
  }
  bool put_and_get(XRHCONN hconn, XRHOBJ hobj, double *get_us = nullptr) {
    if (!put(hconn, hobj)) return false;
    auto start = std::chrono::steady_clock::now();
    bool ok = get(hconn, hobj);
    if (get_us) *get_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }

 private:
  const std::string body_;
  std::vector<char> buffer_;
};

// The toolkit's protect and unprotect alone, as alice for herself.
class Crypto {
 public:
  explicit Crypto(const trm_test::TestPki &pki) : alice_(pki.alice, "alice"), targets_(alice_, {axe_test::kAliceDn}) {}
  bool round(int level, const std::string &body) {
    const OM_uint32 service = level == 2 ? IDUP_SERVICE_SIGN_AND_ENCRYPT : IDUP_SERVICE_SIGN;
    trm_test::Bytes token;
    trm_test::Status s = trm_test::protect(alice_, service, 0, 0, level == 2 ? targets_.info : nullptr, body, token);
    trm_test::Unprotected u = trm_test::unprotect(alice_, token);
    return s.major == 0 && u.status.major == 0;
  }

 private:
  trm_test::Party alice_;
  trm_test::Targets targets_;
};

std::string name_of(const char *what, int level, int size) {
  return std::string(what) + (level >= 0 ? std::string("/") + kLevelNames[level] : "") + "/" + std::to_string(size);
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tsxr_bench::Options options;
  if (!tsxr_bench::parse_options(argc, argv, 1, &options)) return 2;
  const int blocks = options.blocks;
  const auto budget = options.budget;
  BenchSandbox sandbox;
  if (!sandbox.Start()) {
    std::fprintf(stderr, "axe_bench: the sandbox could not be set up\n");
    return 1;
  }
  int status = 0;
  {
    Crypto crypto(sandbox.pki());
    tsxr_bench::Blocks runs;
    runs.settle_before_each([&] { sandbox.Settle(); });
    for (int size : {1024, 65536}) {
      auto messages = std::make_shared<PutGet>((size_t)size);
      const std::string body((size_t)size, 'b');
      runs.add(name_of("plain", -1, size), [&, messages] {
        return tsxr_bench::time_per_call([&] { return messages->put_and_get(sandbox.plain_conn, sandbox.plain_q); },
                                         budget);
      });
      for (int level = 0; level < 3; ++level) {
        runs.add(name_of("exit", level, size), [&, messages, level] {
          return tsxr_bench::time_per_call(
              [&] { return messages->put_and_get(sandbox.exit_conn[level], sandbox.exit_q[level]); }, budget);
        });
        if (level)
          runs.add(name_of("crypto", level, size), [&, body, level] {
            return tsxr_bench::time_per_call([&] { return crypto.round(level, body); }, budget);
          });
      }
    }
    // The deep and the shallow queue keep their depth: each get follows a put.
    PutGet small(1024);
    bool filled = true;
    for (int i = 0; i < kShallowDepth && filled; ++i) filled = small.put(sandbox.shallow_conn, sandbox.shallow_q);
    for (int i = 0; i < kDeepDepth && filled; ++i) filled = small.put(sandbox.deep_conn, sandbox.deep_q);
    for (auto [name, hconn, hobj] : {std::tuple{"get at depth 10", sandbox.shallow_conn, sandbox.shallow_q},
                                     std::tuple{"get at depth 10000", sandbox.deep_conn, sandbox.deep_q}})
      runs.add(name, [&, hconn, hobj] {
        double get_us = 0;
        long gets = 0;
        if (tsxr_bench::time_per_call([&] { return ++gets, small.put_and_get(hconn, hobj, &get_us); }, budget) < 0)
          return -1.0;
        return get_us / (double)gets;
      });

    if (!filled || !runs.run(blocks)) {
      status = 1;
    } else {
      std::printf("%d blocks, %lld ms per measure\n\n", blocks, (long long)budget.count());
      runs.print_figures("us per put and get; per get for the depths");
      std::printf("\nRatios over the blocks\n");
      for (int size : {1024, 65536}) {
        const std::string plain = name_of("plain", -1, size);
        tsxr_bench::print_ratio(std::to_string(size) + " bytes, none: exit / plain",
                                runs.per_block({name_of("exit", 0, size), plain}, [](auto &t) { return t[0] / t[1]; }),
                                1.05, true);
        for (int level = 1; level < 3; ++level)
          tsxr_bench::print_ratio(std::to_string(size) + " bytes, " + kLevelNames[level] + ": exit / (plain + crypto)",
                                  runs.per_block({name_of("exit", level, size), plain, name_of("crypto", level, size)},
                                                 [](auto &t) { return t[0] / (t[1] + t[2]); }),
                                  1.2, true);
      }
      std::printf("\n");
      tsxr_bench::print_ratio(
          "protected get, depth 10000 / depth 10",
          runs.per_block({"get at depth 10000", "get at depth 10"}, [](auto &t) { return t[0] / t[1]; }), 2.0, true);
    }
  }
  sandbox.Stop();
  return status;
}
