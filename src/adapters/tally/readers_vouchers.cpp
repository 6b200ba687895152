// Reader of the voucher report: vouchers with their ledger entries, bill allocations and inventory
// entries.
#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace vq::tally {
namespace {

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

void store(std::optional<std::string>& slot, std::string_view buffer) {
  const auto t = trim(buffer);
  if (!t.empty()) slot = std::string(t);
}

struct Entry {
  std::optional<std::string> ledger, amount, forex, rate;
  bool deemed = false;
  std::vector<ports::TallyBillAllocation> bills;
};
struct Bill {
  std::optional<std::string> name, type, amount, forex;
};
struct Item {
  std::optional<std::string> name, billed, actual, rate, amount, discount, hsn;
};
struct Voucher {
  std::optional<std::string> guid, date, vtype, number, party, narration, reference, amount, pos,
      cor;
  std::int64_t alter_id = 0;
  bool alter_parsed = false, cancelled = false, optional = false;
  std::vector<ports::TallyVoucherEntry> entries;
  std::vector<ports::TallyInventoryEntry> items;
};

}  // namespace

Parsed<std::vector<ports::TallyVoucher>> parse_vouchers(std::string_view answer) {
  std::vector<ports::TallyVoucher> out;
  Voucher v;
  Entry en;
  Bill b;
  Item it;
  bool in_v = false, in_e = false, in_i = false, in_b = false;
  std::optional<K> target;
  std::string element;
  std::string buffer;
  XmlReader r(answer);
  auto begin = [&](K k, std::string_view n) {
    target = k;
    element = std::string(n);
    buffer.clear();
  };
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      const auto n = r.name();
      if (n == "VOUCHER") {
        v = Voucher{};
        in_v = true;
        in_e = in_i = in_b = false;
        target.reset();
        continue;
      }
      if (n == "ENTRY" && in_v) {
        en = Entry{};
        in_e = true;
        in_b = false;
        target.reset();
        continue;
      }
      if (n == "ITEM" && in_v) {
        it = Item{};
        in_i = true;
        target.reset();
        continue;
      }
      if (n == "BILLALLOC" && in_e) {
        b = Bill{};
        in_b = true;
        target.reset();
        continue;
      }
      if (!in_v) continue;
      const bool voucher_level = !in_e;          // inside a voucher, not in an entry
      const bool voucher_only = !in_e && !in_i;  // neither in an entry nor in an item
      const bool entry_level = in_e && !in_b;
      if (n == "GUID") {
        if (voucher_only && !v.guid) begin(K::Guid, n);
      } else if (n == "ALTERID") {
        if (voucher_level && !v.alter_parsed) begin(K::AlterId, n);
      } else if (n == "DATE") {
        if (voucher_level && !v.date) begin(K::Date, n);
      } else if (n == "VOUCHERTYPENAME") {
        if (voucher_level && !v.vtype) begin(K::VType, n);
      } else if (n == "VOUCHERNUMBER") {
        if (voucher_level && !v.number) begin(K::Number, n);
      } else if (n == "PARTYLEDGERNAME") {
        if (voucher_level && !v.party) begin(K::Party, n);
      } else if (n == "NARRATION") {
        if (voucher_level && !v.narration) begin(K::Narration, n);
      } else if (n == "REFERENCE") {
        if (voucher_level && !v.reference) begin(K::Reference, n);
      } else if (n == "AMOUNT") {
        if (entry_level) {
          if (!en.amount) begin(K::EAmount, n);
        } else if (in_i) {
          if (!it.amount) begin(K::IAmount, n);
        } else if (voucher_only && !v.amount) {
          begin(K::Amount, n);
        }
      } else if (n == "PLACEOFSUPPLY") {
        if (voucher_only && !v.pos) begin(K::Pos, n);
      } else if (n == "COUNTRYOFRESIDENCE") {
        if (voucher_only && !v.cor) begin(K::Cor, n);
      } else if (n == "ISCANCELLED") {
        if (voucher_only) begin(K::Cancelled, n);
      } else if (n == "ISOPTIONAL") {
        if (voucher_only) begin(K::Optional, n);
      } else if (n == "LEDGERNAME") {
        if (entry_level && !en.ledger) begin(K::ELedger, n);
      } else if (n == "ISDEEMEDPOSITIVE") {
        if (entry_level) begin(K::EDeemed, n);
      } else if (n == "FOREXAMOUNT") {
        if (entry_level && !en.forex) begin(K::EForex, n);
      } else if (n == "RATEOFEXCHANGE") {
        if (entry_level && !en.rate) begin(K::ERate, n);
      } else if (n == "BILLREF") {
        if (in_b && !b.name) begin(K::BName, n);
      } else if (n == "BILLTYPE") {
        if (in_b && !b.type) begin(K::BType, n);
      } else if (n == "BILLAMOUNT") {
        if (in_b && !b.amount) begin(K::BAmount, n);
      } else if (n == "BILLFOREX") {
        if (in_b && !b.forex) begin(K::BForex, n);
      } else if (n == "STOCKITEMNAME") {
        if (in_i && !it.name) begin(K::IName, n);
      } else if (n == "BILLEDQTY") {
        if (in_i && !it.billed) begin(K::IBilled, n);
      } else if (n == "ACTUALQTY") {
        if (in_i && !it.actual) begin(K::IActual, n);
      } else if (n == "RATE") {
        if (in_i && !it.rate) begin(K::IRate, n);
      } else if (n == "DISCOUNT") {
        if (in_i && !it.discount) begin(K::IDiscount, n);
      } else if (n == "HSNCODE") {
        if (in_i && !it.hsn) begin(K::IHsn, n);
      }
    } else if (e == XmlEvent::Text) {
      if (target) append_text(buffer, r.text());
    } else if (e == XmlEvent::Ref) {
      if (target) append_reference(buffer, r.text());
    } else if (e == XmlEvent::End) {
      const auto n = r.name();
      if (n == "BILLALLOC" && in_b) {
        if (b.name) {
          en.bills.push_back(
              {std::move(*b.name), std::move(b.type), b.amount.value_or(""), std::move(b.forex)});
        }
        in_b = false;
        target.reset();
        continue;
      }
      if (n == "ENTRY" && in_e) {
        if (en.ledger) {
          v.entries.push_back({std::move(*en.ledger), en.deemed, en.amount.value_or(""),
                               std::move(en.forex), std::move(en.rate), std::move(en.bills)});
        }
        in_e = in_b = false;
        target.reset();
        continue;
      }
      if (n == "ITEM" && in_i) {
        if (it.name) {
          v.items.push_back({std::move(*it.name), std::move(it.billed), std::move(it.actual),
                             std::move(it.rate), std::move(it.amount), std::move(it.discount),
                             std::move(it.hsn)});
        }
        in_i = false;
        target.reset();
        continue;
      }
      if (n == "VOUCHER" && in_v) {
        if (v.guid && v.vtype) {
          ports::TallyVoucher out_v;
          out_v.guid = std::move(*v.guid);
          out_v.alter_id = v.alter_id;
          out_v.date = v.date.value_or("");
          out_v.voucher_type = std::move(*v.vtype);
          out_v.number = std::move(v.number);
          out_v.party = std::move(v.party);
          out_v.narration = std::move(v.narration);
          out_v.reference = std::move(v.reference);
          out_v.amount = std::move(v.amount);
          out_v.place_of_supply = std::move(v.pos);
          out_v.country_of_residence = std::move(v.cor);
          out_v.is_cancelled = v.cancelled;
          out_v.is_optional = v.optional;
          out_v.entries = std::move(v.entries);
          out_v.inventory_entries = std::move(v.items);
          out.push_back(std::move(out_v));
        }
        in_v = in_e = in_i = in_b = false;
        target.reset();
        continue;
      }
      if (!target || n != element) continue;
      const K k = *target;
      target.reset();
      switch (k) {
        case K::Guid:
          store(v.guid, buffer);
          break;
        case K::AlterId:
          if (auto a = parse_alter_id(buffer)) {
            v.alter_id = *a;
            v.alter_parsed = true;
          }
          break;
        case K::Date:
          store(v.date, buffer);
          break;
        case K::VType:
          store(v.vtype, buffer);
          break;
        case K::Number:
          store(v.number, buffer);
          break;
        case K::Party:
          store(v.party, buffer);
          break;
        case K::Narration:
          store(v.narration, buffer);
          break;
        case K::Reference:
          store(v.reference, buffer);
          break;
        case K::Amount:
          store(v.amount, buffer);
          break;
        case K::Pos:
          store(v.pos, buffer);
          break;
        case K::Cor:
          store(v.cor, buffer);
          break;
        case K::Cancelled:
          v.cancelled = is_yes(trim(buffer));
          break;
        case K::Optional:
          v.optional = is_yes(trim(buffer));
          break;
        case K::ELedger:
          store(en.ledger, buffer);
          break;
        case K::EDeemed:
          en.deemed = is_yes(trim(buffer));
          break;
        case K::EAmount:
          store(en.amount, buffer);
          break;
        case K::EForex:
          store(en.forex, buffer);
          break;
        case K::ERate:
          store(en.rate, buffer);
          break;
        case K::BName:
          store(b.name, buffer);
          break;
        case K::BType:
          store(b.type, buffer);
          break;
        case K::BAmount:
          store(b.amount, buffer);
          break;
        case K::BForex:
          store(b.forex, buffer);
          break;
        case K::IName:
          store(it.name, buffer);
          break;
        case K::IBilled:
          store(it.billed, buffer);
          break;
        case K::IActual:
          store(it.actual, buffer);
          break;
        case K::IRate:
          store(it.rate, buffer);
          break;
        case K::IAmount:
          store(it.amount, buffer);
          break;
        case K::IDiscount:
          store(it.discount, buffer);
          break;
        case K::IHsn:
          store(it.hsn, buffer);
          break;
      }
    }
  }
  Parsed<std::vector<ports::TallyVoucher>> p;
  p.value = std::move(out);
  if (e == XmlEvent::Error) p.error = r.error();
  return p;
}

}  // namespace vq::tally
