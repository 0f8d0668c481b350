// xrmadmin: installation data, queue managers and queues.
#include "qm_admin.h"
#include "qm_config.h"
#include "xrc.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// Turns a command line into one administrative action on the installation, a queue manager or a
// queue. main splits the arguments into positional ones and options, then picks the action by the
// verb. The queue verbs open the queue manager's store themselves and print their own errors; the
// others call the admin functions, whose error text main prints at the end. Wrong arguments lead
// to usage(), and the result is the exit code.
const char *const kUsage =
    "usage: xrmadmin install <dir> [--level <version>.<release>]\n"
    "       xrmadmin set-level <version>.<release>      (release as registered: 5.30 is 5.3.0)\n"
    "       xrmadmin create-qm <qm> [--default] [--ccsid <n>] [--dlq <queue>]\n"
    "       xrmadmin delete-qm <qm>\n"
    "       xrmadmin define <qm> <queue> [--type local|alias|remote|model|cluster] [--target <base>]\n"
    "                [--rqmname <qm>] [--rname <queue>] [--xmitq <queue>] [--usage normal|xmitq]\n"
    "                [--deftype tempdyn|permdyn] [--maxdepth <n>] [--maxmsgl <n>] [--replace]\n"
    "       xrmadmin delete <qm> <queue> [--purge]\n"
    "       xrmadmin list <qm>\n";

// Returns the failure code so that callers can leave with "return usage()".
int usage() {
  std::fputs(kUsage, stderr);
  return xrm::kAdminFailed;
}

// Positional arguments and --options (flags have no value).
struct Args {
  // In the order given and without the verb; for the queue verbs the first is the queue manager.
  std::vector<std::string> positional;
  // Keyed by the option with its dashes; when an option is repeated, the last value stays.
  std::map<std::string, std::string> options;
};

// Reads from index first on. An argument that begins with -- is a flag if listed in flags,
// otherwise it uses up the next argument as its value. "QM1 Q1 --maxdepth 10 --replace" gives two
// positional arguments, --maxdepth as "10" and --replace as "1".
bool parse(int argc, char **argv, int first, const std::vector<std::string> &flags, Args *out) {
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      out->positional.push_back(arg);
      continue;
    }
    bool flag = false;
    for (const auto &f : flags) flag = flag || f == arg;
    if (flag) {
      out->options[arg].assign(1, '1');
    } else if (i + 1 < argc) {
      out->options[arg] = argv[++i];
    } else {
      // Reached when an option that takes a value is the last argument.
      std::fprintf(stderr, "xrmadmin: %s needs a value\n", arg.c_str());
      return false;
    }
  }
  return true;
}

bool parse_number(const std::string &text, long *out) {
  char *end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be a number: "12x" stops at the x and fails. Empty text needs its own
  // test, because strtol then also ends on the terminating zero. On failure the output is left as
  // it was.
  if (text.empty() || *end != '\0' || value < 0) return false;
  *out = value;
  return true;
}

bool parse_level(const std::string &text, unsigned *version, unsigned *release) {
  size_t dot = text.find('.');
  long v = 0, r = 0;
  // Splits at the first dot, so "5.30" gives 5 and 30. "5" has no dot, and "5.3.0" fails because
  // "3.0" is not a whole number. Both parts must parse before either output is written.
  if (dot == std::string::npos || !parse_number(text.substr(0, dot), &v) || !parse_number(text.substr(dot + 1), &r))
    return false;
  *version = (unsigned)v;
  *release = (unsigned)r;
  return true;
}

// A name as it may be shown on a terminal: bytes that are not printable as \xNN.
std::string printable(const std::string &name) {
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up compare as large values, not negative ones, and
  // are printed with two hex digits. A newline becomes \x0a.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      // Backslash, x, two digits and the terminating zero.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

const char *type_name(int type) {
  switch (type) {
    case XRQT_LOCAL:
      return "local";
    case XRQT_MODEL:
      return "model";
    case XRQT_ALIAS:
      return "alias";
    case XRQT_REMOTE:
      return "remote";
    case XRQT_CLUSTER:
      return "cluster";
    default:
      return "unknown";
  }
}

// All arguments are checked before the store is opened, so a wrong one changes nothing in the
// queue manager.
int define_queue(const Args &a) {
  if (a.positional.size() != 2) return usage();
  xrm::QueueDef def;
  def.name = a.positional[1];
  // A missing option reads as an empty string, which the code below treats as "use the default".
  auto opt = [&](const char *name) {
    auto it = a.options.find(name);
    return it == a.options.end() ? std::string() : it->second;
  };
  // The queue's name and the names it refers to follow the middleware's rule for names.
  std::vector<std::string> names = {def.name};
  // Tested with count and not by the value, so a name given as empty goes through the check as
  // well.
  for (const char *option : {"--target", "--rqmname", "--rname", "--xmitq"})
    if (a.options.count(option)) names.push_back(opt(option));
  for (const std::string &name : names) {
    if (!xrm::valid_object_name(name)) {
      // The refused name may hold control bytes, so it goes through printable before it reaches
      // the terminal.
      std::fprintf(stderr, "xrmadmin: name '%s' is not valid: 1 to %d of A-Z a-z 0-9 . / _ %%\n",
                   printable(name).c_str(), XR_NAME_LENGTH);
      return xrm::kAdminFailed;
    }
  }
  // The empty key makes a local queue the default when --type is missing.
  const std::map<std::string, int> types = {{"", XRQT_LOCAL},        {"local", XRQT_LOCAL}, {"alias", XRQT_ALIAS},
                                            {"remote", XRQT_REMOTE}, {"model", XRQT_MODEL}, {"cluster", XRQT_CLUSTER}};
  auto type = types.find(opt("--type"));
  if (type == types.end()) return usage();
  def.type = type->second;
  def.target = opt("--target");
  def.remote_qm = opt("--rqmname");
  def.remote_q = opt("--rname");
  def.xmit_q = opt("--xmitq");
  const std::string usage_text = opt("--usage");
  if (usage_text != "" && usage_text != "normal" && usage_text != "xmitq") return usage();
  def.usage = usage_text == "xmitq" ? XRUS_TRANSMISSION : XRUS_NORMAL;
  const std::string deftype = opt("--deftype");
  if (deftype != "" && deftype != "tempdyn" && deftype != "permdyn") return usage();
  // Only a model queue has a choice here, temporary unless permdyn is given. Other types are
  // predefined, whatever --deftype says.
  def.definition_type = def.type == XRQT_MODEL
                            ? (deftype == "permdyn" ? XRQDT_PERMANENT_DYNAMIC : XRQDT_TEMPORARY_DYNAMIC)
                            : XRQDT_PREDEFINED;
  long number = 0;
  // Without the option, the limit that QueueDef starts with stays; the same holds for the message
  // length below.
  if (!opt("--maxdepth").empty()) {
    if (!parse_number(opt("--maxdepth"), &number)) return usage();
    def.max_depth = (int)number;
  }
  if (!opt("--maxmsgl").empty()) {
    if (!parse_number(opt("--maxmsgl"), &number)) return usage();
    def.max_msg_length = (int)number;
  }
  // An alias only stands for another queue, so it cannot be defined without naming one.
  if (def.type == XRQT_ALIAS && def.target.empty()) {
    std::fprintf(stderr, "xrmadmin: an alias queue needs --target\n");
    return xrm::kAdminFailed;
  }
  if ((def.type == XRQT_REMOTE || def.type == XRQT_CLUSTER) && def.remote_qm.empty()) {
    std::fprintf(stderr, "xrmadmin: a remote or cluster queue needs --rqmname (its queue manager)\n");
    return xrm::kAdminFailed;
  }
  std::string error;
  auto store = xrm::open_qm_store(a.positional[0], &error);
  if (!store) {
    std::fprintf(stderr, "xrmadmin: %s\n", error.c_str());
    return xrm::kAdminFailed;
  }
  // Without --replace, a queue that already has this name is left alone and reported as Exists.
  xrm::StoreStatus st = store->define_queue(def, a.options.count("--replace") > 0);
  if (st == xrm::StoreStatus::Exists) {
    std::fprintf(stderr, "xrmadmin: queue %s exists already\n", def.name.c_str());
    return xrm::kAdminFailed;
  }
  return st == xrm::StoreStatus::Ok ? xrm::kAdminOk : xrm::kAdminFailed;
}

int delete_queue(const Args &a) {
  if (a.positional.size() != 2) return usage();
  std::string error;
  auto store = xrm::open_qm_store(a.positional[0], &error);
  if (!store) {
    std::fprintf(stderr, "xrmadmin: %s\n", error.c_str());
    return xrm::kAdminFailed;
  }
  // Without --purge, a queue that still holds messages is kept and answers InUse.
  switch (store->delete_queue(a.positional[1], a.options.count("--purge") > 0)) {
    case xrm::StoreStatus::Ok:
      return xrm::kAdminOk;
    case xrm::StoreStatus::NotFound:
      std::fprintf(stderr, "xrmadmin: no queue %s\n", a.positional[1].c_str());
      break;
    case xrm::StoreStatus::InUse:
      std::fprintf(stderr, "xrmadmin: queue %s holds messages (--purge)\n", a.positional[1].c_str());
      break;
    default:
      std::fprintf(stderr, "xrmadmin: queue %s cannot be deleted\n", a.positional[1].c_str());
      break;
  }
  return xrm::kAdminFailed;
}

int list_queues(const Args &a) {
  if (a.positional.size() != 1) return usage();
  std::string error;
  auto store = xrm::open_qm_store(a.positional[0], &error);
  if (!store) {
    std::fprintf(stderr, "xrmadmin: %s\n", error.c_str());
    return xrm::kAdminFailed;
  }
  for (const auto &q : store->queues()) {
    std::printf("%-48s %-6s", q.name.c_str(), type_name(q.type));
    // Depth is shown only for local queues; for the other types the line shows where they lead,
    // and a model has nothing to add.
    if (q.type == XRQT_LOCAL) std::printf(" depth %d", store->depth(q.name));
    if (q.type == XRQT_ALIAS) std::printf(" target %s", q.target.c_str());
    if (q.type == XRQT_REMOTE) std::printf(" rqmname %s rname %s", q.remote_qm.c_str(), q.remote_q.c_str());
    if (q.type == XRQT_CLUSTER) std::printf(" hosted by %s", q.remote_qm.c_str());
    std::printf("\n");
  }
  return xrm::kAdminOk;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return usage();
  const std::string verb = argv[1];
  Args a;
  // Only these three stand alone; any other option expects a value.
  if (!parse(argc, argv, 2, {"--default", "--replace", "--purge"}, &a)) return usage();
  std::string error;
  int rc = xrm::kAdminFailed;
  // The level installed when --level is not given.
  unsigned version = 5, release = 30;
  if (verb == "install") {
    if (a.positional.size() != 1) return usage();
    if (a.options.count("--level") && !parse_level(a.options["--level"], &version, &release)) return usage();
    // The commands are installed from the folder this program runs from.
    std::error_code ec;
    // On Linux this link leads to the running executable, so the folder is found however the
    // program was called. With the error code, a failed read gives an empty path instead of an
    // exception.
    const std::string programs = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    // The libraries come from the lib folder beside the programs' folder.
    const bool ok = xrm::install(a.positional[0], version, release, programs, &error) &&
                    xrm::install_libraries(a.positional[0], programs + "/../lib", &error);
    // The libraries are installed only after the commands succeeded, and both must succeed.
    rc = ok ? xrm::kAdminOk : xrm::kAdminFailed;
  } else if (verb == "set-level") {
    if (a.positional.size() != 1 || !parse_level(a.positional[0], &version, &release)) return usage();
    rc = xrm::set_level(version, release) ? xrm::kAdminOk : xrm::kAdminFailed;
  } else if (verb == "create-qm") {
    long ccsid = 0;
    if (a.positional.size() != 1) return usage();
    if (a.options.count("--ccsid") && !parse_number(a.options["--ccsid"], &ccsid)) return usage();
    // Looking up a missing --dlq yields an empty string, and ccsid stays 0 when not given.
    rc = xrm::create_qm(a.positional[0], a.options.count("--default") > 0, (int)ccsid, a.options["--dlq"], &error);
  } else if (verb == "delete-qm") {
    if (a.positional.size() != 1) return usage();
    rc = xrm::delete_qm(a.positional[0], &error);
  } else if (verb == "define") {
    // Returns at once, since the queue functions have already printed any error of their own.
    return define_queue(a);
  } else if (verb == "delete") {
    return delete_queue(a);
  } else if (verb == "list") {
    return list_queues(a);
  } else {
    return usage();
  }
  if (!error.empty()) std::fprintf(stderr, "xrmadmin: %s\n", error.c_str());
  return rc;
}
