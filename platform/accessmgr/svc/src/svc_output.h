// Destinations of records and the writing of one record to one destination.
#pragma once

#include <string>

namespace tssvc {

struct Sink;  // one log file (possibly a rotating set)

enum class DestKind { Stderr, Stdout, Discard, File };

struct Dest {
  DestKind kind = DestKind::Stderr;
  Sink *sink = nullptr;  // for File; owned by the output module for the process's life
};

// Parses "FILE:<path>", "FILE.<n>.<kb>:<path>", "STDERR", "STDOUT" or
// "DISCARD" (a ":-" after the last three is accepted). Files are opened at
// their first record.
bool parse_dest(const std::string &text, Dest &out);

// "<UTC time> <pid>:<tid> <program> <word> ": the common head of a record.
std::string record_head(const char *word);

// Makes text safe for a record: control characters escaped. With multiline,
// line feeds continue on an indented line and trailing ones are dropped.
std::string escape_text(const std::string &text, bool multiline);

// Writes one complete record (line feed included) with a single write().
void write_record(const Dest &dest, const std::string &record);

void set_program_name(const char *name);

// The file name for index n: each "%ld" replaced, nothing else interpreted.
std::string expand_file_name(const std::string &templ, unsigned long n);

}  // namespace tssvc
