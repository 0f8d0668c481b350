// Registered components, debug levels, message catalogs, the routing file,
// and the calls that format and write records.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "svc_format.h"
#include "svc_limit.h"
#include "svc_output.h"
#include "svc_routing.h"
#include "ts_svc.h"

namespace {

using namespace tssvc;

// Display texts (ts_sprintf, ts_printf) may be long help texts.
constexpr size_t kMaxDisplayText = 65536;
// Guards against a table without its terminating zero row.
constexpr size_t kMaxSubcomps = 1024;

// The handle given to callers is this object seen through its base. The base's subcomps points
// into rows, so rows must not grow or move once a component is registered.
struct Component : ts_svc_handle_s {
  std::string name;
  std::vector<ts_svc_subcomp_t> rows;
};

// In either name "*" matches everything; level is a single digit, 0 to 9.
struct LevelSetting {
  std::string component;
  std::string subcomp;
  unsigned int level = 0;
};

// Borrows the caller's table: entries and their texts must stay in place for the rest of the
// process, since nothing here drops a catalog.
struct Catalog {
  const ts_msg_entry_t *entries;
  size_t count;
};

// Shared for the catalog look-up of every record.
std::shared_mutex g_mutex;
std::vector<Component *> g_components;
std::vector<Catalog> g_catalogs;
// Kept so that components registered after the file was read get its levels too; those registered
// earlier keep theirs.
std::vector<LevelSetting> g_file_levels;
std::string g_routing_file;                        // the routing file read last
std::optional<std::string> g_chosen_routing_file;  // named by ts_svc_set_routing_file

// The client whose request the calling thread serves, TS_SVC_NO_CLIENT when none.
thread_local int64_t t_client = TS_SVC_NO_CLIENT;
ClientRecordLimit g_client_limit;

// Whole seconds of a clock that setting the wall clock does not move, so a time change neither
// opens nor stretches a client's window.
int64_t steady_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

int status_int(uint32_t s) { return static_cast<int>(s); }

void set_status(int *status, uint32_t value) {
  if (status) *status = status_int(value);
}

// Writes straight to standard error without the routing or g_mutex, so it can be called while the
// lock is held.
void note(const std::string &text) { std::fprintf(stderr, "ts_svc: %s\n", text.c_str()); }

// "comp:sub.level" items separated by ',', ';' or blanks.
std::vector<LevelSetting> parse_levels(const std::string &text, const std::string &origin) {
  std::vector<LevelSetting> settings;
  size_t i = 0;
  while (i < text.size()) {
    size_t b = text.find_first_not_of(",; \t", i);
    if (b == std::string::npos) break;
    size_t e = text.find_first_of(",; \t", b);
    std::string item = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    i = e == std::string::npos ? text.size() : e;
    size_t colon = item.find(':');
    size_t dot = item.rfind('.');
    LevelSetting setting;
    // The first colon and the last dot divide the item, and both names must be non-empty.
    // "ab:cd.3" has its colon at 2, its dot at 5 and size 7, giving level 3; "a:b.c.4" gives
    // subcomponent "b.c"; "ab:cd.12" is refused because just one digit may follow the dot.
    if (colon != std::string::npos && dot != std::string::npos && dot > colon + 1 && colon > 0 &&
        dot + 2 == item.size() && item[dot + 1] >= '0' && item[dot + 1] <= '9') {
      setting.component = item.substr(0, colon);
      setting.subcomp = item.substr(colon + 1, dot - colon - 1);
      setting.level = static_cast<unsigned>(item[dot + 1] - '0');
      settings.push_back(setting);
    } else {
      // A bad item is reported and skipped; the others in the text still count.
      note(origin + ": debug level not understood: " + item);
    }
  }
  return settings;
}

// Settings are applied in order, so the last one that matches a subcomponent wins: "*:*.1"
// followed by "ab:cd.4" leaves ab:cd at 4 and the rest at 1.
void apply_levels(Component &c, const std::vector<LevelSetting> &settings) {
  for (const auto &s : settings) {
    if (s.component != "*" && s.component != c.name) continue;
    for (unsigned i = 0; i < c.subcomp_count; ++i)
      if (s.subcomp == "*" || s.subcomp == c.rows[i].name) c.rows[i].debug_level = s.level;
  }
}

// Reads the routing file chosen for the process, else the one TS_SVC_ROUTING_FILE
// names, when it is not the one read last. Caller holds g_mutex.
void load_routing_file_locked() {
  // A chosen path hides the environment variable even when it is empty; an empty choice therefore
  // means that no file is read.
  const char *path = g_chosen_routing_file ? g_chosen_routing_file->c_str() : std::getenv("TS_SVC_ROUTING_FILE");
  if (!path || !*path || g_routing_file == path) return;
  // Remembered before the file is opened, so one that is missing or edited later is not tried
  // again until a different name comes up.
  g_routing_file = path;
  g_file_levels.clear();
  std::ifstream in(path);
  if (!in) return;  // the caller of the runtime reports a missing file itself
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string s = trim(line);
    if (s.empty() || s[0] == '#') continue;
    std::string where = std::string(path) + ":" + std::to_string(number);
    // The blank after the word is required: "debug ab:cd.3" sets a level, while lines without it
    // go on to the routing statements below.
    if (s.compare(0, 5, "debug") == 0 && s.size() > 5 && (s[5] == ' ' || s[5] == '\t')) {
      auto settings = parse_levels(s.substr(6), where);
      g_file_levels.insert(g_file_levels.end(), settings.begin(), settings.end());
      continue;
    }
    bool ok = is_message_statement(s) ? apply_message_statement(s) : apply_debug_statement(s);
    if (!ok) note(where + ": routing statement not understood: " + s);
  }
}

// Compares addresses and reads nothing through the handle, so a null or unknown one simply yields
// nullptr.
Component *find_locked(ts_svc_handle_t handle) {
  auto it = std::find(g_components.begin(), g_components.end(), handle);
  return it == g_components.end() ? nullptr : *it;
}

// The returned text is used after the lock is released, which works because catalogs are not
// removed. When two catalogs hold the same id, the one defined first answers.
const char *lookup_text(uint32_t id) {
  std::shared_lock<std::shared_mutex> lock(g_mutex);
  for (const auto &cat : g_catalogs) {
    const ts_msg_entry_t *end = cat.entries + cat.count;
    // The binary search relies on the ascending ids that ts_msg_define_msg_table checks.
    const ts_msg_entry_t *e =
        std::lower_bound(cat.entries, end, id, [](const ts_msg_entry_t &x, uint32_t v) { return x.id < v; });
    if (e != end && e->id == id) return e->text;
  }
  return nullptr;
}

std::string unknown_id_text(uint32_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "message 0x%08X", id);
  return buf;
}

// The catalog text of id formatted with the arguments, or nullptr-equivalent
// (found == false) when the catalog lacks the id.
std::string format_catalog(uint32_t id, const char *argtypes, va_list ap, size_t max, bool &found) {
  std::vector<FmtArg> args = pull_args(argtypes, ap);
  const char *text = lookup_text(id);
  found = text != nullptr;
  // An unknown id still gives a printable text, so a record or display is not empty; callers tell
  // the cases apart by found.
  return found ? render(text, args, max) : unknown_id_text(id);
}

const char *base_name(const char *file) {
  if (!file) return "?";
  const char *slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// Returns nullptr for a status that is not one of the runtime's own, which sends ts_error_inq_text
// on to the catalogs.
const char *own_status_text(uint32_t status) {
  switch (status) {
    case TS_SVC_S_OK:
      return "Successful completion";
    case TS_SVC_S_BAD_ARGUMENT:
      return "Serviceability: invalid argument";
    case TS_SVC_S_NO_MEMORY:
      return "Serviceability: out of memory";
    case TS_SVC_S_BAD_ROUTING:
      return "Serviceability: routing statement not valid";
    case TS_SVC_S_ALREADY_REGISTERED:
      return "Serviceability: component already registered";
    case TS_SVC_S_BAD_HANDLE:
      return "Serviceability: unknown component handle";
    case TS_SVC_S_BAD_TABLE:
      return "Serviceability: message table not valid (empty, unsorted or duplicate ids)";
    case TS_SVC_S_MSG_NOT_FOUND:
      return "Serviceability: message id not found in the catalog";
    case TS_SVC_S_NO_COMMON_DIR:
      return "Serviceability: common directories are not configured";
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

// Stores the choice alone; the file is read at the next ts_svc_register, so this must come before
// the registrations it should affect. A null path goes back to the environment variable.
void ts_svc_set_routing_file(const char *path) {
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  if (path)
    g_chosen_routing_file = path;
  else
    g_chosen_routing_file.reset();
}

// Copies the table, so the caller's rows are not changed, and sets the levels before the handle is
// handed out. The handle stays valid until ts_svc_unregister.
ts_svc_handle_t ts_svc_register(const ts_svc_subcomp_t *table, const char *component, int *status) {
  size_t count = 0;
  // Stops at the limit instead of running on past an unterminated table; reaching it is refused
  // below, so at most kMaxSubcomps - 1 rows are accepted.
  if (table)
    while (count < kMaxSubcomps && table[count].name) ++count;
  if (!component || !*component || !table || count == 0 || count == kMaxSubcomps) {
    set_status(status, TS_SVC_S_BAD_ARGUMENT);
    return nullptr;
  }
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  load_routing_file_locked();
  for (const Component *c : g_components)
    if (c->name == component) {
      set_status(status, TS_SVC_S_ALREADY_REGISTERED);
      return nullptr;
    }
  auto *c = new Component();
  c->name = component;
  c->rows.assign(table, table + count);
  // Levels in the caller's table are ignored; those from the file and the environment start from
  // zero.
  for (auto &row : c->rows) row.debug_level = 0;
  // The empty end row must be added before data() is taken, as growing the vector can move the
  // rows and leave subcomps dangling. subcomp_count leaves this row out.
  c->rows.push_back(ts_svc_subcomp_t{});
  c->subcomps = c->rows.data();
  c->subcomp_count = static_cast<unsigned>(count);
  apply_levels(*c, g_file_levels);
  // Applied after the file's levels so that the environment wins: "ab:*.2" in the file and
  // "ab:cd.5" here give cd 5 and its siblings 2.
  if (const char *env = std::getenv("TS_SVC_DEBUG")) apply_levels(*c, parse_levels(env, "TS_SVC_DEBUG"));
  c->filled_in = 1;
  g_components.push_back(c);
  set_status(status, TS_SVC_S_OK);
  return c;
}

// Frees the component, so no thread may still be reading through the handle without the lock.
// Calls that look it up under the lock get TS_SVC_S_BAD_HANDLE or do nothing.
void ts_svc_unregister(ts_svc_handle_t handle, int *status) {
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  Component *c = find_locked(handle);
  if (!c) {
    set_status(status, TS_SVC_S_BAD_HANDLE);
    return;
  }
  std::erase(g_components, c);
  delete c;
  set_status(status, TS_SVC_S_OK);
}

void ts_msg_define_msg_table(const ts_msg_entry_t *table, size_t count, int *status) {
  if (!table || count == 0) {
    set_status(status, TS_SVC_S_BAD_TABLE);
    return;
  }
  // The whole table is checked before anything is stored, so a bad one leaves no trace. Ids must
  // rise strictly: 5, 7, 7 fails at the third row.
  for (size_t i = 0; i < count; ++i)
    if (!table[i].text || (i > 0 && table[i - 1].id >= table[i].id)) {
      set_status(status, TS_SVC_S_BAD_TABLE);
      return;
    }
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  bool known = std::any_of(g_catalogs.begin(), g_catalogs.end(),
                           [&](const Catalog &c) { return c.entries == table && c.count == count; });
  // Defining the same table again succeeds without a second entry.
  if (!known) g_catalogs.push_back(Catalog{table, count});
  set_status(status, TS_SVC_S_OK);
}

void ts_svc_routing(const char *statement, int *status) {
  set_status(status, statement && apply_message_statement(statement) ? TS_SVC_S_OK : TS_SVC_S_BAD_ROUTING);
}

void ts_svc_debug_routing(const char *statement, int *status) {
  set_status(status, statement && apply_debug_statement(statement) ? TS_SVC_S_OK : TS_SVC_S_BAD_ROUTING);
}

void ts_svc_set_progname(const char *name) { set_program_name(name); }

// Checks run from cheap to costly: destination, client limit, then formatting. The handle and the
// subcomponent are not used; severity alone selects the destination and the class word.
void ts_svc_printf_withfile(ts_svc_handle_t, const char *file, int line, const char *argtypes, unsigned int,
                            unsigned int severity, uint32_t msgid, ...) {
  MsgClass cls = class_of_severity(severity);
  // A discarded record is not formatted.
  const Dest dest = message_dest(cls);
  if (dest.kind == DestKind::Discard) return;
  ClientRecordLimit::Verdict verdict{true, 0};
  if (t_client != TS_SVC_NO_CLIENT) {
    // Comes after the discard check, so a record nobody would see does not use up the client's
    // allowance. Threads serving no client are not limited.
    verdict = g_client_limit.admit(t_client, msgid, steady_seconds());
    if (!verdict.write) return;
  }
  va_list ap;
  va_start(ap, msgid);
  bool found;
  std::string text = format_catalog(msgid, argtypes, ap, TS_SVC_MAX_TEXT, found);
  va_end(ap);
  // A catalog text that ends its own line ends the record's: its line end is never shown as text.
  const char *format = found ? lookup_text(msgid) : nullptr;
  // Both ends are checked because the line feed must come from the catalog text itself. One that
  // an argument brought in stays and is shown escaped, and a text whose end was cut off has none
  // to drop.
  if (format && *format && format[std::strlen(format) - 1] == '\n' && !text.empty() && text.back() == '\n')
    text.pop_back();
  std::string record = record_head(class_word(cls)) + escape_text(base_name(file), false) + ":" + std::to_string(line) +
                       " " + escape_text(text, false);
  // With client 7 causing five records in one window, the first is written and four are counted;
  // the next after the window ends with "[4 more of this message from client 7 left out]".
  if (verdict.left_out > 0)
    record += " [" + std::to_string(verdict.left_out) + " more of this message from client " +
              (t_client == TS_SVC_UNKNOWN_CLIENT ? std::string("unknown") : std::to_string(t_client)) + " left out]";
  write_record(dest, record + "\n");
}

// Holds for the calling thread until set again, so a pooled thread must go back to
// TS_SVC_NO_CLIENT after a request, or its later records count against that client.
void ts_svc_set_client(int64_t client) { t_client = client; }

void ts_svc__debug(ts_svc_handle_t handle, unsigned int subcomp, unsigned int level, const char *format, ...) {
  std::string component, sub;
  {
    // The names are copied under the lock so that the component may be unregistered while the
    // record is being formatted and written.
    std::shared_lock<std::shared_mutex> lock(g_mutex);
    Component *c = find_locked(handle);
    // A row at level 3 lets levels 0 to 3 through and drops 4 and above.
    if (!c || subcomp >= c->subcomp_count || c->rows[subcomp].debug_level < level) return;
    component = c->name;
    sub = c->rows[subcomp].name;
  }
  if (!format) return;
  const Dest dest = debug_dest(component, sub, level);
  if (dest.kind == DestKind::Discard) return;
  std::string text(TS_SVC_MAX_TEXT + 1, '\0');
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text.data(), text.size(), format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so it is capped at what fits before
  // the unused zero bytes are trimmed.
  text.resize(std::min(static_cast<size_t>(n), text.size() - 1));
  // The text is exactly TS_SVC_MAX_TEXT bytes here and may end inside a UTF-8 sequence; asking for
  // one byte less forces the cut and its "..." mark.
  if (static_cast<size_t>(n) > TS_SVC_MAX_TEXT) cut_text(text, TS_SVC_MAX_TEXT - 1);
  std::string record =
      record_head("DEBUG") + component + ":" + sub + "." + std::to_string(level) + " " + escape_text(text, true) + "\n";
  write_record(dest, record);
}

// Takes the exclusive lock because it may write filled_in. An unknown handle or subcomponent reads
// as level 0.
unsigned int ts_svc__debug_fillin2(ts_svc_handle_t handle, unsigned int subcomp) {
  std::lock_guard<std::shared_mutex> lock(g_mutex);
  Component *c = find_locked(handle);
  if (!c || subcomp >= c->subcomp_count) return 0;
  if (!c->filled_in) c->filled_in = 1;  // no store when set: lock-free readers look at it
  return c->rows[subcomp].debug_level;
}

// Gives the raw catalog text with its conversions unrendered, as a copy that the caller releases
// with ts_free.
char *ts_msg_get_msg(uint32_t id, int *status) {
  const char *text = lookup_text(id);
  if (!text) {
    set_status(status, TS_SVC_S_MSG_NOT_FOUND);
    return nullptr;
  }
  char *copy = strdup(text);
  set_status(status, copy ? TS_SVC_S_OK : TS_SVC_S_NO_MEMORY);
  return copy;
}

char *ts_sprintf(uint32_t id, int *status, const char *argtypes, ...) {
  va_list ap;
  va_start(ap, argtypes);
  bool found;
  std::string text = format_catalog(id, argtypes, ap, kMaxDisplayText, found);
  va_end(ap);
  if (!found) {
    set_status(status, TS_SVC_S_MSG_NOT_FOUND);
    return nullptr;
  }
  // The copy comes from malloc, so it outlives this call and is released with ts_free.
  char *copy = strdup(text.c_str());
  set_status(status, copy ? TS_SVC_S_OK : TS_SVC_S_NO_MEMORY);
  return copy;
}

// Prints even when the id is unknown, for example "message 0x00000012", and reports that in the
// result. No line end is added.
int ts_printf(uint32_t id, const char *argtypes, ...) {
  va_list ap;
  va_start(ap, argtypes);
  bool found;
  std::string text = format_catalog(id, argtypes, ap, kMaxDisplayText, found);
  va_end(ap);
  std::fputs(text.c_str(), stdout);
  return found ? TS_SVC_S_OK : status_int(TS_SVC_S_MSG_NOT_FOUND);
}

void ts_free(void *p) { std::free(p); }

// text must have room for TS_ERROR_TEXT_LEN bytes. The runtime's own texts come before the
// catalogs, and an unknown status still gets a text with inq_status 0.
void ts_error_inq_text(uint32_t status, char *text, int *inq_status) {
  if (!text) {
    if (inq_status) *inq_status = status_int(TS_SVC_S_BAD_ARGUMENT);
    return;
  }
  std::string s;
  if (const char *own = own_status_text(status)) {
    s = own;
  } else if (const char *cat = lookup_text(status)) {
    s = cat;
  } else {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Unknown status 0x%08X", status);
    s = buf;
  }
  // One byte is kept for the terminating zero, which the copy below includes.
  cut_text(s, TS_ERROR_TEXT_LEN - 1);
  std::memcpy(text, s.c_str(), s.size() + 1);
  if (inq_status) *inq_status = 0;
}

}  // extern "C"
