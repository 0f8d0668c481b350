// Programs run by tests: started from an argv vector (never through a shell) with the test's
// own environment, standard input and output redirected to files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace tsxr_test {

// Where the child's standard streams go; an empty path leaves the test's own.
struct ProcessIo {
  std::string input = "/dev/null";
  std::string output = "/dev/null";  // standard output and standard error, truncated first
};

// Starts argv[0]; its pid, or -1 when it could not be started.
inline pid_t start_process(const std::vector<std::string> &args, const ProcessIo &io = {}) {
  if (args.empty()) return -1;
  std::vector<std::string> copy = args;
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!io.input.empty()) posix_spawn_file_actions_addopen(&actions, 0, io.input.c_str(), O_RDONLY, 0);
  if (!io.output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, io.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the child; its exit code, or -1 when it did not exit normally.
inline int wait_process(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs argv[0] to its end; its exit code, or -1 when it could not run or did not exit.
inline int run_process(const std::vector<std::string> &args, const ProcessIo &io = {}) {
  return wait_process(start_process(args, io));
}

// Runs body in a forked child, bounded: its standard input is /dev/null, its standard output and
// error go to output, no file it writes grows past most_written bytes (a copy of an endless file
// ends there), and it is killed when it has not ended by the deadline. body's result as the
// exit code, -1 when the child ended otherwise (a signal), -2 when it was killed for hanging.
inline int run_bounded(const std::function<int()> &body, const std::string &output, rlim_t most_written,
                       std::chrono::milliseconds deadline) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit limit{most_written, most_written};
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 ||
        setrlimit(RLIMIT_FSIZE, &limit) != 0)
      _exit(126);
    _exit(body());
  }
  if (pid < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tsxr_test
