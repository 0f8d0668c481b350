// A second program for the tests.
//
// Started under another name (a link named like a tool), it stands in for that tool: it
// appends its name and arguments, one a line, then "secret:" and the password handed over
// under -admin_pwd or -password ("<none>" without one), to the file $GUI_STUB_OUT, writes
// "stub output" on standard output and exits with $GUI_STUB_EXIT (0 when unset).
//
// Started as itself, it is the second process of the single-instance tests. Arguments:
// <folder> <key> <mode>.
//   hold   claims the instance, writes "first", then waits (20 s at most) until a later
//          start asks it forward, writes "raised" and exits 0 (2 when nobody asked)
//   claim  claims the instance and writes what it got: "first", "another raised",
//          "another" or "unavailable"
#include <libgen.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

#include "cfg_secret.h"
#include "gui_instance.h"

namespace {

int stand_in_for_a_tool(int argc, char **argv) {
  std::ofstream out(getenv("GUI_STUB_OUT") ? getenv("GUI_STUB_OUT") : "/dev/null", std::ios::app);
  std::string copy = argv[0];
  out << basename(copy.data()) << "\n";
  for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  std::string secret;
  const bool handed = cfg_secret_take("-admin_pwd", &secret) || cfg_secret_take("-password", &secret);
  out << "secret:" << (handed ? secret : "<none>") << "\n";
  std::puts("stub output");
  const char *code = getenv("GUI_STUB_EXIT");
  return code ? atoi(code) : 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string self = argv[0];
  if (std::string(basename(self.data())) != "gui_test_child") return stand_in_for_a_tool(argc, argv);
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
