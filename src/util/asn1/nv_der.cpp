/*
 * Encodes lists of NvItem into DER and decodes them back. Encoding makes two passes: the size
 * functions walk the tree and refuse excess depth, then the put functions write headers and texts
 * forward, so a depth failure is known before the first byte goes out. Decoding walks the input
 * with Reader windows, each narrowed to the content of one element, so an inner length cannot
 * reach past its parent. All windows of one decoding point to the same memory budget, and the
 * caller's list is extended only after the last byte has been accepted.
 */
#include "util/asn1/nv_der.h"

#include <string.h>

namespace {

// SEQUENCE is universal type 16 with the constructed bit 0x20 set; UTF8String is universal type
// 12, a primitive type without that bit.
constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kTagUtf8String = 0x0C;
// Longest length field read: four bytes, beyond any frame the daemon accepts.
constexpr size_t kMaxLengthBytes = 4;

// ---- encoding ----

size_t length_field_size(size_t length) {
  // The first byte holds the length itself below 0x80, otherwise the count of length bytes that
  // follow. A length of 300 takes two further bytes, so the result is 3.
  size_t n = 1;
  if (length >= 0x80)
    for (size_t v = length; v; v >>= 8) ++n;
  return n;
}

// Must write as many length bytes as length_field_size counts, or the sizes of all enclosing
// headers would be wrong. A length of 300 is written as 0x82 0x01 0x2C, most significant byte
// first.
void put_header(std::vector<unsigned char> &out, unsigned char tag, size_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  size_t bytes = length_field_size(length) - 1;
  out.push_back(static_cast<unsigned char>(0x80 | bytes));
  for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<unsigned char>(length >> (8 * i)));
}

size_t element_size(size_t content) { return 1 + length_field_size(content) + content; }

// Content sizes, computed before writing so each header is written once.
bool item_content_size(const NvItem &item, int depth, size_t *size);

// depth is the level of the items in this vector, not of their parent. An empty vector gives size
// 0 at any depth, so an item at the deepest level may still carry an empty children list.
bool items_content_size(const std::vector<NvItem> &items, int depth, size_t *size) {
  size_t total = 0;
  for (const NvItem &child : items) {
    size_t content;
    if (!item_content_size(child, depth, &content)) return false;
    total += element_size(content);
  }
  *size = total;
  return true;
}

size_t values_content_size(const std::vector<std::string> &values) {
  size_t total = 0;
  for (const std::string &v : values) total += element_size(v.size());
  return total;
}

// Sums the three elements of an item (name, values, children) without the item's own header, which
// callers add through element_size. It recurses through items_content_size, so one call checks the
// depth of the whole subtree.
bool item_content_size(const NvItem &item, int depth, size_t *size) {
  if (depth > NV_DER_MAX_DEPTH) return false;
  size_t children;
  if (!items_content_size(item.children, depth + 1, &children)) return false;
  *size = element_size(item.name.size()) + element_size(values_content_size(item.values)) + element_size(children);
  return true;
}

void put_text(std::vector<unsigned char> &out, const std::string &text) {
  put_header(out, kTagUtf8String, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

// The size results go unchecked here because nv_der_encode has already measured the whole tree
// from the same depth. The order name, values, children is the schema's and must match read_item.
void put_item(std::vector<unsigned char> &out, const NvItem &item, int depth) {
  size_t content = 0;
  item_content_size(item, depth, &content);
  put_header(out, kTagSequence, content);
  put_text(out, item.name);
  put_header(out, kTagSequence, values_content_size(item.values));
  for (const std::string &v : item.values) put_text(out, v);
  size_t children = 0;
  items_content_size(item.children, depth + 1, &children);
  put_header(out, kTagSequence, children);
  for (const NvItem &child : item.children) put_item(out, child, depth + 1);
}

// ---- decoding ----

// A window on the input: [pos, end), and the memory the decoded items may still take.
struct Reader {
  const unsigned char *pos;
  const unsigned char *end;
  // Shared by every window made from this one, so charges made deep in the tree count against the
  // same total.
  size_t *budget;
  size_t left() const { return static_cast<size_t>(end - pos); }
  Reader window(const unsigned char *from, size_t length) const { return Reader{from, from + length, budget}; }
  // False when cost does not fit what is left of the budget.
  bool charge(size_t cost) const {
    if (cost > *budget) return false;
    *budget -= cost;
    return true;
  }
};

// Reads the tag and length of the next element and hands back its content as a window.
int read_element(Reader &in, unsigned char tag, Reader *content) {
  // The smallest element is two bytes: a tag and a length of zero.
  if (in.left() < 2) return NV_DER_TRUNCATED;
  if (in.pos[0] != tag) return NV_DER_BAD_TAG;
  unsigned char first = in.pos[1];
  in.pos += 2;
  size_t length = first;
  if (first & 0x80) {
    size_t bytes = first & 0x7F;
    if (bytes == 0 || bytes > kMaxLengthBytes) return NV_DER_BAD_LENGTH;
    // Has to come before the leading-zero test, which reads the first length byte.
    if (in.left() < bytes) return NV_DER_TRUNCATED;
    if (in.pos[0] == 0) return NV_DER_BAD_LENGTH;  // leading zero byte: not the shortest form
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | in.pos[i];
    in.pos += bytes;
    if (length < 0x80) return NV_DER_BAD_LENGTH;  // fits the short form
  }
  // Compares with the bytes left instead of forming pos + length first, which could point far
  // outside the input.
  if (length > in.left()) return NV_DER_TRUNCATED;
  *content = in.window(in.pos, length);
  in.pos += length;
  return NV_DER_OK;
}

// Valid UTF-8 (no overlong forms, surrogates or code points above U+10FFFF) without NUL.
bool valid_text(const unsigned char *p, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    unsigned min;
    unsigned cp;
    if ((c & 0xE0) == 0xC0)
      extra = 1, min = 0x80, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      extra = 2, min = 0x800, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      extra = 3, min = 0x10000, cp = c & 0x07;
    else
      return false;
    // The lead byte and its extra bytes must all fit, so at least extra + 1 bytes have to remain.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The cost is charged before the text is copied, so an input over the limit stops before its
// memory is taken.
int read_text(Reader &in, std::string *text) {
  Reader content;
  int st = read_element(in, kTagUtf8String, &content);
  if (st) return st;
  if (!in.charge(nv_der_text_cost(content.left()))) return NV_DER_OVER_LIMIT;
  if (!valid_text(content.pos, content.left())) return NV_DER_BAD_TEXT;
  text->assign(reinterpret_cast<const char *>(content.pos), content.left());
  return NV_DER_OK;
}

int read_items(Reader &in, int depth, std::vector<NvItem> *items);

int read_item(Reader &in, int depth, NvItem *item) {
  // Tested before anything is read, which also bounds how deep read_item and read_items call each
  // other.
  if (depth > NV_DER_MAX_DEPTH) return NV_DER_TOO_DEEP;
  Reader body;
  int st = read_element(in, kTagSequence, &body);
  if (st) return st;
  if (!in.charge(nv_der_item_cost())) return NV_DER_OVER_LIMIT;
  if ((st = read_text(body, &item->name))) return st;
  Reader values;
  if ((st = read_element(body, kTagSequence, &values))) return st;
  while (values.left()) {
    std::string value;
    if ((st = read_text(values, &value))) return st;
    item->values.push_back(std::move(value));
  }
  Reader children;
  if ((st = read_element(body, kTagSequence, &children))) return st;
  if ((st = read_items(children, depth + 1, &item->children))) return st;
  // Bytes still in the body here would be a fourth element, which the schema does not have.
  return body.left() ? NV_DER_TRAILING_BYTES : NV_DER_OK;
}

// Reads items until the window is used up.
int read_items(Reader &in, int depth, std::vector<NvItem> *items) {
  while (in.left()) {
    NvItem item;
    int st = read_item(in, depth, &item);
    if (st) return st;
    items->push_back(std::move(item));
  }
  return NV_DER_OK;
}

}  // namespace

int nv_der_encode(const std::vector<NvItem> &list, std::vector<unsigned char> *out) {
  size_t content;
  if (!items_content_size(list, 1, &content)) return NV_DER_TOO_DEEP;
  size_t total = element_size(content);
  // Keeps the total within 32 bits, so no length needs more than the four bytes read_element
  // takes.
  if (total > UINT32_MAX) return NV_DER_TOO_LARGE;
  out->reserve(out->size() + total);
  put_header(*out, kTagSequence, content);
  for (const NvItem &item : list) put_item(*out, item, 1);
  return NV_DER_OK;
}

// Where std::string takes 32 bytes, a 15-byte text costs 96 and a 16-byte one 96 + 17 = 113.
size_t nv_der_text_cost(size_t length) {
  // A string and twice its slot, as a vector may hold twice the room it uses; the bytes of a
  // text beyond the string's own room are on the heap.
  return 3 * sizeof(std::string) + (length >= sizeof(std::string) / 2 ? length + 1 : 0);
}

size_t nv_der_item_cost() { return 2 * sizeof(NvItem); }

int nv_der_decode(const unsigned char *data, size_t length, std::vector<NvItem> *list, size_t memory_limit) {
  // A null pointer with length 0 passes this test and is then refused as truncated by
  // read_element.
  if (!data && length) return NV_DER_TRUNCATED;
  size_t budget = memory_limit;
  Reader in{data, data + length, &budget};
  Reader body;
  int st = read_element(in, kTagSequence, &body);
  if (st) return st;
  if (in.left()) return NV_DER_TRAILING_BYTES;
  // Collected apart from the caller's list, so a failure halfway through leaves that list
  // untouched.
  std::vector<NvItem> items;
  if ((st = read_items(body, 1, &items))) return st;
  list->insert(list->end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  return NV_DER_OK;
}

const char *nv_der_status_text(int status) {
  switch (status) {
    case NV_DER_OK:
      return "ok";
    case NV_DER_TRUNCATED:
      return "truncated element";
    case NV_DER_BAD_TAG:
      return "unexpected tag";
    case NV_DER_BAD_LENGTH:
      return "invalid length";
    case NV_DER_TOO_DEEP:
      return "nested too deeply";
    case NV_DER_TRAILING_BYTES:
      return "trailing bytes";
    case NV_DER_BAD_TEXT:
      return "invalid text";
    case NV_DER_TOO_LARGE:
      return "encoding too large";
    case NV_DER_OVER_LIMIT:
      return "decodes to more than allowed";
    default:
      return "unknown status";
  }
}
