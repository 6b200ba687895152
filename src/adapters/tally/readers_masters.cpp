// Readers of the master exports, the AlterID marks and the company profile.
#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "adapters/tally/xml_reader.hpp"

namespace vq::tally {
namespace {

// Blank text leaves the slot untouched. The readers test the slot at a start tag, so after an
// empty GUID element a later GUID can still fill it. The overwrite here is unconditional: it is
// that test at the start tag that makes the first non-blank value win.
void set_trimmed(std::optional<std::string>& slot, std::string_view text) {
  const auto t = trim(text);
  if (!t.empty()) slot = std::string(t);
}

// Same rule as set_trimmed, but the blank test is made on the cleaned text, so text that cleaning
// reduces to nothing also leaves the slot open.
void set_clean(std::optional<std::string>& slot, std::string_view text) {
  auto t = clean_text(text);
  if (!t.empty()) slot = std::move(t);
}

// A value that cleaning empties becomes nullopt, so callers never get a present but empty string.
std::optional<std::string> clean_optional(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = clean_text(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// The name comes from the NAME attribute of the record's start tag, not from a child element. An
// absent or blank attribute gives nullopt, and the master readers then drop the record at its end
// tag. Ledgers pass `clean` as false and keep the name merely trimmed; groups and stock masters
// pass true.
std::optional<std::string> master_name(std::string_view attrs, bool clean) {
  auto v = attribute(attrs, "NAME");
  if (!v) return std::nullopt;
  std::string n = clean ? clean_text(*v) : std::string(trim(*v));
  if (n.empty()) return std::nullopt;
  return n;
}

// The capture state shared by the readers: a target key and the element that set it.
template <class Key>
struct Capture {
  // Set exactly while a field is being gathered. There is one capture at a time, so beginning
  // another abandons the first.
  std::optional<Key> target;
  // An owned copy, so the comparison at the end tag does not rest on a view from the tokenizer
  // that later events may outdate.
  std::string element;
  // Stays readable after end() has returned the key, and is emptied by the next begin().
  std::string buffer;

  void begin(Key k, std::string_view name) {
    target = k;
    element = std::string(name);
    buffer.clear();
  }
  void clear() { target.reset(); }
  // Depth is not checked: text inside a child that begins no capture of its own is gathered along
  // with the field's. Text and references arrive as separate events and are joined in the buffer
  // in document order.
  void text(XmlReader& r, XmlEvent e) {
    if (!target) return;
    if (e == XmlEvent::Text) append_text(buffer, r.text());
    if (e == XmlEvent::Ref) append_reference(buffer, r.text());
  }
  // The key when this end tag closes the captured element.
  std::optional<Key> end(std::string_view name) {
    // End tags of other elements return nothing and leave the capture running. If an element is
    // nested in one of the same name and both begin a capture, the inner end tag closes it and the
    // outer one finds no target.
    if (!target || name != element) return std::nullopt;
    auto k = target;
    target.reset();
    return k;
  }
};

// `end` is the event that stopped the caller's loop. On an error the result carries both the
// message and the records finished before it, so a caller has to look at `error` to tell a partial
// list from a whole one.
template <class T>
Parsed<std::vector<T>> finish(std::vector<T> records, XmlEvent end, const XmlReader& r) {
  Parsed<std::vector<T>> p;
  p.value = std::move(records);
  if (end == XmlEvent::Error) p.error = r.error();
  return p;
}

}  // namespace

std::optional<std::string> drop_primary_parent(std::optional<std::string> parent) {
  // The length test spares other names the lower-cased copy: "PRIMARY" gives nullopt, while
  // "Primary Group" comes back unchanged. Nothing is trimmed here, so surrounding blanks would
  // prevent the match; parse_groups passes text that is already cleaned.
  if (parent && parent->size() == 7) {
    std::string l;
    for (char c : *parent) l.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (l == "primary") return std::nullopt;
  }
  return parent;
}

// Works as a small state machine: a LEDGER start resets the slots, start tags of known fields
// begin a capture, their end tags store the buffer in a slot, and the LEDGER end tag builds the
// record. Fields may come in any order, because the choices between alternative sources are made
// only at that end tag.
Parsed<std::vector<ports::TallyLedger>> parse_ledgers(XmlReader& r) {
  enum class K {
    Guid,
    Parent,
    Primary,
    Opening,
    Gstin,
    Pan,
    State,
    Country,
    GstReg,
    // The two keys with an extra N hold values found inside LEDGSTREGDETAILS.LIST; they are kept
    // apart so that they serve only as a fallback.
    NGstReg,
    NGstin,
    BillWise,
    Credit,
    Email,
    Phone,
    Addr,
    Pincode,
    AlterId
  };
  struct Slots {
    std::optional<std::string> name, guid, parent, primary, opening, gstin, pan, state, country,
        gstreg, ngstreg, ngstin, credit, email, phone, pincode;
    std::vector<std::string> address;
    std::optional<bool> bill_wise;
    std::int64_t alter_id = 0;
    // Kept beside the number because 0 is also the value of a ledger with no ALTERID, so the
    // number alone can't tell whether one was read.
    bool alter_parsed = false;
  } s;
  std::vector<ports::TallyLedger> out;
  Capture<K> cap;
  bool in_ledger = false, in_gst = false;
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      const auto n = r.name();
      if (n == "LEDGER") {
        // Also discards a ledger still open: a LEDGER nested in another takes over the slots and
        // the outer one is lost. Clearing the capture below keeps text begun in the old ledger out
        // of the new one.
        s = Slots{};
        s.name = master_name(r.attributes(), false);
        in_ledger = true;
        in_gst = false;
        cap.clear();
        continue;
      }
      if (!in_ledger) continue;
      if (n == "LEDGSTREGDETAILS.LIST") {
        // While this is set, COUNTRYNAME and ADDRESS are ignored and the registration type goes to
        // its fallback slot. Fields such as PINCODE don't look at the flag and are read inside the
        // list as well.
        in_gst = true;
        continue;
      }
      // The tests on the slots make the first non-blank value win, and PARTYGSTIN and LEDGERGSTIN
      // compete for one slot by document order. The two fallback keys have no such test, so with
      // several detail lists the last non-blank value wins. ADDRESS has none either, since it
      // repeats once per line.
      std::optional<K> k;
      if (n == "GUID" && !s.guid)
        k = K::Guid;
      else if (n == "PARENT" && !s.parent)
        k = K::Parent;
      else if (n == "_PRIMARYGROUP" && !s.primary)
        k = K::Primary;
      else if (n == "OPENINGBALANCE" && !s.opening)
        k = K::Opening;
      else if ((n == "PARTYGSTIN" || n == "LEDGERGSTIN") && !s.gstin)
        k = K::Gstin;
      else if (n == "INCOMETAXNUMBER" && !s.pan)
        k = K::Pan;
      else if (n == "LEDSTATENAME" && !s.state)
        k = K::State;
      else if (n == "COUNTRYNAME" && !in_gst && !s.country)
        k = K::Country;
      else if (n == "GSTREGISTRATIONTYPE" && !in_gst && !s.gstreg)
        k = K::GstReg;
      else if (n == "GSTREGISTRATIONTYPE" && in_gst)
        k = K::NGstReg;
      else if (n == "GSTIN" && in_gst)
        k = K::NGstin;
      else if (n == "ISBILLWISEON" && !s.bill_wise)
        k = K::BillWise;
      else if (n == "CREDITLIMIT" && !s.credit)
        k = K::Credit;
      else if (n == "EMAIL" && !s.email)
        k = K::Email;
      else if ((n == "LEDGERPHONE" || n == "LEDGERMOBILE") && !s.phone)
        k = K::Phone;
      else if (n == "ADDRESS" && !in_gst)
        k = K::Addr;
      else if (n == "PINCODE" && !s.pincode)
        k = K::Pincode;
      else if (n == "ALTERID" && !s.alter_parsed)
        k = K::AlterId;
      // An element that is unknown, or whose slot is already filled, begins nothing and leaves a
      // running capture as it is.
      if (k) cap.begin(*k, n);
    } else if (e == XmlEvent::Text || e == XmlEvent::Ref) {
      cap.text(r, e);
    } else if (e == XmlEvent::End) {
      const auto n = r.name();
      // Only the end of the ledger in progress finishes one: after a LEDGER nested in another has
      // been finished, its slots are spent and the outer end tag adds nothing.
      if (n == "LEDGER" && in_ledger) {
        // Until the next LEDGER starts, field elements are ignored, so nothing that follows can
        // leak into a spent record.
        in_ledger = false;
        cap.clear();
        // A ledger without a name or a GUID is dropped silently; it does not set `error`.
        if (s.name && s.guid) {
          ports::TallyLedger l;
          l.name = std::move(*s.name);
          l.guid = std::move(*s.guid);
          l.alter_id = s.alter_id;
          // A missing parent becomes an empty string here, whereas groups keep it optional. A
          // parent called "Primary" is kept as it stands.
          l.parent = s.parent.value_or("");
          l.primary_group = std::move(s.primary);
          l.opening_balance = std::move(s.opening);
          // The ledger's own value is preferred to the nested one even when the nested one came
          // first in the document. The registration type below is chosen the same way.
          l.gstin = clean_optional(s.gstin ? s.gstin : s.ngstin);
          l.pan = std::move(s.pan);
          l.state = std::move(s.state);
          l.country = clean_optional(s.country);
          l.gst_registration_type = clean_optional(s.gstreg ? s.gstreg : s.ngstreg);
          l.bill_wise = s.bill_wise;
          l.credit_limit = std::move(s.credit);
          l.email = std::move(s.email);
          l.phone = std::move(s.phone);
          if (!s.address.empty()) {
            std::string a;
            // Lines "12 Main Rd" and "Pune" give "12 Main Rd, Pune". Blank lines were never
            // stored, so `a` is empty only before the first line and no stray separator appears.
            for (auto& line : s.address) {
              if (!a.empty()) a += ", ";
              a += line;
            }
            l.address = std::move(a);
          }
          l.pincode = std::move(s.pincode);
          out.push_back(std::move(l));
        }
        continue;
      }
      if (in_ledger && n == "LEDGSTREGDETAILS.LIST") {
        in_gst = false;
        continue;
      }
      // Closes a field only if this end tag matches the captured element; the ends of ignored
      // elements yield no key.
      const auto k = cap.end(n);
      if (!k) continue;
      const std::string& b = cap.buffer;
      switch (*k) {
        case K::Guid:
          set_trimmed(s.guid, b);
          break;
        case K::Parent:
          set_trimmed(s.parent, b);
          break;
        case K::Primary:
          set_trimmed(s.primary, b);
          break;
        case K::Opening:
          set_trimmed(s.opening, b);
          break;
        case K::Gstin:
          set_trimmed(s.gstin, b);
          break;
        case K::Pan:
          set_trimmed(s.pan, b);
          break;
        case K::State:
          set_trimmed(s.state, b);
          break;
        case K::Country:
          set_trimmed(s.country, b);
          break;
        case K::GstReg:
          set_trimmed(s.gstreg, b);
          break;
        case K::NGstReg:
          set_trimmed(s.ngstreg, b);
          break;
        case K::NGstin:
          set_trimmed(s.ngstin, b);
          break;
        case K::Credit:
          set_trimmed(s.credit, b);
          break;
        case K::Email:
          set_trimmed(s.email, b);
          break;
        case K::Phone:
          set_trimmed(s.phone, b);
          break;
        case K::Pincode:
          set_trimmed(s.pincode, b);
          break;
        case K::Addr: {
          const auto t = trim(b);
          if (!t.empty()) s.address.emplace_back(t);
          break;
        }
        case K::BillWise: {
          const auto t = trim(b);
          // Any non-blank text settles the flag, as yes or as not yes. Blank text leaves it unset,
          // so "not stated" stays distinct from "no".
          if (!t.empty()) s.bill_wise = is_yes(t);
          break;
        }
        case K::AlterId:
          // Text that doesn't parse leaves `alter_parsed` false, so a later ALTERID in the same
          // ledger can still supply the number.
          if (auto v = parse_alter_id(b)) {
            s.alter_id = *v;
            s.alter_parsed = true;
          }
          break;
      }
    }
  }
  // `e` still holds the event that ended the loop, which is how finish() tells the input's end
  // from an error.
  return finish(std::move(out), e, r);
}

// Follows the same steps as parse_ledgers with fewer fields, but stores cleaned rather than
// trimmed text, names included.
Parsed<std::vector<ports::TallyGroup>> parse_groups(XmlReader& r) {
  enum class K { Guid, Parent, Primary, AlterId };
  struct Slots {
    std::optional<std::string> name, guid, parent, primary;
    std::int64_t alter_id = 0;
    bool alter_parsed = false;
  } s;
  std::vector<ports::TallyGroup> out;
  Capture<K> cap;
  bool in_group = false;
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      const auto n = r.name();
      if (n == "GROUP") {
        // A GROUP that starts before the previous one has ended replaces it, and the unfinished
        // one is not kept.
        s = Slots{};
        s.name = master_name(r.attributes(), true);
        in_group = true;
        cap.clear();
        continue;
      }
      if (!in_group) continue;
      if (n == "GUID" && !s.guid)
        cap.begin(K::Guid, n);
      else if (n == "PARENT" && !s.parent)
        cap.begin(K::Parent, n);
      else if (n == "_PRIMARYGROUP" && !s.primary)
        cap.begin(K::Primary, n);
      else if (n == "ALTERID" && !s.alter_parsed)
        cap.begin(K::AlterId, n);
    } else if (e == XmlEvent::Text || e == XmlEvent::Ref) {
      cap.text(r, e);
    } else if (e == XmlEvent::End) {
      const auto n = r.name();
      if (n == "GROUP" && in_group) {
        in_group = false;
        cap.clear();
        if (s.name && s.guid) {
          ports::TallyGroup g;
          g.name = std::move(*s.name);
          g.guid = std::move(*s.guid);
          g.alter_id = s.alter_id;
          // A group directly under "Primary" gets no parent, so top-level groups are those whose
          // parent is empty. The slot is already cleaned, which the exact comparison relies on.
          g.parent = drop_primary_parent(std::move(s.parent));
          g.primary_group = std::move(s.primary);
          out.push_back(std::move(g));
        }
        continue;
      }
      const auto k = cap.end(n);
      if (!k) continue;
      switch (*k) {
        case K::Guid:
          set_clean(s.guid, cap.buffer);
          break;
        case K::Parent:
          set_clean(s.parent, cap.buffer);
          break;
        case K::Primary:
          set_clean(s.primary, cap.buffer);
          break;
        case K::AlterId:
          if (auto v = parse_alter_id(cap.buffer)) {
            s.alter_id = *v;
            s.alter_parsed = true;
          }
          break;
      }
    }
  }
  return finish(std::move(out), e, r);
}

Parsed<std::vector<ports::TallyStockMaster>> parse_stock_masters(XmlReader& r,
                                                                 std::string_view element,
                                                                 std::string_view kind) {
  enum class K { Guid, Parent, Base, Opening, Tos, Hsn, AlterId };
  // Doubles as the flag for being inside a record: it is set at the record's start tag and reset
  // at its end tag.
  std::optional<ports::TallyStockMaster> cur;
  // Held outside the record so that "not read yet" can be told from a value; both must be present
  // for the record to be kept.
  std::optional<std::string> name, guid;
  bool alter_parsed = false;
  std::vector<ports::TallyStockMaster> out;
  Capture<K> cap;
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      const auto n = r.name();
      // Tested before the field names, so `element` must not be the name of one of the fields
      // below, or that field would start a new record.
      if (n == element) {
        cur = ports::TallyStockMaster{};
        cur->kind = std::string(kind);
        name = master_name(r.attributes(), true);
        guid.reset();
        alter_parsed = false;
        cap.clear();
        continue;
      }
      if (!cur) continue;
      if (n == "GUID" && !guid)
        cap.begin(K::Guid, n);
      else if (n == "PARENT" && !cur->parent)
        cap.begin(K::Parent, n);
      else if (n == "BASEUNITS" && !cur->base_units)
        cap.begin(K::Base, n);
      else if (n == "OPENINGBALANCE" && !cur->opening_balance)
        cap.begin(K::Opening, n);
      else if (n == "GSTTYPEOFSUPPLY" && !cur->gst_type_of_supply)
        cap.begin(K::Tos, n);
      else if (n == "HSNCODE" && !cur->hsn)
        cap.begin(K::Hsn, n);
      else if (n == "ALTERID" && !alter_parsed)
        cap.begin(K::AlterId, n);
    } else if (e == XmlEvent::Text || e == XmlEvent::Ref) {
      cap.text(r, e);
    } else if (e == XmlEvent::End) {
      const auto n = r.name();
      if (n == element && cur) {
        cap.clear();
        if (name && guid) {
          cur->name = std::move(*name);
          cur->guid = std::move(*guid);
          out.push_back(std::move(*cur));
        }
        // Done for dropped records too, so that elements between two records are ignored. The
        // moved-from contents are never read again.
        cur.reset();
        continue;
      }
      const auto k = cap.end(n);
      if (!k || !cur) continue;
      switch (*k) {
        case K::Guid:
          set_clean(guid, cap.buffer);
          break;
        case K::Parent:
          set_clean(cur->parent, cap.buffer);
          break;
        case K::Base:
          set_clean(cur->base_units, cap.buffer);
          break;
        case K::Opening:
          set_clean(cur->opening_balance, cap.buffer);
          break;
        case K::Tos:
          set_clean(cur->gst_type_of_supply, cap.buffer);
          break;
        case K::Hsn:
          set_clean(cur->hsn, cap.buffer);
          break;
        case K::AlterId:
          if (auto v = parse_alter_id(cap.buffer)) {
            cur->alter_id = *v;
            alter_parsed = true;
          }
          break;
      }
    }
  }
  return finish(std::move(out), e, r);
}

// Both marks keep their defaults if their elements are missing. Each complete element overwrites
// its mark, so the last one in the answer counts, and text that doesn't parse stores 0. An element
// cut off before its end tag stores nothing.
ports::MaxAlterIds parse_max_alter_ids(std::string_view answer) {
  ports::MaxAlterIds m;
  XmlReader r(answer);
  enum class K { None, Master, Voucher } capture = K::None;
  std::string buffer;
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      if (r.name() == "ALTMSTID") {
        capture = K::Master;
        buffer.clear();
      } else if (r.name() == "ALTVCHID") {
        capture = K::Voucher;
        buffer.clear();
      }
    } else if (capture != K::None && e == XmlEvent::Text) {
      append_text(buffer, r.text());
    } else if (capture != K::None && e == XmlEvent::Ref) {
      append_reference(buffer, r.text());
    } else if (e == XmlEvent::End) {
      if (capture == K::Master && r.name() == "ALTMSTID")
        m.master = parse_alter_id(buffer).value_or(0);
      if (capture == K::Voucher && r.name() == "ALTVCHID")
        m.voucher = parse_alter_id(buffer).value_or(0);
      // Any end tag stops the capture, also that of a child: an ALTMSTID with a child element
      // inside it reaches its own end tag with no capture and sets nothing.
      capture = K::None;
    }
  }
  return m;
}

std::optional<ports::TallyCompanyProfile> read_profile(std::string_view answer) {
  enum class K { Name, Guid, Gst, State, Pin, Country, Addr };
  ports::TallyCompanyProfile p;
  std::vector<std::string> address;
  bool in_company = false;
  std::optional<K> target;
  std::string buffer;
  // Shared by the two ways out: a COMPANY end tag, and input that stops inside a company. It moves
  // the profile out, so it may run only once, and each caller returns straight away.
  auto result = [&]() -> std::optional<ports::TallyCompanyProfile> {
    if (trim(p.name).empty()) return std::nullopt;
    if (!address.empty()) {
      std::string a;
      for (auto& line : address) {
        if (!a.empty()) a += ", ";
        a += line;
      }
      p.address = std::move(a);
    }
    // None of the elements read here gives a city, so the profile leaves without one.
    p.city.reset();
    // The move is needed because `p` is captured by reference and not local to the lambda; a plain
    // return would copy it.
    return std::move(p);
  };
  XmlReader r(answer);
  XmlEvent e;
  while ((e = r.next()) != XmlEvent::Eof && e != XmlEvent::Error) {
    if (e == XmlEvent::Start) {
      const auto n = r.name();
      if (n == "COMPANY") {
        // A new COMPANY discards whatever an earlier, unfinished one had gathered, address lines
        // included.
        p = ports::TallyCompanyProfile{};
        address.clear();
        // The attribute takes precedence over a NAME child, which is used only while the name is
        // empty. A blank attribute trims to empty and so leaves room for the child.
        if (auto v = attribute(r.attributes(), "NAME")) p.name = std::string(trim(*v));
        in_company = true;
        target.reset();
        continue;
      }
      if (!in_company) continue;
      // Every start tag inside a company drops the text gathered so far, and an unknown element
      // also drops the target. A field interrupted by a child element is therefore lost, unlike in
      // the master readers, where an unknown child leaves the capture running.
      buffer.clear();
      if (n == "NAME")
        target = K::Name;
      else if (n == "GUID")
        target = K::Guid;
      else if (n == "GSTREGISTRATIONNUMBER")
        target = K::Gst;
      else if (n == "STATENAME")
        target = K::State;
      else if (n == "PINCODE")
        target = K::Pin;
      else if (n == "COUNTRYNAME")
        target = K::Country;
      else if (n == "ADDRESS")
        target = K::Addr;
      else
        target.reset();
    } else if (target && e == XmlEvent::Text) {
      append_text(buffer, r.text());
    } else if (target && e == XmlEvent::Ref) {
      append_reference(buffer, r.text());
    } else if (e == XmlEvent::End) {
      if (r.name() == "COMPANY") {
        // A company without a name is passed over and the search goes on. Leaving `in_company`
        // false makes the final check return nullopt if no other company follows.
        if (trim(p.name).empty()) {
          in_company = false;
          target.reset();
          continue;
        }
        return result();
      }
      // The end tag's name needs no comparison: any start tag replaces or clears the target, so
      // the first end tag after a field's start tag is that field's own.
      if (!target) continue;
      const auto t = trim(buffer);
      // Blank text is skipped before the first-value-wins tests below, so an empty element doesn't
      // block a later one of the same name.
      if (!t.empty()) {
        switch (*target) {
          case K::Name:
            if (p.name.empty()) p.name = std::string(t);
            break;
          case K::Guid:
            if (!p.guid) p.guid = std::string(t);
            break;
          case K::Gst:
            if (!p.gstin) p.gstin = std::string(t);
            break;
          case K::State:
            if (!p.state) p.state = std::string(t);
            break;
          case K::Pin:
            if (!p.pincode) p.pincode = std::string(t);
            break;
          case K::Country:
            if (!p.country) p.country = std::string(t);
            break;
          case K::Addr:
            address.emplace_back(t);
            break;
        }
      }
      target.reset();
    }
  }
  // Reached at the input's end or on a tokenizer error. If a company was still open, the fields
  // whose end tags were seen are returned, provided a name is among them; a field cut off midway
  // is left out.
  if (!in_company) return std::nullopt;
  return result();
}

}  // namespace vq::tally
