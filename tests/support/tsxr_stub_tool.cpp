// A stand-in for a tool that another program starts: it appends what it received to the
// file TSXR_STUB_RECORD (its name, its arguments, what came over the secret hand-over pipe
// and on standard input), prints a line, and exits with TSXR_STUB_EXIT (default 0).
// Installed under each tool's name (tsxr_test_stub_tools.h).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// One line: the NUL separators of the hand-over as '|', line ends as "\n".
std::string one_line(std::string text) {
  std::string out;
  for (char c : text) out += c == '\0' ? std::string("|") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  std::string record = "tool " + name + "\nargv";
  for (int i = 1; i < argc; ++i) record += std::string(" [") + argv[i] + "]";
  record += "\n";
  if (const char *fd = getenv("TSXR_SECRET_FD")) record += "secret " + one_line(read_all(atoi(fd))) + "\n";
  if (!isatty(0)) record += "stdin " + one_line(read_all(0)) + "\n";
  if (const char *path = getenv("TSXR_STUB_RECORD")) {
    if (FILE *f = fopen(path, "a")) {
      fputs(record.c_str(), f);
      fclose(f);
    }
  }
  printf("%s: stand-in ran\n", name.c_str());
  const char *code = getenv("TSXR_STUB_EXIT");
  return code ? atoi(code) : 0;
}
