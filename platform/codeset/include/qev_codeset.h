// The code-set conversion library: code sets named as the client interceptor names them
// ("EUCJP", "ROMAN8", or a CCSID's decimal text such as "819"), and conversion of text to and
// from UTF-8. A handle may be used by several threads; it serialises its conversions.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qev_cs qev_cs_t;

// A handle for the named code set, or NULL when the name is unknown.
qev_cs_t *qev_cs_new(const char *name);
void qev_cs_free(qev_cs_t *cs);

// Convert length bytes of input into out, writing at most room bytes; the number of bytes
// written, or 0 when the input does not convert whole (bytes without a counterpart, a
// truncated character, or more output than room). Nothing is substituted.
int qev_to_utf8(qev_cs_t *cs, const char *input, int length, char *out, int room);
int qev_from_utf8(qev_cs_t *cs, const char *input, int length, char *out, int room);

#ifdef __cplusplus
}
#endif
