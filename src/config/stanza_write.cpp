// Stanza files: the writers. Every change builds a complete new file beside the
// old one and renames it into place, so no reader ever sees a half-written file
// and a failed write leaves the old file as it was.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/stanza.h"
#include "config/config_line.h"
#include "config/stanza_internal.h"

namespace {

// A text argument that may be NULL, copied before the walk frees the handle's own texts.
struct OptionalText {
  bool present;
  std::string text;
  explicit OptionalText(const char *t) : present(t != nullptr), text(t ? t : "") {}
  const char *get() const { return present ? text.c_str() : nullptr; }
};

bool has_line_break(const std::string &text) { return text.find_first_of("\r\n") != std::string::npos; }

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// A key is written only when the reader would find exactly this key again.
bool key_reads_back(const StzHandle *h, const std::string &key) {
  if (key.empty() || has_line_break(key) || key.find('=') != std::string::npos) return false;
  if (is_space(key.front()) || is_space(key.back()) || key.front() == '#') return false;
  if (h->syntax == STZ_SYNTAX_COLON) return key.find(':') == std::string::npos;
  return key.front() != '[';
}

bool stanza_name_reads_back(const StzHandle *h, const std::string &name) {
  if (has_line_break(name)) return false;
  if (h->syntax == STZ_SYNTAX_BRACKET) return name.find(']') == std::string::npos;
  return !name.empty() && name.find_first_of(":=#") == std::string::npos && !is_space(name.front()) &&
         !is_space(name.back());
}

// "key = value\n", with each '#' of the value escaped so that it is not taken for a comment.
bool build_entry_line(const StzHandle *h, const std::string &key, const OptionalText &value, std::string *line) {
  if (!key_reads_back(h, key) || has_line_break(value.text)) return false;
  *line = key + " = ";
  for (char c : value.text) {
    if (c == '#') {
      if (h->syntax == STZ_SYNTAX_COLON) return false;  // that syntax has no escape for it
      line->push_back('\\');
    }
    line->push_back(c);
  }
  line->push_back('\n');
  return line->size() <= STZ_MAX_LINE;
}

bool fail(StzHandle *h, int status) {
  stzSetError(h, status);
  return false;
}

// The checks every writer starts with.
bool can_write(StzHandle *h) {
  if (!h->file) return fail(h, STZ_FILE_CLOSED);
  return true;
}

bool not_read_only(StzHandle *h) {
  if (h->mode & STZ_MODE_READ) return fail(h, STZ_READ_ONLY);
  return true;
}

// Position just after the line that starts at start.
bool line_end(StzHandle *h, long start, long *end) {
  char line[STZ_MAX_LINE + 1];
  if (!h->file || fseek(h->file, start, SEEK_SET) != 0) return false;
  if (config_read_line(h->file, line, STZ_MAX_LINE) != ConfigLine::Line) return false;
  *end = ftell(h->file);
  return *end >= 0;
}

bool write_all(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies src[from, to) to dst; to < 0 copies up to the end of src.
bool copy_range(int src, off_t from, off_t to, int dst) {
  char buffer[8192];
  while (to < 0 || from < to) {
    size_t want = sizeof buffer;
    if (to >= 0 && static_cast<off_t>(want) > to - from) want = static_cast<size_t>(to - from);
    ssize_t n = pread(src, buffer, want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (n == 0 && to >= 0)) return false;
    if (n == 0) return true;
    if (!write_all(dst, buffer, static_cast<size_t>(n))) return false;
    from += n;
  }
  return true;
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

long file_size(StzHandle *h) {
  struct stat st;
  return fstat(fileno(h->file), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Inserts a whole line at pos; a last line without line end first gets one.
// *line_start is where the inserted line begins.
bool insert_line(StzHandle *h, long pos, const std::string &line, long *line_start) {
  std::string text = line;
  char before = '\n';
  if (pos > 0 && pread(fileno(h->file), &before, 1, pos - 1) != 1) return false;
  if (before != '\n') text.insert(text.begin(), '\n');
  *line_start = pos + static_cast<long>(text.size() - line.size());
  return stzReplaceText(h, pos, pos, text.c_str()) == 1;
}

// Makes the line at start the current entry again, with the file position just after it.
bool reread_entry_line(StzHandle *h, long start, const std::string &key, const OptionalText &value) {
  char *entry = strdup(key.c_str());
  char *copy = value.present ? strdup(value.text.c_str()) : nullptr;
  free(h->entry);
  free(h->value);
  h->entry = entry;
  h->value = copy;
  h->line_offset = start;
  long end;
  if (!line_end(h, start, &end)) return fail(h, STZ_READ_FAILED);
  return true;
}

}  // namespace

extern "C" int stzReplaceText(StzHandle *h, long from, long to, const char *text) {
  if (!h || !h->file || !h->path || !text || from < 0 || to < from) return 0;
  int src = fileno(h->file);
  struct stat st;
  if (fstat(src, &st) != 0 || to > st.st_size) return 0;

  std::string temp = directory_of(h->path) + "/stzlinkXXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  // The new file takes the old one's place, so it keeps its permissions and, where allowed, its owner.
  bool written = fchmod(fd, st.st_mode & 07777) == 0;
  if (written && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only a privileged process may hand the file to another owner; the mode is what matters.
  }
  written = written && copy_range(src, 0, from, fd) && write_all(fd, text, strlen(text)) &&
            copy_range(src, to, -1, fd) && fsync(fd) == 0;
  written = close(fd) == 0 && written;
  if (!written || rename(temp.c_str(), h->path) != 0) {
    unlink(temp.c_str());
    return 0;
  }
  // The handle reads the new file from now on; without it, later calls report a closed file.
  fclose(h->file);
  h->file = stz_fopen(h, h->path);
  return 1;
}

extern "C" int stzChangeValue(StzHandle *h, const char *value) {
  if (!h || !can_write(h)) return 0;
  if (!stz_check_null(h, h->stanza, "stzChangeValue") || !stz_check_null(h, h->entry, "stzChangeValue")) return 0;
  if (!not_read_only(h)) return 0;
  free(h->error_text);
  h->error_text = nullptr;

  const std::string key = h->entry;
  const OptionalText new_value(value);
  const long start = h->line_offset;
  long end;
  if (!line_end(h, start, &end)) return fail(h, STZ_READ_FAILED);
  std::string line;
  if (!build_entry_line(h, key, new_value, &line)) return fail(h, STZ_INVALID_ARGS);
  if (!stzReplaceText(h, start, end, line.c_str())) return fail(h, STZ_REPLACE_FAILED);
  return reread_entry_line(h, start, key, new_value);
}

extern "C" int stzAddStanza(StzHandle *h, const char *name) {
  if (!h || !can_write(h) || !not_read_only(h)) return 0;
  free(h->error_text);
  h->error_text = nullptr;
  if (stzMoveStanza(h, name)) return 1;
  // A NULL name, or a file that could not be read to its end: the stanza may exist.
  if (!name || h->error_text) return 0;

  const std::string wanted = name;
  if (!stanza_name_reads_back(h, wanted)) return fail(h, STZ_INVALID_ARGS);
  std::string header = h->syntax == STZ_SYNTAX_COLON ? wanted + ":\n" : "[" + wanted + "]\n";
  long size = file_size(h);
  long start;
  if (size < 0 || !insert_line(h, size, header, &start)) return fail(h, STZ_REPLACE_FAILED);
  if (!h->file || fseek(h->file, 0, SEEK_END) != 0) return fail(h, STZ_READ_FAILED);
  free(h->stanza);
  h->stanza = strdup(wanted.c_str());
  free(h->entry);
  free(h->value);
  h->entry = h->value = nullptr;
  h->stanza_offset = h->line_offset = ftell(h->file);
  return 1;
}

extern "C" int stzAddEntry(StzHandle *h, const char *key, const char *value) {
  if (!h || !can_write(h)) return 0;
  if (!stz_check_null(h, key, "stzAddEntry") || !stz_check_null(h, h->stanza, "stzAddEntry")) return 0;
  if (!not_read_only(h)) return 0;
  free(h->error_text);
  h->error_text = nullptr;

  const std::string wanted = key;
  const OptionalText new_value(value);
  std::string line;
  if (!build_entry_line(h, wanted, new_value, &line)) return fail(h, STZ_INVALID_ARGS);
  if (stzMoveEntryInStanza(h, wanted.c_str())) return stzChangeValue(h, new_value.get());
  if (h->error_text || !h->stanza) return 0;

  // The walk stopped at the next stanza's header or, in the last stanza, at its last entry.
  long start;
  if (!insert_line(h, h->line_offset, line, &start)) return fail(h, STZ_REPLACE_FAILED);
  return reread_entry_line(h, start, wanted, new_value);
}

extern "C" int stzDeleteEntry(StzHandle *h, const char *name, const char *key) {
  if (!h || !can_write(h)) return 0;
  if (!stz_check_null(h, key, "stzDeleteEntry") || !stz_check_null(h, h->stanza, "stzDeleteEntry")) return 0;
  if (!not_read_only(h)) return 0;
  free(h->error_text);
  h->error_text = nullptr;

  const OptionalText stanza(name), wanted(key);
  if (!stzMoveEntry(h, stanza.get(), wanted.get())) {
    if (!h->error_text) stzSetError(h, STZ_NO_ENTRY);
    return 0;
  }
  const long start = h->line_offset;
  long end;
  if (!line_end(h, start, &end)) return fail(h, STZ_READ_FAILED);
  if (!stzReplaceText(h, start, end, "")) return fail(h, STZ_REPLACE_FAILED);
  // The next entry move continues with the line that followed the deleted one.
  free(h->entry);
  free(h->value);
  h->entry = h->value = nullptr;
  if (!h->file || fseek(h->file, start, SEEK_SET) != 0) return fail(h, STZ_READ_FAILED);
  return 1;
}
