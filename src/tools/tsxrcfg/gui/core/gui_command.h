// The command lines of the GUI's tool runs.
//
// A command is an argument vector: every value is one argument, never joined into a
// command string. A password is never on the vector: it is handed to the child over the
// secret pipe under its option, and the logged form shows the option followed by
// GUI_SECRET_MASK in its place. The configurators take a password from the pipe when its
// option stands on the command line without a value; the synchroniser xr2ts when its option
// is left off the command line.
#pragma once

#include <string>
#include <vector>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/gui/core/gui_message.h"

// What replaces a password in the GUI log.
#define GUI_SECRET_MASK "********"

class CommandLine {
 public:
  // program: the path of the tool.
  explicit CommandLine(std::string program);

  // Appends one argument; an option and its value are two calls.
  CommandLine &add(std::string arg);
  // A password for option: the option on the vector without its value, the value handed
  // over; logged as the option and the mask.
  CommandLine &add_secret(const std::string &option, std::string value);
  // A password for option handed over alone, the option left off the vector; logged as the
  // option and the mask.
  CommandLine &add_piped_secret(const std::string &option, std::string value);

  const std::vector<std::string> &argv() const { return argv_; }
  const std::vector<CfgSecret> &secrets() const { return secrets_; }
  // The line written to the log: the arguments joined by blanks, each password masked.
  std::string logged() const;

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> logged_;
  std::vector<CfgSecret> secrets_;
};

// One tool run: the command and the message shown (and logged) while it runs.
struct ToolRun {
  CommandLine command;
  GuiMessage progress;
};

// The values the wizards collected and the paths found at start-up.
struct GuiValues {
  std::string install_path;  // the product's install path
  std::string host;          // policy-server host
  std::string port;          // policy-server port
  std::string admin_id;
  std::string password;
  std::string domain;  // empty: none stored
  std::string jre_path;
};

// The tool programs, under <install>/bin.
std::string gui_tool_path(const GuiValues &v, const char *tool);

// 1 when domain is empty or "default" (without regard to case).
int gui_is_default_domain(const std::string &domain);

// The eighteen runs. Configure and unconfigure take host, port, domain, administrator and
// JRE path from v as the wizards stored them; so do the queue-manager runs.
ToolRun gui_svr_config(const GuiValues &v);
ToolRun gui_jms_config(const GuiValues &v);
ToolRun gui_client_config(const GuiValues &v);
ToolRun gui_svr_unconfig(const GuiValues &v);
ToolRun gui_jms_unconfig(const GuiValues &v);
ToolRun gui_client_unconfig(const GuiValues &v);
ToolRun gui_svr_enable(const GuiValues &v);
ToolRun gui_svr_disable(const GuiValues &v);
ToolRun gui_client_enable(const GuiValues &v);
ToolRun gui_client_disable(const GuiValues &v);
ToolRun gui_jms_enable(const GuiValues &v);
ToolRun gui_jms_disable(const GuiValues &v);
ToolRun gui_jms_addjre(const GuiValues &v, const std::string &jre);
ToolRun gui_jms_remjre(const GuiValues &v, const std::string &jre);
ToolRun gui_svr_add_qmgr(const GuiValues &v, const std::string &qmgr, const std::string &error_queue);
ToolRun gui_svr_delete_qmgr(const GuiValues &v, const std::string &qmgr);
ToolRun gui_svr_update_qmgr(const GuiValues &v, const std::string &qmgr);
// The synchroniser's existence query. A stored domain of "default" or empty is cleared in
// v first, so that the later queue-manager runs carry no -domain either.
ToolRun gui_qmgr_exists(GuiValues *v, const std::string &qmgr_object_form);
