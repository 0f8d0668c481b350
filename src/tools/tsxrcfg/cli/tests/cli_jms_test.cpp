// The JMS actions and their JRE lists: Java runtimes stand in by a java that records its
// command line, and one run goes through the real Java runtime and kiro.jar.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "tools/tsxrcfg/cli/tests/cli_sandbox.h"
#include "tsxr_test_users.h"

namespace {

using cli_test::contains;
using ActionResult = cli_test::RunResult;
using ActionSandbox = cli_test::ConfiguratorSandbox;
namespace fs = std::filesystem;

class JmsActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(box_.create());
    fs::create_directories(box_.install() / "classes");
    fs::copy_file(KIRO_JAR, box_.install() / "classes/kiro.jar");
    for (const char *name : {"jre1", "jre2", "jre3"}) make_jre(name);
    allow({jre("jre1"), jre("jre2")});
  }

  // A Java runtime whose java records "java <its home> <class> <arguments>" and exits with
  // the code set for "java-<home name>-<class>".
  std::string make_jre(const std::string &name) {
    fs::path home = box_.dir() / "jres" / name;
    fs::create_directories(home / "lib");
    const std::string d = box_.dir().string();
    tsxr_test::write_file(
        home / "bin/java",
        "#!/bin/sh\nhome=$(dirname \"$(dirname \"$0\")\")\necho \"java $home $4 $*\" >> '" + d + "/commands.log'\nf='" +
            d + "/exit/java-'\"$(basename \"$home\")-$4\"\nif [ -f \"$f\" ]; then exit $(cat \"$f\"); fi\nexit 0\n");
    fs::permissions(home / "bin/java", fs::perms::owner_all);
    return home.string();
  }
  std::string jre(const std::string &name) const { return (box_.dir() / "jres" / name).string(); }
  // The runtime's list of JREs that may receive the interceptor.
  void allow(const std::vector<std::string> &homes) {
    std::string text;
    for (const auto &h : homes) text += h + "\n";
    tsxr_test::write_file(box_.runtime() / "etc/tsjrte_paths", text);
  }
  fs::path jms_list() const { return box_.install() / "etc/tsxrjms_paths"; }
  std::string listed() const { return tsxr_test::read_file(jms_list()); }

  // The policy server is named: the registration writes it where the JRE steps look for it.
  ActionResult config(const std::string &java_home) {
    return box_.run_admin("tsxrjmscfg", {"-config", "-java_home", java_home, "-policysvr", "policy.example:7135"});
  }

  ActionSandbox box_;
};

TEST_F(JmsActions, ConfigureEnableDisableUnconfigure) {
  auto r = config(jre("jre1") + "," + jre("jre2") + "/");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2705I")) << r.out;
  EXPECT_EQ(listed(), jre("jre1") + "\n" + jre("jre2") + "\n");
  EXPECT_EQ(box_.state("jclient"), "enabled");
  EXPECT_EQ(ActionSandbox::service_running(), 1);
  // Each JRE: the check, then the configuration class, each with that JRE's own java.
  std::string expected_install =
      "java " + jre("jre1") + " kiro.jms.config.JmsConfig -Dts.home=" + box_.runtime().string() + " -cp " +
      (box_.install() / "classes/kiro.jar").string() + " kiro.jms.config.JmsConfig -kiro_install_path " +
      box_.install().string() + " -xr_install_path " + box_.xr().string() + " -action config -jre " + jre("jre1");
  EXPECT_TRUE(contains(box_.commands(), "java " + jre("jre1") + " kiro.jms.config.PrereqCheck")) << box_.commands();
  EXPECT_TRUE(contains(box_.commands(), expected_install)) << box_.commands();

  struct Step {
    std::vector<std::string> args;
    int rc;
    const char *says;
    const char *jclient;
  };
  const Step steps[] = {
      {{"-config", "-java_home", "all"}, 1, "KLXDT2704W", "enabled"},
      {{"-unconfig", "-java_home", "ALL"}, 1, "KLXDT2732E", "enabled"},
      {{"-enable"}, 0, "KLXDT2708W", "enabled"},
      {{"-disable"}, 0, "KLXDT2709I", "config"},
      {{"-disable"}, 0, "KLXDT2710W", "config"},
      {{"-config", "-java_home", "all"}, 1, "KLXDT2703E", "config"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(testing::PrintToString(s.args));
    r = s.args[0] == "-config" || s.args[0] == "-unconfig" ? box_.run_admin("tsxrjmscfg", s.args)
                                                           : box_.run("tsxrjmscfg", s.args);
    EXPECT_EQ(r.rc, s.rc) << r.out;
    EXPECT_TRUE(contains(r.out, s.says)) << r.out;
    EXPECT_EQ(box_.state("jclient"), s.jclient);
    EXPECT_EQ(listed(), jre("jre1") + "\n" + jre("jre2") + "\n");  // no JRE removed
  }
  EXPECT_EQ(ActionSandbox::service_running(), 0);

  // A JRE kept by its own list leaves tsxrjms_paths without running Java.
  tsxr_test::write_file(box_.install() / "etc/tsxrjeb_paths", jre("jre2") + "\n");
  box_.clear_commands();
  r = box_.run_admin("tsxrjmscfg", {"-unconfig", "-java_home", "all"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "JMS Interceptor is unconfigured successfully.")) << r.out;
  EXPECT_TRUE(contains(box_.commands(), "-action unconfig -jre " + jre("jre1"))) << box_.commands();
  EXPECT_FALSE(contains(box_.commands(), jre("jre2"))) << box_.commands();
  EXPECT_FALSE(fs::exists(jms_list()));  // its last line went
  EXPECT_FALSE(fs::exists(box_.state_file()));
}

// With the registration another component made, the JMS configure still needs the policy
// server for its JREs (the registration names no port): with -policysvr it goes through and
// never calls the option unused, nor the administrator, who served its login. An unconfigure
// that keeps the registration uses no policy server, and says so.
TEST_F(JmsActions, OnlyTheOptionsTheRunDidNotUseAreCalledUnused) {
  ASSERT_EQ(box_.run_admin("tsxrclientcfg", {"-config"}).rc, 0);
  auto r = box_.run_admin("tsxrjmscfg", {"-config", "-java_home", jre("jre1")});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2412E")) << r.out;
  r = config(jre("jre1"));
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL configuration is not performed.")) << r.out;
  EXPECT_FALSE(contains(r.out, "KLXDT2523W")) << r.out;
  EXPECT_EQ(listed(), jre("jre1") + "\n");

  ASSERT_EQ(box_.run("tsxrjmscfg", {"-disable"}).rc, 0);
  r = box_.run_admin("tsxrjmscfg", {"-unconfig", "-java_home", "all", "-policysvr", "policy.example:7135"});
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "SSL unconfiguration is not performed.")) << r.out;
  EXPECT_TRUE(contains(r.out, "therefore not used: -policysvr\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "therefore not used: -admin_id")) << r.out;
}

// A mistyped administrator password ends configure and unconfigure before anything changes:
// no Java runs, no JRE leaves or joins the list, the registration and the service stay.
TEST_F(JmsActions, AWrongPasswordChangesNothing) {
  const std::string wrong = "not-" + box_.slapd().admin_pwd + "\n";
  auto configured = config(jre("jre1"));
  ASSERT_EQ(configured.rc, 0) << configured.out;
  // Disabled: an unconfigure would go on to the JREs.
  ASSERT_EQ(box_.run("tsxrjmscfg", {"-disable"}).rc, 0);
  for (const char *action : {"-unconfig", "-config"}) {
    SCOPED_TRACE(action);
    if (std::string(action) == "-config") {
      auto r = box_.run_admin("tsxrjmscfg", {"-unconfig", "-java_home", "all"});
      ASSERT_EQ(r.rc, 0) << r.out;
    }
    const std::string before = box_.snapshot();
    box_.clear_commands();
    auto r = box_.run("tsxrjmscfg", box_.admin({action, "-java_home", jre("jre1")}), wrong);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "KLXDT2400E")) << r.out;
    EXPECT_EQ(box_.commands(), "");
    EXPECT_EQ(box_.snapshot(), before);
  }
}

TEST_F(JmsActions, JreListCases) {
  {
    auto r = config(jre("jre1"));
    ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrjmscfg"));
  }
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> exits;
    int rc;
    std::vector<std::string> says;
    std::string listed_after;  // "" : the list file is gone
  };
  const std::string one = jre("jre1") + "\n";
  const Case cases[] = {
      {"already configured counts as success",
       {"-addjre", "-java_home", jre("jre1")},
       {},
       0,
       {"KLXDT2716I   The Java Runtime Environment " + jre("jre1") + " is already configured"},
       one},
      {"not a runtime's JRE",
       {"-addjre", "-java_home", jre("jre3")},
       {},
       1,
       {"KLXDT2717E   The Java Runtime Environment " + jre("jre3") + " is not configured",
        "KLXDT2715E   An error occurred when configuring Java Runtime Environment " + jre("jre3")},
       one},
      {"a comma and a blank make a path that begins with the blank",
       {"-addjre", "-java_home", jre("jre2") + ", " + jre("jre1")},
       {},
       1,
       {"KLXDT2713E   The path  " + jre("jre1")},
       one},
      {"the check refuses",
       {"-addjre", "-java_home", jre("jre2")},
       {{"java-jre2-kiro.jms.config.PrereqCheck", 1}},
       1,
       {"KLXDT2717E", "KLXDT2715E"},
       one},
      {"the installation fails",
       {"-addjre", "-java_home", jre("jre2")},
       {{"java-jre2-kiro.jms.config.JmsConfig", 2}},
       1,
       {"KLXDT2720I", "KLXDT2715E"},
       one},
      {"the loop stops at the first failure",
       {"-addjre", "-java_home", jre("jre3") + "," + jre("jre2")},
       {},
       1,
       {"KLXDT2715E   An error occurred when configuring Java Runtime Environment " + jre("jre3")},
       one},
      {"added", {"-addjre", "-java_home", jre("jre2")}, {}, 0, {}, one + jre("jre2") + "\n"},
      {"removing one that is not there counts as success",
       {"-remjre", "-java_home", jre("jre3")},
       {},
       0,
       {"KLXDT2714I"},
       one + jre("jre2") + "\n"},
      {"the removal fails",
       {"-remjre", "-java_home", jre("jre2")},
       {{"java-jre2-kiro.jms.config.JmsConfig", 2}},
       1,
       {"KLXDT2719E"},
       one + jre("jre2") + "\n"},
      {"removed", {"-remjre", "-java_home", jre("jre1") + "," + jre("jre2")}, {}, 0, {}, ""},
      {"all is refused for addjre",
       {"-addjre", "-java_home", "All"},
       {},
       1,
       {"ALL is not a valid value for the -java_home option"},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto &[name, code] : c.exits) box_.set_exit(name, code);
    auto r = box_.run("tsxrjmscfg", c.args);
    for (const auto &[name, code] : c.exits) box_.clear_exit(name);
    EXPECT_EQ(r.rc, c.rc) << r.out;
    for (const auto &text : c.says) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    EXPECT_EQ(listed(), c.listed_after);
    EXPECT_EQ(fs::exists(jms_list()), !c.listed_after.empty());
  }

  // A development kit is given by its jre folder.
  fs::path jdk = box_.dir() / "jres/jdk";
  fs::create_directories(jdk / "lib");
  fs::create_directories(jdk / "jre/lib");
  make_jre("jdk/jre");
  fs::create_directories(jdk / "bin");
  fs::copy_file(jdk / "jre/bin/java", jdk / "bin/java");
  auto r = box_.run("tsxrjmscfg", {"-addjre", "-java_home", jdk.string()});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2713E   The path " + jdk.string() + " is not a valid value")) << r.out;
  allow({(jdk / "jre").string()});
  r = box_.run("tsxrjmscfg", {"-addjre", "-java_home", (jdk / "jre").string()});
  EXPECT_EQ(r.rc, 0) << r.out;
}

// A JRE taken off the disk while the interceptor was configured in it is taken off the list
// without Java, by its name or by "all".
TEST_F(JmsActions, AJreGoneFromTheDiskLeavesTheList) {
  ASSERT_EQ(config(jre("jre1") + "," + jre("jre2")).rc, 0);
  fs::remove_all(jre("jre2"));
  box_.clear_commands();
  auto r = box_.run("tsxrjmscfg", {"-remjre", "-java_home", jre("jre2")});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2733I   The Java Runtime Environment " + jre("jre2") + " no longer exists."))
      << r.out;
  EXPECT_EQ(listed(), jre("jre1") + "\n");
  EXPECT_FALSE(contains(box_.commands(), "java ")) << box_.commands();
  // A path that is neither a JRE nor listed stays refused.
  r = box_.run("tsxrjmscfg", {"-remjre", "-java_home", jre("jre2")});
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2713E")) << r.out;

  fs::remove_all(jre("jre1"));
  ASSERT_EQ(box_.run("tsxrjmscfg", {"-disable"}).rc, 0);
  r = box_.run_admin("tsxrjmscfg", {"-unconfig", "-java_home", "all"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "KLXDT2733I")) << r.out;
  EXPECT_FALSE(fs::exists(jms_list()));
  EXPECT_FALSE(fs::exists(box_.state_file()));
}

TEST_F(JmsActions, TheJreListIsNeverWrittenThroughALink) {
  ASSERT_EQ(config(jre("jre1")).rc, 0);
  const fs::path elsewhere = box_.dir() / "elsewhere";
  tsxr_test::write_file(elsewhere, "kept\n");
  fs::remove(jms_list());
  fs::create_symlink(elsewhere, jms_list());
  EXPECT_NE(box_.run("tsxrjmscfg", {"-addjre", "-java_home", jre("jre2")}).rc, 0);
  EXPECT_EQ(tsxr_test::read_file(elsewhere), "kept\n");
  EXPECT_TRUE(fs::is_symlink(jms_list()));
  // A removal writes a new list in the link's place; what it led to stays.
  tsxr_test::write_file(elsewhere, jre("jre1") + "\n" + jre("jre2") + "\n");
  EXPECT_EQ(box_.run("tsxrjmscfg", {"-remjre", "-java_home", jre("jre2")}).rc, 0);
  EXPECT_EQ(tsxr_test::read_file(elsewhere), jre("jre1") + "\n" + jre("jre2") + "\n");
  EXPECT_FALSE(fs::is_symlink(jms_list()));
  EXPECT_EQ(listed(), jre("jre1") + "\n");
}

// A JRE's java runs as root only when no one else could have changed it, a folder above it, or
// anything it loads from the JRE (the launcher's libraries in lib, the virtual machine's below
// it, its settings in conf); otherwise the JRE is refused, what failed named, and nothing of it
// runs.
TEST_F(JmsActions, AJavaOthersMayChangeIsNotRun) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the files of another user need root";
  const uid_t nobody = tsxr_test::nobody_uid();
  auto chmod_to = [](mode_t mode) { return [mode](const std::string &p) { ASSERT_EQ(chmod(p.c_str(), mode), 0); }; };
  auto give_to_nobody = [nobody](const std::string &p) {
    ASSERT_EQ(lchown(p.c_str(), nobody, static_cast<gid_t>(-1)), 0);
  };
  auto file = [](mode_t mode) {
    return [mode](const std::string &p) {
      fs::create_directories(fs::path(p).parent_path());
      tsxr_test::write_file(p, "a library\n");
      ASSERT_EQ(chmod(p.c_str(), mode), 0);
    };
  };
  const fs::path open_folder = box_.dir() / "open";
  fs::create_directories(open_folder);
  chmod(open_folder.c_str(), 0777);
  const struct {
    const char *what;
    std::string changed;  // the file or folder made unsafe, and named
    std::vector<std::function<void(const std::string &)>> make_unsafe;
    std::string named;  // when it is not the one changed
  } cases[] = {
      {"java writable by others", "bin/java", {chmod_to(0757)}, ""},
      {"java owned by another user", "bin/java", {give_to_nobody}, ""},
      {"its bin folder writable by the group", "bin", {chmod_to(0775)}, ""},
      {"the JRE's folder owned by another user", "", {give_to_nobody}, ""},
      {"another program in bin writable by others", "bin/keytool", {file(0757)}, ""},
      {"the launcher's library writable by others", "lib/libjli.so", {file(0666)}, ""},
      {"the launcher's library of another user", "lib/libjli.so", {file(0644), give_to_nobody}, ""},
      {"its lib folder writable by others", "lib", {chmod_to(0777)}, ""},
      {"the virtual machine's library of another user", "lib/server/libjvm.so", {file(0644), give_to_nobody}, ""},
      {"a folder below lib of another user",
       "lib/server",
       {[](const std::string &p) { fs::create_directories(p); }, give_to_nobody},
       ""},
      {"a settings file writable by the group", "conf/security/java.security", {file(0664)}, ""},
      {"a library linked into a folder others may write",
       "lib/libnet.so",
       {[&](const std::string &p) { fs::create_symlink(open_folder / "libnet.so", p); }},
       open_folder.string() + " may be written by every user"},
  };
  ASSERT_EQ(config(jre("jre1")).rc, 0);
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string home = make_jre("unsafe" + std::to_string(++n));
    allow({home});
    const std::string changed = c.changed.empty() ? home : home + "/" + c.changed;
    for (const auto &step : c.make_unsafe) ASSERT_NO_FATAL_FAILURE(step(changed));
    box_.clear_commands();
    auto r = box_.run("tsxrjmscfg", {"-addjre", "-java_home", home});
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "KLXDT2734E   The Java program " + home +
                                    "/bin/java is not run: " + (c.named.empty() ? changed + " " : c.named)))
        << r.out;
    EXPECT_TRUE(contains(r.out, "KLXDT2715E")) << r.out;
    EXPECT_FALSE(contains(box_.commands(), "java ")) << box_.commands();
    EXPECT_EQ(listed(), jre("jre1") + "\n");
  }
}

// A runtime's tree is walked to a bound: one that holds more names than a runtime does is refused
// rather than half checked. One whose files are all root's, with a link into a folder of root's
// and one that leads to nothing, is run.
TEST_F(JmsActions, TheWholeRuntimeTreeIsCheckedToABound) {
  if (!tsxr_test::can_switch_users()) GTEST_SKIP() << "the files of another user need root";
  const std::string home = make_jre("linked");
  fs::create_directories(home + "/lib/server");
  tsxr_test::write_file(home + "/lib/server/libjvm.so", "x");
  fs::create_directories(box_.dir() / "etc-java");
  tsxr_test::write_file(box_.dir() / "etc-java/jvm.cfg", "-server KNOWN\n");
  fs::create_symlink(box_.dir() / "etc-java/jvm.cfg", home + "/lib/jvm.cfg");
  fs::create_symlink("../../gone/src.zip", home + "/lib/src.zip");
  fs::create_symlink(home + "/lib", home + "/lib/loop");
  allow({jre("jre1"), home});
  ASSERT_EQ(config(jre("jre1")).rc, 0);
  auto r = box_.run("tsxrjmscfg", {"-addjre", "-java_home", home});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(listed(), jre("jre1") + "\n" + home + "\n");

  const std::string big = make_jre("big");
  for (int i = 0; i < 4100; ++i) tsxr_test::write_file(big + "/lib/f" + std::to_string(i), "");
  allow({big});
  box_.clear_commands();
  r = box_.run("tsxrjmscfg", {"-addjre", "-java_home", big});
  EXPECT_EQ(r.rc, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "is not run: " + big + "/lib holds more than 4096 files and folders, too many to check"))
      << r.out;
  EXPECT_FALSE(contains(box_.commands(), "java ")) << box_.commands();
}

// What the Java steps need and do not find stops them with an error that names it: the class
// archive (then no Java runs, the real runtime's included), or the policy server's settings.
TEST_F(JmsActions, WhatTheJavaStepsLackIsNamedWithAnError) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(JAVA_PROGRAM, real), nullptr) << JAVA_PROGRAM;
  const std::string runtime = fs::path(real).parent_path().parent_path().string();
  allow({jre("jre1"), jre("jre2"), runtime});
  ASSERT_EQ(config(jre("jre1")).rc, 0);
  const fs::path archive = box_.install() / "classes/kiro.jar", kept = box_.dir() / "kiro.jar.kept";
  const fs::path settings = box_.install() / "etc/tsxrazn.conf";
  const std::string settings_text = tsxr_test::read_file(settings);
  ASSERT_TRUE(contains(settings_text, "master-port")) << settings_text;
  auto archive_gone = [&] { fs::rename(archive, kept); };
  auto archive_a_folder = [&] {
    fs::rename(archive, kept);
    fs::create_directory(archive);
  };
  // The archive's place taken by what changed makes of its bytes.
  auto archive_made = [&](std::function<std::string(std::string)> changed) {
    return [&, changed] {
      fs::rename(archive, kept);
      tsxr_test::write_file(archive, changed(tsxr_test::read_file(kept)));
    };
  };
  // A whole archive whose entry for a class has another name (in its directory and its data).
  auto without_class = [](const std::string &name) {
    return [name](std::string bytes) {
      const std::string entry = "kiro/jms/config/" + name + ".class", other = "kiro/jms/config/" + name + ".clasz";
      for (size_t at; (at = bytes.find(entry)) != std::string::npos;) bytes.replace(at, entry.size(), other);
      return bytes;
    };
  };
  auto no_server_port = [&] {
    std::string text;
    std::istringstream lines(settings_text);
    for (std::string line; std::getline(lines, line);)
      if (!contains(line, "master-port")) text += line + "\n";
    tsxr_test::write_file(settings, text);
  };
  const std::string unreadable = "KLXDT2735E   The Java class archive " + archive.string() + " of the installation";
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::function<void()> change;
    std::vector<std::string> says;
  } cases[] = {
      {"adding a JRE, the archive missing",
       {"-addjre", "-java_home", jre("jre2")},
       archive_gone,
       {unreadable + " cannot be read (No such file or directory)", "KLXDT2715E"}},
      {"adding the real runtime, the archive missing",
       {"-addjre", "-java_home", runtime},
       archive_gone,
       {unreadable + " cannot be read (No such file or directory)", "KLXDT2715E"}},
      {"removing a JRE, the archive a folder",
       {"-remjre", "-java_home", jre("jre1")},
       archive_a_folder,
       {unreadable + " cannot be read (not a file)", "KLXDT2719E"}},
      {"removing a JRE, the archive empty",
       {"-remjre", "-java_home", jre("jre1")},
       archive_made([](const std::string &) { return std::string(); }),
       {unreadable + " cannot be read (it is empty)", "KLXDT2719E"}},
      {"adding the real runtime, the archive cut",
       {"-addjre", "-java_home", runtime},
       archive_made([](const std::string &bytes) { return bytes.substr(0, bytes.size() / 2); }),
       {unreadable + " cannot be read (no zip directory at its end: not a class archive, or cut short)", "KLXDT2715E"}},
      {"adding a JRE, the archive cut at its last byte",
       {"-addjre", "-java_home", jre("jre2")},
       archive_made([](const std::string &bytes) { return bytes.substr(0, bytes.size() - 1); }),
       {unreadable + " cannot be read (no zip directory at its end: not a class archive, or cut short)", "KLXDT2715E"}},
      {"removing a JRE, the archive without the check's class",
       {"-remjre", "-java_home", jre("jre1")},
       archive_made(without_class("PrereqCheck")),
       {unreadable + " cannot be read (it holds no kiro/jms/config/PrereqCheck.class)", "KLXDT2719E"}},
      {"adding the real runtime, the archive without the configuration class",
       {"-addjre", "-java_home", runtime},
       archive_made(without_class("JmsConfig")),
       {unreadable + " cannot be read (it holds no kiro/jms/config/JmsConfig.class)", "KLXDT2715E"}},
      {"adding a JRE, no policy server port in the settings",
       {"-addjre", "-java_home", jre("jre2")},
       no_server_port,
       {"KLXDT2412E   Configuration failed to get information from Norvane Kestova Tessaral Configuration files.",
        "KLXDT2416I   Configuration cannot find entry master-port in stanza manager of file " + settings.string(),
        "KLXDT2715E"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    box_.clear_commands();
    c.change();
    auto r = box_.run("tsxrjmscfg", c.args);
    if (fs::exists(kept)) {
      fs::remove_all(archive);
      fs::rename(kept, archive);
    }
    tsxr_test::write_file(settings, settings_text);
    EXPECT_EQ(r.rc, 1) << r.out;
    const std::string log = tsxr_test::read_file(box_.log("tsxrjmscfg"));
    for (const auto &text : c.says) EXPECT_TRUE(contains(r.out, text)) << text << "\n" << r.out;
    EXPECT_TRUE(contains(log, c.says.front())) << log;
    EXPECT_FALSE(contains(r.out, "KLXDT2717E")) << "the JRE is the runtime's\n" << r.out;
    EXPECT_FALSE(contains(box_.commands(), "java ")) << box_.commands();
    EXPECT_FALSE(contains(log, "ClassNotFound")) << log;
    EXPECT_EQ(listed(), jre("jre1") + "\n");
  }
}

TEST_F(JmsActions, AllTakesEveryRuntimeJreAndAnEmptyListFails) {
  tsxr_test::write_file(box_.runtime() / "etc/tsjrte_paths", "");
  auto r = config("all");
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2726E")) << r.out;
  EXPECT_EQ(box_.state("jclient"), "unconfig");
  EXPECT_FALSE(fs::exists(jms_list()));

  fs::remove(box_.runtime() / "etc/tsjrte_paths");
  r = config("ALL");
  EXPECT_EQ(r.rc, 1);
  EXPECT_TRUE(contains(r.out, "KLXDT2726E")) << r.out;

  // No cap on the list: every line is taken.
  std::vector<std::string> homes;
  for (int i = 0; i < 30; ++i) homes.push_back(make_jre("many" + std::to_string(i)));
  allow(homes);
  r = config("all");
  ASSERT_EQ(r.rc, 0) << r.out;
  std::string expected;
  for (const auto &h : homes) expected += h + "\n";
  EXPECT_EQ(listed(), expected);
}

TEST_F(JmsActions, TheRealJavaRuntimeRecordsAndRemovesItsConfiguration) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(JAVA_PROGRAM, real), nullptr) << JAVA_PROGRAM;
  const std::string home = fs::path(real).parent_path().parent_path().string();
  allow({home});
  std::string id = home;
  for (char &c : id)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') c = '_';
  fs::path recorded = box_.install() / "jms" / (id + ".properties");
  // A link at a name the record could be written under first never leads the write elsewhere.
  const fs::path secret = box_.dir() / "secret";
  tsxr_test::write_file(secret, "root's secret\n");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  fs::create_directories(recorded.parent_path());
  ASSERT_EQ(chmod(recorded.parent_path().c_str(), 0755), 0);
  fs::create_symlink(secret, recorded.string() + ".tmp");
  // The record and its folder get the product's modes, even from a run without a umask.
  const mode_t umask_before = umask(0);
  auto r = config(home);
  umask(umask_before);
  ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrjmscfg"));
  EXPECT_EQ(listed(), home + "\n");
  EXPECT_EQ(tsxr_test::read_file(secret), "root's secret\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(recorded.parent_path()), fs::directory_iterator()), 2);
  std::string properties = tsxr_test::read_file(recorded);
  EXPECT_TRUE(contains(properties, "jre=" + home)) << properties;
  EXPECT_TRUE(contains(properties, "xr_install_path=" + box_.xr().string())) << properties;
  for (const auto &[path, mode] : {std::pair{recorded, 0644u}, std::pair{recorded.parent_path(), 0755u}}) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode) << path << " has mode " << std::oct << (st.st_mode & 07777);
  }
  std::string log = tsxr_test::read_file(box_.log("tsxrjmscfg"));
  EXPECT_TRUE(contains(log, "meets the prerequisites")) << log;

  ASSERT_EQ(box_.run("tsxrjmscfg", {"-disable"}).rc, 0);
  r = box_.run_admin("tsxrjmscfg", {"-unconfig", "-java_home", home});
  ASSERT_EQ(r.rc, 0) << r.out << tsxr_test::read_file(box_.log("tsxrjmscfg"));
  EXPECT_FALSE(fs::exists(recorded));
  EXPECT_FALSE(fs::exists(jms_list()));
}

}  // namespace
