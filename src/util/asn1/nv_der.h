// DER coding of name/value lists, the body of JMS-client frames:
//   List ::= SEQUENCE OF Item
//   Item ::= SEQUENCE { name UTF8String, values SEQUENCE OF UTF8String, children SEQUENCE OF Item }
// The decoder accepts definite lengths in their shortest form only, texts that are valid
// UTF-8 without NUL, and nesting up to NV_DER_MAX_DEPTH items; it never reads past the
// input nor allocates more than the input can describe.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "common/tsxr.h"

// Statuses of the coding (0 success).
enum NvDerStatus {
  NV_DER_OK = 0,
  NV_DER_TRUNCATED = 1,       // an element runs past its enclosing element or the input
  NV_DER_BAD_TAG = 2,         // an element is not the type the schema puts there
  NV_DER_BAD_LENGTH = 3,      // indefinite, non-minimal or over-long length
  NV_DER_TOO_DEEP = 4,        // items nested deeper than NV_DER_MAX_DEPTH
  NV_DER_TRAILING_BYTES = 5,  // bytes behind the list or inside an item after its children
  NV_DER_BAD_TEXT = 6,        // a text that is not UTF-8 or holds a NUL
  NV_DER_TOO_LARGE = 7,       // an encoding that would not fit 32 bits
  NV_DER_OVER_LIMIT = 8,      // the decoded items would take more memory than allowed
};

// Deepest nesting of items accepted and written (an item at the top of the list is depth 1).
#define NV_DER_MAX_DEPTH 32

// One key with its values and the keys of its sub-node.
struct NvItem {
  std::string name;
  std::vector<std::string> values;
  std::vector<NvItem> children;
};

// Appends the encoding of list to out; on failure out is left as it was.
int nv_der_encode(const std::vector<NvItem> &list, std::vector<unsigned char> *out);

// Decodes a whole list; on failure list is left as it was. The decoded items may take at most
// memory_limit bytes (see nv_der_item_cost): a list of many empty texts takes far more memory
// than its encoding, and is refused with NV_DER_OVER_LIMIT before it does.
int nv_der_decode(const unsigned char *data, size_t length, std::vector<NvItem> *list, size_t memory_limit = SIZE_MAX);

// What the decoder counts against its limit: a text (its string, its slot in a vector, its
// bytes beyond the string's own room) and an item (its record and its slot; its name is a text).
size_t nv_der_text_cost(size_t length);
size_t nv_der_item_cost();

// Short name of a status for traces.
const char *nv_der_status_text(int status);
