// The command-line tool as scripts use it.
#include "xreg.h"
#include "xreg_sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

// Runs the built command-line tool as a child process and checks its exit status, standard output
// and standard error. `xregtool` passes this process's environment on, collects both outputs
// through pipes and returns them with the status. Several tests then open the same key through the
// library, to check the stored bytes and not only what the tool prints about them.
extern char **environ;

namespace {

struct ToolRun {
  // Stays -1 when the tool could not be started or was ended by a signal, which no test can
  // mistake for its exit codes 0 and 1.
  int status = -1;
  std::string out, err;
};

// Reads until end of file, which comes only when every write end of the pipe is closed.
std::string slurp(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

ToolRun xregtool(std::vector<std::string> args, const char *input = "/dev/null") {
  // The path goes in before any pointer is taken, since inserting moves the strings; `args` then
  // has to outlive the spawn because argv points into it.
  args.insert(args.begin(), XREGTOOL_PATH);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2], err[2];
  ToolRun run;
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below do
  // not inherit the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so 0 means success; it takes argv[0] as a path
  // and does not search PATH.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends before reading, or `slurp` would wait forever for an end
  // of file.
  close(out[1]);
  close(err[1]);
  if (rc == 0) {
    run.out = slurp(out[0]);  // outputs are small: one pipe cannot fill while the other waits
    run.err = slurp(err[0]);
    int status = 0;
    // Waiting comes after both pipes are drained, as a child blocked on a full pipe would never
    // exit.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(out[0]);
  close(err[0]);
  return run;
}

using XregTool = RegistrySandbox;

TEST_F(XregTool, SetThenGetEachType) {
  struct Case {
    const char *type, *value, *printed;
  };
  // Printed text can differ from the input: numbers come back in decimal, so 0x10 prints as 16.
  const Case cases[] = {
      {"REG_SZ", "/opt/tsxr install", "/opt/tsxr install"},
      {"REG_EXPAND_SZ", "%HOME%", "%HOME%"},
      {"REG_DWORD", "0x10", "16"},
      {"REG_DWORD_BIG_ENDIAN", "258", "258"},
      {"REG_BINARY", "00ff10", "00ff10"},
      {"REG_BINARY", "", ""},
  };
  for (const auto &c : cases) {
    ToolRun set = xregtool({"set", "HKLM", "SOFTWARE\\T", "v", c.type, c.value});
    ASSERT_EQ(set.status, 0) << c.type << ": " << set.err;
    // Lower case on purpose: the root and the key path are found whatever their case.
    ToolRun get = xregtool({"get", "hklm", "software\\t", "v"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, std::string(c.printed) + "\n") << c.type;
  }

  // What the tool writes is what the library reads: strings carry their terminator,
  // big-endian numbers are stored big-endian.
  ASSERT_EQ(xregtool({"set", "HKCU", "K", "s", "REG_SZ", "abc"}).status, 0);
  ASSERT_EQ(xregtool({"set", "HKCU", "K", "n", "REG_DWORD_BIG_ENDIAN", "1"}).status, 0);
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_OK);
  unsigned char data[8];
  size_t size = sizeof data;
  ASSERT_EQ(xreg_get_value(key, "s", nullptr, data, &size), XREG_OK);
  // Length 4 takes in the literal's own NUL, so the stored terminator is part of the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), std::string("abc", 4));
  size = sizeof data;
  ASSERT_EQ(xreg_get_value(key, "n", nullptr, data, &size), XREG_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size), std::string("\0\0\0\1", 4));
  xreg_close_key(key);
}

TEST_F(XregTool, ListCreateAndDelete) {
  ASSERT_EQ(xregtool({"set", "HKLM", "K\\Sub", "x", "REG_SZ", "1"}).status, 0);
  ASSERT_EQ(xregtool({"create", "HKLM", "K\\Empty"}).status, 0);
  ASSERT_EQ(xregtool({"set", "HKLM", "K", "b", "REG_DWORD", "7"}).status, 0);
  ASSERT_EQ(xregtool({"set", "HKLM", "K", "a", "REG_SZ", "text"}).status, 0);
  ToolRun list = xregtool({"list", "HKLM", "K"});
  EXPECT_EQ(list.status, 0);
  // Subkeys come before values and each group is sorted by name, although "Sub" was created before
  // "Empty" and "b" before "a".
  EXPECT_EQ(list.out, "key\tEmpty\nkey\tSub\nvalue\ta\tREG_SZ\ttext\nvalue\tb\tREG_DWORD\t7\n");

  EXPECT_EQ(xregtool({"delete", "HKLM", "K", "a"}).status, 0);
  EXPECT_EQ(xregtool({"get", "HKLM", "K", "a"}).status, 1);
  // Without a value name the key goes with its subkeys, so the listing of K\Sub then fails.
  EXPECT_EQ(xregtool({"delete", "HKLM", "K"}).status, 0);
  EXPECT_EQ(xregtool({"list", "HKLM", "K\\Sub"}).status, 1);
}

TEST_F(XregTool, ErrorsExitOneWithAMessage) {
  // The cases fail at different stages: argument count, command, root, type, value text, and
  // finally the library itself for a bad or missing key. 4294967296 is one more than 32 bits can
  // hold, and "abc" has an odd number of hex digits.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"get", "HKLM"},
      {"frob", "HKLM", "K"},
      {"get", "HKXX", "K", "v"},
      {"get", "HKLM", "Missing", "v"},
      {"set", "HKLM", "K", "v", "REG_MULTI", "x"},
      {"set", "HKLM", "K", "v", "REG_DWORD", "-1"},
      {"set", "HKLM", "K", "v", "REG_DWORD", "4294967296"},
      {"set", "HKLM", "K", "v", "REG_DWORD", "12abc"},
      {"set", "HKLM", "K", "v", "REG_BINARY", "abc"},
      {"set", "HKLM", "K", "v", "REG_BINARY", "zz"},
      {"set", "HKLM", "..\\up", "v", "REG_SZ", "x"},
      {"delete", "HKLM", "Missing"},
  };
  for (const auto &args : bad) {
    ToolRun run = xregtool(args);
    std::string joined;
    for (const auto &a : args) joined += a + " ";
    EXPECT_EQ(run.status, 1) << joined;
    // `rfind` with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(run.err.rfind("xregtool: ", 0), 0u) << joined << "-> " << run.err;
    // A script that captures standard output must not receive the usage text as a value.
    EXPECT_TRUE(run.out.empty()) << joined;
  }
}

TEST_F(XregTool, SetStdinTakesTheWholeInputAsText) {
  // Line ends and blanks belong to the value; nothing of it is on the command line.
  std::string input = (sandbox_ / "value").string();
  {
    FILE *f = fopen(input.c_str(), "wb");
    // The leading blank and the final line end would be lost if the tool trimmed its input.
    fputs(" s3cr3t\nwith lines\n", f);
    fclose(f);
  }
  ASSERT_EQ(xregtool({"set-stdin", "HKCU", "K", "s", "REG_SZ"}, input.c_str()).status, 0);
  xreg_key *key = nullptr;
  ASSERT_EQ(xreg_open_key(XREG_CURRENT_USER, "K", XREG_ACCESS_READ, &key), XREG_OK);
  char text[64] = "";
  size_t size = sizeof text;
  uint32_t type = 0;
  ASSERT_EQ(xreg_get_value(key, "s", &type, text, &size), XREG_OK);
  xreg_close_key(key);
  EXPECT_EQ(type, XREG_SZ);
  EXPECT_EQ(std::string(text), " s3cr3t\nwith lines\n");

  ToolRun dword = xregtool({"set-stdin", "HKCU", "K", "d", "REG_DWORD"}, input.c_str());
  EXPECT_EQ(dword.status, 1);
  // The message must not repeat the input, since this command exists for values that should stay
  // out of sight.
  EXPECT_EQ(dword.err.find("s3cr3t"), std::string::npos) << dword.err;
}

}  // namespace
