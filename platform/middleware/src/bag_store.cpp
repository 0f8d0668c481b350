/*
 * Keeps the bags of the process in one map by handle, where a nested bag is merely a handle stored
 * in its holder's item. Dropping and clearing therefore call each other down the tree. The map and
 * the handle counter rely on callers holding bag_mutex().
 */
#include "bag_store.h"

#include <map>

namespace xrm {
namespace {

std::map<XRHBAG, Bag> g_bags;
XRHBAG g_next_bag = 1;

}  // namespace

std::mutex &bag_mutex() {
  static std::mutex mutex;
  return mutex;
}

Bag *find_bag(XRHBAG handle) {
  auto it = g_bags.find(handle);
  return it == g_bags.end() ? nullptr : &it->second;
}

XRHBAG new_bag(XRINT32 options) {
  XRHBAG handle = g_next_bag++;
  g_bags[handle].options = options;
  return handle;
}

void drop_bag(XRHBAG handle) {
  Bag *bag = find_bag(handle);
  if (!bag) return;
  // Taken out of the map before its nested bags are dropped, so a bag reachable from itself is no
  // longer found and the recursion ends.
  Bag gone = std::move(*bag);
  g_bags.erase(handle);
  clear_items(gone);
}

void clear_items(Bag &bag) {
  std::vector<XRHBAG> nested;
  for (const Item &item : bag.items) {
    if (item.kind == ItemKind::Bag) nested.push_back(item.nested);
  }
  bag.items.clear();
  for (XRHBAG n : nested) drop_bag(n);
}

void add_item(Bag &bag, XRINT32 selector, XRINT32 number) {
  Item item;
  item.selector = selector;
  item.number = number;
  bag.items.push_back(item);
}

void add_item(Bag &bag, XRINT32 selector, const std::string &text) {
  Item item;
  item.selector = selector;
  item.kind = ItemKind::String;
  item.text = text;
  bag.items.push_back(item);
}

}  // namespace xrm
