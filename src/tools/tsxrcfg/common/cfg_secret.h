// Secrets between a tool and the programs it starts. A starter never puts a password on a
// child's argument vector: it hands the password over an inherited pipe whose descriptor
// CFG_SECRET_FD_ENV names, and the child takes it from there when the option's value is
// absent from its command line. A person may still type the option and its value, or be
// prompted without echo.
#pragma once

#include <string>
#include <vector>

// Environment variable that names the inherited descriptor of the hand-over pipe.
#define CFG_SECRET_FD_ENV "TSXR_SECRET_FD"

// The most a hand-over carries: it must fit the pipe before the child reads it.
#define CFG_SECRET_HANDOVER_MAX 4096

// The longest password a tool takes: its record ("<option>\0<value>\0", the option as long as
// the longest password option) fits a hand-over.
#define CFG_SECRET_MAX_LENGTH (CFG_SECRET_HANDOVER_MAX - sizeof("-admin_pwd") - 1)

// What makes value unusable as a password, which every hand-over and every program that
// takes one could not carry whole: a NUL byte, or more than CFG_SECRET_MAX_LENGTH bytes. Empty
// when it is usable.
std::string cfg_secret_fault(const std::string &value);

// What replaces a password in logged command lines.
#define CFG_SECRET_MASK "*****"

// One password for a child: the option it belongs to (such as "-password") and its value.
struct CfgSecret {
  std::string option;
  std::string value;
};

// The value a starting program handed over for option. The pipe is read whole on the first
// call, then closed, and CFG_SECRET_FD_ENV is removed from the environment so that nothing
// this program starts sees it. Each value is handed out once. false when none came.
bool cfg_secret_take(const char *option, std::string *value);

// Asks for a secret on the terminal with echo off (prompt on standard error). false when
// there is no terminal or nothing could be read.
bool cfg_secret_prompt(const char *prompt, std::string *value);

// The secret of a password option whose value is not on the command line, as every tool reads
// it: handed over by the starting program (cfg_secret_take), else the first line of standard
// input, asked for on the terminal without echo when standard input is one. false when none
// came (an empty line included).
bool cfg_secret_read(const char *option, std::string *value);

// 1 when arg may name a password option: it begins with "-password" or "-admin_pwd", or is
// a start of one that a tool matching by prefix may take for it ("-pass", "-admin_p").
int cfg_is_secret_option(const char *arg);

// argv joined by blanks for logs and messages, every value that follows a password option
// replaced by mask.
std::string cfg_masked_command_line(const std::vector<std::string> &argv, const char *mask = CFG_SECRET_MASK);

// The text to show for argument i of argv in a message: mask when it follows a password
// option, else the argument itself.
const char *cfg_masked_argument(int argc, char *const argv[], int i, const char *mask = CFG_SECRET_MASK);
