#include "gui_validate.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string gui_skip_blanks(const std::string &text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

bool gui_has_text(const std::string &text) { return text.find_first_not_of(' ') != std::string::npos; }

tsxr_u32 gui_check_required(std::initializer_list<const std::string *> fields) {
  for (const std::string *field : fields)
    if (!gui_has_text(*field)) return GUI_MSG_REQUIRED;
  return 0;
}

bool gui_is_valid_port(const std::string &text) {
  const std::string digits = gui_skip_blanks(text);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

tsxr_u32 gui_check_server_port(const std::string &host, const std::string &port) {
  if (tsxr_u32 rc = gui_check_required({&host, &port})) return rc;
  return gui_is_valid_port(port) ? 0 : GUI_MSG_BAD_PORT;
}

bool gui_is_valid_queue_name(const std::string &text) {
  for (char c : gui_skip_blanks(text))
    if (!is_ascii_alnum(c) && c != '.' && c != '/' && c != '_') return false;
  return true;
}

tsxr_u32 gui_check_queue_names(const std::string &qmgr, const std::string &error_queue) {
  if (tsxr_u32 rc = gui_check_required({&qmgr, &error_queue})) return rc;
  return gui_is_valid_queue_name(qmgr) && gui_is_valid_queue_name(error_queue) ? 0 : GUI_MSG_BAD_QUEUE;
}
