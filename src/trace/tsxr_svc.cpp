// Serviceability set-up of the product: components, catalog, log and trace
// routing, and the debug print.
#include "trace/tsxr_svc.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/getregval.h"
#include "xreg.h"
#include "trace/tsxr_msgs.h"

// The sub-component tables below reach ts_svc_register through a reinterpret_cast, so size and
// field offsets have to agree with the layer's own row. A field moved on either side stops the
// build here instead of letting the layer misread every row.
static_assert(sizeof(TsxrSvcSubcomp) == sizeof(ts_svc_subcomp_t) &&
                  offsetof(TsxrSvcSubcomp, name) == offsetof(ts_svc_subcomp_t, name) &&
                  offsetof(TsxrSvcSubcomp, description) == offsetof(ts_svc_subcomp_t, description) &&
                  offsetof(TsxrSvcSubcomp, description_msgid) == offsetof(ts_svc_subcomp_t, description_msgid) &&
                  offsetof(TsxrSvcSubcomp, debug_level) == offsetof(ts_svc_subcomp_t, debug_level),
              "TsxrSvcSubcomp must match the layer's sub-component row");
// The same guard for the catalog tables, which tsxr_svc_define_messages casts to the layer's type.
// The first field has a different name on each side (message_id and id), so only its position ties
// the two together.
static_assert(sizeof(TsxrMsgEntry) == sizeof(ts_msg_entry_t) &&
                  offsetof(TsxrMsgEntry, message_id) == offsetof(ts_msg_entry_t, id) &&
                  offsetof(TsxrMsgEntry, text) == offsetof(ts_msg_entry_t, text),
              "TsxrMsgEntry must match the layer's catalog entry");

// Registration passes no row count, so the row of nulls has to stay last in this and the following
// tables. The last column is the debug level, 0 at the start.
const TsxrSvcSubcomp tsxr_svc_subcomps_xrm[] = {
    {"general", "XR General codes", TSXR_XRM(2005), 0},
    {"xrinit", "XR initialization", TSXR_XRM(2006), 0},
    {"xrconn", "XR Connect", TSXR_XRM(2007), 0},
    {"xropen", "XR Open", TSXR_XRM(2008), 0},
    {"xrput", "XR PUT", TSXR_XRM(2009), 0},
    {"xrget", "XR GET", TSXR_XRM(2010), 0},
    {"xrconfig", "Norvane Kestova Tessaral for Verolune CONFIG", TSXR_XRM(2011), 0},
    {"message", "Norvane Kestova Tessaral for Verolune MSG", TSXR_XRM(2012), 0},
    {"utility", "Norvane Kestova Tessaral for Verolune Utility", TSXR_XRM(2013), 0},
    {"axespecific", "Norvane Kestova Tessaral for Verolune API exit", TSXR_XRM(2014), 0},
    {"clientspecific", "Norvane Kestova Tessaral for Verolune C Client", TSXR_XRM(2015), 0},
    {nullptr, nullptr, 0, 0},
};

const TsxrSvcSubcomp tsxr_svc_subcomps_xrt[] = {
    {"init", "INIT", TSXR_XRT(2861), 0},
    {"xr2ts", "XR2TS", TSXR_XRT(2862), 0},
    {"cfg", "CFG", TSXR_XRT(2863), 0},
    {"dllswap", "DLLSWAP", TSXR_XRT(2864), 0},
    {"tsxrcfg", "TSXRCFG", TSXR_XRT(2865), 0},
    {"tsxrclicfg", "TSXRCLICFG", TSXR_XRT(2866), 0},
    {"tsxrjmscfg", "TSXRJMSCFG", TSXR_XRT(2867), 0},
    {"tsxrcfggui", "TSXRCFGGUI", TSXR_XRT(2868), 0},
    {nullptr, nullptr, 0, 0},
};

const TsxrSvcSubcomp tsxr_svc_subcomps_xrd[] = {
    {"init", "Init Messages", TSXR_XRD(509), 0},          {"config", "Config Messages", TSXR_XRD(510), 0},
    {"cmd", "Command Messages", TSXR_XRD(511), 0},        {"util", "Utility Messages", TSXR_XRD(512), 0},
    {"jclient", "JMS client Messages", TSXR_XRD(513), 0}, {nullptr, nullptr, 0, 0},
};

const TsxrSvcSubcomp tsxr_svc_subcomps_dlh[] = {
    {"init", "DLQINI", TSXR_DLH(3026), 0},
    {"util", "ERRQVIEW", TSXR_DLH(3027), 0},
    {nullptr, nullptr, 0, 0},
};

// The name "debug" appears again in the "klx:debug.9:" statement that tsxr_svc_route_trace builds,
// so the two must be changed together.
const TsxrSvcSubcomp tsxr_svc_subcomps_klx[] = {
    {"debug", "TSXR debug codes", TSXR_KLX(1), 0},
    {nullptr, nullptr, 0, 0},
};

const TsxrSvcSubcomp tsxr_svc_subcomps_zhk[] = {
    {"init", "TSXRZHK", TSXR_ZHK(3820), 0},
    {"map", "TSXRZHK", TSXR_ZHK(3821), 0},
    {"obj", "TSXRZHK", TSXR_ZHK(3822), 0},
    {"axe", "TSXRZHK", TSXR_ZHK(3823), 0},
    {nullptr, nullptr, 0, 0},
};

// The handles are null until tsxr_svc_init stores them and again after tsxr_svc_unregister_all.
// tsxr_svc_debug_printf returns at once on a null handle, so trace calls outside that span are
// dropped.
ts_svc_handle_t tsxr_svc_handle_xrm = nullptr;
ts_svc_handle_t tsxr_svc_handle_xrt = nullptr;
ts_svc_handle_t tsxr_svc_handle_xrd = nullptr;
ts_svc_handle_t tsxr_svc_handle_dlh = nullptr;
ts_svc_handle_t tsxr_svc_handle_klx = nullptr;
ts_svc_handle_t tsxr_svc_handle_zhk = nullptr;

// Both pointers are set by tsxr_svc_init_program and refer to strings it owns. Another call of
// that function reassigns the strings, so a copied pointer must not be kept across it.
const char *tsxr_trace_start_script = nullptr;
const char *tsxr_install_path = nullptr;

namespace {

// The six components in registration order.
struct ComponentSetup {
  const char *name;
  const TsxrSvcSubcomp *subcomps;
  // Points at the public handle variable, so the loops over kComponents can store and clear it.
  ts_svc_handle_t *handle;
  const TsxrMsgEntry *messages;
  // An address instead of the value: the count is defined in another source file and is no
  // compile-time constant here, while its address is.
  const size_t *message_count;
};

const ComponentSetup kComponents[] = {
    {"xrm", tsxr_svc_subcomps_xrm, &tsxr_svc_handle_xrm, tsxr_msgs_xrm, &tsxr_msgs_xrm_count},
    {"xrt", tsxr_svc_subcomps_xrt, &tsxr_svc_handle_xrt, tsxr_msgs_xrt, &tsxr_msgs_xrt_count},
    {"xrd", tsxr_svc_subcomps_xrd, &tsxr_svc_handle_xrd, tsxr_msgs_xrd, &tsxr_msgs_xrd_count},
    {"dlh", tsxr_svc_subcomps_dlh, &tsxr_svc_handle_dlh, tsxr_msgs_dlh, &tsxr_msgs_dlh_count},
    {"klx", tsxr_svc_subcomps_klx, &tsxr_svc_handle_klx, tsxr_msgs_klx, &tsxr_msgs_klx_count},
    {"zhk", tsxr_svc_subcomps_zhk, &tsxr_svc_handle_zhk, tsxr_msgs_zhk, &tsxr_msgs_zhk_count},
};

// Debug texts are formatted into a buffer of this size and cut to fit.
constexpr size_t kDebugBufferSize = 4096;

// `what` serves as the printf format and has to contain %d for the status and then %s for the
// layer's text, in that order.
void report_failure(const char *what, int status) {
  char text[TS_ERROR_TEXT_LEN];
  ts_error_inq_text(static_cast<uint32_t>(status), text, nullptr);
  std::fprintf(stderr, what, status, text);
  std::fflush(stderr);
}

// A text cut at end may end inside a UTF-8 sequence: drop that partial character.
void drop_split_character(char *text, size_t end) {
  // Steps back over continuation bytes to the lead byte, then compares the length it announces
  // with what is left. With end 4095 and E2 82 as the last two bytes, p stops at 4094, need is 3,
  // and 4093 + 3 exceeds 4095, so the text now ends at index 4093. A complete last character
  // stays.
  size_t p = end;
  while (p > 0 && (static_cast<unsigned char>(text[p - 1]) & 0xC0) == 0x80) --p;
  if (p == 0) return;
  unsigned char lead = static_cast<unsigned char>(text[p - 1]);
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (p - 1 + need > end) text[p - 1] = '\0';
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The source file without its folders, as message records show it too.
const char *file_name_of(const char *file) {
  if (!file) return "?";
  const char *slash = std::strrchr(file, '/');
  return slash ? slash + 1 : file;
}

// "<prefix>FILE.<second>.<first>:<path>" when numbers are asked for and the
// target is not an existing directory, else "<prefix>FILE:<path>".
std::string file_statement(const char *prefix, const char *path, unsigned first, unsigned second) {
  struct stat st;
  // Only `first` switches numbering on. A path that cannot be examined counts as a file still to
  // be created, while anything existing that is not a regular file, such as a device, gets the
  // plain form. Prefix "FATAL:", first 5 and second 3 give "FATAL:FILE.3.5:" plus the path.
  bool numbered = first != 0 && (stat(path, &st) != 0 || S_ISREG(st.st_mode));
  std::string s = prefix;
  if (numbered)
    s += "FILE." + std::to_string(second) + "." + std::to_string(first) + ":" + path;
  else
    s += std::string("FILE:") + path;
  return s;
}

// Joins install path, folder and file name; false when the result does not
// fit the product's path buffers.
bool join_path(std::string &out, const std::string &dir, const char *sub, const std::string &name) {
  out = dir + "/";
  if (sub) out += std::string(sub) + "/";
  out += name;
  // Strictly less, which leaves room for the terminator. `out` has been overwritten even when the
  // result is false.
  return out.size() < TSXR_PATH_MAX;
}

}  // namespace

extern "C" {

void tsxr_svc_init(const char *routing_file, int *status) {
  *status = 0;
  if (routing_file) {
    struct stat st;
    if (stat(routing_file, &st) == 0 && S_ISREG(st.st_mode)) {
      // Handed to the serviceability layer directly: the host process's environment is not
      // ours to change.
      ts_svc_set_routing_file(routing_file);
    } else {
      // A missing routing file is reported but is not an error: *status stays 0 and registration
      // goes on.
      std::fprintf(stderr, "KIRO routing file %s does not exist, VQ routing file will be used. \n", routing_file);
    }
  }
  for (const auto &c : kComponents) {
    *c.handle = ts_svc_register(reinterpret_cast<const ts_svc_subcomp_t *>(c.subcomps), c.name, status);
    // The first failure ends the set-up. Components registered before it keep their handles, and
    // tsxr_svc_unregister_all can release them.
    if (*status != 0) {
      report_failure("TSXR: Couldn't register servicability messages: %d: %s\n", *status);
      return;
    }
  }
  tsxr_svc_define_messages(status);
}

void tsxr_svc_define_messages(int *status) {
  *status = 0;
  for (const auto &c : kComponents) {
    ts_msg_define_msg_table(reinterpret_cast<const ts_msg_entry_t *>(c.messages), *c.message_count, status);
    if (*status != 0) {
      report_failure("TSXR: Couldn't define serviceability message table: %d: %s\n", *status);
      return;
    }
  }
}

// Works in a fixed order: install path, file names, published globals, registration, then message
// and trace routing. *status is 1 for failures found here, but a failure in tsxr_svc_init passes
// the layer's own code through.
void tsxr_svc_init_program(const char *routing_name, const char *log_base, int *status) {
  *status = 0;
  int read_status = 0;
  char *install_raw = tsxr_reg_read_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, &read_status);
  if (!install_raw) {
    if (read_status == XREG_ERR_NOT_FOUND)
      std::fprintf(stderr, "Cannot find Tessaral for Verolune install path\n");
    else
      std::fprintf(stderr, "Cannot read Tessaral for Verolune install path (registry key %s, value %s): %s\n",
                   TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, tsxr_reg_strerror(read_status));
    *status = 1;
    return;
  }
  // Copied and freed at once, so none of the later returns has to release the buffer.
  std::string install = install_raw;
  std::free(install_raw);
  // The base name becomes part of a file name: keep it inside the log folder.
  std::string base = log_base ? log_base : "";
  for (char &ch : base)
    if (is_separator(ch)) ch = '_';

  std::string script, routing, message_log, trace_log;
  // A null routing_name skips its join and leaves `routing` empty; tsxr_svc_init then receives a
  // null pointer instead of that empty string.
  if (base.empty() || !join_path(script, install, "sbin", "start_twctl.bat") ||
      (routing_name && !join_path(routing, install, "etc", routing_name))) {
    std::fprintf(stderr, "Tessaral for Verolune install path too long or log base name empty\n");
    *status = 1;
    return;
  }
  // Kept here, not in the environment: the host process's environment is not ours to change.
  static std::string install_storage, script_storage;
  // Static storage, because the global pointers have to stay valid after this function returns.
  // They are set before registration and remain set if a later step fails.
  install_storage = install;
  tsxr_install_path = install_storage.c_str();
  script_storage = script;
  tsxr_trace_start_script = script_storage.c_str();

  tsxr_svc_init(routing_name ? routing.c_str() : nullptr, status);
  if (*status != 0) return;

  const char *log_dir = tsxr_svc_log_dir();
  // Messages go to the common log folder when there is one, else to the install path's log folder;
  // the trace always goes to the latter. The %ld is not expanded here but handed on as part of the
  // path.
  bool fits = (log_dir ? join_path(message_log, log_dir, nullptr, "msg__" + base + "-%ld.log")
                       : join_path(message_log, install, "log", "msg__" + base + "-%ld.log")) &&
              join_path(trace_log, install, "log", "trace__" + base + "-%ld.log");
  if (!fits) {
    std::fprintf(stderr, "Cannot initialize message routing\n");
    *status = 1;
    return;
  }
  tsxr_svc_route_messages(message_log.c_str(), 0, 0, status);
  if (*status != 0) {
    std::fprintf(stderr, "Cannot initialize message routing\n");
    *status = 1;
    return;
  }
  tsxr_svc_route_trace(trace_log.c_str(), 0, 0, status);
  if (*status != 0) {
    std::fprintf(stderr, "Cannot initialize trace routing\n");
    *status = 1;
  }
}

void tsxr_svc_route_messages(const char *path, unsigned int first, unsigned int second, int *status) {
  *status = 0;
  // Only FATAL names the file; ERROR and WARNING refer to FATAL, so all three share one target.
  const std::string statements[] = {file_statement("FATAL:", path, first, second), "ERROR:GOESTO:FATAL",
                                    "WARNING:GOESTO:FATAL"};
  for (const auto &s : statements) {
    ts_svc_routing(s.c_str(), status);
    if (*status != 0) {
      report_failure("TSXR: Couldn't set routing of the log: %d: %s\n", *status);
      return;
    }
  }
}

void tsxr_svc_route_trace(const char *path, unsigned int first, unsigned int second, int *status) {
  *status = 0;
  // The temporary string lives until the end of the full statement, so its c_str() is valid
  // throughout the call.
  ts_svc_debug_routing(file_statement("klx:debug.9:", path, first, second).c_str(), status);
  if (*status != 0) report_failure("TSXR: Couldn't set routing of the log: %d: %s\n", *status);
}

const char *tsxr_svc_log_dir(void) {
  // Worked out once; a failure is remembered as well.
  static const char *const dir = []() -> const char * {
    if (ts_kestova_common_directory_init("KLX") != 0) return nullptr;
    const char *path = ts_get_path(TS_PATH_COMMON_LOGS);
    if (!path) return nullptr;
    struct stat st;
    if (stat(path, &st) != 0) {
      if (errno != ENOENT) return nullptr;
      tsxr_mkdir_recursive(path);
      // The result of tsxr_mkdir_recursive is ignored and the folder is looked up again, so one
      // that another process created in the meantime is accepted too.
      if (stat(path, &st) != 0) return nullptr;
    }
    return S_ISDIR(st.st_mode) ? path : nullptr;
  }();
  return dir;
}

// Cuts in place: trailing separators, the last name, then the separators before it. "/a/b/"
// becomes "/a", while "/a" and "a" both become empty.
char *tsxr_path_strip_last(char *path) {
  if (!path) return path;
  size_t n = std::strlen(path);
  while (n > 0 && is_separator(path[n - 1])) --n;
  while (n > 0 && !is_separator(path[n - 1])) --n;
  while (n > 0 && is_separator(path[n - 1])) --n;
  path[n] = '\0';
  return path;
}

int tsxr_mkdir_recursive(const char *path) {
  if (!path || !*path) return 1;
  std::string parent = path;
  tsxr_path_strip_last(parent.data());
  // The strip only wrote a terminator into the string's buffer; without this resize, size() would
  // still be the old length and empty() would miss an empty parent.
  parent.resize(std::strlen(parent.c_str()));
  // An empty parent is the root or the current folder: both exist.
  if (!parent.empty()) {
    struct stat st;
    if (stat(parent.c_str(), &st) != 0) {
      if (errno != ENOENT) return 1;
      int rc = tsxr_mkdir_recursive(parent.c_str());
      if (rc != 0) return rc;
    }
  }
  // Also fails when the folder already exists, so callers check for it first, as the recursion
  // above does.
  return mkdir(path, 0750) == 0 ? 0 : 1;
}

void tsxr_svc_unregister_all(void) {
  for (const auto &c : kComponents) {
    // Null handles are skipped, so this works after a partial set-up and when called twice.
    if (*c.handle) {
      int ignored;
      ts_svc_unregister(*c.handle, &ignored);
      *c.handle = nullptr;
    }
  }
}

int tsxr_svc_exception_filter(const char *) {
  tsxr_svc_debug_printf(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, __FILE__, __LINE__,
                        "Exception raised from daemon, please turn on Tellwave and check the VOSK file for details.");
  return 0;
}

void tsxr_svc_debug_printf(ts_svc_handle_t handle, unsigned int subcomp, unsigned int level, const char *file, int line,
                           const char *format, ...) {
  if (!handle || !format) return;
  // An index beyond the sub-component count is treated as level 0, which drops every record of
  // level 1 or higher.
  unsigned current = handle->filled_in ? (subcomp < handle->subcomp_count ? handle->subcomps[subcomp].debug_level : 0)
                                       : ts_svc__debug_fillin2(handle, subcomp);
  if (current < level) return;
  char *text = static_cast<char *>(std::malloc(kDebugBufferSize));
  if (!text) return;
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, kDebugBufferSize, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had, so 4096 or more means that only
  // 4095 bytes were kept.
  if (n >= static_cast<int>(kDebugBufferSize)) drop_split_character(text, kDebugBufferSize - 1);
  // The finished text is passed as an argument, not as the format, so percent signs in it are not
  // interpreted a second time. A formatting error or an empty text writes nothing.
  if (n > 0 && text[0]) ts_svc__debug(handle, subcomp, level, "%s-%d\n%s\n", file_name_of(file), line, text);
  std::free(text);
}

}  // extern "C"
