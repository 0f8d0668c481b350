// Text from outside (the fields of a message's headers, another program's answer) on a
// console or in a log: a character that the terminal would not show as itself (an escape
// sequence or any other control, a bidirectional control that reorders the text after it, a
// format or default-ignorable character that hides text, a broken multibyte sequence) is shown
// as '.', one per byte, so that such text cannot steer or deceive the administrator's terminal.
#pragma once

#include <cstddef>
#include <string>

// The character at text in the current locale (at most size bytes): its length, and whether
// the terminal shows it as itself. A byte that starts no valid character is one byte, not
// shown.
struct CfgCharacter {
  size_t length;
  bool printable;
};
CfgCharacter cfg_character_at(const char *text, size_t size);

// The text with every byte of a character that is not shown as itself replaced by '.'.
std::string cfg_printable(const char *text, size_t size);
inline std::string cfg_printable(const std::string &text) { return cfg_printable(text.data(), text.size()); }
