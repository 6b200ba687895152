// Reader of the voucher report: vouchers with their ledger entries, bill allocations and inventory
// entries.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"
#include "support/compact_text.hpp"

namespace vq::tally {
namespace {

// Every element name the reader acts on, told apart in one step: by length first, then by the
// byte where names of that length first differ.
enum class Tag : std::uint8_t {
  Other,
  Voucher,
  Entry,
  Item,
  BillAlloc,
  Guid,
  AlterId,
  Date,
  VType,
  Number,
  Party,
  Narration,
  Reference,
  Amount,
  Pos,
  Cor,
  Cancelled,
  Optional,
  Ledger,
  Deemed,
  Forex,
  Rate,
  BillRef,
  BillType,
  BillAmount,
  BillForex,
  StockItem,
  Billed,
  Actual,
  ItemRate,
  Discount,
  Hsn
};

Tag tag_of(std::string_view n) {
  auto is = [&](std::string_view name, Tag t) { return n == name ? t : Tag::Other; };
  switch (n.size()) {
    case 4:
      switch (n[0]) {
        case 'I':
          return is("ITEM", Tag::Item);
        case 'G':
          return is("GUID", Tag::Guid);
        case 'D':
          return is("DATE", Tag::Date);
        case 'R':
          return is("RATE", Tag::ItemRate);
      }
      return Tag::Other;
    case 5:
      return is("ENTRY", Tag::Entry);
    case 6:
      return is("AMOUNT", Tag::Amount);
    case 7:
      switch (n[0]) {
        case 'V':
          return is("VOUCHER", Tag::Voucher);
        case 'A':
          return is("ALTERID", Tag::AlterId);
        case 'B':
          return is("BILLREF", Tag::BillRef);
        case 'H':
          return is("HSNCODE", Tag::Hsn);
      }
      return Tag::Other;
    case 8:
      switch (n[0]) {
        case 'B':
          return is("BILLTYPE", Tag::BillType);
        case 'D':
          return is("DISCOUNT", Tag::Discount);
      }
      return Tag::Other;
    case 9:
      switch (n[0]) {
        case 'B':
          switch (n[4]) {
            case 'A':
              return is("BILLALLOC", Tag::BillAlloc);
            case 'F':
              return is("BILLFOREX", Tag::BillForex);
            case 'E':
              return is("BILLEDQTY", Tag::Billed);
          }
          return Tag::Other;
        case 'N':
          return is("NARRATION", Tag::Narration);
        case 'R':
          return is("REFERENCE", Tag::Reference);
        case 'A':
          return is("ACTUALQTY", Tag::Actual);
      }
      return Tag::Other;
    case 10:
      switch (n[0]) {
        case 'I':
          return is("ISOPTIONAL", Tag::Optional);
        case 'L':
          return is("LEDGERNAME", Tag::Ledger);
        case 'B':
          return is("BILLAMOUNT", Tag::BillAmount);
      }
      return Tag::Other;
    case 11:
      switch (n[0]) {
        case 'I':
          return is("ISCANCELLED", Tag::Cancelled);
        case 'F':
          return is("FOREXAMOUNT", Tag::Forex);
      }
      return Tag::Other;
    case 13:
      switch (n[0]) {
        case 'V':
          return is("VOUCHERNUMBER", Tag::Number);
        case 'P':
          return is("PLACEOFSUPPLY", Tag::Pos);
        case 'S':
          return is("STOCKITEMNAME", Tag::StockItem);
      }
      return Tag::Other;
    case 14:
      return is("RATEOFEXCHANGE", Tag::Rate);
    case 15:
      switch (n[0]) {
        case 'V':
          return is("VOUCHERTYPENAME", Tag::VType);
        case 'P':
          return is("PARTYLEDGERNAME", Tag::Party);
      }
      return Tag::Other;
    case 16:
      return is("ISDEEMEDPOSITIVE", Tag::Deemed);
    case 18:
      return is("COUNTRYOFRESIDENCE", Tag::Cor);
  }
  return Tag::Other;
}

// Where the text being gathered goes.
enum class K {
  Guid,
  AlterId,
  Date,
  VType,
  Number,
  Party,
  Narration,
  Reference,
  Amount,
  Pos,
  Cor,
  Cancelled,
  Optional,
  ELedger,
  EDeemed,
  EAmount,
  EForex,
  ERate,
  BName,
  BType,
  BAmount,
  BForex,
  IName,
  IBilled,
  IActual,
  IRate,
  IAmount,
  IDiscount,
  IHsn
};

// The first non-blank text wins: a field still empty is one not yet read.
template <std::size_t Bytes>
void store(support::InlineText<Bytes>& slot, std::string_view buffer) {
  const auto t = trim(buffer);
  if (!t.empty()) slot.assign(t);
}
void store(support::Name& slot, std::string_view buffer, support::NameCache& names) {
  const auto t = trim(buffer);
  if (!t.empty()) slot = names.get(t);
}

// A record emptied for the next one: destroyed and built again in place, which costs less than
// assigning a new one field by field (and destroying that one too).
template <class T>
void renew(T& record) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<T>);
  std::destroy_at(&record);
  std::construct_at(&record);
}

// The voucher's lists, moved out of the scratch lists the reader reuses into one block of exactly
// their size, cut from the reader's arena: its entries, then the bills of each entry in turn
// (`bill_counts` tells how many are whose), then its inventory.
void settle_lists(support::ListArena& arena, ports::TallyVoucher& v,
                  std::vector<ports::TallyVoucherEntry>& entries,
                  std::vector<ports::TallyBillAllocation>& bills,
                  const std::vector<std::uint32_t>& bill_counts,
                  std::vector<ports::TallyInventoryEntry>& items) {
  using support::ListBlock;
  ListBlock block(arena, ListBlock::bytes_for<ports::TallyVoucherEntry>(entries.size()) +
                             ListBlock::bytes_for<ports::TallyBillAllocation>(bills.size()) +
                             ListBlock::bytes_for<ports::TallyInventoryEntry>(items.size()));
  v.entries = block.take(std::span(entries));
  const std::span all_bills(bills);
  std::size_t at = 0;
  for (std::size_t i = 0; i < bill_counts.size(); ++i) {
    if (bill_counts[i] == 0) continue;
    v.entries[i].bills = block.take(all_bills.subspan(at, bill_counts[i]));
    at += bill_counts[i];
  }
  v.inventory_entries = block.take(std::span(items));
  entries.clear();
  bills.clear();
  items.clear();
}

}  // namespace

Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(XmlReader& r, std::size_t answer_size) {
  std::vector<ports::TallyVoucher> out;
  // The records are built in place; a record whose required field stayed empty is dropped.
  ports::TallyVoucher v;
  ports::TallyVoucherEntry en;
  ports::TallyBillAllocation b;
  ports::TallyInventoryEntry it;
  // The lists of the voucher in progress, kept between records for their room: the bills of all
  // its entries in one list, the first `bill_mark` of them those of the entries kept so far, and
  // how many each kept entry has.
  std::vector<ports::TallyVoucherEntry> entries;
  std::vector<ports::TallyBillAllocation> bills;
  std::vector<std::uint32_t> bill_counts;
  std::size_t bill_mark = 0;
  std::vector<ports::TallyInventoryEntry> items;
  // The bills of the entry in progress dropped, with it or for a new one.
  auto drop_entry_bills = [&] {
    bills.erase(bills.begin() + static_cast<std::ptrdiff_t>(bill_mark), bills.end());
  };
  support::NameCache names;
  support::ListArena arena;
  bool alter_parsed = false;
  // Which records are open, one bit each: an entry and an item only ever open inside a voucher,
  // a bill allocation only inside an entry, so one test of these bits tells where a field is.
  enum : std::uint8_t { kVoucher = 1, kEntry = 2, kItem = 4, kBill = 8 };
  std::uint8_t at = 0;
  // Directly inside a voucher (items included), directly inside it and in no item, and directly
  // inside an entry.
  auto voucher_level = [&] { return (at & (kVoucher | kEntry)) == kVoucher; };
  auto voucher_only = [&] { return (at & (kVoucher | kEntry | kItem)) == kVoucher; };
  auto entry_level = [&] { return (at & (kEntry | kBill)) == kEntry; };
  auto in_item = [&] { return (at & kItem) != 0; };
  auto in_bill = [&] { return (at & kBill) != 0; };
  std::optional<K> target;
  Tag target_tag = Tag::Other;
  // The text gathered for the target: while it is one piece with nothing to change in it (no
  // reference, no CR), a view of the input; else a copy in `buffer`. Over an answer read as it
  // arrives, a view lasts only through the next event: any event but the field's end, which is
  // the usual one, copies it first.
  std::string buffer;
  std::string_view piece;
  bool gathered = false;
  const bool views_last = r.views_outlive_next();
  auto begin = [&](K k, Tag t) {
    target = k;
    target_tag = t;
    piece = {};
    gathered = false;
  };
  auto gather = [&] {
    if (gathered) return;
    buffer.assign(piece);
    gathered = true;
  };
  auto keep_piece = [&] {
    if (target && !views_last) gather();
  };
  // The tags of the open elements this reader saw start, so that an end is told without looking
  // at its name again (the tokenizer has checked that it matches).
  std::vector<Tag> open;
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      keep_piece();
      const Tag n = tag_of(r.name());
      open.push_back(n);
      // One dispatch on the tag: the records first, then the fields by where they stand.
      switch (n) {
        case Tag::Other:
          break;
        case Tag::Voucher:
          renew(v);
          entries.clear();
          bills.clear();
          bill_counts.clear();
          bill_mark = 0;
          items.clear();
          alter_parsed = false;
          at = kVoucher;
          target.reset();
          break;
        case Tag::Entry:
          if (at & kVoucher) {
            renew(en);
            drop_entry_bills();
            at = (at | kEntry) & ~kBill;
            target.reset();
          }
          break;
        case Tag::Item:
          if (at & kVoucher) {
            renew(it);
            at |= kItem;
            target.reset();
          }
          break;
        case Tag::BillAlloc:
          if (at & kEntry) {
            renew(b);
            at |= kBill;
            target.reset();
          }
          break;
        case Tag::Guid:
          if (voucher_only() && v.guid.empty()) begin(K::Guid, n);
          break;
        case Tag::AlterId:
          if (voucher_level() && !alter_parsed) begin(K::AlterId, n);
          break;
        case Tag::Date:
          if (voucher_level() && v.date.empty()) begin(K::Date, n);
          break;
        case Tag::VType:
          if (voucher_level() && v.voucher_type.empty()) begin(K::VType, n);
          break;
        case Tag::Number:
          if (voucher_level() && v.number.empty()) begin(K::Number, n);
          break;
        case Tag::Party:
          if (voucher_level() && v.party.empty()) begin(K::Party, n);
          break;
        case Tag::Narration:
          if (voucher_level() && v.narration.empty()) begin(K::Narration, n);
          break;
        case Tag::Reference:
          if (voucher_level() && v.reference.empty()) begin(K::Reference, n);
          break;
        case Tag::Amount:
          if (entry_level()) {
            if (en.amount.empty()) begin(K::EAmount, n);
          } else if (in_item()) {
            if (it.amount.empty()) begin(K::IAmount, n);
          } else if (voucher_only() && v.amount.empty()) {
            begin(K::Amount, n);
          }
          break;
        case Tag::Pos:
          if (voucher_only() && v.place_of_supply.empty()) begin(K::Pos, n);
          break;
        case Tag::Cor:
          if (voucher_only() && v.country_of_residence.empty()) begin(K::Cor, n);
          break;
        case Tag::Cancelled:
          if (voucher_only()) begin(K::Cancelled, n);
          break;
        case Tag::Optional:
          if (voucher_only()) begin(K::Optional, n);
          break;
        case Tag::Ledger:
          if (entry_level() && en.ledger.empty()) begin(K::ELedger, n);
          break;
        case Tag::Deemed:
          if (entry_level()) begin(K::EDeemed, n);
          break;
        case Tag::Forex:
          if (entry_level() && en.forex_amount.empty()) begin(K::EForex, n);
          break;
        case Tag::Rate:
          if (entry_level() && en.rate_of_exchange.empty()) begin(K::ERate, n);
          break;
        case Tag::BillRef:
          if (in_bill() && b.name.empty()) begin(K::BName, n);
          break;
        case Tag::BillType:
          if (in_bill() && b.bill_type.empty()) begin(K::BType, n);
          break;
        case Tag::BillAmount:
          if (in_bill() && b.amount.empty()) begin(K::BAmount, n);
          break;
        case Tag::BillForex:
          if (in_bill() && b.forex_amount.empty()) begin(K::BForex, n);
          break;
        case Tag::StockItem:
          if (in_item() && it.stock_item.empty()) begin(K::IName, n);
          break;
        case Tag::Billed:
          if (in_item() && it.billed_qty.empty()) begin(K::IBilled, n);
          break;
        case Tag::Actual:
          if (in_item() && it.actual_qty.empty()) begin(K::IActual, n);
          break;
        case Tag::ItemRate:
          if (in_item() && it.rate.empty()) begin(K::IRate, n);
          break;
        case Tag::Discount:
          if (in_item() && it.discount.empty()) begin(K::IDiscount, n);
          break;
        case Tag::Hsn:
          if (in_item() && it.hsn.empty()) begin(K::IHsn, n);
          break;
      }
    } else if (e == XmlEvent::Text) {
      if (!target) continue;
      const std::string_view t = r.text();
      if (!gathered && piece.empty() && !has_cr(t)) {
        piece = t;
      } else {
        gather();
        append_text(buffer, t);
      }
    } else if (e == XmlEvent::Ref) {
      if (!target) continue;
      gather();
      append_reference(buffer, r.text());
    } else if (e == XmlEvent::End) {
      // Elements opened before this reader was given the tokenizer are told by their name.
      Tag n;
      if (open.empty()) {
        n = tag_of(r.name());
      } else {
        n = open.back();
        open.pop_back();
      }
      // The end of the field being read is the usual end, and never a record's (a field's tag is
      // none of theirs): told first.
      if (target && n == target_tag) {
        const K k = *target;
        target.reset();
        const std::string_view text = gathered ? std::string_view(buffer) : piece;
        switch (k) {
          case K::Guid:
            store(v.guid, text);
            break;
          case K::AlterId:
            if (auto a = parse_alter_id(text)) {
              v.alter_id = *a;
              alter_parsed = true;
            }
            break;
          case K::Date:
            store(v.date, text);
            break;
          case K::VType:
            store(v.voucher_type, text, names);
            break;
          case K::Number:
            store(v.number, text);
            break;
          case K::Party:
            store(v.party, text, names);
            break;
          case K::Narration:
            store(v.narration, text);
            break;
          case K::Reference:
            store(v.reference, text);
            break;
          case K::Amount:
            store(v.amount, text);
            break;
          case K::Pos:
            store(v.place_of_supply, text, names);
            break;
          case K::Cor:
            store(v.country_of_residence, text, names);
            break;
          case K::Cancelled:
            v.is_cancelled = is_yes(trim(text));
            break;
          case K::Optional:
            v.is_optional = is_yes(trim(text));
            break;
          case K::ELedger:
            store(en.ledger, text, names);
            break;
          case K::EDeemed:
            en.is_deemed_positive = is_yes(trim(text));
            break;
          case K::EAmount:
            store(en.amount, text);
            break;
          case K::EForex:
            store(en.forex_amount, text);
            break;
          case K::ERate:
            store(en.rate_of_exchange, text);
            break;
          case K::BName:
            store(b.name, text);
            break;
          case K::BType:
            store(b.bill_type, text, names);
            break;
          case K::BAmount:
            store(b.amount, text);
            break;
          case K::BForex:
            store(b.forex_amount, text);
            break;
          case K::IName:
            store(it.stock_item, text, names);
            break;
          case K::IBilled:
            store(it.billed_qty, text);
            break;
          case K::IActual:
            store(it.actual_qty, text);
            break;
          case K::IRate:
            store(it.rate, text);
            break;
          case K::IAmount:
            store(it.amount, text);
            break;
          case K::IDiscount:
            store(it.discount, text);
            break;
          case K::IHsn:
            store(it.hsn, text, names);
            break;
        }
        continue;
      }
      keep_piece();
      switch (n) {
        case Tag::BillAlloc:
          if (!(at & kBill)) break;
          if (!b.name.empty()) bills.push_back(std::move(b));
          at &= ~kBill;
          target.reset();
          break;
        case Tag::Entry:
          if (!(at & kEntry)) break;
          if (!en.ledger.empty()) {
            entries.push_back(std::move(en));
            bill_counts.push_back(static_cast<std::uint32_t>(bills.size() - bill_mark));
            bill_mark = bills.size();
          } else {
            drop_entry_bills();
          }
          at &= ~(kEntry | kBill);
          target.reset();
          break;
        case Tag::Item:
          if (!(at & kItem)) break;
          if (!it.stock_item.empty()) items.push_back(std::move(it));
          at &= ~kItem;
          target.reset();
          break;
        case Tag::Voucher:
          if (!(at & kVoucher)) break;
          if (!v.guid.empty() && !v.voucher_type.empty()) {
            drop_entry_bills();  // of an entry still open
            settle_lists(arena, v, entries, bills, bill_counts, items);
            if (out.size() == out.capacity()) {
              // Room for the vouchers the rest of the answer holds, at the bytes per
              // voucher so far.
              const std::size_t read = std::max<std::size_t>(r.offset(), 1);
              const std::size_t per = std::max<std::size_t>(read / (out.size() + 1), 1);
              const std::size_t rest = (answer_size - std::min(read, answer_size)) / per;
              // Never past twice what was read, as a list doubling would, so that a few small
              // vouchers before a long tail of something else reserve nothing they do not hold.
              const std::size_t n = out.size();
              out.reserve(std::clamp(n + 1 + rest + rest / 16, n + n / 4 + 16, 2 * n + 16));
            }
            out.push_back(std::move(v));
          }
          at = 0;
          target.reset();
          break;
        default:
          break;
      }
    } else if (e == XmlEvent::Empty) {
      keep_piece();
    }
  }
  Parsed<std::vector<ports::TallyVoucher>> p;
  p.value = std::move(out);
  if (e == XmlEvent::Error) p.error = r.error();
  return p;
}

}  // namespace vq::tally
