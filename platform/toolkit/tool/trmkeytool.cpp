/*
 * Runs the key tool as a program: passes on the arguments without the program name and keeps
 * terminal echo off until the tool returns.
 */
#include "keytool.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace {

// A password typed at a terminal is not echoed.
class EchoOff {
 public:
  EchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  // Stays false unless echo was switched off, so the destructor restores only settings that were
  // changed.
  bool active_ = false;
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  EchoOff echo_off;
  return trm::run_keytool(args, std::cin, std::cout, std::cerr);
}
