// The JRE list files of the JMS configurator: text, one JRE home a line. tsxrjms_paths lists
// the JREs the JMS interceptor is configured in (in canonical form), tsjrte_paths (the
// access-management runtime's) those that may receive it, tsxrjeb_paths those whose Java
// configuration stays when they leave tsxrjms_paths.
#pragma once

#include <string>
#include <vector>

// The canonical form of a path (absolute, no symbolic links); false when it does not resolve.
bool cli_jms_short_path(const std::string &path, std::string *out);

// 0 when a and b name the same path (one trailing '/' of each ignored), else non-zero.
int cli_jms_same_path(const std::string &a, const std::string &b);

// 1 when a line of file names path (compared in canonical form when the line resolves), else
// 0; *error is 2 when the file cannot be opened, else 0.
int cli_jms_path_listed(const std::string &file, const std::string &path, int *error);

// Appends path as a line. 0, or 2 when the file cannot be opened or the path holds a line end.
int cli_jms_append_path(const std::string &path, const std::string &file);

// Removes the lines that name path: the rest is written as a new file moved over the list; an
// emptied list is deleted. 0; 1 when the new file cannot be made or moved, or the list
// cannot be deleted; 2 when the list cannot be opened.
int cli_jms_remove_path(const std::string &path, const std::string &file);

// Every line of the file. 0, or 2 when it cannot be opened (lines empty).
int cli_jms_read_path_list(const std::string &file, std::vector<std::string> *lines);
