// xsvctool: creates, starts, stops and shows services of the service layer.
//   xsvctool create <name> -pidfile <path> [-start 2|3|4] [-starttimeout <ms>]
//                   [-stoptimeout <ms>] -- <program> [<argument>...]
//   xsvctool delete|start|stop|status|config <name>
//   xsvctool setstart <name> 2|3|4
// Exit status 0 success (status: running), 1 failure, 2 usage, 3 status: not running.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "xsvc.h"

namespace {

// Turns a command line into one call of the service layer and its status into an exit code. main
// picks the command by its first word, create() parses options up to "--" and leaves the rest to
// the service program, and report() prints a failure with its text and number. Syntax errors end
// in usage() before the service layer is called; ranges and paths are left for that layer to
// refuse.
int usage() {
  fprintf(stderr,
          "usage: xsvctool create <name> -pidfile <path> [-start 2|3|4] [-starttimeout <ms>]\n"
          "                [-stoptimeout <ms>] -- <program> [<argument>...]\n"
          "       xsvctool delete|start|stop|status|config <name>\n"
          "       xsvctool setstart <name> 2|3|4\n");
  return 2;
}

// A decimal number of at most nine digits.
bool parse_number(const char *text, uint32_t *out) {
  size_t len = strlen(text);
  // Nine digits reach at most 999999999, which fits in 32 bits, so the conversion cannot overflow.
  // The digit test also refuses the signs and leading blanks that strtoul would accept.
  if (len == 0 || len > 9 || strspn(text, "0123456789") != len) return false;
  *out = static_cast<uint32_t>(strtoul(text, nullptr, 10));
  return true;
}

int report(const char *name, int rc) {
  if (rc == XSVC_OK) return 0;
  fprintf(stderr, "xsvctool: %s: %s (%d)\n", name, xsvc_strerror(rc), rc);
  return 1;
}

int create(const char *name, int argc, char **argv) {
  XsvcConfig config;
  int i = 0;
  // Options are read in pairs, so "--" ends them only where an option name is due; directly after
  // an option it is taken as that option's value.
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return usage();
    const char *value = argv[i + 1];
    bool ok = true;
    if (strcmp(argv[i], "-pidfile") == 0)
      config.pid_file = value;
    else if (strcmp(argv[i], "-start") == 0)
      ok = parse_number(value, &config.start_type);
    else if (strcmp(argv[i], "-starttimeout") == 0)
      ok = parse_number(value, &config.start_timeout_ms);
    else if (strcmp(argv[i], "-stoptimeout") == 0)
      ok = parse_number(value, &config.stop_timeout_ms);
    else
      ok = false;
    if (!ok) return usage();
  }
  // Catches both a missing "--", where i has reached argc, and a "--" with no program behind it.
  if (i + 1 >= argc) return usage();
  config.program = argv[i + 1];
  // Passed on unread, so the service's own arguments may begin with a dash.
  for (int j = i + 2; j < argc; ++j) config.args.push_back(argv[j]);
  return report(name, xsvc_create(name, config));
}

int status(const char *name) {
  int running = 0;
  pid_t pid = 0;
  int rc = xsvc_query_status(name, &running, &pid);
  // A failed query exits with 1, which keeps it apart from the 3 of a service that is merely
  // stopped.
  if (rc != XSVC_OK) return report(name, rc);
  if (running)
    printf("%s: running, pid %ld\n", name, static_cast<long>(pid));
  else
    printf("%s: stopped\n", name);
  return running ? 0 : 3;
}

int show_config(const char *name) {
  XsvcConfig c;
  int rc = xsvc_query_config(name, &c);
  if (rc != XSVC_OK) return report(name, rc);
  printf("program: %s\n", c.program.c_str());
  for (const auto &a : c.args) printf("argument: %s\n", a.c_str());
  printf("start: %u\npidfile: %s\nstarttimeout: %u\nstoptimeout: %u\n", c.start_type, c.pid_file.c_str(),
         c.start_timeout_ms, c.stop_timeout_ms);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // Each command takes a name, so fewer than three words cannot be valid.
  if (argc < 3) return usage();
  const char *command = argv[1], *name = argv[2];
  if (strcmp(command, "create") == 0) return create(name, argc - 3, argv + 3);
  if (strcmp(command, "setstart") == 0) {
    uint32_t type = 0;
    if (argc != 4 || !parse_number(argv[3], &type)) return usage();
    return report(name, xsvc_set_start_type(name, type));
  }
  // The remaining commands take nothing after the name; extra words are refused rather than
  // ignored.
  if (argc != 3) return usage();
  if (strcmp(command, "delete") == 0) return report(name, xsvc_delete(name));
  if (strcmp(command, "start") == 0) return report(name, xsvc_start(name));
  if (strcmp(command, "stop") == 0) return report(name, xsvc_stop(name));
  if (strcmp(command, "status") == 0) return status(name);
  if (strcmp(command, "config") == 0) return show_config(name);
  return usage();
}
