// The directory of a zip archive (a Java class archive is one), read as a Java runtime reads it
// when it opens the archive, without inflating anything: enough to tell an archive that holds
// the entries a program needs from an empty, cut, foreign or damaged file.
#pragma once

#include <string>
#include <vector>

// Empty when path is a regular file that the caller may read, a zip archive whose end record
// and central directory are whole and that holds each of entries (full names, "a/b/C.class")
// as a file the runtime can read: stored or deflated, not encrypted, its data in place. Else
// why not, in a few words (the system's reason when it cannot be opened). Reads the archive's
// tail, its central directory (of bounded size) and the local headers of those entries.
std::string cfg_zip_failure(const std::string &path, const std::vector<std::string> &entries);
