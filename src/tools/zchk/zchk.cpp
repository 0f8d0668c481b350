// The checker's report, log, options and administrator password.
#include "tools/zchk/zchk.h"

#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "common/tsxr_secret.h"
#include "trace/tsxr_msgs.h"
#include "xfile.h"

ZchkRun g_zchk;

namespace {

constexpr tsxr_u32 kUsage = TSXR_ZHK(3500);
constexpr tsxr_u32 kOptionNotValid = TSXR_XRT(2005);  // KLXDT2005E
constexpr tsxr_u32 kValueMissing = TSXR_XRT(2418);    // a value is missing for an option
constexpr tsxr_u32 kGivenTwice = TSXR_XRT(2419);      // an option given twice
constexpr tsxr_u32 kDomainAlone = TSXR_ZHK(3812);     // -domain without the login options
constexpr tsxr_u32 kPasswordPrompt = TSXR_ZHK(3712);
constexpr tsxr_u32 kNoLoginOptions = TSXR_ZHK(3713);  // KLXDZ3713W
constexpr tsxr_u32 kCount = TSXR_ZHK(3714);

constexpr const char *kDefaultAdmin = "chiefadm";
constexpr size_t kPasswordMax = 63;

// Never returns null: an id without a text gets a fixed sentence, which holds no conversions and
// so can also serve as a printf format.
const char *catalog_text(tsxr_u32 id) {
  const char *text = tsxr_msg_text(id);
  return text ? text : "Program cannot get message from catalog.";
}

// Formats in two passes: the first only measures, on a copy because vsnprintf uses up the list it
// is given, and the second writes. A result of 10 characters gets 11 bytes, for the terminating
// zero, then shrinks back to 10. If measuring fails, the unformatted catalog text is returned.
std::string format_catalog(tsxr_u32 id, va_list ap) {
  const char *format = catalog_text(id);
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return format;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, ap);
  text.resize(static_cast<size_t>(n));
  return text;
}

// One row of the option table; rows are matched in order, the first match wins. A row
// without a value is a switch.
struct OptionRow {
  const char *name;
  std::string *value = nullptr;
  bool *given;
};

}  // namespace

void checker_log_write(const char *text) {
  if (!g_zchk.log || !text) return;
  fputs(text, g_zchk.log);
  // Flushed at each write, so the log holds everything reported so far if the run ends early.
  fflush(g_zchk.log);
}

void checker_report(int level, tsxr_u32 id, ...) {
  va_list ap;
  va_start(ap, id);
  std::string text;
  // With id 0 the caller must pass one const char * next; null gives an empty line.
  if (id == 0) {
    const char *ready = va_arg(ap, const char *);
    text = ready ? ready : "";
  } else {
    text = format_catalog(id, ap);
  }
  va_end(ap);
  text += '\n';
  if (id != 0 && level == ZCHK_INFO && !g_zchk.verbose) {
    checker_log_write(text.c_str());
    return;
  }
  fputs(text.c_str(), g_zchk.out);
  fflush(g_zchk.out);
  checker_log_write(text.c_str());
  if (id != 0 && level == ZCHK_FINDING) ++g_zchk.count;
}

int checker_open_log(void) {
  // A new log every run. The log folder may be one that others may write: a name planted
  // there is never followed, blocked on or truncated, and a run as root puts its own log in
  // its place.
  int fd = xfile_open_reclaiming(g_zchk.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) return 1;
  g_zchk.log = fdopen(fd, "w");
  if (!g_zchk.log) {
    close(fd);
    return 1;
  }
  char stamp[128];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%x - %X\n", &local);
  checker_log_write(stamp);
  return 0;
}

void checker_close_log(void) {
  if (g_zchk.log) fclose(g_zchk.log);
  g_zchk.log = nullptr;
}

// Compares whole words at any position, so a help word counts even as the value of another option,
// as in "-domain ?".
int checker_is_help_request(int argc, char **argv) {
  static const char *const kHelpWords[] = {"?",      "-?", "-u",  "-us",  "-usa", "-usag",
                                           "-usage", "-h", "-he", "-hel", "-help"};
  for (int i = 0; i < argc; ++i)
    for (const char *word : kHelpWords)
      if (argv[i] && strcmp(argv[i], word) == 0) return 1;
  return 0;
}

void checker_print_usage(void) { fprintf(g_zchk.out, "%s\n", catalog_text(kUsage)); }

int checker_parse_options(int argc, char **argv) {
  ZchkRun &run = g_zchk;
  bool verbose = false;
  OptionRow rows[] = {
      {.name = "-admin_id", .value = &run.admin_id, .given = &run.admin_id_given},
      {.name = "-admin_pwd", .value = &run.admin_pwd, .given = &run.admin_pwd_given},
      {.name = "-domain", .value = &run.domain, .given = &run.domain_given},
      {.name = "-verbose", .given = &verbose},
  };
  int i = 1;
  while (i < argc) {
    const char *arg = argv[i];
    OptionRow *row = nullptr;
    // Compares only as many characters as the row's name has, so "-verbose1" selects -verbose too.
    for (auto &candidate : rows)
      if (strncmp(arg, candidate.name, strlen(candidate.name)) == 0) {
        row = &candidate;
        break;
      }
    if (!row) {
      checker_report(ZCHK_FINDING, kOptionNotValid, arg);
      return 1;
    }
    if (!row->value) {
      *row->given = true;
      ++i;
      continue;
    }
    // A value may not begin with '-': "-admin_id -verbose" is reported as a missing value instead
    // of taking "-verbose" as the ID.
    if (i + 1 >= argc || argv[i + 1][0] == '-') {
      checker_report(ZCHK_FINDING, kValueMissing, arg);
      return 1;
    }
    if (*row->given) {
      checker_report(ZCHK_FINDING, kGivenTwice, arg);
      return 1;
    }
    *row->value = argv[i + 1];
    *row->given = true;
    i += 2;
  }
  // Set only once the loop has accepted every argument, so an error in it leaves run.verbose as it
  // was.
  run.verbose = verbose;
  // admin_id_given stays false for the default, so checker_get_admin_password can still tell it
  // from an ID given as an option.
  if (!run.admin_id_given) run.admin_id = kDefaultAdmin;
  if (run.domain_given && !(run.admin_id_given || run.admin_pwd_given)) {
    checker_report(ZCHK_FINDING, kDomainAlone);
    return 1;
  }
  return 0;
}

std::string checker_read_password(FILE *input) {
  int fd = fileno(input);
  struct termios saved;
  bool terminal = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (terminal) {
    struct termios quiet = saved;
    // Without ICANON the terminal passes bytes on one at a time and unedited, so the loop below
    // handles backspace itself.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  std::string password;
  // Room for the longest password is reserved up front, so push_back does not reallocate and leave
  // partial copies in freed memory.
  password.reserve(kPasswordMax + 1);
  for (;;) {
    int c = getc(input);
    if (c == EOF || c == '\r' || c == '\n' || c == 0xFF) break;  // end of input ends the prompt too
    if (c == '\b' || c == 0x7F) {
      if (!password.empty()) password.pop_back();
      continue;
    }
    // Characters past the limit are dropped silently: of 70 typed, the first 63 are kept.
    if (password.size() < kPasswordMax) password.push_back(static_cast<char>(c));
  }
  if (terminal) tcsetattr(fd, TCSAFLUSH, &saved);
  return password;
}

// Chooses the login state from the flags that checker_parse_options set, so it has to run after
// it. An ID without a password prompts for one, a password alone goes with the default ID, and
// neither gives a counted finding and ZCHK_LOGIN_NONE.
void checker_get_admin_password(FILE *input) {
  ZchkRun &run = g_zchk;
  if (run.admin_id_given && !run.admin_pwd_given) {
    run.login_state = ZCHK_LOGIN_KNOWN;
    std::string prompt = catalog_text(kPasswordPrompt);
    checker_report(ZCHK_FINDING, 0, prompt.c_str());
    tsxr_wipe(run.admin_pwd);
    run.admin_pwd = checker_read_password(input);
    run.admin_pwd_given = true;
    fputs("\n", run.out);
  } else if (run.admin_id_given || run.admin_pwd_given) {
    run.login_state = ZCHK_LOGIN_KNOWN;
  } else {
    checker_report(ZCHK_FINDING, kNoLoginOptions);
    run.login_state = ZCHK_LOGIN_NONE;
  }
}

void checker_finish(void) {
  ZchkRun &run = g_zchk;
  if (run.counting) {
    char line[512];
    snprintf(line, sizeof line, catalog_text(kCount), run.count);
    // Sent with id 0 so that the count line does not raise the count, and before checker_close_log
    // so that it still reaches the log.
    checker_report(ZCHK_FINDING, 0, line);
  }
  tsxr_wipe(run.admin_pwd);
  run.admin_id.clear();
  run.domain.clear();
  checker_free_config();
  checker_close_log();
  checker_free_mappings();
}
