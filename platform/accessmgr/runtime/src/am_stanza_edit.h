// Editing of the runtime's stanza files (the syntax StanzaFile reads) that keeps every other
// line as it stands: comments, blank lines, order and spacing. Stanza names are compared
// without regard to case, keys exactly. A save writes a new file beside the old one, syncs it
// and renames it into place, so a reader sees the old or the new file, never a part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "am_settings.h"

namespace am {

class StanzaEditor {
 public:
  // The file's lines; a missing file gives an empty editor that save() creates.
  // Empty optional (and *error) when the file exists but cannot be read.
  static std::optional<StanzaEditor> load(const std::string &path, std::string *error);

  // True when text can stand as a stanza name, key or value and read back unchanged.
  static bool valid_name(const std::string &text);
  static bool valid_value(const std::string &text);

  // The values of key in stanza, in file order.
  std::vector<std::string> values(const std::string &stanza, const std::string &key) const;
  bool has_stanza(const std::string &stanza) const;
  bool has_entries(const std::string &stanza) const;

  // key gets exactly this one value: the first entry is changed, further ones removed; the
  // entry (and the stanza) is added when missing.
  void set(const std::string &stanza, const std::string &key, const std::string &value);
  // Adds "key = value" at the end of the stanza unless that pair is there already; false
  // when it was.
  bool add(const std::string &stanza, const std::string &key, const std::string &value);
  // Removes the entries of key (only those with value, when given); the number removed.
  int remove(const std::string &stanza, const std::string &key, const std::optional<std::string> &value = std::nullopt);
  // Removes every header of the stanza and its entries; false when there was none.
  bool remove_stanza(const std::string &stanza);

  // Writes the lines back. A new file gets mode 0600; an existing one keeps its mode.
  bool save(std::string *error) const;

 private:
  struct Line : StanzaLine {
    std::string text;  // as read, without its line end
  };
  static Line parse(const std::string &text, const std::string &stanza);
  // One past the last line of the last header of stanza; npos when there is no header.
  size_t stanza_end(const std::string &stanza) const;

  std::string path_;
  std::vector<Line> lines_;
};

}  // namespace am
