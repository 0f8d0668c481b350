/*
 * Reverses a field's bytes in place and converts character fields through the middleware's entry
 * table, giving one result in which only 0 means converted.
 */
#include "util/protect/orsk_fields.h"

#include <stdlib.h>
#include <string.h>

#include "util/xr/orsk_xr_entries.h"

void orsk_reverse_bytes(void *bytes, size_t count) {
  if (!bytes || count < 2) return;
  unsigned char *p = static_cast<unsigned char *>(bytes);
  for (size_t i = 0, j = count - 1; i < j; ++i, --j) {
    unsigned char t = p[i];
    p[i] = p[j];
    p[j] = t;
  }
}

XRINT32 orsk_xr_convert(XRHCONN hconn, XRINT32 source_ccsid, const char *source, XRINT32 length, XRINT32 target_ccsid,
                        char *target) {
  const auto convert = orsk_xr_entries()->XRXCNVC;
  if (!convert) return XRRC_UNEXPECTED_ERROR;
  XRINT32 out_length = 0, cc = XRCC_OK, rc = XRRC_NONE;
  convert(hconn, XRDCC_DEFAULT_CONVERSION, source_ccsid, length, const_cast<char *>(source), target_ccsid, length,
          target, &out_length, &cc, &rc);
  // A warning counts as a failure too, and a failure that carries no reason still returns nonzero.
  if (cc != XRCC_OK) return rc ? rc : XRRC_UNEXPECTED_ERROR;
  return 0;
}
