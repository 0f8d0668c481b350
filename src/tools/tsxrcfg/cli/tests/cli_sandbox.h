// An installation in which the configurators run for real, with the real programs they start:
// the product with its templates and its tools (tsxrcfg0, xr2ts, dllswap under <install>/bin),
// the access-management runtime (its ts.conf naming the test directory server and a policy
// store of the sandbox, tsconf and tlsenroll under its Path), the toolkit's key tool, and a
// middleware installation with its commands under <FilePath>/bin and its queue managers. The
// middleware's and the interceptors' libraries are two small test libraries (the interceptor
// carries the interposer mark); the daemon's service is a program that holds its pid file.
//
// Each program a configurator starts is reached through a wrapper that records its command
// line (one line, "<name> <arguments>") in commands.log and runs the real program; a test may
// put a failure in the place of one run (set_exit), to see how its starter takes it.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "qm_admin.h"
#include "tools/tsxrcfg/cli/tests/cli_test_fixture.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"

namespace cli_test {

namespace fs = std::filesystem;

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// How often part stands in text, overlapping or not.
inline size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The middleware administrators' group that the stash is shared with; made when missing.
inline void ensure_xrm_group() {
  if (getgrnam("xrm")) return;
  tsxr_test::run_process({"/usr/sbin/groupadd", "--system", "xrm"});
  ASSERT_NE(getgrnam("xrm"), nullptr) << "no group xrm, and groupadd could not make it";
}

struct SandboxOptions {
  // ts.conf's registry type; anything but LDAP (in any case) stops the registration.
  std::string user_registry_type = "LDAP";
  // The middleware's release (level 5.<release>): from 30 the server interceptor is an API exit.
  unsigned xr_release = 30;
};

class ConfiguratorSandbox {
 public:
  void create(const SandboxOptions &o = {}) {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd_));
    ASSERT_NO_FATAL_FAILURE(ensure_xrm_group());
    unsetenv("TSXR_AM_CONFIG");
    unsetenv("TRM_KDB_PASSWORD");
    tsxr_test::InstallOptions options;
    const std::string port = std::to_string(slapd_.port);
    options.ts_conf = "[tsrte]\nuser-reg-type = " + o.user_registry_type +
                      "\nuser-reg-host = 127.0.0.1\nuser-reg-hostport = " + port +
                      "\n[aznapi-configuration]\ndb-file = @DIR@/policy.db\nauditlog = no\n"
                      "key-file = @DIR@/conceal.key\n"
                      "[ldap]\nhost = 127.0.0.1\nport = " +
                      port + "\nssl-enabled = nossl\nbind-dn = " + slapd_.manager_dn +
                      "\nbind-pwd = " + slapd_.manager_pwd + "\nsuffix = secAuthority=default\n";
    ASSERT_NO_FATAL_FAILURE(box_.create("cli-run", options));
    std::string ts_conf = tsxr_test::read_file(ts_conf_path());
    for (size_t at; (at = ts_conf.find("@DIR@")) != std::string::npos;) ts_conf.replace(at, 5, box_.dir().string());
    tsxr_test::write_file(ts_conf_path(), ts_conf);
    tsxr_test::write_file(box_.dir() / "conceal.key", std::string(64, '7') + "\n");
    // The runtime keeps its values under the key of its major version.
    ASSERT_NO_FATAL_FAILURE(
        tsxr_test::set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\5", "Path", box_.runtime().string()));

    fs::create_directories(install() / "etc");
    for (const char *name :
         {"tsxr_routing.template", "tsxrd_routing.template", "map.conf.template", "tsxrazn.conf.template"})
      fs::copy_file(fs::path(CLI_TEMPLATE_DIR) / name, install() / "etc" / name);
    wrap(box_.runtime() / "sbin/tsconf", "tsconf");
    wrap(box_.runtime() / "bin/tlsenroll", "tlsenroll");
    wrap(box_.dir() / "toolkit/bin/trmkeytool", "trmkeytool");
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string("SOFTWARE\\Norvane\\TRM7\\CurrentVersion", "InstallPath",
                                                  (box_.dir() / "toolkit").string()));
    for (const char *tool : {"tsxrcfg0", "xr2ts"}) wrap(install() / "bin" / tool, tool);
    // The configurators where the GUI starts them.
    for (const char *tool : {"tsxrsvrcfg", "tsxrclientcfg", "tsxrjmscfg"})
      fs::create_symlink(fs::path(CLI_BIN_DIR) / tool, install() / "bin" / tool);

    std::string error;
    ASSERT_TRUE(xrm::install(xr().string(), 5, o.xr_release, "", &error)) << error;
    for (const char *command : {"strxrm", "endxrm", "strxrcsv", "endxrcsv"}) wrap(xr() / "bin" / command, command);
    // Enabling a component swaps its library and starts the daemon's service.
    ASSERT_NO_FATAL_FAILURE(lay_out_swap(install(), xr()));
    ASSERT_NO_FATAL_FAILURE(register_daemon_service(box_.dir() / "daemon.pid"));
  }
  ~ConfiguratorSandbox() {
    if (!box_.dir().empty()) kill_daemon_service();
  }

  // A queue manager of the middleware, started with its command server when running.
  void add_queue_manager(const std::string &name, bool running) {
    std::string error;
    ASSERT_EQ(xrm::create_qm(name, false, 819, "", &error), xrm::kAdminOk) << error;
    if (!running) return;
    ASSERT_EQ(xrm::start_qm(name, &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_command_server(name, &error), xrm::kAdminOk) << error;
  }
  // A status entry of a queue manager that the middleware does not hold.
  void add_ghost_queue_manager(const std::string &key_name) {
    tsxr_test::set_string(
        ("SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Status\\QueueManager\\" + key_name + "\\QueueManagerStatus")
            .c_str(),
        "CurrentStatus", "Running");
  }

  // Runs a configurator with stdin as its standard input.
  RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_text = "") {
    return run_configurator(box_.dir(), program, args, stdin_text);
  }
  // Runs the configuration checker over the installation, without the administrator's
  // options (no object-space checks).
  RunResult check() { return run("tsxrzchk", {}); }
  // The administrator's options, the password to come from standard input.
  std::vector<std::string> admin(std::vector<std::string> args) const {
    args.insert(args.end(), {"-admin_id", slapd_.admin_id, "-admin_pwd"});
    return args;
  }
  std::string password() const { return slapd_.admin_pwd + "\n"; }
  // Runs with the administrator's options, the password on standard input.
  RunResult run_admin(const std::string &program, const std::vector<std::string> &args) {
    return run(program, admin(args), password());
  }

  // Makes the wrapped program's runs end with exit code instead of running it; the program
  // is named by "<program name><first argument>".
  void set_exit(const std::string &name, int code) {
    tsxr_test::write_file(dir() / "exit" / name, std::to_string(code));
  }
  void clear_exit(const std::string &name) { fs::remove(dir() / "exit" / name); }

  // Every command line a wrapped program was started with, one a line (program name first).
  std::string commands() const { return tsxr_test::read_file(dir() / "commands.log"); }
  void clear_commands() { fs::remove(dir() / "commands.log"); }

  // The value of a key in the state file; "" when it (or the file) is not there.
  std::string state(const std::string &key) const {
    std::string text = tsxr_test::read_file(state_file());
    size_t at = text.find("\n" + key + " = ");
    if (at == std::string::npos) return "";
    size_t start = at + key.size() + 4;
    return text.substr(start, text.find('\n', start) - start);
  }
  static std::string registry(const char *value) {
    return tsxr_test::get_string(XREG_LOCAL_MACHINE, TSXR_PRODUCT_KEY, value);
  }
  // 1 when the daemon's service runs.
  static int service_running() {
    int running = -1;
    xsvc_query_status(CFG_DAEMON_SERVICE, &running, nullptr);
    return running;
  }
  // Which test library is in place at the file: "middleware", "interceptor" or "other".
  static std::string which(const fs::path &file) {
    std::string bytes = tsxr_test::read_file(file);
    if (bytes == tsxr_test::read_file(SWAP_MIDDLEWARE)) return "middleware";
    if (bytes == tsxr_test::read_file(SWAP_INTERCEPTOR)) return "interceptor";
    return "other";
  }

  // What the configurators change, as text: the state file, the settings files, the libraries
  // in the middleware's place and their records, the registration's key files, the JMS list,
  // the daemon's service (running, start type). Equal texts: nothing changed.
  std::string snapshot() const {
    std::string out;
    auto file = [&out](const fs::path &path) {
      out += path.filename().string() + ": " + (fs::exists(path) ? tsxr_test::read_file(path) : "<none>") + "\n";
    };
    for (const fs::path &path : {state_file(), azn_conf(), install() / "etc/map.conf", install() / "etc/tsxrjms_paths"})
      file(path);
    for (const char *name : {"libxrm.so.1", "liborigxrm.so.1", "libxric32.so.1", "liborigxric32.so.1"}) {
      const fs::path library = xr() / "lib" / name;
      out += std::string(name) + ": " + (fs::exists(library) ? which(library) : "<none>") + "\n";
    }
    for (const char *value : {"enabled", "cclient"}) out += std::string(value) + " = " + registry(value) + "\n";
    for (const fs::path &path : {kdb(), stash()})
      out += path.filename().string() + (fs::exists(path) ? "\n" : " <none>\n");
    XsvcConfig service;
    xsvc_query_config(CFG_DAEMON_SERVICE, &service);
    out += "service: running " + std::to_string(service_running()) + ", start type " +
           std::to_string(service.start_type) + "\n";
    return out;
  }

  // The children of an object of the policy store, sorted; {"<none>"} when it cannot be listed.
  std::vector<std::string> policy_children(const std::string &object) const {
    setenv("TSXR_AM_CONFIG", ts_conf_path().c_str(), 1);
    oxadmin_context ctx = nullptr;
    oxadmin_response resp = nullptr;
    std::vector<std::string> out = {"<none>"};
    if (oxadmin_context_createdefault2(slapd_.admin_id.c_str(), slapd_.admin_pwd.c_str(), "", &ctx, &resp)) {
      unsigned long count = 0;
      char **names = nullptr;
      if (oxadmin_protobj_list2(ctx, object.c_str(), &count, &names, &resp)) {
        out.assign(names, names + count);
        std::sort(out.begin(), out.end());
      }
      oxadmin_free(names);
      oxadmin_context_delete(ctx, &resp);
    }
    oxadmin_free(ctx);
    oxadmin_free(resp);
    unsetenv("TSXR_AM_CONFIG");
    return out;
  }

  // A program that maps the library and waits; its pid once it has mapped it.
  pid_t hold(const fs::path &library) {
    static int holders = 0;
    fs::path out = dir() / ("holder-" + std::to_string(++holders));
    pid_t pid = tsxr_test::start_process({SWAP_CHILD, library.string(), out.string()});
    for (int i = 0; i < 500 && tsxr_test::read_file(out).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(tsxr_test::read_file(out).empty()) << "the holder did not map " << library;
    return pid;
  }

  fs::path install() const { return box_.install(); }
  fs::path runtime() const { return box_.runtime(); }
  fs::path dir() const { return box_.dir(); }
  fs::path xr() const { return box_.dir() / "xr"; }
  fs::path ts_conf_path() const { return box_.runtime() / "etc/ts.conf"; }
  fs::path azn_conf() const { return install() / "etc/tsxrazn.conf"; }
  fs::path state_file() const { return install() / ".configure/TSXRRTEConfigured"; }
  fs::path stash() const { return install() / "keytab/tsxrazn.sth"; }
  fs::path kdb() const { return install() / "keytab/tsxrazn.kdb"; }
  fs::path replica() const { return install() / "db/tsxrazn.db"; }
  fs::path log(const std::string &program) const { return dir() / "logs" / ("msg__" + program + ".log"); }
  const tsxr_test::SlapdFixture &slapd() const { return slapd_; }

 private:
  // A script at path that records its command line and runs the real program of the build,
  // unless a failure is set for it (set_exit): then it exits with that code and runs nothing.
  void wrap(const fs::path &path, const char *program) {
    const std::string d = dir().string();
    const std::string real = (fs::path(CLI_BIN_DIR) / program).string();
    tsxr_test::write_file(
        path, "#!/bin/sh\nname=$(basename \"$0\")\necho \"$name $*\" >> '" + d + "/commands.log'\nf='" + d +
                  "/exit/'\"$name$1\"\nif [ -f \"$f\" ]; then exit $(cat \"$f\"); fi\nexec '" + real + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  tsxr_test::InstallSandbox box_;
  tsxr_test::SlapdFixture slapd_;
};

}  // namespace cli_test
