// File permissions, configuration templates and the installation's Java class archives.
#pragma once

#include <sys/acl.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/tsxr.h"

// The middleware administrators' group.
#define CFG_XRM_GROUP "xrm"

// Grants the group CFG_XRM_GROUP read and execute on path (cfg_add_file_ace). 1 done or
// already granted, 0 failure (no such group included).
int cfg_grant_xrm_group_access(const char *path);

// Adds an access entry for group gid with perms (ACL_READ, ACL_WRITE, ACL_EXECUTE) to the
// file's access list and recomputes its mask. 1 done, or the group already has an entry
// (which is left as it is); 0 failure.
int cfg_add_file_ace(const char *path, gid_t gid, acl_perm_t perms);

// Copies <install>/etc/<template_name> to <install>/etc/<target>, unless the target exists.
// 0 the target exists or was copied; 1 failure, with its text on standard error.
int cfg_copy_config_template(const char *target, const char *template_name);

enum class CfgCopyMode {
  keep_existing,  // an existing target stays as it is (and counts as done)
  replace,        // the target is replaced
};

// The modes the tools give what they copy into place. Whoever owns the source, the copy is the
// caller's (root's), never set-id or sticky, and writable by no one else.
#define CFG_LIBRARY_MODE 0755
#define CFG_SETTINGS_MODE 0644

// Opens a file that a tool copies from, or reads to decide what it does, once, so that what it
// judges is what it copies: never through a link in the last component, never waiting (a
// FIFO), and only a regular file with one name. The descriptor (close-on-exec), or -1 with
// errno: ELOOP a link, EINVAL not a regular file, EPERM a file with more names (a hard link
// to a file elsewhere), else the system's reason.
int cfg_open_source(const std::string &path);

// Why cfg_open_source refused a file, from its errno, for a message.
std::string cfg_source_refusal(int error);

// Copies what the open file in holds, from its start, to to with mode, less the permissions
// the file itself does not grant: a copy never carries the source's set-id, sticky or write
// bits for others, and never opens what the source kept closed. Written to a new file in to's
// folder, synced, then moved into place, so that nobody sees a half-written target. A replaced
// file goes away with its name only; a process that has it open or mapped keeps the old
// contents. A replacing run killed before the move leaves its new file ".<name>.*.new"
// (cfg_remove_stale_replacements). in stays open. true when done.
bool cfg_copy_from(int in, const std::string &to, CfgCopyMode how, mode_t mode);

// cfg_copy_from the file cfg_open_source opens at from. false, with errno, when it refuses it.
bool cfg_copy_file(const std::string &from, const std::string &to, CfgCopyMode how, mode_t mode);

// The lines of a text file, without their line ends. 0, or 2 when it cannot be opened (lines
// empty).
int cfg_read_lines(const std::string &path, std::vector<std::string> *lines);

// A Java class archive of the installation that cannot be read: KLXDT2735E with its path and
// the reason.
#define CFG_MSG_CLASS_ARCHIVE_UNREADABLE TSXR_XRT(2735)

// The installation's Java class archive <install>/classes/<name>, from which a tool runs a
// Java program.
std::string cfg_class_archive(const std::string &install, const char *name);

// Empty when path is a file the caller may read and a class archive a Java runtime can open
// that holds each of classes (fully qualified names); else why not (the system's reason, or
// what is wrong with the archive: empty, cut, damaged, a class missing).
std::string cfg_class_archive_failure(const std::string &path, const std::vector<std::string> &classes);
