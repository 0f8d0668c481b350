// Stanza files: the reader and the walk over stanzas and entries.
#include "config/stanza.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/config_line.h"
#include "config/stanza_internal.h"
#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"
#include "xfile.h"

namespace {

bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

const char *skip_space(const char *p) {
  while (*p && is_space(*p)) ++p;
  return p;
}

// Length of text[0, len) without its trailing white space.
size_t trim_end(const char *text, size_t len) {
  while (len > 0 && is_space(text[len - 1])) --len;
  return len;
}

char *copy_text(const char *text, size_t len) {
  char *copy = static_cast<char *>(malloc(len + 1));
  if (copy) {
    memcpy(copy, text, len);
    copy[len] = '\0';
  }
  return copy;
}

// Takes ownership of text, which must not be the field's present value, since that is freed first.
void replace_text(char **field, char *text) {
  free(*field);
  *field = text;
}

void clear_entry(StzHandle *h) {
  replace_text(&h->entry, nullptr);
  replace_text(&h->value, nullptr);
}

// Syntax 2: a ':' before any '=' and any '#' makes the line a header.
const char *colon_header_end(const char *line) {
  for (const char *p = line; *p; ++p) {
    if (*p == ':') return p;
    // In "a=b:c" the '=' comes first, so the line is an entry whose value holds the colon.
    if (*p == '=' || *p == '#') return nullptr;
  }
  return nullptr;
}

bool is_header(const StzHandle *h, const char *line) {
  if (h->syntax == STZ_SYNTAX_COLON) return colon_header_end(line) != nullptr;
  return line[0] == '[';
}

// The stanza name of a header line, or NULL with *status set.
char *header_name(const StzHandle *h, const char *line, int *status) {
  if (h->syntax == STZ_SYNTAX_COLON) {
    const char *colon = colon_header_end(line);
    return copy_text(line, trim_end(line, colon - line));
  }
  // Anything after the first ']' is ignored, and spaces inside the brackets stay part of the name.
  const char *close = strchr(line + 1, ']');
  if (!close) {
    *status = STZ_NO_BRACKET;
    return nullptr;
  }
  return copy_text(line + 1, close - (line + 1));
}

// Key and value of an entry line; false when the line has no usable '='.
bool parse_entry(const StzHandle *h, const char *line, char **key, char **value) {
  const char *eq = strchr(line, '=');
  if (!eq || eq == line) return false;
  *key = copy_text(line, trim_end(line, eq - line));

  const char *v = skip_space(eq + 1);
  std::string text;
  bool escapes = h->syntax == STZ_SYNTAX_BRACKET;
  // In bracket syntax the text "a\# b # c" gives "a# b": the first '#' overwrites the backslash
  // already copied, the second ends the value, and the space before it is trimmed.
  for (const char *p = v; *p; ++p) {
    if (*p == '#') {
      // p == v is tested before p[-1], so the look back stays inside the value and text has a
      // backslash to overwrite.
      if (!escapes || p == v || p[-1] != '\\') break;
      text.back() = '#';  // the backslash only protected the '#'
      continue;
    }
    text.push_back(*p);
  }
  size_t len = trim_end(text.data(), text.size());
  *value = (len == 0 || v[0] == '#') ? nullptr : copy_text(text.data(), len);
  return true;
}

void log_null_argument(const char *routine) {
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_INTERNAL, STZ_MSG_NULL_ARGUMENT, "%s", routine);
}

}  // namespace

// The read bit wins when both are set. "r+b" needs an existing file and does not truncate it.
FILE *stz_fopen(const StzHandle *h, const char *path) {
  const bool read_only = (h->mode & STZ_MODE_READ) != 0;
  int fd = xfile_open_regular(path, read_only ? O_RDONLY : O_RDWR);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, read_only ? "rb" : "r+b");
  if (!file) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return file;
}

bool stz_check_null(StzHandle *h, const void *arg, const char *routine) {
  if (arg) return true;
  log_null_argument(routine);
  stzSetError(h, STZ_NULL_ARGUMENT);
  return false;
}

extern "C" const char *stzErrorText(int status) {
  switch (status) {
    case STZ_OK:
      return "File open succeeded";
    case STZ_NO_MEMORY:
      return "Out of memory";
    case STZ_INVALID_ARGS:
      return "Invalid arguments";
    case STZ_ACCESS_DENIED:
      return "File permission denied";
    case STZ_NOT_FOUND:
      return "File not found";
    case STZ_OPEN_FAILED:
      return "File open failed";
    case STZ_LOCK_FAILED:
      return "File lock failed";
    default:
      return "Unknown error";
  }
}

extern "C" StzHandle *stzOpen(const char *path, int mode, int *status) {
  return stzOpenWithSyntax(path, STZ_SYNTAX_BRACKET, mode, status);
}

extern "C" StzHandle *stzOpenWithSyntax(const char *path, int syntax, int mode, int *status) {
  int ignored;
  if (!status) status = &ignored;
  bool mode_ok = mode == STZ_MODE_READ || mode == STZ_MODE_WRITE || mode == (STZ_MODE_READ | STZ_MODE_WRITE);
  bool syntax_ok = syntax == STZ_SYNTAX_BRACKET || syntax == STZ_SYNTAX_COLON;
  if (!path || !mode_ok || !syntax_ok) {
    *status = STZ_INVALID_ARGS;
    return nullptr;
  }
  // Zeroed memory gives NULL texts and zero offsets, so replace_text and stzClose work on the
  // handle from the start.
  StzHandle *h = static_cast<StzHandle *>(calloc(1, sizeof(StzHandle)));
  if (!h) {
    *status = STZ_NO_MEMORY;
    return nullptr;
  }
  h->mode = static_cast<tsxr_u32>(mode);
  h->syntax = static_cast<tsxr_u32>(syntax);
  // The resolved path: the replacement of a symlinked file goes to its target.
  h->path = realpath(path, nullptr);
  // realpath fails for a missing file, for instance; the path as given is kept then, and the open
  // below finds the reason.
  if (!h->path) h->path = strdup(path);
  if (!h->path) {
    free(h);
    *status = STZ_NO_MEMORY;
    return nullptr;
  }
  h->file = stz_fopen(h, path);
  if (!h->file) {
    // Saved before later calls can change errno. A missing file is reported by status alone; other
    // failures are also logged.
    int err = errno;
    if (err == ENOENT) {
      *status = STZ_NOT_FOUND;
    } else {
      *status = (err == EACCES || err == EPERM) ? STZ_ACCESS_DENIED : STZ_OPEN_FAILED;
      TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_XRCONFIG, TSXR_SEV_ERROR, STZ_MSG_OPEN_FAILED, "%s%d%s", path, err,
               strerror(err));
    }
    free(h->path);
    free(h);
    return nullptr;
  }
  *status = STZ_OK;
  // The result does not affect *status: a file whose first stanza cannot be read still opens, with
  // the fault in error_text.
  stzMoveFirstStanza(h);
  return h;
}

extern "C" void stzClose(StzHandle *h) {
  if (!h) return;
  if (h->file) fclose(h->file);
  free(h->error_text);
  free(h->value);
  free(h->stanza);
  free(h->entry);
  free(h->path);
  free(h);
}

// Clearing both stanza and entry is what ends the search loops below, which test these fields and
// not the moves' results.
extern "C" void stzSetError(StzHandle *h, int status) {
  if (!h) return;
  h->error_line = 0;
  replace_text(&h->stanza, nullptr);
  clear_entry(h);
  // From the end of the file a following "next" move finds nothing, instead of resuming behind the
  // fault.
  if (h->file && fseek(h->file, 0, SEEK_END) == 0) {
    h->stanza_offset = h->line_offset = ftell(h->file);
  }
  const char *text = tsxr_msg_text(TSXR_XRM(status));
  if (text) {
    replace_text(&h->error_text, strdup(text));
  } else {
    char fallback[64];
    snprintf(fallback, sizeof fallback, "Stanza file error %d", status);
    replace_text(&h->error_text, strdup(fallback));
  }
}

namespace {

// The number (from 1) of the line that starts at offset.
int line_number_at(FILE *file, long offset) {
  if (fseek(file, 0, SEEK_SET) != 0) return 0;
  int line = 1;
  for (long at = 0; at < offset; ++at) {
    int c = getc(file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  return line;
}

// Records a failure to read the line at line_start, with its number.
void set_read_error(StzHandle *h, int status, long line_start) {
  // Counted first and stored last: stzSetError moves the file to its end and resets error_line to
  // 0.
  int line = line_number_at(h->file, line_start);
  stzSetError(h, status);
  h->error_line = line;
}

}  // namespace

// Reads lines until it has an entry, a boundary or an error. Reaching the next stanza or the end
// of the file also returns 1, so callers look at stanza and entry to see whether they got
// anything.
extern "C" int stzReadNext(StzHandle *h, int header_mode) {
  if (!h) return 0;
  if (!h->file) {
    stzSetError(h, STZ_FILE_CLOSED);
    return 0;
  }
  replace_text(&h->error_text, nullptr);
  h->error_line = 0;
  // Where the file is put back when an entry read runs into the next header. In "[a]\nx=1\n[b]\n"
  // the position after x is 8; reading on meets [b], clears the entry and returns to 8, so
  // repeated entry moves stay in [a] and stzMoveNextStanza still finds [b].
  long restart = ftell(h->file);
  char line[STZ_MAX_LINE + 1];
  for (;;) {
    long line_start = ftell(h->file);
    ConfigLine got = config_read_line(h->file, line, STZ_MAX_LINE);
    if (got == ConfigLine::TooLong || got == ConfigLine::HasNul || got == ConfigLine::Failed) {
      set_read_error(h, got == ConfigLine::HasNul ? STZ_NUL_IN_LINE : STZ_READ_FAILED, line_start);
      return 0;
    }
    if (got == ConfigLine::End) {
      // Only a header search loses the stanza at the end; an entry walk keeps it and leaves
      // line_offset unchanged.
      if (header_mode) {
        replace_text(&h->stanza, nullptr);
        h->stanza_offset = h->line_offset = line_start;
      }
      clear_entry(h);
      return 1;
    }
    // A byte-order mark before the first line is no part of it.
    const char *text = skip_space(line_start == 0 ? config_skip_byte_order_mark(line) : line);
    if (*text == '\0' || *text == '#') continue;

    if (is_header(h, text)) {
      if (!header_mode) {
        // The walk has reached the next stanza.
        clear_entry(h);
        h->line_offset = line_start;
        fseek(h->file, restart, SEEK_SET);
        return 1;
      }
      // header_name sets the status for a missing ']' only; a failed copy leaves this one
      // standing.
      int status = STZ_NO_MEMORY;
      char *name = header_name(h, text, &status);
      if (!name) {
        set_read_error(h, status, line_start);
        return 0;
      }
      replace_text(&h->stanza, name);
      clear_entry(h);
      // restart moves along too: if another header follows at once, the file must go back behind
      // this header, not before it, where it would be found again.
      h->stanza_offset = h->line_offset = restart = ftell(h->file);
      header_mode = 0;  // read the stanza's first entry in the same call
      continue;
    }
    // Entries passed over on the way to a header are not parsed, so a missing '=' goes unnoticed
    // here, while an overlong line or a NUL still fails the move.
    if (header_mode) continue;

    char *key = nullptr, *value = nullptr;
    if (!parse_entry(h, text, &key, &value)) {
      set_read_error(h, STZ_NO_SEPARATOR, line_start);
      return 0;
    }
    replace_text(&h->entry, key);
    replace_text(&h->value, value);
    h->line_offset = line_start;
    return 1;
  }
}

extern "C" int stzMoveFirstStanza(StzHandle *h) {
  if (!h) return 0;
  if (!h->file) {
    stzSetError(h, STZ_FILE_CLOSED);
    return 0;
  }
  replace_text(&h->error_text, nullptr);
  rewind(h->file);
  return stzReadNext(h, 1);
}

extern "C" int stzMoveNextStanza(StzHandle *h) { return stzReadNext(h, 1); }

extern "C" int stzMoveStanza(StzHandle *h, const char *name) {
  if (!h || !stz_check_null(h, name, "stzMoveStanza")) return 0;
  // Already there: the current entry and the file position stay as they are. Otherwise the search
  // starts at the top, so the first of several stanzas with this name is found.
  if (h->stanza && strcmp(h->stanza, name) == 0) return 1;
  stzMoveFirstStanza(h);
  while (h->stanza) {
    if (strcmp(h->stanza, name) == 0) return 1;
    stzMoveNextStanza(h);
  }
  // Reached at the end of the file and after an error alike; error_text tells the two apart.
  return 0;
}

extern "C" int stzMoveNextNamedEntry(StzHandle *h, const char *name) {
  if (!h || !stz_check_null(h, name, "stzMoveNextNamedEntry")) return 0;
  // Moves before it compares and does not rewind, so from a stanza called name it goes on to the
  // next one of that name.
  do {
    stzMoveNextStanza(h);
  } while (h->stanza && strcmp(h->stanza, name) != 0);
  return 1;
}

extern "C" int stzMoveFirstEntry(StzHandle *h) {
  if (!h) return 0;
  if (!h->file) {
    stzSetError(h, STZ_FILE_CLOSED);
    return 0;
  }
  // Without a current stanza the offset is the end of the file, and the read yields no entry.
  fseek(h->file, h->stanza_offset, SEEK_SET);
  return stzReadNext(h, 0);
}

extern "C" int stzMoveNextEntry(StzHandle *h) { return stzReadNext(h, 0); }

extern "C" int stzMoveEntryInStanza(StzHandle *h, const char *key) {
  if (!h || !stz_check_null(h, key, "stzMoveEntryInStanza")) return 0;
  // A match that is already current stays, even if it is a later duplicate; otherwise the first of
  // repeated keys is found.
  if (h->entry && strcmp(h->entry, key) == 0) return 1;
  stzMoveFirstEntry(h);
  while (h->entry) {
    if (strcmp(h->entry, key) == 0) return 1;
    stzMoveNextEntry(h);
  }
  return 0;
}

extern "C" int stzMoveEntry(StzHandle *h, const char *name, const char *key) {
  if (!h) return 0;
  if (!stz_check_null(h, name, "stzMoveEntry") || !stz_check_null(h, key, "stzMoveEntry")) return 0;
  return stzMoveStanza(h, name) && stzMoveEntryInStanza(h, key);
}

extern "C" const char *stzEntryValue(StzHandle *h) {
  if (!h || !h->entry) return nullptr;
  return h->value ? h->value : "";
}

extern "C" int stzCountEntries(StzHandle *h) {
  if (!h || !h->stanza) return 0;
  // A copy, because the walk below frees h->entry. The search back by key ends at the first entry
  // with that key.
  char *current = h->entry ? strdup(h->entry) : nullptr;
  int count = 0;
  for (stzMoveFirstEntry(h); h->entry; stzMoveNextEntry(h)) ++count;
  // A fault met on the way stays recorded: the count is then only of the entries before it.
  if (current && !h->error_text) stzMoveEntryInStanza(h, current);
  free(current);
  return count;
}
