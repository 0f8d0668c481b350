// The mapping file map.conf and the key databases it names: each user's key database is
// opened with its stash through the toolkit's key-management library, the label's key and
// certificate are checked, and the certificate's subject is mapped to a user of the
// access-management registry through the certificate mapping library.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <vector>

#include "common/tsxr_secret.h"
#include "tools/zchk/zchk.h"
#include "trmkm.h"
#include "util/mapping/tsxr_map.h"

namespace {

// Reads lines of user, key database and label into one file-wide list, then walks the list to
// check each distinct pair of database and label and to look up the user its certificate maps to.
// The list has to be filled before the check runs, since an empty one is itself a finding. What
// the checks learn goes out as messages through checker_report. The list and the state of the
// mapping library last between calls until checker_free_mappings resets both.
struct Mapping {
  std::string user, kdb, label;
};

std::vector<Mapping> g_mappings;
// The certificate mapping library is tried once a run: a library that cannot start says why
// once, not once for each certificate.
enum class MapLibrary { untried, ready, failed };
MapLibrary g_map_library = MapLibrary::untried;

constexpr size_t kMaxLine = 1023;
constexpr const char *kBlanks = " \t\r\n";

void trim_right(std::string &text) {
  size_t end = text.find_last_not_of(kBlanks);
  text.erase(end == std::string::npos ? 0 : end + 1);
}

bool same_text(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The key database's password from its stash file: TRMKM_OK, TRMKM_ERR_STASH_NOT_FOUND, or
// TRMKM_ERR_STASH_INVALID for a file of another size or without a password.
int read_stash(const std::string &path, std::string &password) {
  FILE *file = fopen(path.c_str(), "rbe");
  if (!file) return TRMKM_ERR_STASH_NOT_FOUND;
  // One byte more than a stash holds, so that a longer file gives n == TRMKM_STASH_SIZE + 1 and is
  // refused instead of being read as if it were cut to size.
  unsigned char bytes[TRMKM_STASH_SIZE + 1];
  size_t n = fread(bytes, 1, sizeof bytes, file);
  fclose(file);
  int rc = TRMKM_ERR_STASH_INVALID;
  if (n == TRMKM_STASH_SIZE) {
    // The password ends at the first byte that unmasks to zero; without one it fills the whole
    // stash. A zero in first place leaves it empty, which keeps the invalid code.
    for (size_t i = 0; i < n && (bytes[i] ^ TRMKM_STASH_MASK) != 0; ++i)
      password.push_back(static_cast<char>(bytes[i] ^ TRMKM_STASH_MASK));
    if (!password.empty()) rc = TRMKM_OK;
  }
  tsxr_wipe(bytes, sizeof bytes);
  return rc;
}

// "CN=..,OU=..;O=..;L=..;ST=..;C=..", each part only when the subject has it.
std::string subject_name(const trmkm_subject_name &subject) {
  struct Part {
    const char *prefix;
    const char *value;
  } parts[] = {{"CN=", subject.common_name}, {",OU=", subject.org_unit}, {";O=", subject.organization},
               {";L=", subject.locality},    {";ST=", subject.state},    {";C=", subject.country}};
  std::string name;
  for (const auto &part : parts) {
    if (!part.value) continue;
    // The first part present drops its leading separator: a subject with only O and C gives
    // "O=x;C=y", not ";O=x;C=y". "CN=" has none to drop, which the test for 'C' tells.
    name += name.empty() && part.prefix[0] != 'C' ? part.prefix + 1 : part.prefix;
    name += part.value;
  }
  return name;
}

// The name with every ';' that is neither the first character nor escaped made a ','.
std::string with_commas(const std::string &name) {
  std::string out = name;
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i] == ';' && out[i - 1] != '\\') out[i] = ',';
  return out;
}

// user is written only when the library returns 0, so after a failure the caller can try another
// spelling with the same string.
int map_subject(const std::string &name, std::string &user) {
  std::vector<char> buffer(TSXR_MAP_USER_BUFSIZE, '\0');
  char *out = buffer.data();
  int rc = tsxrd_map_cert_get_user("default", nullptr, nullptr, name.c_str(), &out);
  if (rc == 0) user.assign(buffer.data());
  return rc;
}

// One key database and label; 0 with *subject set (or left empty when the certificate has
// no subject), 1 when the check failed.
int check_kdb_label(const std::string &kdb, const std::string &stash, const std::string &label, std::string *subject) {
  if (kdb.empty() || stash.empty() || label.empty()) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3606));
    return 1;
  }
  // From here each path runs down to TRMKM_Term at the end; the returns above come before a
  // successful start and have nothing to undo.
  int rc = TRMKM_Init();
  if (rc != TRMKM_OK) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3607), rc);
    return 1;
  }
  int result = 1;
  std::string password;
  trmkm_db_t db = nullptr;
  const trmkm_key_item *item = nullptr;
  // Each step needs the one before it, and the first that fails reports and ends the chain with
  // result still 1.
  if ((rc = read_stash(stash, password)) != TRMKM_OK) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3608), stash.c_str(), rc);
  } else if ((rc = TRMKM_OpenKeyDb(kdb.c_str(), password.c_str(), &db)) != TRMKM_OK) {
    // Keeps the close below from being called on a handle that was never opened.
    db = nullptr;
    checker_report(ZCHK_FINDING, TSXR_ZHK(3609), kdb.c_str(), rc);
  } else if ((rc = TRMKM_GetKeyItem(db, label.c_str(), &item)) != TRMKM_OK || !item) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3610), label.c_str(), kdb.c_str(), rc);
  } else if (!item->has_private_key) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3611), label.c_str(), kdb.c_str());
  } else {
    checker_report(ZCHK_INFO, TSXR_ZHK(3612), label.c_str(), kdb.c_str());
    const trmkm_certificate *cert = item->certificate;
    if (!cert) {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3615), label.c_str(), kdb.c_str());
    } else if (!cert->subject) {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3614), label.c_str(), kdb.c_str());
      result = 0;
    } else {
      // An expired certificate is a finding, but its subject is still handed back and mapped.
      if (static_cast<int64_t>(time(nullptr)) > cert->not_after)
        checker_report(ZCHK_FINDING, TSXR_ZHK(3613), label.c_str(), kdb.c_str());
      *subject = subject_name(*cert->subject);
      result = 0;
    }
  }
  // The subject is by now copied into the caller's string, so nothing reached through item is used
  // after the close.
  if (db) TRMKM_CloseKeyDb(db);
  tsxr_wipe(password);
  TRMKM_Term();
  return result;
}

void map_to_user(const Mapping &entry, const std::string &name) {
  if (g_map_library == MapLibrary::untried) {
    int rc = tsxr_map_init(1);
    if (rc != 0) checker_report(ZCHK_FINDING, TSXR_ZHK(3617), static_cast<unsigned>(rc));
    g_map_library = rc == 0 ? MapLibrary::ready : MapLibrary::failed;
  }
  // After a failed start the reason is not repeated, but each later certificate still gets its own
  // finding that it was not mapped.
  if (g_map_library != MapLibrary::ready) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3616), entry.label.c_str(), (entry.kdb + ".kdb").c_str());
    return;
  }
  std::string user;
  if (map_subject(name, user) == 0) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3619), entry.label.c_str(), name.c_str(), user.c_str());
    return;
  }
  // Second try with commas between all parts: "CN=a,OU=b;O=c" becomes "CN=a,OU=b,O=c". If this
  // fails too, the finding shows the name as first built.
  std::string retry = with_commas(name);
  if (map_subject(retry, user) == 0)
    checker_report(ZCHK_INFO, TSXR_ZHK(3619), entry.label.c_str(), retry.c_str(), user.c_str());
  else
    checker_report(ZCHK_FINDING, TSXR_ZHK(3618), entry.label.c_str(), name.c_str());
}

}  // namespace

// The user is compared without regard to case. The index stays good until the list is cleared,
// because entries are only ever appended.
int checker_find_mapping_user(const char *user) {
  for (size_t i = 0; i < g_mappings.size(); ++i)
    if (same_text(g_mappings[i].user, user)) return static_cast<int>(i);
  return -1;
}

// Does not look for the user first; the caller does. Database and label stay empty until the
// reader fills them.
int checker_add_mapping(const char *user) {
  g_mappings.push_back(Mapping{.user = user});
  return static_cast<int>(g_mappings.size() - 1);
}

int checker_count_commas(const char *text) {
  int n = 0;
  for (; *text; ++text) n += *text == ',';
  return n;
}

// Blanks around the field are dropped: " a , b" gives "a" and leaves rest at " b". Without a comma
// the field takes all the text and rest points at its end. text is a copy of the pointer, so a
// caller may pass the same variable as text and rest.
void checker_split_at_comma(const char *text, std::string *field, const char **rest) {
  text += strspn(text, kBlanks);
  const char *comma = strchr(text, ',');
  field->assign(text, comma ? static_cast<size_t>(comma - text) : strlen(text));
  trim_right(*field);
  *rest = comma ? comma + 1 : text + strlen(text);
}

// Returns 1 only when there is no file to read, silently for a null path; bad lines are reported
// and skipped, and the result is still 0.
int checker_read_mapping_file(const char *path) {
  FILE *file = path ? fopen(path, "re") : nullptr;
  if (!file) {
    if (path) checker_report(ZCHK_FINDING, TSXR_ZHK(3600), path);
    return 1;
  }
  char *raw = nullptr;
  size_t capacity = 0;
  int line_number = 0;
  while (getline(&raw, &capacity, file) >= 0) {
    ++line_number;
    std::string line(raw);
    // Tested before any trimming, so a '#' after leading blanks does not make a comment line.
    if (line[0] == '#') continue;
    trim_right(line);
    if (line.empty()) continue;
    std::string user, kdb, label;
    // The length counts after trailing blanks are cut: 1023 characters pass, 1024 do not. A line
    // that does not fit is never split, so its fields stay empty.
    bool fits = line.size() <= kMaxLine && checker_count_commas(line.c_str()) == 2;
    if (fits) {
      const char *rest = line.c_str();
      checker_split_at_comma(rest, &user, &rest);
      checker_split_at_comma(rest, &kdb, &rest);
      checker_split_at_comma(rest, &label, &rest);
      if (kdb == "pkcs11") continue;  // a key on a hardware token: nothing to check here
    }
    if (!fits || user.empty() || kdb.empty() || label.empty()) {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3601), line_number, path);
      continue;
    }
    int index = checker_find_mapping_user(user.c_str());
    if (index < 0) {
      index = checker_add_mapping(user.c_str());
    } else {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3603), user.c_str(), path);
    }
    // Taken only after the add, which may move the list's storage.
    Mapping &entry = g_mappings[static_cast<size_t>(index)];
    // Only empty fields are filled, so when a user appears twice the first line's database and
    // label stand.
    if (entry.kdb.empty()) entry.kdb = kdb;
    if (entry.label.empty()) entry.label = label;
  }
  free(raw);
  fclose(file);
  return 0;
}

void checker_report_mappings(void) {
  for (const auto &m : g_mappings)
    checker_report(ZCHK_INFO, TSXR_ZHK(3604), m.user.c_str(), m.kdb.c_str(), m.label.c_str());
}

void checker_check_key_databases(const char *path) {
  if (g_mappings.empty()) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3605), path);
    return;
  }
  for (size_t i = 0; i < g_mappings.size(); ++i) {
    const Mapping &entry = g_mappings[i];
    bool seen = false;
    // Users who share a database and label have the pair checked once, for the first of them.
    for (size_t j = 0; j < i && !seen; ++j)
      seen = same_text(g_mappings[j].kdb, entry.kdb) && same_text(g_mappings[j].label, entry.label);
    if (seen) continue;
    std::string subject;
    if (check_kdb_label(entry.kdb + ".kdb", entry.kdb + ".sth", entry.label, &subject) == 0 && !subject.empty())
      map_to_user(entry, subject);
  }
}

void checker_free_mappings(void) {
  g_mappings.clear();
  // Shut down only after a successful start; going back to untried lets a later run start the
  // library again.
  if (g_map_library == MapLibrary::ready) tsxr_map_shutdown();
  g_map_library = MapLibrary::untried;
}
