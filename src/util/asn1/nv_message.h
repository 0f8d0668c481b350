// The name/value tree carried in JMS-client frames: every key of a node maps to an ordered
// list of text values and to a sub-node of further keys. A sub-node of the root reached
// through a root key is a "section". Reads of absent keys, indexes or sections never fail:
// texts read as empty, counts and numbers as 0. A null key makes every operation do nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tsxr.h"
#include "util/asn1/nv_der.h"

class NvNode;

// The values of one key and its sub-node (created on demand).
class NvEntry {
 public:
  NvEntry();
  NvEntry(const NvEntry &other);
  NvEntry &operator=(const NvEntry &other);
  ~NvEntry();

  std::vector<std::string> values;
  NvNode &subNode();
  const NvNode *findSubNode() const { return sub_.get(); }

 private:
  std::unique_ptr<NvNode> sub_;
};

// A node: a map from key to entry. Copies are deep.
class NvNode {
 public:
  NvNode() = default;
  // A node holding the item's key with its values and children.
  explicit NvNode(const NvItem &item) { addItem(item); }

  const std::vector<std::string> *findValues(const char *key) const;
  const NvNode *findSubNode(const char *key) const;
  // The sub-node of key, created with an empty entry when the key is absent.
  NvNode *subNode(const char *key);

  void addValue(const char *key, const char *value);
  void setValue(const char *key, const char *value, size_t index);
  void setUInt(const char *key, tsxr_u32 value, size_t index);
  void removeValue(const char *key, size_t index);
  const std::string *getValue(const char *key, size_t index) const;
  size_t countValues(const char *key) const;
  size_t countSubKeys(const char *key) const;
  std::vector<std::string> keys() const;
  size_t keyCount() const { return map_.size(); }
  // The key exists and has a value or a non-empty sub-node.
  bool hasKey(const char *key) const;

  // Adds the item's values under its name and its children to that key's sub-node.
  void addItem(const NvItem &item);
  // The same, taking the item's texts over.
  void addItem(NvItem &&item);
  // One item per key, each with everything below it.
  std::vector<NvItem> items() const;
  // Removes all values of key, last first; the entry and its sub-node stay.
  void clearValues(const char *key);
  // Makes an empty entry for key when it has none.
  void ensureKey(const char *key) {
    if (key) entry(key);
  }
  std::string toString(int indent) const;

 private:
  NvEntry &entry(const char *key);
  const NvEntry *find(const char *key) const;
  std::map<std::string, NvEntry> map_;
};

// Encoded bytes handed between a message and the connection: heap memory the receiver
// releases with free(); length 0 and no bytes when empty or failed.
struct NvBuffer {
  tsxr_u32 length = 0;
  unsigned char *bytes = nullptr;
};

class NvMessage {
 public:
  NvMessage() = default;
  explicit NvMessage(const NvNode &root) : root_(root) {}
  explicit NvMessage(const NvItem &item) : root_(item) {}

  void addValue(const char *key, const char *value, const char *section = nullptr);
  void addInt(const char *key, tsxr_i32 value, const char *section = nullptr);
  void addValues(const char *key, const std::vector<std::string> &values, const char *section = nullptr);
  void setValues(const char *key, const std::vector<std::string> &values, const char *section = nullptr);
  // Replaces the value at index, or appends when index is past the last value.
  void setValue(const char *key, const char *value, size_t index, const char *section = nullptr);
  void setUInt(const char *key, tsxr_u32 value, size_t index, const char *section = nullptr);
  void removeKey(const char *key, const char *section = nullptr);
  void removeValue(const char *key, size_t index, const char *section = nullptr);

  // The value, or a shared constant empty text; valid while the message holds the value.
  const char *getValue(const char *key, size_t index = 0, const char *section = nullptr) const;
  tsxr_u32 getUInt(const char *key, size_t index = 0, const char *section = nullptr) const;
  int isTrue(const char *key, size_t index = 0, const char *section = nullptr) const;
  // Appends every value of key to list; their number.
  size_t getValues(const char *key, std::vector<std::string> *list, const char *section = nullptr) const;
  size_t countValues(const char *key, const char *section = nullptr) const;
  int hasKey(const char *key) const;
  // Adds each value of each key of the section (or the root) to target's root; sub-nodes
  // are not copied.
  void copyTo(NvMessage &target, const char *section = nullptr) const;
  // Makes target's root a copy of the section when it has at least one key.
  void copySection(NvMessage &target, const char *section) const;

  // The tree as one encoded list. On failure out stays empty.
  void encode(NvBuffer *out, int *status) const;
  // Adds the decoded list to the tree; on failure the message is left as it was. The decoded
  // list may take at most memory_limit bytes (nv_der_decode).
  void decode(const NvBuffer &in, int *status, size_t memory_limit = SIZE_MAX);
  // A text dump for tracing.
  std::string toString() const;

  const NvNode &root() const { return root_; }

 private:
  NvNode *section(const char *name, bool create);
  const NvNode *section(const char *name) const;
  NvNode root_;
};

// Reads a decimal text as an unsigned 32-bit number: leading white space skipped, optional
// sign (minus negates modulo 2^32), stops at the first non-digit; no digits give 0 and a
// number beyond 32 bits gives 4294967295.
tsxr_u32 nv_parse_uint(const char *text);
