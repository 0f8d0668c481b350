// Decisions read from the policy store, as the authorization runtime takes them when its
// caller has no cached answer: 1, 8 and 64 threads deciding on queues four levels down, in
// blocks, beside a writer that changes the policy between blocks. Prints decisions per second
// and the ratios of the thread counts.
//
//   accessmgr_decision_bench [blocks] [milliseconds per measure]      (defaults 5, 300)
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decision.h"
#include "policy_store.h"
#include "sandbox.h"
#include "tsxr_bench_blocks.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kQueues = 16;

std::string queue_name(int i) { return "/TSXR/Queue/QM1/Q" + std::to_string(i); }

bool build_policy(am::PolicyStore &store) {
  bool ok = store.create_object_space("/TSXR", 10, "").ok() && store.create_object("/TSXR/Queue", 10, "").ok() &&
            store.create_object("/TSXR/Queue/QM1", 10, "").ok() && store.create_acl("acl").ok() &&
            store.set_acl_entry("acl", am::AclEntryKind::group, "senders", "T[TSXR]ED").ok() &&
            store.set_acl_entry("acl", am::AclEntryKind::any_other, "", "T").ok() && store.create_pop("pop").ok() &&
            store.set_pop_qop("pop", am::Qop::integrity).ok() && store.attach_acl("/TSXR/Queue", "acl").ok() &&
            store.attach_pop("/TSXR/Queue/QM1", "pop").ok();
  for (int i = 0; ok && i < kQueues; ++i) ok = store.create_object(queue_name(i), 10, "").ok();
  return ok;
}

// Decisions per second of threads deciding until the time is up; -1 when one went wrong.
double decide_in_threads(am::PolicyStore &store, int threads, std::chrono::milliseconds time) {
  const am::Principal who{true, "alice", "cn=alice,o=bench", {"senders"}};
  const am::ActionSet put = *am::parse_actions("[TSXR]E");
  std::atomic<long> decisions{0};
  std::atomic<bool> failed{false};
  const auto deadline = Clock::now() + time;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      long n = 0;
      for (int i = t; Clock::now() < deadline; ++i, ++n) {
        am::Decision d = am::decide(store, queue_name(i % kQueues), who, put);
        if (!d.ok || !d.permitted || !d.pop) {
          failed = true;
          break;
        }
      }
      decisions += n;
    });
  for (auto &w : workers) w.join();
  return failed ? -1 : static_cast<double>(decisions) / std::chrono::duration<double>(time).count();
}

}  // namespace

int main(int argc, char **argv) {
  tsxr_bench::Options options;
  options.blocks = 5;
  options.budget = std::chrono::milliseconds(300);
  if (!tsxr_bench::parse_options(argc, argv, 1, &options)) return 2;

  am_test::Sandbox box;
  std::string error;
  auto store = am::PolicyStore::open(box.path("policy.db"), &error);
  if (!store || !build_policy(*store)) {
    fprintf(stderr, "the policy store could not be set up: %s\n", error.c_str());
    return 1;
  }
  tsxr_bench::Blocks runs;
  int change = 0;
  for (int threads : {1, 8, 64}) {
    const std::string name = std::to_string(threads) + (threads == 1 ? " thread" : " threads");
    runs.add(name, [&, threads] {
      // A change before each measure: the readers see the store as it is, not a copy.
      if (!store->attr_put("/TSXR/Queue", "change", std::to_string(++change)).ok()) return -1.0;
      return decide_in_threads(*store, threads, options.budget);
    });
  }
  if (!runs.run(options.blocks)) return 1;
  printf("decisions from the policy store, %d blocks of %lld ms\n", options.blocks,
         static_cast<long long>(options.budget.count()));
  runs.print_figures("decisions/s");
  tsxr_bench::print_ratio("decisions/s 8 threads / 1 thread",
                          runs.per_block({"8 threads", "1 thread"}, [](auto &r) { return r[0] / r[1]; }), 1.0, false);
  tsxr_bench::print_ratio("decisions/s 64 threads / 8 threads",
                          runs.per_block({"64 threads", "8 threads"}, [](auto &r) { return r[0] / r[1]; }), 1.0, false);
  return 0;
}
