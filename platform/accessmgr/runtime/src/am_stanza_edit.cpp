/*
 * Works on a stanza file as a list of lines, each kept as its raw text beside what was parsed from
 * it. load() passes the current stanza name from line to line, so a single line tells where it
 * belongs and lookups need no second pass. Edits replace, insert or erase whole lines in memory,
 * and the file changes only when save() writes the texts out again. A failed load or save puts its
 * reason in *error, which must not be null.
 */
#include "am_stanza_edit.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace am {

namespace {

bool same_stanza(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// write() may take part of the text or be interrupted, so the loop goes on from done until all is
// out. A result of 0 counts as failure, else the loop could spin forever.
bool write_all(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StanzaEditor::Line StanzaEditor::parse(const std::string &text, const std::string &stanza) {
  Line line;
  // Assigns just the StanzaLine part of line; text is kept apart because save() writes it, not the
  // parsed fields.
  static_cast<StanzaLine &>(line) = parse_stanza_line(text, stanza);
  line.text = text;
  return line;
}

std::optional<StanzaEditor> StanzaEditor::load(const std::string &path, std::string *error) {
  StanzaEditor editor;
  editor.path_ = path;
  std::ifstream in(path);
  if (!in) {
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return editor;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text, stanza;
  while (std::getline(in, text)) {
    // getline has dropped the '\n'; dropping '\r' too means a file with CRLF line ends is saved
    // with plain '\n'.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    editor.lines_.push_back(parse(text, stanza));
    stanza = editor.lines_.back().stanza;
  }
  // Reaching the end also stops getline, so bad() is what tells a read error from a complete file.
  if (in.bad()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return editor;
}

// "a=b", "[a]" and "#a" are refused, while "a#b" passes: a comment sign matters only at the start.
bool StanzaEditor::valid_name(const std::string &text) {
  if (text.empty() || text != trim_blanks(text)) return false;
  if (text.find_first_of("[]=\r\n") != std::string::npos) return false;
  return text[0] != '#' && text[0] != ';';
}

// An empty value and one with '=' inside are accepted.
bool StanzaEditor::valid_value(const std::string &text) {
  return text == trim_blanks(text) && text.find_first_of("\r\n") == std::string::npos;
}

std::vector<std::string> StanzaEditor::values(const std::string &stanza, const std::string &key) const {
  std::vector<std::string> out;
  for (const auto &l : lines_)
    if (l.entry && l.key == key && same_stanza(l.stanza, stanza)) out.push_back(l.value);
  return out;
}

bool StanzaEditor::has_stanza(const std::string &stanza) const {
  for (const auto &l : lines_)
    if (l.header && same_stanza(l.stanza, stanza)) return true;
  return false;
}

bool StanzaEditor::has_entries(const std::string &stanza) const {
  for (const auto &l : lines_)
    if (l.entry && same_stanza(l.stanza, stanza)) return true;
  return false;
}

// For the lines "[a]", "k = 1", "", "[b]", stanza a first ends at 3, then steps back over the
// blank line to 2. The step back stops at the header at the latest.
size_t StanzaEditor::stanza_end(const std::string &stanza) const {
  size_t end = std::string::npos;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (!same_stanza(lines_[i].stanza, stanza)) continue;
    if (lines_[i].header || end != std::string::npos) end = i + 1;
  }
  if (end == std::string::npos) return end;
  // Blank lines and comments that close the stanza stay behind the new entry.
  while (end > 0 && !lines_[end - 1].entry && !lines_[end - 1].header) --end;
  return end;
}

void StanzaEditor::set(const std::string &stanza, const std::string &key, const std::string &value) {
  bool changed = false;
  for (size_t i = 0; i < lines_.size();) {
    Line &l = lines_[i];
    if (l.entry && l.key == key && same_stanza(l.stanza, stanza)) {
      if (changed) {
        // The next line moves into slot i, so i stays.
        lines_.erase(lines_.begin() + static_cast<long>(i));
        continue;
      }
      // Passes the stanza name as the file spells it, not as the caller does.
      l = parse(key + " = " + value, l.stanza);
      changed = true;
    }
    ++i;
  }
  if (!changed) add(stanza, key, value);
}

bool StanzaEditor::add(const std::string &stanza, const std::string &key, const std::string &value) {
  for (const auto &v : values(stanza, key))
    if (v == value) return false;
  size_t at = stanza_end(stanza);
  if (at == std::string::npos) {
    lines_.push_back(parse("[" + stanza + "]", ""));
    at = lines_.size();
  }
  lines_.insert(lines_.begin() + static_cast<long>(at), parse(key + " = " + value, stanza));
  return true;
}

int StanzaEditor::remove(const std::string &stanza, const std::string &key, const std::optional<std::string> &value) {
  int removed = 0;
  for (size_t i = 0; i < lines_.size();) {
    const Line &l = lines_[i];
    if (l.entry && l.key == key && same_stanza(l.stanza, stanza) && (!value || l.value == *value)) {
      lines_.erase(lines_.begin() + static_cast<long>(i));
      ++removed;
      continue;
    }
    ++i;
  }
  return removed;
}

bool StanzaEditor::remove_stanza(const std::string &stanza) {
  size_t before = lines_.size();
  bool inside = false;
  std::vector<Line> kept;
  for (auto &l : lines_) {
    // A repeated header switches inside on again, and lines ahead of the first header stay.
    // Comments within the stanza go with it.
    if (l.header) inside = same_stanza(l.stanza, stanza);
    if (!inside) kept.push_back(std::move(l));
  }
  lines_ = std::move(kept);
  return lines_.size() != before;
}

bool StanzaEditor::save(std::string *error) const {
  std::string text;
  for (const auto &l : lines_) text += l.text + "\n";
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The temporary file lies in the same directory because rename() replaces a file in one step
  // only within a file system.
  std::string temp = path_ + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
    *error = "cannot write beside " + path_ + ": " + std::strerror(errno);
    return false;
  }
  // The data is synced before the rename, so the new name cannot end up on unwritten content after
  // a crash.
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, text) && fsync(fd) == 0;
  // close() comes first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
}

}  // namespace am
