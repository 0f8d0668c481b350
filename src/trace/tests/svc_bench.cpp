// Cost of debug prints: a record below the sub-component's level must cost
// no more than a comparison; an enabled one formats and writes a record.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "trace/tsxr_svc.h"

namespace {

void BM_DebugPrintDisabled(benchmark::State &state) {
  unsetenv("TS_SVC_DEBUG");
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  for (auto _ : state) TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "value %d %s", 42, "text");
  tsxr_svc_unregister_all();
}
BENCHMARK(BM_DebugPrintDisabled);

void BM_DebugPrintEnabled(benchmark::State &state) {
  setenv("TS_SVC_DEBUG", "klx:debug.1", 1);
  int st = 0;
  tsxr_svc_init(nullptr, &st);
  std::string dir = std::filesystem::temp_directory_path() / "tsxr-svc-bench";
  tsxr_svc_route_trace((dir + "/trace-%ld.log").c_str(), 0, 0, &st);
  for (auto _ : state) TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "value %d %s", 42, "text");
  tsxr_svc_unregister_all();
  unsetenv("TS_SVC_DEBUG");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DebugPrintEnabled);

}  // namespace

BENCHMARK_MAIN();
