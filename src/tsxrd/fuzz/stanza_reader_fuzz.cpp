// libFuzzer target: the stanza file reader over any bytes, in both header syntaxes. Every
// stanza and entry is walked, and the reader's answers are checked against what it promises:
// names and values hold no NUL, no line end and fit a line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "config/stanza.h"

namespace {

std::string g_path;

void check_text(const char *text) {
  if (text && (strlen(text) > STZ_MAX_LINE || strchr(text, '\n'))) abort();
}

void walk(int syntax) {
  int status = 0;
  StzHandle *h = stzOpenWithSyntax(g_path.c_str(), syntax, STZ_MODE_READ, &status);
  if (!h) return;
  int stanzas = 0;
  for (; h->stanza && stanzas < 4096; stzMoveNextStanza(h), ++stanzas) {
    check_text(h->stanza);
    std::string name = h->stanza;
    int entries = stzCountEntries(h);
    if (h->error_text) break;  // a fault ends the walk; the handle has no current stanza
    int seen = 0;
    for (stzMoveFirstEntry(h); h->entry && seen <= entries; stzMoveNextEntry(h), ++seen) {
      check_text(h->entry);
      check_text(stzEntryValue(h));
    }
    if (!h->error_text && seen != entries) abort();
    if (!stzMoveStanza(h, name.c_str()) && !h->error_text) abort();
  }
  if (h->error_text && h->error_line < 0) abort();
  stzMoveEntry(h, "ldap", "host");
  stzClose(h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/stanza-fuzz-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) abort();
  close(fd);
  g_path = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *file = fopen(g_path.c_str(), "wb");
  if (!file) abort();
  if (size && fwrite(data, 1, size, file) != size) abort();
  fclose(file);
  walk(STZ_SYNTAX_BRACKET);
  walk(STZ_SYNTAX_COLON);
  return 0;
}
