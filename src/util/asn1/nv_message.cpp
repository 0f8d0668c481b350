/*
 * Keeps a tree of text values by key and converts it to and from its DER form. NvMessage picks a
 * node, the root or a section directly below it, and hands the work to that NvNode. Writers go
 * through entry, which creates what is absent, while readers go through find, which leaves the
 * tree unchanged. For transfer the tree is turned into NvItem lists for the coder, and decoded
 * items are merged back in by key.
 */
#include "util/asn1/nv_message.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Static storage, so the pointer getValue returns for an absent value stays valid after the
// message is gone.
const char kEmpty[] = "";
}

// ---- NvEntry ----

NvEntry::NvEntry() = default;
// Defined here because NvNode is only declared where the header defines NvEntry, and destroying a
// unique_ptr needs the complete type.
NvEntry::~NvEntry() = default;

// A unique_ptr cannot be copied, so the sub-node is cloned; its map copies its entries through
// this same constructor, down to the leaves.
NvEntry::NvEntry(const NvEntry &other) : values(other.values) {
  if (other.sub_) sub_ = std::make_unique<NvNode>(*other.sub_);
}

// The new sub-node is built before the old one is released, so other may even lie inside this
// entry's own subtree.
NvEntry &NvEntry::operator=(const NvEntry &other) {
  if (this != &other) {
    values = other.values;
    sub_ = other.sub_ ? std::make_unique<NvNode>(*other.sub_) : nullptr;
  }
  return *this;
}

NvNode &NvEntry::subNode() {
  if (!sub_) sub_ = std::make_unique<NvNode>();
  return *sub_;
}

// ---- NvNode ----

NvEntry &NvNode::entry(const char *key) { return map_[key]; }

// The null test matters because building the map's std::string key from a null pointer is
// undefined.
const NvEntry *NvNode::find(const char *key) const {
  if (!key) return nullptr;
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

const std::vector<std::string> *NvNode::findValues(const char *key) const {
  const NvEntry *e = find(key);
  return e ? &e->values : nullptr;
}

const NvNode *NvNode::findSubNode(const char *key) const {
  const NvEntry *e = find(key);
  return e ? e->findSubNode() : nullptr;
}

NvNode *NvNode::subNode(const char *key) { return key ? &entry(key).subNode() : nullptr; }

// A null value is stored as an empty text and so still counts as a value.
void NvNode::addValue(const char *key, const char *value) {
  if (!key) return;
  entry(key).values.emplace_back(value ? value : "");
}

// An index beyond the end leaves no gap: with two values, index 7 appends the text as index 2.
void NvNode::setValue(const char *key, const char *value, size_t index) {
  if (!key) return;
  auto &values = entry(key).values;
  if (index < values.size())
    values[index] = value ? value : "";
  else
    values.emplace_back(value ? value : "");
}

void NvNode::setUInt(const char *key, tsxr_u32 value, size_t index) {
  // The largest 32-bit number has ten digits, so it fits with its terminator.
  char text[16];
  snprintf(text, sizeof text, "%u", value);
  setValue(key, text, index);
}

// Later values move down by one, so a caller removing several by index should go from the highest
// to the lowest.
void NvNode::removeValue(const char *key, size_t index) {
  if (!key) return;
  auto it = map_.find(key);
  if (it != map_.end() && index < it->second.values.size())
    it->second.values.erase(it->second.values.begin() + static_cast<std::ptrdiff_t>(index));
}

void NvNode::clearValues(const char *key) {
  if (!key) return;
  auto it = map_.find(key);
  if (it != map_.end()) it->second.values.clear();
}

// Points into the stored vector, so a change to this key's values can invalidate the result.
const std::string *NvNode::getValue(const char *key, size_t index) const {
  const auto *values = findValues(key);
  return values && index < values->size() ? &(*values)[index] : nullptr;
}

size_t NvNode::countValues(const char *key) const {
  const auto *values = findValues(key);
  return values ? values->size() : 0;
}

size_t NvNode::countSubKeys(const char *key) const {
  const NvNode *sub = findSubNode(key);
  return sub ? sub->keyCount() : 0;
}

// Returns copies in the map's sorted order, so the node may be changed while the caller walks the
// result.
std::vector<std::string> NvNode::keys() const {
  std::vector<std::string> out;
  for (const auto &kv : map_) out.push_back(kv.first);
  return out;
}

// Stricter than being in the map: a key left by ensureKey or clearValues, with no values and no
// keys below it, reads as absent.
bool NvNode::hasKey(const char *key) const { return countValues(key) > 0 || countSubKeys(key) > 0; }

// Merges instead of replacing: items A with value 1 and A with value 2 end up as one key A holding
// 1 and 2. The name is taken up to its first NUL, and the decoder refuses names that contain one.
void NvNode::addItem(const NvItem &item) {
  NvEntry &e = entry(item.name.c_str());
  e.values.insert(e.values.end(), item.values.begin(), item.values.end());
  if (!item.children.empty()) {
    NvNode &sub = e.subNode();
    for (const NvItem &child : item.children) sub.addItem(child);
  }
}

void NvNode::addItem(NvItem &&item) {
  NvEntry &e = entry(item.name.c_str());
  // With no values to keep, the whole vector is taken over; otherwise the texts are moved in
  // behind the existing ones.
  if (e.values.empty())
    e.values = std::move(item.values);
  else
    e.values.insert(e.values.end(), std::make_move_iterator(item.values.begin()),
                    std::make_move_iterator(item.values.end()));
  if (!item.children.empty()) {
    NvNode &sub = e.subNode();
    for (NvItem &child : item.children) sub.addItem(std::move(child));
  }
}

// Follows the sorted order of the map, so equal trees encode to equal bytes. A sub-node without
// keys yields the same empty children as no sub-node at all.
std::vector<NvItem> NvNode::items() const {
  std::vector<NvItem> out;
  out.reserve(map_.size());
  for (const auto &[key, e] : map_) {
    NvItem item;
    item.name = key;
    item.values = e.values;
    if (const NvNode *sub = e.findSubNode()) item.children = sub->items();
    out.push_back(std::move(item));
  }
  return out;
}

std::string NvNode::toString(int indent) const {
  std::string out;
  const std::string tabs(static_cast<size_t>(indent), '\t');
  for (const auto &[key, e] : map_) {
    out += tabs + "num values = " + std::to_string(e.values.size()) + "\n";
    out += tabs + key + " = ";
    if (e.values.size() == 1) {
      out += e.values[0] + "\n";
    } else {
      out += "\n";
      for (const std::string &v : e.values) out += tabs + "\t\t\t\t" + v + "\n";
    }
    const NvNode *sub = e.findSubNode();
    if (sub && sub->keyCount()) {
      out += tabs + key + " is a subtree\n";
      out += sub->toString(indent + 1);
    }
  }
  return out;
}

// ---- NvMessage ----

NvNode *NvMessage::section(const char *name, bool create) {
  if (!name) return &root_;
  if (create) return root_.subNode(name);
  return const_cast<NvNode *>(root_.findSubNode(name));
}

const NvNode *NvMessage::section(const char *name) const { return name ? root_.findSubNode(name) : &root_; }

void NvMessage::addValue(const char *key, const char *value, const char *sec) {
  // The key is tested first so that a null key does not leave an empty section behind.
  if (key) section(sec, true)->addValue(key, value);
}

void NvMessage::addInt(const char *key, tsxr_i32 value, const char *sec) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  addValue(key, text, sec);
}

void NvMessage::addValues(const char *key, const std::vector<std::string> &values, const char *sec) {
  for (const std::string &v : values) addValue(key, v.c_str(), sec);
}

// Clearing first and then ensuring the key means an empty list leaves the key present without
// values. Its sub-node is kept.
void NvMessage::setValues(const char *key, const std::vector<std::string> &values, const char *sec) {
  if (!key) return;
  removeKey(key, sec);
  section(sec, true)->ensureKey(key);
  addValues(key, values, sec);
}

void NvMessage::setValue(const char *key, const char *value, size_t index, const char *sec) {
  if (key) section(sec, true)->setValue(key, value, index);
}

void NvMessage::setUInt(const char *key, tsxr_u32 value, size_t index, const char *sec) {
  if (key) section(sec, true)->setUInt(key, value, index);
}

// Looks the section up without creating it. Only the values go; the entry and its sub-node stay.
void NvMessage::removeKey(const char *key, const char *sec) {
  if (NvNode *node = section(sec, false)) node->clearValues(key);
}

void NvMessage::removeValue(const char *key, size_t index, const char *sec) {
  if (NvNode *node = section(sec, false)) node->removeValue(key, index);
}

const char *NvMessage::getValue(const char *key, size_t index, const char *sec) const {
  const NvNode *node = section(sec);
  const std::string *v = node ? node->getValue(key, index) : nullptr;
  return v ? v->c_str() : kEmpty;
}

tsxr_u32 NvMessage::getUInt(const char *key, size_t index, const char *sec) const {
  return nv_parse_uint(getValue(key, index, sec));
}

// Only the exact lower-case text counts, so "TRUE", "1" and an absent value all give 0.
int NvMessage::isTrue(const char *key, size_t index, const char *sec) const {
  return strcmp(getValue(key, index, sec), "true") == 0;
}

size_t NvMessage::getValues(const char *key, std::vector<std::string> *list, const char *sec) const {
  const NvNode *node = section(sec);
  const auto *values = node ? node->findValues(key) : nullptr;
  if (!values) return 0;
  list->insert(list->end(), values->begin(), values->end());
  return values->size();
}

size_t NvMessage::countValues(const char *key, const char *sec) const {
  const NvNode *node = section(sec);
  return node ? node->countValues(key) : 0;
}

int NvMessage::hasKey(const char *key) const { return root_.hasKey(key); }

// Appends to what target already holds: copying a root with A = 1 onto itself leaves A with 1 and
// 1. Keys without values are not created in target.
void NvMessage::copyTo(NvMessage &target, const char *sec) const {
  const NvNode *node = section(sec);
  if (!node) return;
  NvNode copy(*node);  // target may be this message
  for (const std::string &key : copy.keys())
    for (const std::string &v : *copy.findValues(key.c_str())) target.addValue(key.c_str(), v.c_str());
}

// Replaces everything in target's root, or leaves it alone when the section is absent or has no
// keys. The copy comes first because the section may lie inside the root being replaced.
void NvMessage::copySection(NvMessage &target, const char *sec) const {
  const NvNode *node = section(sec);
  if (node && node->keyCount()) {
    NvNode copy(*node);
    target.root_ = std::move(copy);
  }
}

// Overwrites out at once, so pass a buffer that owns nothing. The bytes are copied to malloc
// memory because the receiver releases them with free, and a failed allocation is reported as
// NV_DER_TOO_LARGE.
void NvMessage::encode(NvBuffer *out, int *status) const {
  *out = NvBuffer{};
  std::vector<unsigned char> bytes;
  int st = nv_der_encode(root_.items(), &bytes);
  if (st == NV_DER_OK) {
    out->bytes = static_cast<unsigned char *>(malloc(bytes.size()));
    if (!out->bytes) {
      st = NV_DER_TOO_LARGE;
    } else {
      memcpy(out->bytes, bytes.data(), bytes.size());
      out->length = static_cast<tsxr_u32>(bytes.size());
    }
  }
  if (status) *status = st;
}

// Decodes into a separate list first, so a refused input adds nothing. Values for keys already in
// the message are appended to the existing ones.
void NvMessage::decode(const NvBuffer &in, int *status, size_t memory_limit) {
  std::vector<NvItem> items;
  int st = nv_der_decode(in.bytes, in.length, &items, memory_limit);
  if (st == NV_DER_OK)
    for (NvItem &item : items) root_.addItem(std::move(item));
  if (status) *status = st;
}

std::string NvMessage::toString() const { return root_.toString(0); }

tsxr_u32 nv_parse_uint(const char *text) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : "");
  while (isspace(*p)) ++p;
  bool negative = false;
  // Takes a single sign, so "+-5" stops at the minus and gives 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  tsxr_u64 value = 0;
  for (; isdigit(*p); ++p) {
    value = value * 10 + static_cast<tsxr_u64>(*p - '0');
    // Checked after each digit, so value stays small enough for the next multiplication in 64
    // bits. It returns before the sign is applied: "-4294967296" gives 4294967295, while "-5"
    // gives 4294967291.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  tsxr_u32 v = static_cast<tsxr_u32>(value);
  return negative ? 0u - v : v;
}
