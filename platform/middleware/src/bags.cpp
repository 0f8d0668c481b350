// The administration-bag calls. Built into both libraries.
#include "api_core.h"
#include "bag_store.h"
#include "command_server.h"
#include "qm_config.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace xrm;

constexpr XRINT32 kAnySelector = -30001;  // counts or finds items of every selector
constexpr char kBagMagic[4] = {'X', 'R', 'B', 'G'};
// xrGetBag allocates this much on each call, 4194304 bytes, whatever the size of the message.
constexpr XRINT32 kMaxBagMessage = 4 * 1024 * 1024;

// Either target may be null. As it returns void, the verbs can return its call directly and leave
// in one statement.
void codes(XRINT32 *cc, XRINT32 *rc, XRINT32 comp, XRINT32 reason) {
  if (cc) *cc = comp;
  if (rc) *rc = reason;
}

// Positions of the items of a selector (all items for kAnySelector).
std::vector<size_t> occurrences(const Bag &bag, XRINT32 selector) {
  // Positions come out in ascending order; the erasing loops below depend on that.
  std::vector<size_t> found;
  for (size_t i = 0; i < bag.items.size(); ++i) {
    if (selector == kAnySelector || bag.items[i].selector == selector) found.push_back(i);
  }
  return found;
}

// The item at (selector, index); index -1 takes the first occurrence.
Item *locate(Bag &bag, XRINT32 selector, XRINT32 index, XRINT32 *reason) {
  // The returned pointer leads into bag.items and goes stale when items are added or removed, so
  // it is used under the same lock and before any change.
  auto found = occurrences(bag, selector);
  if (found.empty()) {
    *reason = XRRC_SELECTOR_NOT_PRESENT;
    return nullptr;
  }
  // The index counts occurrences, not positions: with selectors 7, 9, 7 the occurrences of 7 are
  // {0, 2}, and index 1 yields the item at position 2. With kAnySelector the two counts coincide.
  size_t pick = index == XRIND_NONE ? 0 : (size_t)index;
  if (index < XRIND_NONE || pick >= found.size()) {
    *reason = XRRC_INDEX_NOT_PRESENT;
    return nullptr;
  }
  return &bag.items[found[pick]];
}

// XRIND_ALL puts one item at the end in place of all occurrences, even if there were none.
// XRIND_NONE overwrites the first occurrence where it stands, or appends if there is none. Other
// indexes must name an existing occurrence, which keeps its position.
XRINT32 set_item(Bag &bag, Item item, XRINT32 index) {
  auto found = occurrences(bag, item.selector);
  if (index == XRIND_ALL || (index == XRIND_NONE && found.empty())) {
    // Erases from the back so that the remaining positions stay right: with {0, 2}, removing 0
    // first would move the second item to position 1.
    for (size_t i = found.size(); i-- > 0;) bag.items.erase(bag.items.begin() + (long)found[i]);
    bag.items.push_back(std::move(item));
    return 0;
  }
  size_t pick = index == XRIND_NONE ? 0 : (size_t)index;
  if (index < XRIND_ALL || pick >= found.size()) return XRRC_INDEX_NOT_PRESENT;
  // A nested bag is not overwritten in place, because its item holds the handle through which the
  // holder owns it.
  if (bag.items[found[pick]].kind == ItemKind::Bag) return XRRC_SELECTOR_WRONG_TYPE;
  bag.items[found[pick]] = std::move(item);
  return 0;
}

// Writes the integer in the byte order of the host, which is what read_int in xrBufferToBag
// expects.
void append_int(std::vector<char> &out, XRINT32 value) {
  const char *p = reinterpret_cast<const char *>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

}  // namespace

extern "C" {

void xrCreateBag(XRINT32 Options, XRHBAG *pBag, XRINT32 *pCompCode, XRINT32 *pReason) {
  if (!pBag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // The options are stored as given, without a check; xrAddInquiry later tests them for
  // XRCBO_ADMIN_BAG.
  std::lock_guard<std::mutex> lock(bag_mutex());
  *pBag = new_bag(Options);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrDeleteBag(XRHBAG *pBag, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  if (!pBag || !find_bag(*pBag)) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // Nested bags go too, so handles to them obtained from xrInquireBag stop being found. Just the
  // caller's own variable is reset; other copies of the handle fail the lookup.
  drop_bag(*pBag);
  *pBag = XRHB_UNUSABLE_HBAG;
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrClearBag(XRHBAG Bag, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // The bag keeps its handle and its options.
  clear_items(*bag);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrTruncateBag(XRHBAG Bag, XRINT32 ItemCount, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // ItemCount is the number of items to keep, and the bag cannot grow this way. With 5 items, 3
  // keeps the first three and removes positions 3 and 4; 5 changes nothing.
  if (ItemCount < 0 || (size_t)ItemCount > bag->items.size())
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_INDEX_NOT_PRESENT);
  // The nested handles are collected first, since resize destroys the items that hold them.
  std::vector<XRHBAG> nested;
  for (size_t i = (size_t)ItemCount; i < bag->items.size(); ++i) {
    if (bag->items[i].kind == ItemKind::Bag) nested.push_back(bag->items[i].nested);
  }
  bag->items.resize((size_t)ItemCount);
  for (XRHBAG n : nested) drop_bag(n);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrAddInquiry(XRHBAG Bag, XRINT32 Selector, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // A bag created without the admin option gets the same reason as an unknown handle.
  if (!(bag->options & XRCBO_ADMIN_BAG)) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  Item item;
  item.selector = Selector;
  item.kind = ItemKind::Inquiry;
  // The selector is repeated as the number because the buffer form writes number for every item
  // that is not a string.
  item.number = Selector;
  bag->items.push_back(item);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrAddInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemValue, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // Appends even if the selector is already there; repeated selectors are told apart by their
  // index.
  add_item(*bag, Selector, ItemValue);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrAddString(XRHBAG Bag, XRINT32 Selector, XRINT32 BufferLength, XRCHAR *pBuffer, XRINT32 *pCompCode,
                 XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // A null buffer is refused even with length 0, so an empty string needs a valid pointer.
  if (!pBuffer || BufferLength < XRBL_NULL_TERMINATED)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  // With an explicit length the bytes are taken as they are, trailing blanks and embedded zeros
  // included.
  size_t n = BufferLength == XRBL_NULL_TERMINATED ? std::strlen(pBuffer) : (size_t)BufferLength;
  add_item(*bag, Selector, std::string(pBuffer, n));
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrSetInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 ItemValue, XRINT32 *pCompCode,
                  XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // The kind defaults to Integer. set_item replaces the whole item, so an occurrence that held a
  // string becomes an integer.
  Item item;
  item.selector = Selector;
  item.number = ItemValue;
  XRINT32 reason = set_item(*bag, item, ItemIndex);
  codes(pCompCode, pReason, reason ? XRCC_FAILED : XRCC_OK, reason);
}

void xrSetString(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 BufferLength, XRCHAR *pBuffer,
                 XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  if (!pBuffer || BufferLength < XRBL_NULL_TERMINATED)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  Item item;
  item.selector = Selector;
  item.kind = ItemKind::String;
  // The item is complete before set_item looks at the bag, so a rejected index leaves the bag as
  // it was.
  item.text.assign(pBuffer, BufferLength == XRBL_NULL_TERMINATED ? std::strlen(pBuffer) : (size_t)BufferLength);
  XRINT32 reason = set_item(*bag, item, ItemIndex);
  codes(pCompCode, pReason, reason ? XRCC_FAILED : XRCC_OK, reason);
}

void xrDeleteItem(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  auto found = occurrences(*bag, Selector);
  if (found.empty()) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_SELECTOR_NOT_PRESENT);
  // XRIND_NONE removes just the first occurrence; removing all takes XRIND_ALL. Combined with
  // kAnySelector, XRIND_ALL empties the bag, but on an empty bag it reports a missing selector
  // where xrClearBag succeeds.
  std::vector<size_t> doomed;
  if (ItemIndex == XRIND_ALL)
    doomed = found;
  else if (ItemIndex == XRIND_NONE)
    doomed.push_back(found[0]);
  else if (ItemIndex >= 0 && (size_t)ItemIndex < found.size())
    doomed.push_back(found[(size_t)ItemIndex]);
  else
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_INDEX_NOT_PRESENT);
  // Runs backwards for the same reason as in set_item. A nested bag is dropped before its item is
  // erased, as the item holds the handle.
  for (size_t i = doomed.size(); i-- > 0;) {
    if (bag->items[doomed[i]].kind == ItemKind::Bag) drop_bag(bag->items[doomed[i]].nested);
    bag->items.erase(bag->items.begin() + (long)doomed[i]);
  }
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrCountItems(XRHBAG Bag, XRINT32 Selector, XRINT32 *pItemCount, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // A missing selector is no error here: the count is 0 and the call succeeds.
  if (!pItemCount) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_INDEX_NOT_PRESENT);
  *pItemCount = (XRINT32)occurrences(*bag, Selector).size();
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrInquireBag(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRHBAG *pItemValue, XRINT32 *pCompCode,
                  XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  XRINT32 reason = 0;
  Item *item = locate(*bag, Selector, ItemIndex, &reason);
  if (!item) return codes(pCompCode, pReason, XRCC_FAILED, reason);
  // A null target is reported with the same reason as an item of another kind. The handle given
  // out still belongs to the holder and ends with it.
  if (item->kind != ItemKind::Bag || !pItemValue)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_SELECTOR_WRONG_TYPE);
  *pItemValue = item->nested;
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrInquireInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pItemValue, XRINT32 *pCompCode,
                      XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  XRINT32 reason = 0;
  Item *item = locate(*bag, Selector, ItemIndex, &reason);
  if (!item) return codes(pCompCode, pReason, XRCC_FAILED, reason);
  // An inquiry item is refused here, although xrInquireItemInfo reports it as an integer.
  if (item->kind != ItemKind::Integer || !pItemValue)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_SELECTOR_WRONG_TYPE);
  *pItemValue = item->number;
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrInquireString(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 BufferLength, XRCHAR *pBuffer,
                     XRINT32 *pStringLength, XRINT32 *pCodedCharSetId, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  XRINT32 reason = 0;
  Item *item = locate(*bag, Selector, ItemIndex, &reason);
  if (!item) return codes(pCompCode, pReason, XRCC_FAILED, reason);
  if (item->kind != ItemKind::String) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_SELECTOR_WRONG_TYPE);
  // Length 0 with a null buffer is allowed and serves to ask for the size: the full length is
  // returned, with a truncation warning unless the text is empty.
  if (BufferLength < 0 || (BufferLength > 0 && !pBuffer))
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  // Blank-padded like every character field; a longer value is cut with a warning.
  size_t n = std::min(item->text.size(), (size_t)BufferLength);
  // "ABC" in a buffer of 8 becomes the three letters and five blanks, with no terminating zero.
  // The guard keeps a null buffer away from memcpy and memset.
  if (BufferLength) {
    std::memcpy(pBuffer, item->text.data(), n);
    std::memset(pBuffer + n, ' ', (size_t)BufferLength - n);
  }
  // This is the full length of the text, even when it was cut, so the caller can tell how much
  // room is needed.
  if (pStringLength) *pStringLength = (XRINT32)item->text.size();
  // Items keep no character set of their own, so the queue manager's is reported for every string.
  if (pCodedCharSetId) *pCodedCharSetId = XRCCSI_Q_MGR;
  if (item->text.size() > (size_t)BufferLength) return codes(pCompCode, pReason, XRCC_WARNING, XRRC_STRING_TRUNCATED);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrInquireItemInfo(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pOutSelector, XRINT32 *pItemType,
                       XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(Bag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  XRINT32 reason = 0;
  Item *item = locate(*bag, Selector, ItemIndex, &reason);
  if (!item) return codes(pCompCode, pReason, XRCC_FAILED, reason);
  // With kAnySelector and an index from 0 upwards a caller can walk the bag and learn the selector
  // of each item here.
  if (pOutSelector) *pOutSelector = item->selector;
  // There is no separate type for inquiries: they come out as XRITEM_INTEGER.
  if (pItemType)
    *pItemType = item->kind == ItemKind::String ? XRITEM_STRING
                 : item->kind == ItemKind::Bag  ? XRITEM_BAG
                                                : XRITEM_INTEGER;
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

// Buffer form: "XRBG", item count, then per item selector, kind and an integer or a
// length-prefixed text. Nested bags have no buffer form.
void xrBagToBuffer(XRHBAG, XRHBAG DataBag, XRINT32 BufferLength, void *pBuffer, XRINT32 *pDataLength,
                   XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(DataBag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  // The whole form is built in memory first, so its size is known before the caller's buffer is
  // touched. An integer 5 and a string "ABC" take 4 + 4 for the head, 12 for the integer and 12 +
  // 3 for the string, 35 bytes in all.
  std::vector<char> out(kBagMagic, kBagMagic + 4);
  append_int(out, (XRINT32)bag->items.size());
  for (const Item &item : bag->items) {
    // Leaves before *pDataLength is set, so a length is reported just for bags that have a buffer
    // form.
    if (item.kind == ItemKind::Bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_SELECTOR_WRONG_TYPE);
    append_int(out, item.selector);
    append_int(out, (XRINT32)item.kind);
    if (item.kind == ItemKind::String) {
      append_int(out, (XRINT32)item.text.size());
      out.insert(out.end(), item.text.begin(), item.text.end());
    } else {
      append_int(out, item.number);
    }
  }
  // Set before the size check: a call with length 0 fails, yet tells how much room is needed.
  // xrPutBag relies on this.
  if (pDataLength) *pDataLength = (XRINT32)out.size();
  if (BufferLength < (XRINT32)out.size() || !pBuffer)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  std::memcpy(pBuffer, out.data(), out.size());
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrBufferToBag(XRHBAG, XRINT32 BufferLength, void *pBuffer, XRHBAG DataBag, XRINT32 *pCompCode, XRINT32 *pReason) {
  std::lock_guard<std::mutex> lock(bag_mutex());
  auto *bag = find_bag(DataBag);
  if (!bag) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  const char *p = static_cast<const char *>(pBuffer);
  // A negative length is treated as 0 and then fails the check of the head.
  const char *end = p + (BufferLength > 0 ? BufferLength : 0);
  // Copies with memcpy because a text of odd length leaves the following integers unaligned. It
  // checks the remaining bytes first and moves p just on success.
  auto read_int = [&](XRINT32 *v) {
    if (end - p < 4) return false;
    std::memcpy(v, p, 4);
    p += 4;
    return true;
  };
  XRINT32 count = 0;
  // The order of the tests matters: the comma expression steps over the magic after it has
  // matched, and then the count is read behind it.
  if (!p || end - p < 4 || std::memcmp(p, kBagMagic, 4) != 0 || !(p += 4, read_int(&count)) || count < 0)
    return codes(pCompCode, pReason, XRCC_FAILED, XRRC_FORMAT_ERROR);
  // Items are gathered apart from the bag, so a format error halfway through leaves the bag as it
  // was.
  std::vector<Item> items;
  for (XRINT32 i = 0; i < count; ++i) {
    Item item;
    XRINT32 kind = 0, value = 0;
    // Every item takes at least these 12 bytes, and nothing is reserved from count, so a count too
    // large for the buffer ends here as a format error. Bytes after the last item are ignored.
    if (!read_int(&item.selector) || !read_int(&kind) || !read_int(&value))
      return codes(pCompCode, pReason, XRCC_FAILED, XRRC_FORMAT_ERROR);
    item.kind = (ItemKind)kind;
    if (item.kind == ItemKind::String) {
      // The text length comes from the buffer and has to be checked against the bytes left before
      // any are copied.
      if (value < 0 || end - p < value) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_FORMAT_ERROR);
      item.text.assign(p, (size_t)value);
      p += value;
    } else if (item.kind == ItemKind::Integer || item.kind == ItemKind::Inquiry) {
      item.number = value;
    } else {
      // Nested bags and unknown kind numbers end here.
      return codes(pCompCode, pReason, XRCC_FAILED, XRRC_FORMAT_ERROR);
    }
    items.push_back(item);
  }
  // Nothing changes unless the whole buffer was read.
  clear_items(*bag);
  // clear_items came first because it drops the nested bags of the old items; assigning alone
  // would lose their handles.
  bag->items = std::move(items);
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

void xrPutBag(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRHBAG Bag, XRINT32 *pCompCode,
              XRINT32 *pReason) {
  XRINT32 length = 0, cc = 0, rc = 0;
  // Asks for the size. With length 0 a usable bag comes back as XRRC_BUFFER_LENGTH_ERROR, so just
  // the other two reasons are real failures here. No lock may be held, since the called function
  // takes the bag mutex, which is not recursive.
  xrBagToBuffer(XRHB_NONE, Bag, 0, nullptr, &length, &cc, &rc);
  if (rc == XRRC_HBAG_ERROR || rc == XRRC_SELECTOR_WRONG_TYPE) return codes(pCompCode, pReason, cc, rc);
  std::vector<char> buffer((size_t)length);
  xrBagToBuffer(XRHB_NONE, Bag, length, buffer.data(), &length, &cc, &rc);
  // The lock is released between the two calls. If another thread has made the bag larger
  // meanwhile, the second call fails here; if smaller, length now holds the new size.
  if (cc != XRCC_OK) return codes(pCompCode, pReason, cc, rc);
  // Calls core directly, so the put hooks of API exits do not see bag messages.
  core_put(Hconn, Hobj, pMsgDesc, pPutMsgOpts, length, buffer.data(), &cc, &rc);
  codes(pCompCode, pReason, cc, rc);
}

void xrGetBag(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRHBAG Bag, XRINT32 *pCompCode,
              XRINT32 *pReason) {
  {
    // An unknown bag is reported before a message is taken from the queue. The lock ends with this
    // block, because xrBufferToBag takes it again and it should not be held while core_get works.
    std::lock_guard<std::mutex> lock(bag_mutex());
    if (!find_bag(Bag)) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  }
  std::vector<char> buffer((size_t)kMaxBagMessage);
  XRMD *md = pMsgDesc;
  XRGMO *gmo = pGetMsgOpts;
  XRINT32 length = kMaxBagMessage, data_length = 0, cc = 0, rc = 0;
  void *data = buffer.data();
  XRINT32 *pdata_length = &data_length;
  core_get(Hconn, Hobj, md, gmo, length, data, pdata_length, &cc, &rc, [] {});
  // A warning still goes on to parsing, and the result of the parsing is then what the caller
  // sees.
  if (cc == XRCC_FAILED) return codes(pCompCode, pReason, cc, rc);
  // Capped at the buffer size, so the parser stays inside the buffer even when a greater data
  // length is reported.
  xrBufferToBag(XRHB_NONE, std::min(data_length, length), buffer.data(), Bag, &cc, &rc);
  codes(pCompCode, pReason, cc, rc);
}

// The command runs directly within this call: the options bag and the two queue handles are not
// read.
void xrExecute(XRHCONN Hconn, XRINT32 Command, XRHBAG, XRHBAG AdminBag, XRHBAG ResponseBag, XRHOBJ, XRHOBJ,
               XRINT32 *pCompCode, XRINT32 *pReason) {
  const std::string qm = connection_qm(Hconn);
  if (qm.empty()) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HCONN_ERROR);
  // The command is executed in this process, but still refused unless the queue manager's command
  // server is running.
  if (!command_server_running(qm)) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_CMD_SERVER_NOT_AVAILABLE);
  XRINT32 reason = 0;
  bool bags_ok = true;
  with_connection_store(Hconn, [&](QueueStore &store, const std::string &) {
    // Held for the whole command, so bag calls of other threads wait. Code under execute_command
    // may use the functions of bag_store.h but not the xr bag calls, which would lock the same
    // mutex again.
    std::lock_guard<std::mutex> lock(bag_mutex());
    Bag *admin = find_bag(AdminBag);
    Bag *response = find_bag(ResponseBag);
    // One bag cannot serve as both, because the response is emptied before the command reads its
    // request.
    if (!admin || !response || AdminBag == ResponseBag) {
      bags_ok = false;
      return;
    }
    clear_items(*response);
    // The command works on a copy, so changes it makes to the request items do not reach the
    // caller's bag.
    Bag admin_copy = *admin;
    reason = execute_command(Command, admin_copy, *find_bag(ResponseBag), store);
    Bag &result = *find_bag(ResponseBag);
    // These two follow whatever the command itself added, and repeat in the bag the outcome that
    // the call returns in its codes.
    add_item(result, XRIASY_COMP_CODE, reason ? XRCC_FAILED : XRCC_OK);
    add_item(result, XRIASY_REASON, reason);
  });
  if (!bags_ok) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_HBAG_ERROR);
  codes(pCompCode, pReason, reason ? XRCC_FAILED : XRCC_OK, reason);
}

void xrPad(XRCHAR *pString, XRINT32 BufferLength, XRCHAR *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason) {
  if (!pString || !pBuffer || BufferLength < 0) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  // Stops at BufferLength, so a longer string is cut. "AB" with length 5 gives the two letters and
  // three blanks, with no terminating zero. memmove lets both pointers name the same area.
  size_t n = strnlen(pString, (size_t)BufferLength);
  std::memmove(pBuffer, pString, n);
  std::memset(pBuffer + n, ' ', (size_t)BufferLength - n);
  // The byte after the field is looked at just when no zero was found within it; pString must
  // therefore be zero-terminated or readable for BufferLength + 1 bytes. A string that fits
  // exactly is not a cut.
  bool cut = n == (size_t)BufferLength && pString[n] != '\0';
  codes(pCompCode, pReason, cut ? XRCC_WARNING : XRCC_OK, cut ? XRRC_STRING_TRUNCATED : XRRC_NONE);
}

void xrTrim(XRINT32 BufferLength, XRCHAR *pBuffer, XRCHAR *pString, XRINT32 *pCompCode, XRINT32 *pReason) {
  if (!pString || !pBuffer || BufferLength < 0) return codes(pCompCode, pReason, XRCC_FAILED, XRRC_BUFFER_LENGTH_ERROR);
  // Blanks and zeros at the end are both dropped, in any mix, while inner ones stay; a field of
  // blanks alone gives an empty string. pString needs room for BufferLength + 1 bytes, as the
  // terminator is added behind the text.
  size_t n = (size_t)BufferLength;
  while (n > 0 && (pBuffer[n - 1] == ' ' || pBuffer[n - 1] == '\0')) --n;
  std::memmove(pString, pBuffer, n);
  pString[n] = '\0';
  codes(pCompCode, pReason, XRCC_OK, XRRC_NONE);
}

}  // extern "C"
