// An installation in which the configurators' actions run for real, with stand-ins for what
// they start outside the product: the access-management runtime's tsconf and tlsenroll, the
// middleware's start and stop commands, the object-space tools and the Java runtimes record
// their command lines in one log and exit with a code a test may set. dllswap is the real
// one; the middleware's and the interceptor's libraries are two small test libraries. The
// daemon's service is a program that holds its pid file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_test_fixture.h"
#include "tsxr.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"

namespace cli_test {

namespace fs = std::filesystem;

inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using ActionResult = RunResult;

class ActionSandbox {
 public:
  ~ActionSandbox() {
    if (!box_.dir().empty()) kill_daemon_service();
  }

  // release: the middleware's release level (30: the server interceptor is an API exit).
  void create(uint32_t release) {
    tsxr_test::InstallOptions options;
    options.ts_conf = "[tsrte]\nuser-reg-type = ldap\nuser-reg-host = 127.0.0.1\nuser-reg-hostport = 389\n";
    ASSERT_NO_FATAL_FAILURE(box_.create("cli-actions", options));
    ASSERT_NO_FATAL_FAILURE(
        tsxr_test::set_string("SOFTWARE\\Kestova\\Pelladon Runtime\\5", "Path", box_.runtime().string()));
    fs::create_directories(install() / "etc");
    for (const char *name :
         {"tsxr_routing.template", "tsxrd_routing.template", "map.conf.template", "tsxrazn.conf.template"})
      fs::copy_file(fs::path(CLI_TEMPLATE_DIR) / name, install() / "etc" / name);
    // What the registration leaves in the settings file, which the JMS actions read.
    tsxr_test::write_file(install() / "etc/tsxrazn.conf",
                          "[ssl]\nssl-local-domain = Default\n[manager]\nmaster-host = policy.example\n"
                          "master-port = 7135\n");
    stand_in(box_.runtime() / "sbin/tsconf");
    stand_in(box_.runtime() / "bin/tlsenroll");

    const char *xr_key = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(xr_key, "FilePath", xr().string()));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(xr_key, "XRServerVersion", 5));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(xr_key, "XRServerRelease", release));
    for (const char *component : {"Server", "Local Clients\\Windows NT Client", "JavaMsg"})
      ASSERT_NO_FATAL_FAILURE(
          tsxr_test::set_string("SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Components\\", component, "Installed"));
    ASSERT_NO_FATAL_FAILURE(add_qmgr("QM1"));
    for (const char *command : {"strxrm", "strxrcsv", "endxrcsv", "endxrm"}) stand_in(xr() / "bin" / command);

    ASSERT_NO_FATAL_FAILURE(lay_out_swap(install(), xr()));
    for (const char *tool : {"tsxrcfg0", "xr2ts"}) stand_in(install() / "bin" / tool);
    set_exit("xr2ts-existsqm", 2);  // no queue manager is registered
    ASSERT_NO_FATAL_FAILURE(register_daemon_service(dir() / "daemon.pid"));
  }

  // A queue manager the middleware knows, with its running state, under its key name.
  void add_qmgr(const std::string &name, const char *status = "Running") {
    std::string key = name;
    for (char &c : key) c = c == '.' ? '!' : c == '/' ? '&' : c;
    tsxr_test::set_string(
        ("SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Status\\QueueManager\\" + key + "\\QueueManagerStatus").c_str(),
        "CurrentStatus", status);
  }

  // Runs a configurator with stdin as its standard input.
  ActionResult run(const std::string &program, const std::vector<std::string> &args,
                   const std::string &stdin_text = "") {
    return run_configurator(dir(), program, args, stdin_text);
  }
  // Runs with the administrator's options, the password on standard input.
  ActionResult run_admin(const std::string &program, std::vector<std::string> args) {
    args.insert(args.end(), {"-admin_id", "sec_master", "-admin_pwd"});
    return run(program, args, password() + "\n");
  }
  static std::string password() { return "Pa55-w0rd-of-the-admin"; }

  // Makes the stand-in named by "<program name><first argument>" exit with code.
  void set_exit(const std::string &name, int code) {
    tsxr_test::write_file(dir() / "exit" / name, std::to_string(code));
  }
  void clear_exit(const std::string &name) { fs::remove(dir() / "exit" / name); }

  // Every command line a stand-in was started with, one a line (program name first).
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

  fs::path dir() const { return box_.dir(); }
  fs::path install() const { return box_.install(); }
  fs::path runtime() const { return box_.runtime(); }
  fs::path xr() const { return box_.dir() / "xr"; }
  fs::path state_file() const { return install() / ".configure/TSXRRTEConfigured"; }
  fs::path log(const std::string &program) const { return dir() / "logs" / ("msg__" + program + ".log"); }

  // A stand-in at path: records "<name> <arguments>" and exits with the code set for it.
  void stand_in(const fs::path &path) {
    const std::string d = dir().string();
    tsxr_test::write_file(path, "#!/bin/sh\nname=$(basename \"$0\")\necho \"$name $*\" >> '" + d +
                                    "/commands.log'\nf='" + d +
                                    "/exit/'\"$name$1\"\nif [ -f \"$f\" ]; then exit $(cat \"$f\"); fi\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

 private:
  tsxr_test::InstallSandbox box_;
};

}  // namespace cli_test
