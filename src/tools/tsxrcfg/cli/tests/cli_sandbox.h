// An installation in which the configurators run for real: the product with its templates,
// the access-management runtime (its ts.conf naming the test directory server and a policy
// store of the sandbox, tsconf and tlsenroll under its Path), the toolkit's key tool and the
// middleware's registry values. The runtime's tools and the key tool are reached through
// wrappers that record every argument they are started with.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_fixture.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_registry.h"
#include "tsxr_test_slapd.h"

namespace cli_test {

namespace fs = std::filesystem;

// The middleware administrators' group that the stash is shared with; made when missing.
inline void ensure_xrm_group() {
  if (getgrnam("xrm")) return;
  tsxr_test::run_process({"/usr/sbin/groupadd", "--system", "xrm"});
  ASSERT_NE(getgrnam("xrm"), nullptr) << "no group xrm, and groupadd could not make it";
}

class ConfiguratorSandbox {
 public:
  // ts.conf's registry type; anything but LDAP (in any case) stops the registration.
  void create(const std::string &user_registry_type = "LDAP") {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd_));
    ASSERT_NO_FATAL_FAILURE(ensure_xrm_group());
    unsetenv("TSXR_AM_CONFIG");
    unsetenv("TRM_KDB_PASSWORD");
    tsxr_test::InstallOptions options;
    const std::string port = std::to_string(slapd_.port);
    options.ts_conf = "[tsrte]\nuser-reg-type = " + user_registry_type +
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
    wrap(box_.runtime() / "sbin/tsconf", fs::path(CLI_BIN_DIR) / "tsconf");
    wrap(box_.runtime() / "bin/tlsenroll", fs::path(CLI_BIN_DIR) / "tlsenroll");
    wrap(box_.dir() / "toolkit/bin/trmkeytool", fs::path(CLI_BIN_DIR) / "trmkeytool");
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string("SOFTWARE\\Norvane\\TRM7\\CurrentVersion", "InstallPath",
                                                  (box_.dir() / "toolkit").string()));

    const char *xr_key = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_string(xr_key, "FilePath", (box_.dir() / "xr").string()));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(xr_key, "XRServerVersion", 5));
    ASSERT_NO_FATAL_FAILURE(tsxr_test::set_dword(xr_key, "XRServerRelease", 30));
    for (const char *component : {"Server", "Local Clients\\Windows NT Client"})
      ASSERT_NO_FATAL_FAILURE(
          tsxr_test::set_string("SOFTWARE\\Norvane\\Dravix\\CurrentVersion\\Components\\", component, "Installed"));
    // Enabling a component swaps its library and starts the daemon's service.
    ASSERT_NO_FATAL_FAILURE(lay_out_swap(install(), box_.dir() / "xr"));
    ASSERT_NO_FATAL_FAILURE(register_daemon_service(box_.dir() / "daemon.pid"));
  }
  ~ConfiguratorSandbox() {
    if (!box_.dir().empty()) kill_daemon_service();
  }

  // Runs a configurator with stdin as its standard input.
  RunResult run(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_text = "") {
    return run_configurator(box_.dir(), program, args, stdin_text);
  }

  // The administrator's options, the password to come from standard input.
  std::vector<std::string> admin(std::vector<std::string> args) const {
    args.insert(args.end(), {"-admin_id", slapd_.admin_id, "-admin_pwd"});
    return args;
  }
  std::string password() const { return slapd_.admin_pwd + "\n"; }

  fs::path install() const { return box_.install(); }
  fs::path dir() const { return box_.dir(); }
  fs::path ts_conf_path() const { return box_.runtime() / "etc/ts.conf"; }
  fs::path azn_conf() const { return install() / "etc/tsxrazn.conf"; }
  fs::path state_file() const { return install() / ".configure/TSXRRTEConfigured"; }
  fs::path stash() const { return install() / "keytab/tsxrazn.sth"; }
  fs::path kdb() const { return install() / "keytab/tsxrazn.kdb"; }
  fs::path replica() const { return install() / "db/tsxrazn.db"; }
  fs::path log(const std::string &program) const { return dir() / "logs" / ("msg__" + program + ".log"); }
  // Every argument the runtime's tools and the key tool were started with, one a line.
  std::string child_arguments() const { return tsxr_test::read_file(dir() / "argv.log"); }
  const tsxr_test::SlapdFixture &slapd() const { return slapd_; }

 private:
  // A script at path that records its arguments and runs the real program.
  void wrap(const fs::path &path, const fs::path &real) {
    tsxr_test::write_file(path, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> '" + (dir() / "argv.log").string() +
                                    "'\nexec '" + real.string() + "' \"$@\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  tsxr_test::InstallSandbox box_;
  tsxr_test::SlapdFixture slapd_;
};

}  // namespace cli_test
