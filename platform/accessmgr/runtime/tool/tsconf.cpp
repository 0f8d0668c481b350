// tsconf: edits one entry of one of the runtime's stanza files.
//   tsconf -f <file> setentry <stanza> <key> <value>   the key gets this one value
//   tsconf -f <file> addentry <stanza> <key> <value>   adds the value unless it is there
//   tsconf -f <file> delentry <stanza> <key> [<value>] removes the key (or only that value)
// Exit code 0 when the file holds the result, 1 otherwise (the reason on standard error).
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "am_stanza_edit.h"

namespace {

const char *kUsage =
    "usage: tsconf -f <file> setentry|addentry <stanza> <key> <value>\n"
    "       tsconf -f <file> delentry <stanza> <key> [<value>]\n";

int fail(const std::string &text) {
  std::cerr << "tsconf: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6 || std::strcmp(argv[1], "-f") != 0) {
    std::cerr << kUsage;
    return 1;
  }
  const std::string file = argv[2], command = argv[3], stanza = argv[4], key = argv[5];
  const bool takes_value = command == "setentry" || command == "addentry";
  if (!takes_value && command != "delentry") {
    std::cerr << kUsage;
    return 1;
  }
  if ((takes_value && argc != 7) || (!takes_value && argc > 7)) {
    std::cerr << kUsage;
    return 1;
  }
  std::optional<std::string> value;
  if (argc == 7) value = argv[6];
  if (!am::StanzaEditor::valid_name(stanza) || !am::StanzaEditor::valid_name(key) ||
      (value && !am::StanzaEditor::valid_value(*value)))
    return fail("a stanza name, key or value that the file cannot hold");

  std::string error;
  auto editor = am::StanzaEditor::load(file, &error);
  if (!editor) return fail(error);
  if (command == "setentry") {
    editor->set(stanza, key, *value);
  } else if (command == "addentry") {
    if (!editor->add(stanza, key, *value)) return 0;  // already there
  } else if (editor->remove(stanza, key, value) == 0) {
    return fail("no entry " + key + " in stanza " + stanza + " of " + file);
  }
  return editor->save(&error) ? 0 : fail(error);
}
