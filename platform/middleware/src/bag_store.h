// The administration bags of a process: items by selector, nested bags owned by their holder.
// Every function expects bag_mutex() to be held.
#pragma once

#include "xrc.h"

#include <mutex>
#include <string>
#include <vector>

namespace xrm {

enum class ItemKind { Integer, String, Bag, Inquiry };

struct Item {
  XRINT32 selector = 0;
  ItemKind kind = ItemKind::Integer;
  XRINT32 number = 0;  // integer value, or the selector an inquiry asks for
  std::string text;
  XRHBAG nested = XRHB_UNUSABLE_HBAG;
};

struct Bag {
  XRINT32 options = 0;
  std::vector<Item> items;
};

std::mutex &bag_mutex();
Bag *find_bag(XRHBAG handle);
XRHBAG new_bag(XRINT32 options);
// Deletes a bag and the bags nested in it.
void drop_bag(XRHBAG handle);
void clear_items(Bag &bag);
void add_item(Bag &bag, XRINT32 selector, XRINT32 number);
void add_item(Bag &bag, XRINT32 selector, const std::string &text);

}  // namespace xrm
