#include "support/fake_tally/fake_tally.hpp"

#include <httplib.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "adapters/tally/fetch_lists.hpp"
#include "support/record.hpp"

namespace vq::test {
namespace {

using support::Json;

// ---- Writing Tally-like XML ---------------------------------------------------------------------

// Tally writes control characters as numeric references ("&#4;").
std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Newline and tab pass through unchanged; other characters below 0x20 become decimal
        // references, so "\x04 Primary" is written as "&#4; Primary". XML 1.0 does not allow such
        // a reference, so a client's parser has to cope with it just as it must with Tally. The
        // test uses the unsigned value because a plain char may be negative for UTF-8 bytes.
        if (u < 0x20 && c != '\n' && c != '\t') {
          out += "&#" + std::to_string(u) + ";";
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Only the value is escaped. The tag is written as given, so callers must pass a valid element
// name.
void el(std::string& out, std::string_view tag, std::string_view value) {
  out += '<';
  out += tag;
  out += '>';
  out += esc(value);
  out += "</";
  out += tag;
  out += '>';
}

// An absent value leaves the element out altogether, while a present but empty one gives an empty
// element. Clients can thus be tested against both forms.
void el_opt(std::string& out, std::string_view tag, const std::optional<std::string>& value) {
  if (value) el(out, tag, *value);
}

std::string yes_no(bool b) { return b ? "Yes" : "No"; }

// Opens elements that kTail closes, so the two must be changed together. The STATUS of 1 is also
// sent with the error answers built on this head, so a client has to look for LINEERROR to notice
// them.
const char* kHead =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><STATUS>1</STATUS></HEADER><BODY><DESC></DESC><DATA>";
const char* kTail = "</DATA></BODY></ENVELOPE>";

// With an empty `inner` this is a well-formed answer holding no objects, which is also how "no
// company is open" is told.
std::string collection_answer(const std::string& inner) {
  return std::string(kHead) + "<COLLECTION>" + inner + "</COLLECTION>" + kTail;
}

// For requests that are well shaped but name something the fake does not hold, such as an unknown
// company. Unlike violate() it is an ordinary answer and leaves no entry in the list of
// violations.
std::string tally_error_answer(const std::string& message) {
  return std::string(kHead) + "<LINEERROR>" + esc(message) + "</LINEERROR>" + kTail;
}

// ---- Reading requests (libxml2, strict) ---------------------------------------------------------

struct Violation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being [[noreturn]], it may end a function that returns a value, as at the end of
// collection_export(). The exception is caught in answer(), so it must only be raised while a
// request is being answered.
[[noreturn]] void violate(const std::string& what) { throw Violation(what); }

std::string name_of(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

// Returns the child elements in document order and refuses what strict requests must not hold:
// comments, CDATA sections and other node kinds, and text beside elements. White space between
// elements is skipped.
std::vector<xmlNode*> elements(xmlNode* parent) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.push_back(c);
    } else if (c->type == XML_TEXT_NODE) {
      const std::string t = reinterpret_cast<const char*>(c->content);
      // Text that is the only child is let through, so a leaf such as <TYPE>Ledger</TYPE> yields
      // an empty list here instead of a violation. Where children were required, expect_children()
      // then reports the mismatch.
      if (t.find_first_not_of(" \t\r\n") != std::string::npos && parent->children->next) {
        violate("mixed content in <" + name_of(parent) + ">");
      }
    } else {
      violate("unexpected node in <" + name_of(parent) + ">");
    }
  }
  return out;
}

std::string text(xmlNode* n) {
  for (xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) violate("<" + name_of(n) + "> must hold only text");
  }
  // libxml2 returns an allocated copy that the caller must release with xmlFree, hence the copy
  // into a std::string first. The child check above matters because the content of nested elements
  // would otherwise be joined silently into one text.
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// An attribute that is missing gives nullopt and one that is present but empty gives "". The value
// from xmlGetProp is a copy owned by the caller, so it is freed here.
std::optional<std::string> attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return std::nullopt;
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

// The element children, which must be exactly `names` in this order.
std::vector<xmlNode*> expect_children(xmlNode* n, std::initializer_list<const char*> names) {
  // Both sides are turned into lists of names and compared whole, so a missing, additional,
  // repeated or reordered element fails alike. Callers rely on this when they index the result
  // without checking its size.
  auto kids = elements(n);
  std::vector<std::string> want(names.begin(), names.end());
  std::vector<std::string> got;
  for (auto* k : kids) got.push_back(name_of(k));
  if (got != want) {
    std::string w, g;
    for (auto& s : want) w += "<" + s + ">";
    for (auto& s : got) g += "<" + s + ">";
    violate("<" + name_of(n) + "> holds " + g + ", expected " + w);
  }
  return kids;
}

// Finds the first element of that name, or null if there is none. It goes through elements(), so
// looking for a child also enforces the rules on mixed content.
xmlNode* child(xmlNode* n, const char* name) {
  for (auto* k : elements(n)) {
    if (name_of(k) == name) return k;
  }
  return nullptr;
}

void expect_text(xmlNode* n, const std::string& want) {
  const std::string got = text(n);
  if (got != want) violate("<" + name_of(n) + "> is \"" + got + "\", expected \"" + want + "\"");
}

// The attributes must be exactly those listed, in any order. A null value asks only that the
// attribute is there, as in {"NAME", nullptr}; callers may then dereference attr() for that name
// without testing it.
void expect_attrs(xmlNode* n, std::initializer_list<std::pair<const char*, const char*>> want) {
  std::size_t count = 0;
  for (xmlAttr* a = n->properties; a; a = a->next) ++count;
  if (count != want.size()) violate("<" + name_of(n) + "> has unexpected attributes");
  for (auto [k, v] : want) {
    auto got = attr(n, k);
    if (!got || (v && *got != v)) violate("<" + name_of(n) + "> attribute " + k + " is wrong");
  }
}

// Frees the parsed document on every way out of answer(), including when a Violation is thrown in
// the middle of reading it. Node pointers taken from the document must not outlive it.
struct Doc {
  xmlDoc* doc = nullptr;
  ~Doc() {
    if (doc) xmlFreeDoc(doc);
  }
};

// Splits at comma plus space: in "Name, GUID" the first piece ends at 4, the next starts at 6 and
// runs to the end at 10, and 12 then stops the loop. An empty text yields one empty piece, which
// current_company_answer() refuses as an unknown method.
std::vector<std::string> split_fetch(const std::string& fetch) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= fetch.size()) {
    auto j = fetch.find(", ", i);
    if (j == std::string::npos) j = fetch.size();
    out.push_back(fetch.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

// Folds case byte by byte, for names compared as Tally does without regard to case. The cast to
// unsigned char is needed because std::tolower is undefined for negative values other than EOF.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Checks digits only and not the calendar, so "20241399" passes. The fixed width is what lets
// voucher_export() compare dates as text.
bool eight_digits(const std::string& s) {
  return s.size() == 8 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole text must be consumed, so "1180.00 Dr" is refused, and infinities and NaN are refused
// too. The sign is kept, since vouchers are balanced by adding signed amounts.
double parse_amount(const std::string& s) {
  if (s.empty()) violate("empty amount");
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) violate("amount \"" + s + "\" is not a number");
  return v;
}

std::string fmt_amount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Turns UTF-8 into UTF-16 bytes in the wanted order, with an optional byte order mark. The input
// must be well-formed UTF-8: the lead byte alone decides how many bytes are read. The bytes E2 82
// AC give 0x20AC, written as AC 20 in little-endian order.
std::string reencode_utf16(const std::string& utf8, bool little, bool bom) {
  std::string out;
  auto put = [&](char16_t u) {
    if (little) {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    } else {
      out.push_back(static_cast<char>(u >> 8));
      out.push_back(static_cast<char>(u & 0xFF));
    }
  };
  if (bom) put(0xFEFF);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      len = 3;
    } else {
      cp = ((c & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) | ((utf8[i + 2] & 0x3F) << 6) |
           (utf8[i + 3] & 0x3F);
      len = 4;
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above 0xFFFF need a surrogate pair. For 0x1F600 the remainder is 0xF600: its
      // upper bits, 0x3D, give 0xD83D and its lower ten bits, 0x200, give 0xDE00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Two-byte sequences up to 0xFF fit into one Latin-1 byte: C3 A9 becomes (3 << 6) | 0x29 = 0xE9. A
// character beyond that range becomes a single "?", whatever its length in UTF-8.
std::string reencode_latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c >> 5) == 6 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      ++i;
    } else {
      // Writes one "?" and then steps over the continuation bytes (10xxxxxx), so that a three- or
      // four-byte character does not leave several question marks.
      out.push_back('?');
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

// A scenario record may leave out members; they take the record's default values.
template <class T>
Json with_defaults(const Json& j) {
  // Starts from a default-constructed record as JSON and lays the given members over it. Only the
  // top level is merged: a nested list replaces the default whole, so its items need a pass of
  // their own.
  Json base = support::to_json(T{});
  for (auto it = j.begin(); it != j.end(); ++it) base[it.key()] = it.value();
  return base;
}

Json list_with_defaults(const Json& list, Json (*one)(const Json&)) {
  Json out = Json::array();
  for (const auto& item : list) out.push_back(one(item));
  return out;
}

// The bills must be filled in after the entry itself, because before that step `bills` may be
// absent from the scenario and exist only in the defaults.
Json entry_defaults(const Json& j) {
  Json e = with_defaults<ports::TallyVoucherEntry>(j);
  e["bills"] = list_with_defaults(e["bills"], with_defaults<ports::TallyBillAllocation>);
  return e;
}

Json voucher_defaults(const Json& j) {
  Json v = with_defaults<ports::TallyVoucher>(j);
  v["entries"] = list_with_defaults(v["entries"], entry_defaults);
  v["inventory_entries"] =
      list_with_defaults(v["inventory_entries"], with_defaults<ports::TallyInventoryEntry>);
  return v;
}

// Completes each item with defaults and converts the list as a whole. A missing key means an empty
// list; a record that cannot be read throws with the key's name, so that a wrong scenario stops
// the test at construction.
template <class T>
std::vector<T> read_list(const Json& j, const char* key) {
  std::vector<T> out;
  if (!j.contains(key)) return out;
  Json items = Json::array();
  for (const auto& item : j.at(key)) {
    // Vouchers hold entries, bills and inventory lines, whose members may be left out as well, so
    // they take the deeper path; the flat records need only one level of defaults.
    if constexpr (std::is_same_v<T, ports::TallyVoucher>) {
      items.push_back(voucher_defaults(item));
    } else {
      items.push_back(with_defaults<T>(item));
    }
  }
  auto r = support::read_json<std::vector<T>>(items);
  if (!r) throw std::runtime_error(std::string("scenario: ") + key + ": " + r.error());
  return *r;
}

// Absent and null mean the same here. Where the difference matters, as for the banner and the open
// company, the constructor tests contains() first.
std::optional<std::string> opt_text(const Json& j, const char* key) {
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<std::string>();
}

}  // namespace

// All state behind FakeTally. The helpers in here take no lock themselves: they expect the caller
// to hold `mutex`, as answer() does, and must not lock it again since std::mutex is not recursive.
struct FakeTally::Impl {
  mutable std::mutex mutex;
  // Wakes requests held by a "hang" fault once `stopping` is set; without it stop() would have to
  // wait until their time runs out.
  std::condition_variable stop_cv;
  bool stopping = false;
  std::string product = "prime";
  std::optional<std::string> banner;
  // The ways of naming the current company in a formula that this Tally understands. A request
  // using the other known idiom gets an empty collection rather than an error, so a client must
  // try both.
  std::vector<std::string> idioms;
  std::optional<std::string> open_company;
  bool remote_id_alters = false;
  std::vector<FakeCompany> companies;
  // Searched in the order added; the first match is used up and later ones wait their turn.
  std::vector<FakeFault> faults;
  std::vector<FakeTallyRequest> requests;
  std::function<void(const FakeTallyRequest&, int)> observer;
  std::vector<std::string> violations;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int guid_counter = 0;

  // Exact match, the first company winning if a name occurs twice. The pointer leads into the
  // vector, so it stays usable only while no company is added or removed; that happens in the
  // constructor alone.
  FakeCompany* find(const std::string& name) {
    for (auto& c : companies) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }

  // One counter serves all companies and object kinds, so imported objects never share an
  // identifier. The first is fa4e0000-0000-4000-8000-000000000001, and the order of imports fixes
  // the rest, which keeps tests repeatable.
  std::string new_guid() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "fa4e0000-0000-4000-8000-%012d", ++guid_counter);
    return buf;
  }

  // The highest alter id among groups, ledgers and stock, but at least the scenario's
  // `alt_mst_id`. A test can therefore claim a watermark above its records, while an import still
  // raises it once its ids pass that floor.
  static std::int64_t max_master(const FakeCompany& c) {
    std::int64_t m = 0;
    for (auto& x : c.groups) m = std::max(m, x.alter_id);
    for (auto& x : c.ledgers) m = std::max(m, x.alter_id);
    for (auto& x : c.stock) m = std::max(m, x.alter_id);
    return std::max(m, c.alt_mst_id.value_or(0));
  }
  static std::int64_t max_voucher(const FakeCompany& c) {
    std::int64_t m = 0;
    for (auto& x : c.vouchers) m = std::max(m, x.alter_id);
    return std::max(m, c.alt_vch_id.value_or(0));
  }

  // ---- Export answers ----

  std::string current_company_answer(xmlNode* root, const std::string& fetch,
                                     const std::string& idiom) {
    (void)root;
    static const std::set<std::string> kKnown = {
        "Name",      "GUID",    "BooksFrom",   "AltMstId", "AltVchId", "GSTRegistrationNumber",
        "StateName", "PinCode", "CountryName", "Address"};
    // Every requested method is checked before the idiom and the open company are looked at, so a
    // misspelt method is a violation even when the answer would have been empty.
    const auto methods = split_fetch(fetch);
    for (auto& m : methods) {
      if (!kKnown.count(m)) violate("unknown FETCH method \"" + m + "\"");
    }
    const bool answers = std::find(idioms.begin(), idioms.end(), idiom) != idioms.end();
    FakeCompany* c = open_company ? find(*open_company) : nullptr;
    // An idiom this product does not know, no open company, and an open company that is not in the
    // list all look the same to the client: a successful answer without a COMPANY.
    if (!answers || !c) return collection_answer("");
    std::string s = "<COMPANY NAME=\"" + esc(c->name) + "\">";
    // Members come out in the order they were asked for. GUID and BooksFrom are written empty when
    // unset, whereas the profile members are left out, so both kinds of absence occur in one
    // answer.
    for (auto& m : methods) {
      if (m == "Name") el(s, "NAME", c->name);
      if (m == "GUID") el(s, "GUID", c->guid.value_or(""));
      if (m == "BooksFrom") el(s, "BOOKSFROM", c->books_from.value_or(""));
      if (m == "AltMstId") el(s, "ALTMSTID", std::to_string(max_master(*c)));
      if (m == "AltVchId") el(s, "ALTVCHID", std::to_string(max_voucher(*c)));
      if (m == "GSTRegistrationNumber") el_opt(s, "GSTREGISTRATIONNUMBER", c->gstin);
      if (m == "StateName") el_opt(s, "STATENAME", c->state);
      if (m == "PinCode") el_opt(s, "PINCODE", c->pincode);
      if (m == "CountryName") el_opt(s, "COUNTRYNAME", c->country);
      if (m == "Address" && !c->address.empty()) {
        s += "<ADDRESS.LIST TYPE=\"String\">";
        for (auto& line : c->address) el(s, "ADDRESS", line);
        s += "</ADDRESS.LIST>";
      }
    }
    s += "</COMPANY>";
    return collection_answer(s);
  }

  static std::string ledger_xml(const ports::TallyLedger& l) {
    std::string s = "<LEDGER NAME=\"" + esc(l.name) + "\" RESERVEDNAME=\"\">";
    el(s, "GUID", l.guid);
    el(s, "ALTERID", std::to_string(l.alter_id));
    el(s, "PARENT", l.parent);
    el_opt(s, "_PRIMARYGROUP", l.primary_group);
    el_opt(s, "OPENINGBALANCE", l.opening_balance);
    el_opt(s, "PARTYGSTIN", l.gstin);
    el_opt(s, "INCOMETAXNUMBER", l.pan);
    el_opt(s, "LEDSTATENAME", l.state);
    el_opt(s, "COUNTRYNAME", l.country);
    el_opt(s, "GSTREGISTRATIONTYPE", l.gst_registration_type);
    if (l.bill_wise) el(s, "ISBILLWISEON", yes_no(*l.bill_wise));
    el_opt(s, "CREDITLIMIT", l.credit_limit);
    el_opt(s, "EMAIL", l.email);
    el_opt(s, "LEDGERPHONE", l.phone);
    // The record keeps the address as one text, which is split into lines at comma plus space: "12
    // Hill Road, Pune" gives two ADDRESS elements. On the last line find() returns npos, so substr
    // takes the rest and the loop ends. A present but empty address gives one empty line.
    if (l.address) {
      s += "<ADDRESS.LIST TYPE=\"String\">";
      std::string_view a = *l.address;
      while (true) {
        const auto k = a.find(", ");
        el(s, "ADDRESS", std::string(a.substr(0, k)));
        if (k == std::string_view::npos) break;
        a.remove_prefix(k + 2);
      }
      s += "</ADDRESS.LIST>";
    }
    el_opt(s, "PINCODE", l.pincode);
    s += "</LEDGER>";
    return s;
  }

  // Writes the layout of the client's own report, with ENTRY, BILLALLOC and ITEM nested in the
  // voucher. Plain values are written even when empty, so a client always meets the same elements
  // in the same order.
  static std::string voucher_xml(const ports::TallyVoucher& v) {
    std::string s = "<VOUCHER>";
    el(s, "GUID", v.guid);
    el(s, "ALTERID", std::to_string(v.alter_id));
    el(s, "DATE", v.date);
    el(s, "VOUCHERTYPENAME", v.voucher_type);
    el(s, "VOUCHERNUMBER", v.number);
    el(s, "PARTYLEDGERNAME", v.party);
    el(s, "NARRATION", v.narration);
    el(s, "REFERENCE", v.reference);
    el(s, "AMOUNT", v.amount);
    el(s, "PLACEOFSUPPLY", v.place_of_supply);
    el(s, "COUNTRYOFRESIDENCE", v.country_of_residence);
    el(s, "ISCANCELLED", yes_no(v.is_cancelled));
    el(s, "ISOPTIONAL", yes_no(v.is_optional));
    for (auto& e : v.entries) {
      s += "<ENTRY>";
      el(s, "LEDGERNAME", e.ledger);
      el(s, "ISDEEMEDPOSITIVE", yes_no(e.is_deemed_positive));
      el(s, "AMOUNT", e.amount);
      el(s, "FOREXAMOUNT", e.forex_amount);
      el(s, "RATEOFEXCHANGE", e.rate_of_exchange);
      for (auto& b : e.bills) {
        s += "<BILLALLOC>";
        el(s, "BILLREF", b.name);
        el(s, "BILLTYPE", b.bill_type);
        el(s, "BILLAMOUNT", b.amount);
        el(s, "BILLFOREX", b.forex_amount);
        s += "</BILLALLOC>";
      }
      s += "</ENTRY>";
    }
    for (auto& i : v.inventory_entries) {
      s += "<ITEM>";
      el(s, "STOCKITEMNAME", i.stock_item);
      el(s, "BILLEDQTY", i.billed_qty);
      el(s, "ACTUALQTY", i.actual_qty);
      el(s, "RATE", i.rate);
      el(s, "AMOUNT", i.amount);
      el(s, "DISCOUNT", i.discount);
      el(s, "HSNCODE", i.hsn);
      s += "</ITEM>";
    }
    s += "</VOUCHER>";
    return s;
  }

  // Checks a collection request by name, TYPE and FETCH and then lists the matching objects. TYPE
  // and FETCH are compared with the constants of the adapter under test, so the fake follows those
  // when they change, but new collections need a branch here.
  std::string collection_export(const std::string& id, xmlNode* statics, xmlNode* message) {
    auto sv = expect_children(statics, {"SVEXPORTFORMAT", "SVCURRENTCOMPANY"});
    expect_text(sv[0], "$$SysName:XML");
    const std::string company = text(sv[1]);
    auto msg = elements(message);
    if (msg.empty() || name_of(msg[0]) != "COLLECTION")
      violate("TDLMESSAGE must start with COLLECTION");
    xmlNode* coll = msg[0];
    expect_attrs(coll, {{"NAME", id.c_str()}, {"ISMODIFY", "No"}});
    auto kids = elements(coll);
    if (kids.size() < 2 || name_of(kids[0]) != "TYPE" || name_of(kids[1]) != "FETCH")
      violate("COLLECTION must hold TYPE and FETCH");
    const std::string type = text(kids[0]);
    const std::string fetch = text(kids[1]);
    std::optional<std::int64_t> since;
    if (id == "VQLedgers") {
      if (type != "Ledger" || fetch != tally::fetch::kLedgers)
        violate("wrong ledger TYPE or FETCH");
      // A third element means an incremental fetch: the FILTER must name VQAlter and a second
      // element in the message must define that formula. Neither may come without the other.
      if (kids.size() == 3) {
        if (name_of(kids[2]) != "FILTER" || text(kids[2]) != "VQAlter") violate("wrong FILTER");
        if (msg.size() != 2 || name_of(msg[1]) != "SYSTEM") violate("FILTER without formula");
        expect_attrs(msg[1], {{"TYPE", "Formulae"}, {"NAME", "VQAlter"}});
        const std::string f = text(msg[1]);
        const std::string prefix = "$AlterID > ";
        if (!f.starts_with(prefix)) violate("wrong formula \"" + f + "\"");
        const std::string n = f.substr(prefix.size());
        char* end = nullptr;
        // strtoll reports overflow only through errno and never clears it, so it is reset first.
        // The separate test for an empty number is needed because strtoll accepts "" as 0.
        // "$AlterID > 120" sets `since` to 120.
        errno = 0;
        const long long v = std::strtoll(n.c_str(), &end, 10);
        if (n.empty() || *end || errno) violate("wrong formula \"" + f + "\"");
        since = v;
      } else if (kids.size() != 2 || msg.size() != 1) {
        violate("unexpected elements in the ledger request");
      }
    } else {
      if (kids.size() != 2 || msg.size() != 1) violate("unexpected elements in " + id);
    }
    FakeCompany* c = find(company);
    std::string inner;
    if (id == "VQLedgers") {
      if (!c) return tally_error_answer("Could not set 'SVCurrentCompany' to '" + company + "'");
      for (auto& l : c->ledgers) {
        // The bound is exclusive: with `since` at 120, a ledger altered at 120 is left out and one
        // at 121 is sent. Without a filter every ledger goes out.
        if (!since || l.alter_id > *since) inner += ledger_xml(l);
      }
      return collection_answer(inner);
    }
    if (id == "VQGroups") {
      if (type != "Group" || fetch != tally::fetch::kGroups) violate("wrong group TYPE or FETCH");
      // Looked at after TYPE and FETCH, so a wrongly built request is reported as a violation even
      // if its company does not exist either.
      if (!c) return tally_error_answer("Could not set 'SVCurrentCompany' to '" + company + "'");
      for (auto& g : c->groups) {
        inner += "<GROUP NAME=\"" + esc(g.name) + "\" RESERVEDNAME=\"\">";
        el(inner, "GUID", g.guid);
        el(inner, "PARENT", g.parent.value_or("Primary"));
        el_opt(inner, "_PRIMARYGROUP", g.primary_group);
        el(inner, "ALTERID", std::to_string(g.alter_id));
        inner += "</GROUP>";
      }
      return collection_answer(inner);
    }
    // The table in the adapter links each collection to its TYPE, FETCH, element name and record
    // kind. All kinds share the one `stock` list, so the objects are filtered by kind.
    for (const auto& k : tally::fetch::kStockCollections) {
      if (id != k.collection) continue;
      if (type != k.type || fetch != k.fetch) violate("wrong TYPE or FETCH for " + id);
      if (!c) return tally_error_answer("Could not set 'SVCurrentCompany' to '" + company + "'");
      for (auto& m : c->stock) {
        if (m.kind != k.kind) continue;
        inner += std::string("<") + k.element + " NAME=\"" + esc(m.name) + "\">";
        el(inner, "GUID", m.guid);
        el(inner, "ALTERID", std::to_string(m.alter_id));
        // Units have no parent. For other kinds a missing parent is written as the root name with
        // its leading control character, which esc() turns into "&#4; Primary"; groups above use
        // the plain word instead.
        if (std::string(k.kind) != "unit") el(inner, "PARENT", m.parent.value_or("\x04 Primary"));
        if (std::string(k.kind) == "stock_item") {
          el_opt(inner, "BASEUNITS", m.base_units);
          el_opt(inner, "OPENINGBALANCE", m.opening_balance);
          el_opt(inner, "GSTTYPEOFSUPPLY", m.gst_type_of_supply);
          el_opt(inner, "HSNCODE", m.hsn);
        }
        inner += std::string("</") + k.element + ">";
      }
      return collection_answer(inner);
    }
    violate("unknown collection " + id);
  }

  // Answers the voucher report for a range of dates. Of the report definition only the order of
  // the elements and the names of the first and last are checked, so adding a field to the
  // client's report means extending the list here and the output of voucher_xml().
  std::string voucher_export(xmlNode* statics, xmlNode* tdl) {
    auto sv =
        expect_children(statics, {"SVEXPORTFORMAT", "SVCURRENTCOMPANY", "SVFROMDATE", "SVTODATE"});
    expect_text(sv[0], "$$SysName:XML");
    const std::string company = text(sv[1]);
    const std::string from = text(sv[2]), to = text(sv[3]);
    if (!eight_digits(from) || !eight_digits(to)) violate("SVFROMDATE/SVTODATE must be YYYYMMDD");
    auto msgs = expect_children(tdl, {"TDLMESSAGE"});
    auto parts = expect_children(
        msgs[0], {"REPORT", "FORM",  "PART",  "LINE",  "FIELD", "FIELD", "FIELD", "FIELD",
                  "FIELD",  "FIELD", "FIELD", "FIELD", "FIELD", "FIELD", "FIELD", "FIELD",
                  "FIELD",  "PART",  "LINE",  "FIELD", "FIELD", "FIELD", "FIELD", "FIELD",
                  "PART",   "LINE",  "FIELD", "FIELD", "FIELD", "FIELD", "PART",  "LINE",
                  "FIELD",  "FIELD", "FIELD", "FIELD", "FIELD", "FIELD", "FIELD", "COLLECTION"});
    expect_attrs(parts[0], {{"NAME", "VQVchReport"}});
    expect_attrs(parts.back(), {{"NAME", "VQVchColl"}});
    FakeCompany* c = find(company);
    if (!c) return tally_error_answer("Could not set 'SVCurrentCompany' to '" + company + "'");
    // The report's answer has its vouchers straight under ENVELOPE, without the header and
    // COLLECTION that wrap the collection answers.
    std::string out = "<ENVELOPE>";
    for (auto& v : c->vouchers) {
      // Both ends are included. Comparing as text is right because YYYYMMDD sorts like the
      // calendar: "20240430" comes before "20240501".
      if (v.date >= from && v.date <= to) out += voucher_xml(v);
    }
    out += "</ENVELOPE>";
    return out;
  }

  // Checks the part common to all exports and then chooses by TYPE and ID: "Data" leads to the
  // voucher report, "Collection" to the current company, the company list or collection_export().
  // The TALLYREQUEST text is not compared again since answer() chose this method by it.
  std::string export_answer(xmlNode* root) {
    auto top = expect_children(root, {"HEADER", "BODY"});
    auto head = expect_children(top[0], {"VERSION", "TALLYREQUEST", "TYPE", "ID"});
    expect_text(head[0], "1");
    const std::string type = text(head[2]);
    const std::string id = text(head[3]);
    auto desc = expect_children(top[1], {"DESC"});
    auto dk = expect_children(desc[0], {"STATICVARIABLES", "TDL"});
    if (type == "Data") {
      if (id != "VQVchReport") violate("unknown report " + id);
      return voucher_export(dk[0], dk[1]);
    }
    if (type != "Collection") violate("unknown export type " + type);
    auto msgs = expect_children(dk[1], {"TDLMESSAGE"});
    if (id == "VQCurrentCompany") {
      auto sv = expect_children(dk[0], {"SVEXPORTFORMAT"});
      expect_text(sv[0], "$$SysName:XML");
      auto m = expect_children(msgs[0], {"COLLECTION", "SYSTEM"});
      expect_attrs(m[0], {{"NAME", "VQCurrentCompany"}, {"ISMODIFY", "No"}});
      auto ck = expect_children(m[0], {"TYPE", "FETCH", "FILTER"});
      expect_text(ck[0], "Company");
      expect_text(ck[2], "VQIsCurrent");
      expect_attrs(m[1], {{"TYPE", "Formulae"}, {"NAME", "VQIsCurrent"}});
      const std::string f = text(m[1]);
      const std::string prefix = "$$IsEqual:$Name:";
      if (!f.starts_with(prefix)) violate("wrong current-company formula");
      // What follows the prefix is the idiom: "$$IsEqual:$Name:##SVCurrentCompany" gives
      // "##SVCurrentCompany". An idiom that is none of the two is a violation, while a known one
      // that this product lacks is answered with nothing.
      const std::string idiom = f.substr(prefix.size());
      if (idiom != "$$CurrentCompany" && idiom != "##SVCurrentCompany")
        violate("unknown idiom " + idiom);
      return current_company_answer(root, text(ck[1]), idiom);
    }
    if (id == "List of Companies") {
      auto sv = expect_children(dk[0], {"SVEXPORTFORMAT"});
      expect_text(sv[0], "$$SysName:XML");
      auto m = expect_children(msgs[0], {"COLLECTION"});
      expect_attrs(m[0], {{"NAME", "List of Companies"}, {"ISINITIALIZE", "Yes"}});
      auto ck = expect_children(m[0], {"TYPE", "NATIVEMETHOD"});
      expect_text(ck[0], "Company");
      expect_text(ck[1], "Name");
      std::string inner;
      // Lists every loaded company, whichever one is open. This is how a client can find names
      // when the current-company request comes back empty.
      for (auto& c : companies) {
        inner += "<COMPANY NAME=\"" + esc(c.name) + "\"><NAME>" + esc(c.name) + "</NAME></COMPANY>";
      }
      return collection_answer(inner);
    }
    return collection_export(id, dk[0], msgs[0]);
  }

  // ---- Imports ----

  struct Outcome {
    // Totals over all messages of one import, later written into the RESPONSE. Refusals by Tally's
    // rules go through error(), which keeps the count and the texts in step; they do not stop the
    // messages that follow.
    int created = 0, altered = 0, deleted = 0, errors = 0;
    std::vector<std::string> line_errors;
    void error(std::string m) {
      ++errors;
      line_errors.push_back(std::move(m));
    }
  };

  // Names that differ only in the case of ASCII letters count as the same ledger, both for
  // refusing duplicates and for the references in vouchers.
  bool ledger_exists(const FakeCompany& c, const std::string& name) {
    return std::any_of(c.ledgers.begin(), c.ledgers.end(),
                       [&](auto& l) { return iequals(l.name, name); });
  }
  // The kind is part of the key, so a unit and a stock item may bear the same name.
  bool stock_exists(const FakeCompany& c, const char* kind, const std::string& name) {
    return std::any_of(c.stock.begin(), c.stock.end(),
                       [&](auto& m) { return m.kind == kind && iequals(m.name, name); });
  }

  static std::string opt_child_text(xmlNode* n, const char* name) {
    xmlNode* k = child(n, name);
    return k ? text(k) : std::string();
  }

  // Creates a ledger. A wrong shape is a violation of the protocol, but a name already taken is an
  // ordinary import error. The duplicate test comes before new_guid() and the alter id, so a
  // refused ledger uses up neither.
  void import_ledger(FakeCompany& c, xmlNode* l, Outcome& o) {
    static const std::set<std::string> kAllowed = {
        "NAME.LIST",       "PARENT",       "ISBILLWISEON", "PARTYGSTIN", "GSTREGISTRATIONTYPE",
        "INCOMETAXNUMBER", "ADDRESS.LIST", "LEDSTATENAME", "PINCODE",    "COUNTRYNAME",
        "LEDGERPHONE",     "EMAIL"};
    expect_attrs(l, {{"NAME", nullptr}, {"ACTION", "Create"}});
    const std::string name = *attr(l, "NAME");
    for (auto* k : elements(l)) {
      if (!kAllowed.count(name_of(k))) violate("unexpected <" + name_of(k) + "> in a ledger");
    }
    auto nl = child(l, "NAME.LIST");
    if (!nl) violate("ledger without NAME.LIST");
    auto names = expect_children(nl, {"NAME"});
    if (text(names[0]) != name) violate("ledger NAME.LIST differs from its NAME attribute");
    if (ledger_exists(c, name)) {
      o.error("Ledger '" + name + "' already exists.");
      return;
    }
    ports::TallyLedger led;
    led.name = name;
    led.guid = new_guid();
    led.alter_id = ++c.next_alter_id;
    led.parent = opt_child_text(l, "PARENT");
    // An element that was not sent leaves the member unset, while an empty one stores "".
    // ledger_xml() keeps that difference when the ledger is exported again.
    auto set = [&](std::optional<std::string>& slot, const char* tag) {
      if (xmlNode* k = child(l, tag)) slot = text(k);
    };
    set(led.gstin, "PARTYGSTIN");
    set(led.gst_registration_type, "GSTREGISTRATIONTYPE");
    set(led.pan, "INCOMETAXNUMBER");
    set(led.state, "LEDSTATENAME");
    set(led.pincode, "PINCODE");
    set(led.country, "COUNTRYNAME");
    set(led.phone, "LEDGERPHONE");
    set(led.email, "EMAIL");
    if (xmlNode* a = child(l, "ADDRESS.LIST")) {
      // Exactly one ADDRESS line is accepted on import, so a client has to join its lines; the
      // export splits them again at comma plus space.
      auto lines = expect_children(a, {"ADDRESS"});
      led.address = text(lines[0]);
    }
    if (xmlNode* b = child(l, "ISBILLWISEON")) led.bill_wise = text(b) == "Yes";
    c.ledgers.push_back(std::move(led));
    ++o.created;
  }

  void import_unit(FakeCompany& c, xmlNode* u, Outcome& o) {
    expect_attrs(u, {{"NAME", nullptr}, {"ACTION", "Create"}});
    const std::string name = *attr(u, "NAME");
    auto kids = expect_children(u, {"NAME.LIST", "ISSIMPLEUNIT"});
    if (text(expect_children(kids[0], {"NAME"})[0]) != name) violate("unit NAME.LIST differs");
    // The kind, then the name in any letter case, decide whether the unit is a duplicate. As for
    // ledgers, the answer is an import error and no alter id is spent.
    if (stock_exists(c, "unit", name)) {
      o.error("Unit '" + name + "' already exists.");
      return;
    }
    c.stock.push_back({"unit", name, new_guid(), ++c.next_alter_id});
    ++o.created;
  }

  void import_stock_item(FakeCompany& c, xmlNode* s, Outcome& o) {
    expect_attrs(s, {{"NAME", nullptr}, {"ACTION", "Create"}});
    const std::string name = *attr(s, "NAME");
    auto kids = elements(s);
    if (kids.size() < 2 || name_of(kids[0]) != "NAME.LIST" || name_of(kids[1]) != "BASEUNITS" ||
        kids.size() > 3 || (kids.size() == 3 && name_of(kids[2]) != "HSNCODE"))
      violate("unexpected stock item shape");
    if (text(expect_children(kids[0], {"NAME"})[0]) != name)
      violate("stock item NAME.LIST differs");
    const std::string unit = text(kids[1]);
    if (stock_exists(c, "stock_item", name)) {
      o.error("Stock Item '" + name + "' already exists.");
      return;
    }
    // The base unit must already be there. Messages are applied in order, so a unit sent earlier
    // in the same import satisfies this, but one sent after the item comes too late.
    if (!stock_exists(c, "unit", unit)) {
      o.error("Unit '" + unit + "' does not exist!");
      return;
    }
    ports::TallyStockMaster m{"stock_item", name, new_guid(), ++c.next_alter_id};
    m.base_units = unit;
    if (kids.size() == 3) m.hsn = text(kids[2]);
    c.stock.push_back(std::move(m));
    ++o.created;
  }

  // Handles both deletion and creation. Protocol mistakes throw; broken references and unbalanced
  // totals are counted as errors and leave the voucher out. `vouchers` and `remote_ids` are
  // parallel lists, so each change of one must be matched at the same index in the other.
  void import_voucher(FakeCompany& c, xmlNode* v, Outcome& o) {
    const auto action = attr(v, "ACTION");
    const auto remote = attr(v, "REMOTEID");
    const auto vchtype = attr(v, "VCHTYPE");
    if (!action || !vchtype) violate("voucher without ACTION or VCHTYPE");
    if (*action == "Delete") {
      expect_attrs(v, {{"REMOTEID", nullptr}, {"VCHTYPE", nullptr}, {"ACTION", "Delete"}});
      auto kids = elements(v);
      std::vector<std::string> names;
      for (auto* k : kids) names.push_back(name_of(k));
      if (!(names == std::vector<std::string>{"DATE", "VOUCHERTYPENAME"} ||
            names == std::vector<std::string>{"VOUCHERTYPENAME"}))
        violate("unexpected delete shape");
      if (names.size() == 2 && !eight_digits(text(kids[0])))
        violate("delete DATE must be YYYYMMDD");
      if (text(kids.back()) != *vchtype) violate("VOUCHERTYPENAME differs from VCHTYPE");
      // A voucher is found by its remote identifier and type, and by its date if one was sent.
      // Only the first match is removed, from both lists at the same index. The dereference of
      // `remote` holds because expect_attrs() has demanded REMOTEID.
      for (std::size_t i = 0; i < c.vouchers.size(); ++i) {
        if (c.remote_ids[i] == *remote && c.vouchers[i].voucher_type == *vchtype &&
            (names.size() == 1 || c.vouchers[i].date == text(kids[0]))) {
          c.vouchers.erase(c.vouchers.begin() + static_cast<long>(i));
          c.remote_ids.erase(c.remote_ids.begin() + static_cast<long>(i));
          ++o.deleted;
          return;
        }
      }
      // Nothing matched: neither an error nor a deletion is counted, so a client can tell this
      // case only by DELETED being 0.
      return;
    }
    if (*action != "Create") violate("unknown voucher ACTION " + *action);
    const auto view = attr(v, "OBJVIEW");
    if (!view || (*view != "Invoice Voucher View" && *view != "Accounting Voucher View"))
      violate("voucher OBJVIEW is wrong");
    static const std::set<std::string> kAllowed = {
        "DATE",      "EFFECTIVEDATE",         "VOUCHERTYPENAME",         "VOUCHERNUMBER",
        "REFERENCE", "PARTYLEDGERNAME",       "PLACEOFSUPPLY",           "PARTYGSTIN",
        "NARRATION", "ALLLEDGERENTRIES.LIST", "ALLINVENTORYENTRIES.LIST"};
    ports::TallyVoucher out;
    double sum = 0;
    std::vector<std::string> missing;
    // Missing references are gathered rather than reported at once, so one answer names the gaps
    // found across the whole voucher.
    auto need_ledger = [&](const std::string& name) {
      if (!ledger_exists(c, name)) missing.push_back("Ledger '" + name + "' does not exist!");
    };
    for (auto* k : elements(v)) {
      const std::string n = name_of(k);
      if (!kAllowed.count(n)) violate("unexpected <" + n + "> in a voucher");
      if (n == "DATE") out.date = text(k);
      // Compared with the DATE read so far, so DATE has to come first in the voucher.
      if (n == "EFFECTIVEDATE" && text(k) != out.date) violate("EFFECTIVEDATE differs from DATE");
      if (n == "VOUCHERTYPENAME") out.voucher_type = text(k);
      if (n == "VOUCHERNUMBER") out.number = text(k);
      if (n == "REFERENCE") out.reference = text(k);
      if (n == "PARTYLEDGERNAME") out.party = text(k);
      if (n == "PLACEOFSUPPLY") out.place_of_supply = text(k);
      if (n == "NARRATION") out.narration = text(k);
      if (n == "ALLLEDGERENTRIES.LIST") {
        auto ek = elements(k);
        if (ek.size() < 3 || name_of(ek[0]) != "LEDGERNAME" ||
            name_of(ek[1]) != "ISDEEMEDPOSITIVE" || name_of(ek[2]) != "AMOUNT" || ek.size() > 4 ||
            (ek.size() == 4 && name_of(ek[3]) != "BILLALLOCATIONS.LIST"))
          violate("unexpected ledger entry shape");
        ports::TallyVoucherEntry e;
        e.ledger = text(ek[0]);
        e.is_deemed_positive = text(ek[1]) == "Yes";
        e.amount = text(ek[2]);
        // Amounts are signed, so a correct voucher adds up to zero: 1180.00 for the party,
        // -1000.00 for purchases and -180.00 for tax.
        sum += parse_amount(e.amount.str());
        need_ledger(e.ledger.str());
        if (ek.size() == 4) {
          auto bk = expect_children(ek[3], {"NAME", "BILLTYPE", "AMOUNT"});
          e.bills.push_back({text(bk[0]), text(bk[1]), text(bk[2]), {}});
          if (text(bk[2]) != e.amount) violate("bill amount differs from its entry");
        }
        // The voucher's own amount is taken from the entry of its party. That needs
        // PARTYLEDGERNAME to precede the entries and to be spelt exactly like the entry's ledger.
        if (!out.party.empty() && e.ledger == out.party) out.amount = e.amount;
        out.entries.push_back(std::move(e));
      }
      if (n == "ALLINVENTORYENTRIES.LIST") {
        auto ik = elements(k);
        std::vector<std::string> names;
        for (auto* x : ik) names.push_back(name_of(x));
        std::vector<std::string> want = {"STOCKITEMNAME", "ISDEEMEDPOSITIVE", "RATE",
                                         "ACTUALQTY",     "BILLEDQTY",        "AMOUNT"};
        // Six fixed elements plus the allocations make seven; an eighth can only be HSNCODE,
        // placed between AMOUNT and the allocations. Another element in that place fails the
        // comparison of names.
        if (names.size() == 8) want.push_back("HSNCODE");
        want.push_back("ACCOUNTINGALLOCATIONS.LIST");
        if (names != want) violate("unexpected inventory entry shape");
        ports::TallyInventoryEntry i;
        i.stock_item = text(ik[0]);
        i.rate = text(ik[2]);
        i.actual_qty = text(ik[3]);
        i.billed_qty = text(ik[4]);
        i.amount = text(ik[5]);
        const double amount = parse_amount(i.amount.str());
        // Only the line's amount enters the total. The allocation below repeats the same amount
        // for its ledger, so adding it too would count the line twice.
        sum += amount;
        if (names.size() == 8) i.hsn = text(ik[6]);
        auto ak = expect_children(ik.back(), {"LEDGERNAME", "ISDEEMEDPOSITIVE", "AMOUNT"});
        need_ledger(text(ak[0]));
        if (parse_amount(text(ak[2])) != amount) violate("allocation amount differs from its line");
        if (!stock_exists(c, "stock_item", i.stock_item.str()))
          missing.push_back("Stock Item '" + i.stock_item.str() + "' does not exist!");
        out.inventory_entries.push_back(std::move(i));
      }
    }
    // Checked after the loop because these members may come at any place in the voucher.
    if (out.voucher_type != *vchtype) violate("VOUCHERTYPENAME differs from VCHTYPE");
    if (!eight_digits(out.date.str())) violate("voucher DATE must be YYYYMMDD");
    if (!out.party.empty()) need_ledger(out.party.str());
    if (!missing.empty()) {
      for (auto& m : missing) o.error(m);
      return;
    }
    // The tolerance absorbs rounding in binary fractions while a difference of 0.01 still fails.
    // With 1180.00, -1000.00 and -170.00 the sum is 10, and the error reads "Dr: 10.00 Cr: 0.00".
    if (std::fabs(sum) > 0.005) {
      o.error("Voucher totals do not match! Dr: " + fmt_amount(sum) + " Cr: 0.00");
      return;
    }
    // An empty identifier is never looked up: vouchers from the scenario and generated ones are
    // stored with "", and would all seem to be duplicates.
    if (remote && !remote->empty()) {
      const auto same = std::find(c.remote_ids.begin(), c.remote_ids.end(), *remote);
      if (same != c.remote_ids.end()) {
        // By default a repeated identifier is refused, and the stored voucher stays as it was.
        if (!remote_id_alters) {
          o.error("Voucher with REMOTEID '" + *remote + "' already exists");
          return;
        }
        // Tally's own way: the voucher created under that remote identifier is altered in place.
        auto& kept = c.vouchers[static_cast<std::size_t>(same - c.remote_ids.begin())];
        // The altered voucher keeps its GUID but takes a fresh alter id, so that an incremental
        // reader sees the change. It also keeps its index, which is why `remote_ids` needs no
        // update here.
        out.guid = kept.guid;
        out.alter_id = ++c.next_alter_id;
        kept = std::move(out);
        ++o.altered;
        return;
      }
    }
    out.guid = new_guid();
    out.alter_id = ++c.next_alter_id;
    c.vouchers.push_back(std::move(out));
    // Added together with the voucher, using "" when no REMOTEID was sent, so that both lists stay
    // the same length.
    c.remote_ids.push_back(remote.value_or(""));
    ++o.created;
  }

  // Checks the envelope, applies the messages in order and reports totals. An unknown company is
  // answered only once the message kinds have been checked, and before anything is imported.
  std::string import_answer(xmlNode* root) {
    auto top = expect_children(root, {"HEADER", "BODY"});
    auto head = expect_children(top[0], {"TALLYREQUEST"});
    expect_text(head[0], "Import Data");
    auto imp =
        expect_children(expect_children(top[1], {"IMPORTDATA"})[0], {"REQUESTDESC", "REQUESTDATA"});
    auto desc = expect_children(imp[0], {"REPORTNAME", "STATICVARIABLES"});
    const std::string report = text(desc[0]);
    if (report != "Vouchers" && report != "All Masters") violate("unknown REPORTNAME " + report);
    const std::string company = text(expect_children(desc[1], {"SVCURRENTCOMPANY"})[0]);
    FakeCompany* c = find(company);
    auto messages = elements(imp[1]);
    if (messages.empty()) violate("REQUESTDATA without TALLYMESSAGE");
    // Check the whole shape before changing anything.
    for (auto* m : messages) {
      if (name_of(m) != "TALLYMESSAGE") violate("unexpected <" + name_of(m) + "> in REQUESTDATA");
      auto inner = elements(m);
      if (inner.size() != 1) violate("TALLYMESSAGE must hold one object");
      const std::string kind = name_of(inner[0]);
      if (kind != "LEDGER" && kind != "UNIT" && kind != "STOCKITEM" && kind != "VOUCHER")
        violate("unexpected <" + kind + "> in TALLYMESSAGE");
      // Only this direction is refused: a "Vouchers" import may also carry ledgers, units and
      // stock items, for example the masters its voucher needs.
      if (report == "All Masters" && kind == "VOUCHER") violate("voucher in a masters import");
    }
    if (!c) return tally_error_answer("Could not set 'SVCurrentCompany' to '" + company + "'");
    Outcome o;
    for (auto* m : messages) {
      xmlNode* obj = elements(m)[0];
      const std::string kind = name_of(obj);
      if (kind == "LEDGER") import_ledger(*c, obj, o);
      if (kind == "UNIT") import_unit(*c, obj, o);
      if (kind == "STOCKITEM") import_stock_item(*c, obj, o);
      if (kind == "VOUCHER") import_voucher(*c, obj, o);
    }
    std::string s = "<RESPONSE>";
    s += "<CREATED>" + std::to_string(o.created) + "</CREATED>";
    s += "<ALTERED>" + std::to_string(o.altered) + "</ALTERED>";
    s += "<DELETED>" + std::to_string(o.deleted) + "</DELETED>";
    s += "<LASTVCHID>0</LASTVCHID><LASTMID>0</LASTMID><COMBINED>0</COMBINED><IGNORED>0</IGNORED>";
    s += "<ERRORS>" + std::to_string(o.errors) + "</ERRORS><CANCELLED>0</CANCELLED>";
    s += "<EXCEPTIONS>0</EXCEPTIONS>";
    // Each refusal has its own LINEERROR, so their number equals ERRORS. Good and bad messages may
    // be mixed in one import, and the counts then show both.
    for (auto& e : o.line_errors) s += "<LINEERROR>" + esc(e) + "</LINEERROR>";
    s += "</RESPONSE>";
    return s;
  }
};

// Builds the whole state from the scenario and throws if a value is unknown or ill-typed, so a
// mistake shows before the server is started. No other thread exists yet, which is why the members
// are filled without the lock.
FakeTally::FakeTally(const Json& s) : impl_(std::make_unique<Impl>()) {
  auto& m = *impl_;
  m.product = s.value("product", std::string("prime"));
  if (m.product != "prime" && m.product != "erp9" && m.product != "unknown")
    throw std::runtime_error("scenario: unknown product " + m.product);
  // A banner given as null is kept as "none", and GET then answers an empty body; only a scenario
  // that does not mention it gets the product's usual text.
  if (s.contains("banner")) {
    m.banner = opt_text(s, "banner");
  } else if (m.product == "prime") {
    m.banner = "TallyPrime Server is Running";
  } else if (m.product == "erp9") {
    m.banner = "<RESPONSE>Tally.ERP 9 Server is Running</RESPONSE>";
  } else {
    m.banner = "Server is Running";
  }
  if (s.contains("idioms")) {
    m.idioms = s.at("idioms").get<std::vector<std::string>>();
  } else if (m.product == "prime") {
    m.idioms = {"$$CurrentCompany"};
  } else if (m.product == "erp9") {
    m.idioms = {"##SVCurrentCompany"};
  } else {
    // An unknown product understands both idioms, so a client that cannot tell the version from
    // the banner still finds the company.
    m.idioms = {"$$CurrentCompany", "##SVCurrentCompany"};
  }
  for (const auto& cj : s.value("companies", Json::array())) {
    FakeCompany c;
    c.name = cj.at("name").get<std::string>();
    c.guid = opt_text(cj, "guid");
    c.books_from = opt_text(cj, "books_from");
    if (cj.contains("profile")) {
      const auto& p = cj.at("profile");
      c.gstin = opt_text(p, "gstin");
      c.state = opt_text(p, "state");
      c.pincode = opt_text(p, "pincode");
      c.country = opt_text(p, "country");
      if (p.contains("address")) c.address = p.at("address").get<std::vector<std::string>>();
    }
    if (cj.contains("alt_mst_id")) c.alt_mst_id = cj.at("alt_mst_id").get<std::int64_t>();
    if (cj.contains("alt_vch_id")) c.alt_vch_id = cj.at("alt_vch_id").get<std::int64_t>();
    c.groups = read_list<ports::TallyGroup>(cj, "groups");
    c.ledgers = read_list<ports::TallyLedger>(cj, "ledgers");
    c.stock = read_list<ports::TallyStockMaster>(cj, "stock");
    c.vouchers = read_list<ports::TallyVoucher>(cj, "vouchers");
    // Gives each loaded voucher an empty remote identifier, which sets up the equal length that
    // import_voucher() relies on.
    c.remote_ids.assign(c.vouchers.size(), "");
    // Masters and vouchers draw from one counter, starting at the higher of the two maxima. With
    // masters up to 50 and vouchers up to 120 the next imported object gets 121, whatever its
    // kind.
    c.next_alter_id = std::max(Impl::max_master(c), Impl::max_voucher(c));
    m.companies.push_back(std::move(c));
  }
  if (s.contains("remote_id_reimport")) {
    const std::string how = s.at("remote_id_reimport").get<std::string>();
    if (how != "alter" && how != "refuse")
      throw std::runtime_error("scenario: unknown remote_id_reimport " + how);
    m.remote_id_alters = how == "alter";
  }
  // null says that no company is open, whereas leaving the member out opens the first one in the
  // list.
  if (s.contains("open_company")) {
    m.open_company = opt_text(s, "open_company");
  } else if (!m.companies.empty()) {
    m.open_company = m.companies.front().name;
  }
  for (const auto& f : s.value("faults", Json::array())) add_fault(f);
}

// The handlers use impl_, so the server thread must have ended before the members are destroyed.
FakeTally::~FakeTally() { stop(); }

// Keeps the whole JSON object as `params`, from which the handler reads the settings special to
// each kind. `match` is compared with the id from request_id_of(), or "GET"; by default a fault
// fits any request and applies once.
void FakeTally::add_fault(const Json& f) {
  FakeFault fault;
  fault.kind = f.at("kind").get<std::string>();
  fault.match = f.value("match", std::string("*"));
  fault.times = f.value("times", 1);
  fault.params = f;
  std::lock_guard lock(impl_->mutex);
  impl_->faults.push_back(std::move(fault));
}

void FakeTally::set_open_company(std::optional<std::string> name) {
  std::lock_guard lock(impl_->mutex);
  impl_->open_company = std::move(name);
}

void FakeTally::set_idioms(std::vector<std::string> idioms) {
  std::lock_guard lock(impl_->mutex);
  impl_->idioms = std::move(idioms);
}

void FakeTally::set_remote_id_alters(bool alters) {
  std::lock_guard lock(impl_->mutex);
  impl_->remote_id_alters = alters;
}

void FakeTally::set_banner(std::optional<std::string> banner) {
  std::lock_guard lock(impl_->mutex);
  impl_->banner = std::move(banner);
}

// Returns a copy, so the caller can go through it while further requests arrive.
std::vector<FakeTallyRequest> FakeTally::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

// The handler copies the observer for each request, so after a change a request already under way
// may still call the former one.
void FakeTally::on_request(std::function<void(const FakeTallyRequest&, int)> observer) {
  std::lock_guard lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

void FakeTally::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::vector<std::string> FakeTally::violations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->violations;
}

// A snapshot: later imports do not show in it, and changing it does not affect the fake.
std::optional<FakeCompany> FakeTally::company(const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  if (auto* c = impl_->find(name)) return *c;
  return std::nullopt;
}

// Adds balanced vouchers for tests of volume, bypassing the import checks: the ledgers they name
// need not exist. Apart from the alter ids, everything depends on the index only, so runs are
// repeatable.
void FakeTally::add_generated_vouchers(const std::string& company, int n) {
  std::lock_guard lock(impl_->mutex);
  FakeCompany* c = impl_->find(company);
  if (!c) throw std::runtime_error("no company " + company);
  c->vouchers.reserve(c->vouchers.size() + static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    ports::TallyVoucher v;
    char buf[64];
    std::snprintf(buf, sizeof buf, "9e000000-0000-4000-8000-%012d", i);
    v.guid = buf;
    v.alter_id = ++c->next_alter_id;
    // Months run from 04 to 12 and days from 01 to 28, so each date is valid: index 10 gives 4 + 1
    // and 1 + 10, hence 20240511.
    std::snprintf(buf, sizeof buf, "2024%02d%02d", 4 + (i % 9), 1 + (i % 28));
    v.date = buf;
    v.voucher_type = i % 2 ? "Sales" : "Purchase";
    v.number = "INV-" + std::to_string(i);
    v.party = "Party " + std::to_string(i % 50);
    v.narration = "Generated voucher " + std::to_string(i) + " & co";
    v.amount = "1180.00";
    v.entries.push_back(
        {v.party, false, "1180.00", {}, {}, {{v.number, "New Ref", "1180.00", {}}}});
    v.entries.push_back({"Purchase Accounts", true, "-1000.00", {}, {}, {}});
    v.entries.push_back({"Input IGST", true, "-180.00", {}, {}, {}});
    c->vouchers.push_back(std::move(v));
    c->remote_ids.push_back("");
  }
}

// Works without the server too, as it needs only method and body. The lock is held from here to
// the end, so requests are answered one at a time and no reader sees a half-applied import.
FakeTally::Answer FakeTally::answer(const std::string& method, const std::string& body) {
  Answer a;
  std::lock_guard lock(impl_->mutex);
  if (method == "GET") {
    a.content_type = "text/plain; charset=utf-8";
    a.body = impl_->banner.value_or("");
    return a;
  }
  Doc d;
  // The encoding is stated as UTF-8 whatever the body declares. Network access is off, and parser
  // messages are kept from the console since the violation below carries the text.
  d.doc = xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml", "UTF-8",
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  try {
    if (!d.doc) {
      const xmlError* e = xmlGetLastError();
      violate(std::string("request is not well-formed XML: ") +
              (e && e->message ? e->message : "?"));
    }
    xmlNode* root = xmlDocGetRootElement(d.doc);
    if (!root || name_of(root) != "ENVELOPE") violate("root element is not ENVELOPE");
    // Comments, processing instructions or a document type beside the root element are refused, in
    // keeping with the strictness inside it.
    for (xmlNode* n = d.doc->children; n; n = n->next) {
      if (n != root) violate("content outside the root element");
    }
    xmlNode* header = child(root, "HEADER");
    if (!header) violate("no HEADER");
    xmlNode* req = child(header, "TALLYREQUEST");
    if (!req) violate("no TALLYREQUEST");
    const std::string kind = text(req);
    if (kind == "Export") {
      a.body = impl_->export_answer(root);
    } else if (kind == "Import Data") {
      a.body = impl_->import_answer(root);
    } else {
      violate("unknown TALLYREQUEST " + kind);
    }
  } catch (const Violation& v) {
    impl_->violations.push_back(v.what());
    a.status = 400;
    a.content_type = "text/plain";
    a.body = std::string("fake Tally refused the request: ") + v.what();
  }
  return a;
}

namespace {

// Names a request by searching its text rather than parsing it, so that malformed requests can
// still be recorded and matched by faults. Exports are known by their ID, "<ID>VQLedgers</ID>"
// giving "VQLedgers".
std::string request_id_of(const std::string& body) {
  const auto open = body.find("<ID>");
  if (open != std::string::npos) {
    const auto close = body.find("</ID>", open);
    if (close != std::string::npos) return body.substr(open + 4, close - open - 4);
  }
  if (body.find("<REPORTNAME>All Masters</REPORTNAME>") != std::string::npos)
    return "Import Masters";
  // Must come before the general test for imports, because a deletion is sent as "Import Data" as
  // well and would otherwise be named "Import Vouchers".
  if (body.find("ACTION=\"Delete\"") != std::string::npos) return "Delete Voucher";
  if (body.find("<TALLYREQUEST>Import Data") != std::string::npos) return "Import Vouchers";
  return "-";
}

}  // namespace

// Binds, starts the accept loop on its own thread and returns the port once the server runs. Port
// 0 takes any free one; a failure to bind throws.
std::uint16_t FakeTally::start(std::uint16_t port) {
  auto& m = *impl_;
  // Cleared so that the fake can be started again after stop(); otherwise a "hang" fault would
  // return at once.
  m.stopping = false;
  m.server = std::make_unique<httplib::Server>();
  m.server->set_keep_alive_max_count(1000);
  // An answer's head and body go out in two writes: with Nagle's algorithm on, the body of every
  // answer after the first on a kept-alive connection would wait for the client's delayed
  // acknowledgement (about 40 ms).
  m.server->set_tcp_nodelay(true);
  m.server->set_keep_alive_timeout(1);  // so that stop() does not wait long for idle connections
  // Several workers are needed because a hanging or dribbling answer occupies one for its whole
  // duration, while other connections must still be served.
  m.server->new_task_queue = [] { return new httplib::ThreadPool(8); };
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    auto& im = *impl_;
    const std::string id = req.method == "GET" ? "GET" : request_id_of(req.body);
    std::optional<FakeFault> fault;
    {
      // Held only for this block: answer() locks the same mutex, so keeping it here would
      // deadlock.
      std::lock_guard lock(im.mutex);
      im.requests.push_back({req.method, id, req.body});
      for (auto it = im.faults.begin(); it != im.faults.end(); ++it) {
        if (it->match == "*" || it->match == id) {
          // Copied before the count is lowered, since erasing the entry would invalidate it. With
          // `times` at 2 the first match leaves 1 and the second reaches 0 and removes the fault.
          fault = *it;
          if (--it->times <= 0) im.faults.erase(it);
          break;
        }
      }
    }
    if (req.method == "POST" && req.get_header_value("Content-Type") != "text/xml; charset=utf-8") {
      // Noted as a violation, yet the request is still answered in the normal way; a test has to
      // look at violations() to notice it.
      std::lock_guard lock(im.mutex);
      im.violations.push_back("POST without Content-Type text/xml; charset=utf-8");
    }
    if (fault && fault->kind == "hang") {
      std::unique_lock lock(im.mutex);
      const int ms = fault->params.value("ms", 600000);
      // Waiting releases the mutex, so other requests go on meanwhile. The predicate guards
      // against spurious wake-ups and against a stop that came before the wait. Such a request is
      // recorded, but it is neither processed nor shown to the observer.
      im.stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return im.stopping; });
      res.status = 200;
      res.set_content("<ENVELOPE></ENVELOPE>", "text/xml");
      return;
    }
    // Runs before the remaining faults are applied, so an import takes effect even if the client
    // then gets an error or a broken body. This imitates a lost answer, after which a client must
    // not blindly send the voucher again.
    Answer a = answer(req.method, req.body);
    std::function<void(const FakeTallyRequest&, int)> observer;
    {
      std::lock_guard lock(im.mutex);
      observer = im.observer;
    }
    // Called without the lock, so the observer may use requests() or company(), and before the
    // answer is sent.
    if (observer)
      observer({req.method, id, req.body}, fault && fault->kind == "http_500" ? 500 : a.status);
    if (fault) {
      const std::string& k = fault->kind;
      const auto& p = fault->params;
      if (k == "http_500") {
        a.status = 500;
      } else if (k == "html") {
        a.content_type = "text/html";
        a.body = "<html><head><title>It works</title></head><body>Hello</body></html>";
      } else if (k == "empty") {
        a.body.clear();
      } else if (k == "utf16le" || k == "utf16be") {
        // The bytes and the declared charset are set separately, so a test can also send a label
        // that contradicts the body or leave out the byte order mark.
        a.body = reencode_utf16(a.body, k == "utf16le", p.value("bom", true));
        a.content_type = "text/xml; charset=" + p.value("charset", std::string("utf-16"));
      } else if (k == "latin1") {
        a.body = reencode_latin1(a.body);
        a.content_type = "text/xml; charset=" + p.value("charset", std::string("ISO-8859-1"));
      } else if (k == "invalid_utf8") {
        const auto at = a.body.find("</");
        // 0xC3 opens a two-byte sequence but 0x28 is no continuation byte, which makes the body
        // invalid UTF-8. It is put before the first closing tag, so that it falls inside the
        // document.
        a.body.insert(at == std::string::npos ? 0 : at, "\xC3\x28");
      } else if (k == "truncate") {
        const std::size_t at = p.value("at", a.body.size() / 2);
        // The shortened body is sent as a complete HTTP answer, so only the XML shows that
        // something is missing. The minimum keeps a large `at` from padding the body.
        a.body.resize(std::min(at, a.body.size()));
      } else if (k == "big") {
        const std::size_t mb = p.value("mb", 20);
        const auto at = a.body.rfind("</");
        // Adds `mb` times 1048576 spaces before the last closing tag, where white space leaves the
        // XML well-formed; only the size is unusual.
        a.body.insert(at == std::string::npos ? a.body.size() : at, std::string(mb << 20, ' '));
      } else if (k == "raw") {
        a.status = p.value("status", 200);
        a.body = p.value("body", std::string());
        a.content_type = p.value("content_type", std::string("text/xml; charset=utf-8"));
      } else if (k == "dribble") {
        // The provider runs after this handler has returned, so the body is held by a shared
        // pointer that the lambda copies.
        auto full = std::make_shared<std::string>(std::move(a.body));
        // At least one byte per call, since a piece of zero would never advance.
        const std::size_t piece = std::max<std::size_t>(1, p.value("bytes", std::size_t{7}));
        const int ms = p.value("ms", 0);
        const std::size_t cut = std::min(full->size(), p.value("cut", full->size()));
        res.status = a.status;
        res.set_content_provider(
            full->size(), a.content_type,
            [full, piece, ms, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset >= cut) return false;  // closes the connection
              if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
              const std::size_t n = std::min(piece, cut - offset);
              sink.write(full->data() + offset, n);
              // The promised length is that of the full body. With 20 bytes and pieces of 7, the
              // calls send 7, 7 and 6; with `cut` at 10 they send 7 and 3 and then return false,
              // which closes the connection early.
              return offset + n < cut || cut == full->size();
            });
        return;
      } else if (k == "close_mid_body") {
        auto full = std::make_shared<std::string>(std::move(a.body));
        res.status = a.status;
        res.set_content_provider(full->size(), a.content_type,
                                 [full](std::size_t, std::size_t, httplib::DataSink& sink) {
                                   // The head announces the full length but only half is sent
                                   // before the connection is dropped, so the client sees a
                                   // transport error, unlike with "truncate".
                                   sink.write(full->data(), full->size() / 2);
                                   return false;
                                 });
        return;
      }
    }
    res.status = a.status;
    res.set_content(a.body, a.content_type);
  };
  m.server->Get("/", handle);
  m.server->Post("/", handle);
  if (port == 0) {
    const int p = m.server->bind_to_any_port("127.0.0.1");
    if (p <= 0) throw std::runtime_error("fake Tally: cannot bind");
    port_ = static_cast<std::uint16_t>(p);
  } else {
    if (!m.server->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("fake Tally: cannot bind");
    port_ = port;
  }
  // The thread holds a plain pointer to the server, so the server may only be destroyed after the
  // join in stop().
  m.thread = std::thread([srv = m.server.get()] { srv->listen_after_bind(); });
  // stop() before the accept loop runs would be lost and the loop would never end.
  while (!m.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

// Does nothing if the server is not running, so calling it again, or from the destructor after an
// explicit stop, is harmless.
void FakeTally::stop() {
  auto& m = *impl_;
  if (!m.server) return;
  {
    // The flag is set under the mutex so that a hanging request cannot miss it between testing and
    // waiting. Waking those requests has to come before the join, since the server's thread ends
    // only when its workers are done.
    std::lock_guard lock(m.mutex);
    m.stopping = true;
  }
  m.stop_cv.notify_all();
  m.server->stop();
  if (m.thread.joinable()) m.thread.join();
  m.server.reset();
}

}  // namespace vq::test
