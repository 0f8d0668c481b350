// tlsenroll: enrols an application of this machine with the policy server, and removes it.
//
//   tlsenroll -config -f <conf> -d <keytab dir> -n <name> -s local [-S -] -A <admin> -P
//             [-l yes|no] [-r <port>] [-policysvr <host:port:rank>] [-o <domain>]
//   tlsenroll -unconfig -f <conf> -n <name> -A <admin> -P [-policysvr ...] [-o|-domain <domain>]
//
// Both check the administrator through the administration interface, whose settings file
// (TSXR_AM_CONFIG) is the runtime's configuration. -config creates <keytab>/<name>.kdb and its
// stash (0600) with the key tool under a random password, writes the [ssl] and [manager]
// stanzas of <conf>, copies the directory bind and TLS entries and the key file entry from the
// runtime's configuration, and makes <conf>'s policy database the local replica of the
// runtime's store. -unconfig removes what -config made. The password is never taken from the
// command line: "-P" takes it from the starter's hand-over pipe, else from the terminal
// without echo, else from the first line of standard input.
// Exit code 0 on success, 1 on failure (the reason on standard error).
#include <fcntl.h>
#include <openssl/rand.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "am_secret.h"
#include "am_settings.h"
#include "am_stanza_edit.h"
#include "xreg.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const char *kUsage =
    "usage: tlsenroll -config -f <conf> -d <keytab dir> -n <name> -s local [-S -] -A <admin> -P\n"
    "                 [-l yes|no] [-r <port>] [-policysvr <host:port:rank>] [-o <domain>]\n"
    "       tlsenroll -unconfig -f <conf> -n <name> -A <admin> -P [-policysvr <host:port:rank>]\n"
    "                 [-o <domain>]\n"
    "The password of -P comes from the starter, the terminal or standard input.\n";

// Where a starter hands secrets over: records "<option>\0<value>\0" on the descriptor named.
const char *kSecretFdEnv = "TSXR_SECRET_FD";
const char *kToolkitKey = "SOFTWARE\\Norvane\\TRM7\\CurrentVersion";

// Entries taken over from the runtime's configuration: the directory bind, its TLS and the
// key file that opens concealed values.
const std::pair<const char *, const char *> kCopiedEntries[] = {
    {"ldap", "bind-dn"},
    {"ldap", "bind-pwd"},
    {"ldap", "suffix"},
    {"ldap", "ssl-enabled"},
    {"ldap", "ssl-port"},
    {"ldap", "ssl-keyfile"},
    {"aznapi-configuration", "key-file"},
};
// Entries written by -config itself.
const std::pair<const char *, const char *> kWrittenEntries[] = {
    {"ssl", "ssl-keyfile"},          {"ssl", "ssl-keyfile-stash"},  {"ssl", "ssl-local-domain"},
    {"ssl", "ssl-enable-listening"}, {"ssl", "ssl-listening-port"}, {"manager", "management-domain"},
    {"manager", "master-host"},      {"manager", "master-port"},
};

struct Options {
  bool config = false, unconfig = false, password = false;
  std::map<std::string, std::string> values;  // option -> value
  std::string get(const std::string &option, const std::string &fallback = "") const {
    auto it = values.find(option);
    return it == values.end() ? fallback : it->second;
  }
};

int fail(const std::string &text) {
  std::cerr << "tlsenroll: " << text << "\n";
  return 1;
}

bool parse(int argc, char **argv, Options *o, std::string *error) {
  static const char *const kValued[] = {"-f", "-d", "-n", "-s", "-S", "-A", "-l", "-r", "-policysvr", "-o", "-domain"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-config") {
      o->config = true;
    } else if (a == "-unconfig") {
      o->unconfig = true;
    } else if (a == "-P") {
      o->password = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        *error = "the password is never taken from the command line";
        return false;
      }
    } else {
      bool valued = false;
      for (const char *v : kValued) valued = valued || a == v;
      // "-S -" asks for a generated key-database password; every other value needs no dash.
      bool has_value = i + 1 < argc && (argv[i + 1][0] != '-' || (a == "-S" && !strcmp(argv[i + 1], "-")));
      if (!valued || !has_value) {
        *error = valued ? "option " + a + " needs a value" : "unknown option " + a;
        return false;
      }
      if (a == "-domain") a = "-o";
      o->values[a] = argv[++i];
    }
  }
  if (o->config == o->unconfig) {
    *error = "give one of -config and -unconfig";
    return false;
  }
  for (const char *required : {"-f", "-n", "-A"}) {
    if (o->values.count(required) == 0) {
      *error = std::string("option ") + required + " is required";
      return false;
    }
  }
  if (o->config && o->values.count("-d") == 0) {
    *error = "option -d is required";
    return false;
  }
  if (o->get("-s", "local") != "local") {
    *error = "only the local mode (-s local) is offered";
    return false;
  }
  if (o->get("-S", "-") != "-") {
    *error = "the key-database password is always generated (-S -)";
    return false;
  }
  if (!o->password) {
    *error = "option -P is required";
    return false;
  }
  return true;
}

// The password handed over for -P by the program that started this one; empty when none.
std::string handed_password() {
  const char *text = getenv(kSecretFdEnv);
  std::string found;
  if (!text || !*text) return found;
  int fd = atoi(text);
  unsetenv(kSecretFdEnv);
  struct stat st {};
  if (fd < 3 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return found;
  std::string data;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) data.append(buffer, static_cast<size_t>(n));
  close(fd);
  explicit_bzero(buffer, sizeof buffer);
  for (size_t pos = 0; pos < data.size();) {
    size_t option_end = data.find('\0', pos);
    size_t value_end = option_end == std::string::npos ? option_end : data.find('\0', option_end + 1);
    if (value_end == std::string::npos) break;
    if (data.compare(pos, option_end - pos, "-P") == 0) found = data.substr(option_end + 1, value_end - option_end - 1);
    pos = value_end + 1;
  }
  explicit_bzero(data.data(), data.size());
  return found;
}

// Logs in as the administrator: a context proves the password and the administrators' group.
bool check_administrator(const Options &o, const std::string &password, std::string *error) {
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
  bool ok = oxadmin_context_createdefault2(o.get("-A").c_str(), password.c_str(), o.get("-o").c_str(), &ctx, &resp);
  if (!ok) {
    *error = "the administrator cannot log in";
    for (unsigned long i = 0; resp && i < oxadmin_response_getcount(resp); ++i)
      *error += std::string(": ") + oxadmin_response_getmessage(resp, i);
  }
  if (ctx) oxadmin_context_delete(ctx, nullptr);
  oxadmin_free(ctx);
  oxadmin_free(resp);
  return ok;
}

std::string registry_string(const char *key_path, const char *name) {
  xreg_key *key = nullptr;
  std::string out;
  if (xreg_open_key(XREG_LOCAL_MACHINE, key_path, XREG_ACCESS_READ, &key) != XREG_OK) return out;
  void *data = nullptr;
  uint32_t type = 0;
  size_t size = 0;
  if (xreg_get_value_alloc(key, name, &type, &data, &size) == XREG_OK && type == XREG_SZ)
    out = static_cast<const char *>(data);
  free(data);
  xreg_close_key(key);
  return out;
}

// Runs the key tool with args; the password reaches it on standard input only.
bool run_keytool(const std::vector<std::string> &args, const std::string &password, std::string *error) {
  std::string toolkit = registry_string(kToolkitKey, "InstallPath");
  if (toolkit.empty()) {
    *error = "the security toolkit's install path is not in the registry";
    return false;
  }
  std::vector<std::string> copy = {toolkit + "/bin/trmkeytool"};
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The key tool prefers TRM_KDB_PASSWORD to standard input: it must not see one.
  std::vector<char *> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "TRM_KDB_PASSWORD=", 17) != 0) env.push_back(*e);
  env.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "no pipe for the key tool";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (rc != 0) {
    close(fds[1]);
    *error = std::string("cannot start ") + argv[0] + ": " + strerror(rc);
    return false;
  }
  std::string line = password + "\n";
  bool written = write(fds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  explicit_bzero(line.data(), line.size());
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "the key tool failed (" + args[0] + ")";
    return false;
  }
  return true;
}

std::string random_password() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  explicit_bzero(bytes, sizeof bytes);
  return hex;
}

bool same_file(const std::string &a, const std::string &b) {
  std::error_code ec1, ec2;
  return fs::weakly_canonical(a, ec1) == fs::weakly_canonical(b, ec2) && !ec1 && !ec2;
}

// Makes the policy database that conf names the local replica of the runtime's store: with
// one store on one machine the replica is a link to it, always current.
bool link_replica(const am::StanzaEditor &conf, const am::StanzaFile &runtime, std::string *error) {
  auto replica = conf.values("aznapi-configuration", "db-file");
  std::string master = runtime.value("aznapi-configuration", "db-file");
  if (replica.empty() || master.empty() || same_file(replica.front(), master)) return true;
  fs::path path = replica.front();
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::remove(path, ec);
  } else if (fs::exists(path, ec)) {
    *error = path.string() + " exists and is not a replica made by tlsenroll";
    return false;
  }
  fs::create_directories(path.parent_path(), ec);
  fs::create_symlink(fs::absolute(master), path, ec);
  if (ec) *error = "cannot link " + path.string() + " to the policy store: " + ec.message();
  return !ec;
}

// The key file's entry of the runtime, copied as it stands; a bind password in clear is
// concealed under the runtime's key file on the way.
bool copy_runtime_entries(am::StanzaEditor &conf, const am::StanzaFile &runtime, std::string *error) {
  std::string key_file = runtime.value("aznapi-configuration", "key-file");
  for (const auto &[stanza, key] : kCopiedEntries) {
    auto values = runtime.values(stanza, key);
    if (values.empty()) {
      conf.remove(stanza, key);
      continue;
    }
    std::string value = values.front();
    if (std::string(key) == "bind-pwd" && !key_file.empty() && value.rfind(am::kSecretPrefix, 0) != 0) {
      auto concealed = am::conceal(value, key_file, error);
      if (!concealed) return false;
      value = *concealed;
    }
    if (!am::StanzaEditor::valid_value(value)) {
      *error = std::string("the runtime's ") + key + " cannot be copied";
      return false;
    }
    conf.set(stanza, key, value);
  }
  return true;
}

int configure(const Options &o, const std::string &password, const am::StanzaFile &runtime) {
  std::string error;
  if (!check_administrator(o, password, &error)) return fail(error);

  const fs::path keytab = o.get("-d");
  const std::string name = o.get("-n");
  const std::string kdb = (keytab / (name + ".kdb")).string();
  const std::string stash = (keytab / (name + ".sth")).string();
  std::error_code ec;
  fs::create_directories(keytab, ec);
  if (ec) return fail("cannot create " + keytab.string() + ": " + ec.message());
  // A new enrolment replaces an earlier identity of the same name.
  fs::remove(kdb, ec);
  fs::remove(stash, ec);
  std::string kdb_password = random_password();
  if (kdb_password.empty()) return fail("no random bytes for the key-database password");
  bool created = run_keytool({"create", "-db", (keytab / name).string(), "-stash"}, kdb_password, &error);
  explicit_bzero(kdb_password.data(), kdb_password.size());
  if (!created) return fail(error);

  auto conf = am::StanzaEditor::load(o.get("-f"), &error);
  if (!conf) return fail(error);
  std::string domain = o.get("-o", "Default");
  conf->set("ssl", "ssl-keyfile", kdb);
  conf->set("ssl", "ssl-keyfile-stash", stash);
  conf->set("ssl", "ssl-local-domain", domain);
  conf->set("ssl", "ssl-enable-listening", o.get("-l", "no"));
  if (o.values.count("-r")) conf->set("ssl", "ssl-listening-port", o.get("-r"));
  conf->set("manager", "management-domain", domain);
  std::string server = o.get("-policysvr");
  if (!server.empty()) {
    // host:port:rank
    size_t colon = server.find(':');
    size_t second = colon == std::string::npos ? colon : server.find(':', colon + 1);
    conf->set("manager", "master-host", server.substr(0, colon));
    if (colon != std::string::npos) conf->set("manager", "master-port", server.substr(colon + 1, second - colon - 1));
  }
  for (const char *v : {"-l", "-r", "-o", "-policysvr"})
    if (!am::StanzaEditor::valid_value(o.get(v))) return fail(std::string("bad value of ") + v);
  if (!copy_runtime_entries(*conf, runtime, &error) || !conf->save(&error) || !link_replica(*conf, runtime, &error))
    return fail(error);
  return 0;
}

// Removes a file that -config made for this application, and no other.
void remove_owned(const std::string &path, const std::string &file_name) {
  std::error_code ec;
  if (!path.empty() && fs::path(path).filename() == file_name) fs::remove(path, ec);
}

int unconfigure(const Options &o, const std::string &password) {
  std::string error;
  if (!check_administrator(o, password, &error)) return fail(error);
  auto conf = am::StanzaEditor::load(o.get("-f"), &error);
  if (!conf) return fail(error);
  const std::string name = o.get("-n");
  auto first = [&](const char *stanza, const char *key) {
    auto v = conf->values(stanza, key);
    return v.empty() ? std::string() : v.front();
  };
  remove_owned(first("ssl", "ssl-keyfile"), name + ".kdb");
  remove_owned(first("ssl", "ssl-keyfile-stash"), name + ".sth");
  std::error_code ec;
  std::string replica = first("aznapi-configuration", "db-file");
  if (!replica.empty() && fs::is_symlink(replica, ec)) fs::remove(replica, ec);
  for (const auto &[stanza, key] : kWrittenEntries) conf->remove(stanza, key);
  for (const auto &[stanza, key] : kCopiedEntries) conf->remove(stanza, key);
  // A stanza left without entries goes too.
  for (const char *stanza : {"ssl", "manager"})
    if (!conf->has_entries(stanza)) conf->remove_stanza(stanza);
  return conf->save(&error) ? 0 : fail(error);
}

}  // namespace

int main(int argc, char **argv) {
  signal(SIGPIPE, SIG_IGN);
  Options o;
  std::string error;
  if (!parse(argc, argv, &o, &error)) {
    std::cerr << "tlsenroll: " << error << "\n" << kUsage;
    return 1;
  }
  std::string runtime_path = am::admin_config_path();
  if (runtime_path.empty()) return fail("TSXR_AM_CONFIG names no runtime configuration");
  auto runtime = am::StanzaFile::load(runtime_path);
  if (!runtime) return fail("cannot read the runtime's configuration " + runtime_path);

  std::string password = handed_password();
  if (password.empty()) password = am::read_secret_line();
  if (password.empty()) return fail("no password for " + o.get("-A"));
  int rc = o.config ? configure(o, password, *runtime) : unconfigure(o, password);
  explicit_bzero(password.data(), password.size());
  return rc;
}
