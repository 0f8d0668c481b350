// A sandbox for the object-space tools: the product's install, a started queue manager QM1
// with its command server, the policy store of the access-management runtime on the test
// directory server, and a way to run a tool with the administrator's password handed over
// (never on its command line).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "qm_admin.h"
#include "tools/tsxrcfg/common/cfg_process.h"
#include "tsxr_test_files.h"
#include "tsxr_test_install.h"
#include "tsxr_test_process.h"
#include "tsxr_test_slapd.h"

class ObjtoolSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(tsxr_test::load_slapd_fixture(&slapd));
    ASSERT_NO_FATAL_FAILURE(install.create("objtool"));
    std::string error;
    ASSERT_TRUE(xrm::install((install.dir() / "xr").string(), 5, 30, "", &error)) << error;
    ASSERT_EQ(xrm::create_qm("QM1", true, 819, "", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_qm("QM1", &error), xrm::kAdminOk) << error;
    ASSERT_EQ(xrm::start_command_server("QM1", &error), xrm::kAdminOk) << error;
    ASSERT_NO_FATAL_FAILURE(write_policy_settings());
  }
  void TearDown() override {
    close_session();
    unsetenv("TSXR_AM_CONFIG");
  }

  // A tool run to its end: its exit status and what it wrote on standard output and error.
  // password is handed over as the starters do; the administrator's when not given.
  int run(const std::string &program, std::vector<std::string> args, const char *password = nullptr) {
    args.insert(args.begin(), program);
    std::filesystem::path out = install.dir() / "tool.out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    std::vector<CfgSecret> secrets;
    secrets.push_back({"-password", password ? password : slapd.admin_pwd});
    int status = -1;
    EXPECT_EQ(cfg_run_and_wait(args, &status, CfgRunIo{nullptr, &fd, &fd}, secrets), 1);
    close(fd);
    output = tsxr_test::read_file(out);
    return status;
  }

  // What a run with the password on standard input showed to anyone reading the command lines.
  struct Sampled {
    int samples_of_the_tool = 0;  // samples of the tool's own command line
    bool password_seen = false;   // a command line held the password
  };

  // The command line of process pid as /proc shows it ("" for one that is gone).
  static std::string command_line(const char *pid) {
    const int fd = open((std::string("/proc/") + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(n));
    close(fd);
    return line;
  }

  // A tool run as a person runs it, its password given on standard input (stdin_text) and
  // nothing handed over, while every process's command line (/proc/<pid>/cmdline) is read again
  // and again, as any local user may. The tool's own is read at least once before it gets its
  // input. Its exit status; output as run() sets it.
  int run_with_input(const std::string &program, std::vector<std::string> args, const std::string &stdin_text,
                     const std::string &password, Sampled *sampled) {
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::filesystem::path out = install.dir() / "tool.out";
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    if (spawned != 0) {
      close(input[1]);
      return -1;
    }
    std::atomic<bool> done{false};
    std::atomic<int> of_the_tool{0};
    std::atomic<bool> seen{false};
    std::thread sampler([&] {
      while (!done) {
        DIR *proc = opendir("/proc");
        if (!proc) return;
        while (const dirent *entry = readdir(proc)) {
          if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
          const std::string line = command_line(entry->d_name);
          if (line.find(password) != std::string::npos) seen = true;
          if (std::to_string(pid) == entry->d_name && line.rfind(program + '\0', 0) == 0) ++of_the_tool;
        }
        closedir(proc);
      }
    });
    // The tool waits for its input until its command line has been read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (of_the_tool == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A tool that ends before it reads leaves the rest unread.
    signal(SIGPIPE, SIG_IGN);
    ssize_t written = write(input[1], stdin_text.data(), stdin_text.size());
    (void)written;
    close(input[1]);
    const int status = tsxr_test::wait_process(pid);
    done = true;
    sampler.join();
    sampled->samples_of_the_tool = of_the_tool;
    sampled->password_seen = seen;
    output = tsxr_test::read_file(out);
    return status;
  }

  // Logs in to the policy store to look at what a tool left.
  void open_session() {
    if (ctx) return;
    ASSERT_TRUE(oxadmin_context_createdefault2(slapd.admin_id.c_str(), slapd.admin_pwd.c_str(), "", &ctx, &resp))
        << message();
  }
  void close_session() {
    if (ctx) oxadmin_context_delete(ctx, &resp);
    oxadmin_free(ctx);
    oxadmin_free(resp);
    ctx = nullptr;
    resp = nullptr;
  }
  std::string message() { return resp && oxadmin_response_getcount(resp) ? oxadmin_response_getmessage(resp, 0) : ""; }

  // The children of an object, sorted; {"<none>"} when the object cannot be listed.
  std::vector<std::string> children(const std::string &object) {
    open_session();
    unsigned long count = 0;
    char **names = nullptr;
    if (!oxadmin_protobj_list2(ctx, object.c_str(), &count, &names, &resp)) return {"<none>"};
    std::vector<std::string> out(names, names + count);
    oxadmin_free(names);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The values of an attribute; {"<no object>"} when the object cannot be read.
  std::vector<std::string> attribute(const std::string &object, const char *key) {
    open_session();
    oxadmin_protobj obj = nullptr;
    if (!oxadmin_protobj_get(ctx, object.c_str(), &obj, &resp)) return {"<no object>"};
    unsigned long count = 0;
    char **values = nullptr;
    std::vector<std::string> out;
    if (oxadmin_protobj_attrget(obj, key, &count, &values)) out.assign(values, values + count);
    oxadmin_free(values);
    oxadmin_free(obj);
    return out;
  }
  // The ACL and POP attached to an object ("" for none).
  std::pair<std::string, std::string> acl_and_pop(const std::string &object) {
    open_session();
    oxadmin_protobj obj = nullptr;
    if (!oxadmin_protobj_get(ctx, object.c_str(), &obj, &resp)) return {"<no object>", ""};
    std::pair<std::string, std::string> out;
    oxadmin_acl acl = nullptr;
    oxadmin_pop pop = nullptr;
    char *id = nullptr;
    if (oxadmin_protobj_getacl(obj, &acl) && oxadmin_acl_getid(acl, &id)) out.first = id;
    oxadmin_free(id);
    id = nullptr;
    if (oxadmin_protobj_getpop(obj, &pop) && oxadmin_pop_getid(pop, &id)) out.second = id;
    oxadmin_free(id);
    oxadmin_free(acl);
    oxadmin_free(pop);
    oxadmin_free(obj);
    return out;
  }

  tsxr_test::SlapdFixture slapd;
  tsxr_test::InstallSandbox install;
  std::string output;
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;

 private:
  void write_policy_settings() {
    std::filesystem::path key = install.dir() / "key", concealed = install.dir() / "concealed";
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "keygen", key.string()}), 0);
    ASSERT_EQ(tsxr_test::run_process({TSAMADMIN_PROGRAM, "conceal", key.string()},
                                     {(slapd.dir / "manager.pwd").string(), concealed.string()}),
              0);
    std::filesystem::path conf = install.dir() / "am.conf";
    tsxr_test::write_file(conf, "[aznapi-configuration]\ndb-file = " + (install.dir() / "policy.db").string() +
                                    "\nauditlog = no\nkey-file = " + key.string() +
                                    "\n[ldap]\nhost = 127.0.0.1\nport = " + std::to_string(slapd.port) +
                                    "\nbind-dn = " + slapd.manager_dn + "\nbind-pwd = " +
                                    tsxr_test::read_file_trimmed(concealed) + "\nsuffix = secAuthority=default\n");
    setenv("TSXR_AM_CONFIG", conf.c_str(), 1);
  }
};
