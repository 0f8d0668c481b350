/*
 * Builds the argument vectors of the GUI's tool runs from the stored GuiValues; nothing is started
 * here. CommandLine fills its vector, its log form and its secrets side by side, so a password
 * goes into the secrets alone. The helpers append the option groups that several runs share, and
 * the public functions choose the tool, the action and the progress text. The runs differ in how
 * they treat a domain of "default", so the two domain rules are not interchangeable.
 */
#include "tools/tsxrcfg/gui/core/gui_command.h"

#include <strings.h>

#include <utility>

CommandLine::CommandLine(std::string program) {
  // The log gets its copy first, because the move on the next line leaves program without a
  // dependable value; add() keeps the same order.
  logged_.push_back(program);
  argv_.push_back(std::move(program));
}

CommandLine &CommandLine::add(std::string arg) {
  logged_.push_back(arg);
  argv_.push_back(std::move(arg));
  return *this;
}

CommandLine &CommandLine::add_secret(const std::string &option, std::string value) {
  // Pushed straight onto argv_, since add_piped_secret() logs the option and add() would log it
  // twice. For "-admin_pwd" the vector gains "-admin_pwd" and the log "-admin_pwd ********".
  argv_.push_back(option);
  return add_piped_secret(option, std::move(value));
}

CommandLine &CommandLine::add_piped_secret(const std::string &option, std::string value) {
  logged_.push_back(option);
  logged_.push_back(GUI_SECRET_MASK);
  secrets_.push_back({option, std::move(value)});
  return *this;
}

// Nothing is quoted, so an argument that contains blanks cannot be told from several; the line is
// for reading, not for running.
std::string CommandLine::logged() const {
  std::string line;
  for (const auto &arg : logged_) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

std::string gui_tool_path(const GuiValues &v, const char *tool) { return v.install_path + "/bin/" + tool; }

int gui_is_default_domain(const std::string &domain) {
  return domain.empty() || strcasecmp(domain.c_str(), "default") == 0;
}

namespace {

constexpr const char *kSvr = "tsxrsvrcfg";
constexpr const char *kClient = "tsxrclientcfg";
constexpr const char *kJms = "tsxrjmscfg";

ToolRun run_of(const GuiValues &v, const char *tool, tsxr_u32 progress) {
  return {CommandLine(gui_tool_path(v, tool)), {progress, {}}};
}

// "-admin_id <id> -admin_pwd" (the password handed over), "-policysvr <host>:<port>".
void add_admin_and_server(CommandLine &c, const GuiValues &v) {
  c.add("-admin_id").add(v.admin_id).add_secret("-admin_pwd", v.password);
  // Host and port form one argument: "ps1" and "7000" give "ps1:7000".
  c.add("-policysvr").add(v.host + ":" + v.port);
}

void add_admin(CommandLine &c, const GuiValues &v) {
  c.add("-admin_id").add(v.admin_id).add_secret("-admin_pwd", v.password);
}

void add_stored_domain(CommandLine &c, const GuiValues &v) {
  // Drops only an empty domain; "default" is passed on as typed, unlike in configure() below.
  if (!v.domain.empty()) c.add("-domain").add(v.domain);
}

ToolRun configure(const GuiValues &v, const char *tool, tsxr_u32 progress) {
  ToolRun r = run_of(v, tool, progress);
  r.command.add("-config");
  add_admin_and_server(r.command, v);
  // "Default" or an empty domain adds nothing, while "sales" adds the two arguments "-domain" and
  // "sales".
  if (!gui_is_default_domain(v.domain)) r.command.add("-domain").add(v.domain);
  return r;
}

ToolRun unconfigure(const GuiValues &v, const char *tool, tsxr_u32 progress) {
  ToolRun r = run_of(v, tool, progress);
  r.command.add("-unconfig");
  add_admin_and_server(r.command, v);
  return r;
}

// These runs carry the action alone: no administrator, password or policy server.
ToolRun switch_only(const GuiValues &v, const char *tool, const char *action, tsxr_u32 progress) {
  ToolRun r = run_of(v, tool, progress);
  r.command.add(action);
  return r;
}

ToolRun jre_action(const GuiValues &v, const char *action, const std::string &jre, tsxr_u32 progress) {
  ToolRun r = run_of(v, kJms, progress);
  r.command.add(action).add("-java_home").add(jre);
  return r;
}

// Leaves the command open at its end, so that callers can append -errorq and -domain after the
// queue manager.
ToolRun qmgr_action(const GuiValues &v, const char *action, const std::string &qmgr, tsxr_u32 progress) {
  ToolRun r = run_of(v, kSvr, progress);
  r.command.add(action);
  add_admin(r.command, v);
  r.command.add("-qm").add(qmgr);
  return r;
}

}  // namespace

ToolRun gui_svr_config(const GuiValues &v) {
  // The server configurator gets the domain whenever one is given, "default" included.
  ToolRun r = run_of(v, kSvr, TSXR_XRT(2803));
  r.command.add("-config");
  add_admin_and_server(r.command, v);
  add_stored_domain(r.command, v);
  return r;
}

ToolRun gui_jms_config(const GuiValues &v) {
  ToolRun r = run_of(v, kJms, TSXR_XRT(2831));
  // Written out instead of using configure(), because here -java_home stands between -config and
  // the administrator options.
  r.command.add("-config").add("-java_home").add(v.jre_path);
  add_admin_and_server(r.command, v);
  if (!gui_is_default_domain(v.domain)) r.command.add("-domain").add(v.domain);
  return r;
}

ToolRun gui_client_config(const GuiValues &v) { return configure(v, kClient, TSXR_XRT(2804)); }
ToolRun gui_svr_unconfig(const GuiValues &v) { return unconfigure(v, kSvr, TSXR_XRT(2805)); }

ToolRun gui_jms_unconfig(const GuiValues &v) {
  ToolRun r = unconfigure(v, kJms, TSXR_XRT(2807));
  // The word "all" takes the place of a path, so the stored jre_path plays no part in this run.
  r.command.add("-java_home").add("all");
  return r;
}

ToolRun gui_client_unconfig(const GuiValues &v) { return unconfigure(v, kClient, TSXR_XRT(2806)); }
ToolRun gui_svr_enable(const GuiValues &v) { return switch_only(v, kSvr, "-enable", TSXR_XRT(2074)); }
ToolRun gui_svr_disable(const GuiValues &v) { return switch_only(v, kSvr, "-disable", TSXR_XRT(2075)); }
ToolRun gui_client_enable(const GuiValues &v) { return switch_only(v, kClient, "-enable", TSXR_XRT(2839)); }
ToolRun gui_client_disable(const GuiValues &v) { return switch_only(v, kClient, "-disable", TSXR_XRT(2840)); }
ToolRun gui_jms_enable(const GuiValues &v) { return switch_only(v, kJms, "-enable", TSXR_XRT(2837)); }
ToolRun gui_jms_disable(const GuiValues &v) { return switch_only(v, kJms, "-disable", TSXR_XRT(2838)); }

ToolRun gui_jms_addjre(const GuiValues &v, const std::string &jre) {
  return jre_action(v, "-addjre", jre, TSXR_XRT(2835));
}

ToolRun gui_jms_remjre(const GuiValues &v, const std::string &jre) {
  return jre_action(v, "-remjre", jre, TSXR_XRT(2829));
}

ToolRun gui_svr_add_qmgr(const GuiValues &v, const std::string &qmgr, const std::string &error_queue) {
  ToolRun r = qmgr_action(v, "-add", qmgr, TSXR_XRT(2076));
  // An empty error queue leaves the option out altogether, so the tool never sees -errorq with an
  // empty value.
  if (!error_queue.empty()) r.command.add("-errorq").add(error_queue);
  add_stored_domain(r.command, v);
  return r;
}

ToolRun gui_svr_delete_qmgr(const GuiValues &v, const std::string &qmgr) {
  ToolRun r = qmgr_action(v, "-delete", qmgr, TSXR_XRT(2077));
  add_stored_domain(r.command, v);
  return r;
}

ToolRun gui_svr_update_qmgr(const GuiValues &v, const std::string &qmgr) {
  ToolRun r = qmgr_action(v, "-update", qmgr, TSXR_XRT(2078));
  add_stored_domain(r.command, v);
  return r;
}

ToolRun gui_qmgr_exists(GuiValues *v, const std::string &qmgr_object_form) {
  // Has to come before add_stored_domain() below: "DEFAULT" becomes empty here and so adds no
  // -domain.
  if (gui_is_default_domain(v->domain)) v->domain.clear();
  ToolRun r = run_of(*v, "xr2ts", TSXR_XRT(2822));
  // This tool's option is -admin, not -admin_id. The vector goes from the administrator straight
  // to -qm, while the log shows "-password ********" between them.
  r.command.add("-existsqm").add("-admin").add(v->admin_id).add_piped_secret("-password", v->password);
  r.command.add("-qm").add(qmgr_object_form);
  add_stored_domain(r.command, *v);
  // run_of() left the arguments empty. The message names the domain "default" when none is stored,
  // though the command carries none.
  r.progress.args = {qmgr_object_form, v->domain.empty() ? "default" : v->domain};
  return r;
}
