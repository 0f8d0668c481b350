/*
 * Tests page fields without changing them and answers with 0 or a message id. The required, port
 * and name checks share one rule, that leading blanks do not count, while the length check counts
 * the whole text, blanks included. The checks build on one another: a field is tested for being
 * filled before its form is judged.
 */
#include "tools/tsxrcfg/gui/core/gui_validate.h"

#include <utility>

namespace {

// Characters of a UTF-8 text: every byte but the continuation bytes.
size_t utf8_length(const std::string &text) {
  // "é" is the bytes C3 A9; A9 masked with C0 gives 80, so only C3 counts and the length is 1.
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
  // At most five digits keeps the value at 99999 or less, so the sum below cannot overflow.
  // "00080" passes as 80, but "000080" is refused, and so is a trailing blank.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

tsxr_u32 gui_check_server_port(const std::string &host, const std::string &port) {
  // A blank port is reported as missing, not as a bad number.
  if (tsxr_u32 rc = gui_check_required({&host, &port})) return rc;
  return gui_is_valid_port(port) ? 0 : GUI_MSG_BAD_PORT;
}

bool gui_is_valid_queue_name(const std::string &text) {
  // An empty or blank text passes, so callers test separately that the name is filled.
  for (char c : gui_skip_blanks(text))
    if (!is_ascii_alnum(c) && c != '.' && c != '/' && c != '_') return false;
  return true;
}

tsxr_u32 gui_check_queue_names(const std::string &qmgr, const std::string &error_queue) {
  if (tsxr_u32 rc = gui_check_required({&qmgr, &error_queue})) return rc;
  return gui_is_valid_queue_name(qmgr) && gui_is_valid_queue_name(error_queue) ? 0 : GUI_MSG_BAD_QUEUE;
}

size_t gui_field_max(GuiPage page, GuiField field) {
  if (page == GuiPage::qmgr_add && (field == GuiField::qmgr || field == GuiField::error_queue))
    return GUI_QUEUE_NAME_MAX;
  if (page == GuiPage::jre_add && field == GuiField::jre_path) return GUI_JRE_PATH_MAX;
  return 0;
}

tsxr_u32 gui_check_lengths(GuiPage page, const PageFields &f, GuiField *field, GuiMessage *message) {
  const std::pair<GuiField, const std::string *> fields[] = {
      {GuiField::host, &f.host},         {GuiField::port, &f.port},
      {GuiField::domain, &f.domain},     {GuiField::admin_id, &f.admin_id},
      {GuiField::password, &f.password}, {GuiField::jre_path, &f.jre_path},
      {GuiField::qmgr, &f.qmgr},         {GuiField::error_queue, &f.error_queue}};
  for (const auto &[which, text] : fields) {
    const size_t max = gui_field_max(page, which);
    // A text exactly at the limit passes: 48 characters are accepted for a queue name, 49 are not.
    // The outputs are written only on refusal.
    if (max == 0 || utf8_length(*text) <= max) continue;
    *field = which;
    *message = {GUI_MSG_TOO_LONG, {std::to_string(max)}};
    return GUI_MSG_TOO_LONG;
  }
  return 0;
}
