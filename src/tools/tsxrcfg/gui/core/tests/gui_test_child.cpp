// The second process of the single-instance tests. Arguments: <folder> <key> <mode>.
//   hold   claims the instance, writes "first", then waits (20 s at most) until a later
//          start asks it forward, writes "raised" and exits 0 (2 when nobody asked)
//   claim  claims the instance and writes what it got: "first", "another raised",
//          "another" or "unavailable"
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "tools/tsxrcfg/gui/core/gui_instance.h"

int main(int argc, char **argv) {
  if (argc != 4) return 64;
  const std::string mode = argv[3];
  std::atomic<bool> raised{false};
  SingleInstance instance;
  const SingleInstance::Claim claim = instance.claim(argv[1], argv[2], [&raised] { raised = true; });
  if (mode == "claim") {
    switch (claim) {
      case SingleInstance::Claim::first:
        std::puts("first");
        break;
      case SingleInstance::Claim::another:
        std::puts(instance.raised() ? "another raised" : "another");
        break;
      case SingleInstance::Claim::unavailable:
        std::puts("unavailable");
        break;
    }
    return 0;
  }
  if (mode != "hold" || claim != SingleInstance::Claim::first) return 3;
  std::puts("first");
  std::fflush(stdout);
  for (int i = 0; i < 2000 && !raised; ++i) usleep(10000);
  if (!raised) return 2;
  std::puts("raised");
  return 0;
}
