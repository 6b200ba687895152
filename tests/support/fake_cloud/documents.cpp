/*
 * Answers the document part of a fake cloud's HTTP interface from memory: uploads, the invoices
 * read out of them, and the vendors and clients they name. A request goes through route, which
 * checks path, sign-in, size and JSON, takes the mutex, extracts the uploads that are due and then
 * calls a handler. Uploads and invoices refer to each other by id; queue drops an upload's invoice
 * and extract makes a new one from a configured sample or a built-in bill. The handlers and
 * helpers of State expect the mutex to be held, while route takes it itself.
 */
#include "fake_cloud/documents.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

#include "fake_cloud/fake_cloud.hpp"
#include "support/text.hpp"

namespace vq::fake_cloud {

using Json = vq::support::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kApi = "/api/v1";
constexpr const char* kPurchase = "purchase_invoices";
constexpr const char* kSales = "sales_invoices";

// A refusal's text may quote what was sent, which need not be UTF-8.
Reply message(int status, std::string_view text) {
  return Reply::json(status, Json{{"message", support::lossy_utf8(text)}});
}

// Empty segments between slashes are kept, but a trailing slash adds none: "a//b/" gives "a", ""
// and "b".
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The first of repeated keys wins, because emplace leaves an existing entry alone: `a=1&a=2&b`
// gives a as "1" and b as an empty text.
std::map<std::string, std::string> query_map(std::string_view query) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t amp = query.find('&', i);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(i, amp - i);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      // Without a `=`, eq is npos, and substr(0, npos) takes the whole pair as the key.
      out.emplace(url_decode(pair.substr(0, eq)),
                  eq == std::string_view::npos ? std::string() : url_decode(pair.substr(eq + 1)));
    }
    i = amp + 1;
  }
  return out;
}

// The whole text must be a decimal number that fits 64 bits: "12" gives 12, while "12x", "+12", "
// 12" and "" give nothing.
std::optional<std::int64_t> to_int(std::string_view s) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// A figure of the cloud's JSON: a number, or a text holding one; anything else is 0.
double num(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    try {
      std::size_t used = 0;
      const std::string s = v.get<std::string>();
      const double d = std::stod(s, &used);
      // stod stops at the first character it cannot use, so "12abc" leaves used at 2 and counts as
      // 0. "inf" and "nan" do parse, and isfinite turns them into 0.
      return used == s.size() && std::isfinite(d) ? d : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// A missing member, or an obj that is no object, counts as 0, so the sums below need no checks of
// their own.
double member_num(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it == obj.end() ? 0 : num(*it);
}

// The "amount" of a tax head ({"amount": n, "percentage": p}).
double head_amount(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it == obj.end() ? 0 : member_num(*it, "amount");
}

// Halves go away from zero: 0.125 becomes 12.5, then 13, then 0.13.
double round2(double x) { return std::round(x * 100) / 100; }

// A member of another type reads as empty; a number is not turned into text.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// UTC in whole seconds, so two quick changes can carry the same text; the list therefore sorts by
// Upload::order and not by this.
std::string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string today() { return now_text().substr(0, 10); }

// Ignores case and surrounding white space. Two blank texts count as the same, which matters to
// duplicate_of when neither bill has a party.
bool same_text(std::string_view a, std::string_view b) {
  return support::unicode_lower(support::trim_white_space(a)) ==
         support::unicode_lower(support::trim_white_space(b));
}

// The kind of a collection segment or a retry's force type.
std::optional<std::string> kind_of(std::string_view segment) {
  if (segment == kPurchase) return std::string("purchase");
  if (segment == kSales) return std::string("sales");
  return std::nullopt;
}

// The reverse of kind_of.
const char* upload_type_of(const std::string& kind) { return kind == "sales" ? kSales : kPurchase; }

// The invoice's totals worked out again from its line items, the way the review screen adds them
// up: each line's taxable value is its quantity times its price less its discount (never below 0);
// its tax the line's CGST, SGST and IGST when it states them, else its GST amount, else its GST
// rate of the taxable value, split into CGST and SGST unless the invoice charges IGST.
void recompute_totals(Json& inv, const std::string& kind) {
  auto items = inv.find("line_items");
  // With no lines there is nothing to add up, and whatever totals the invoice states are left
  // alone.
  if (items == inv.end() || !items->is_array() || items->empty()) return;
  // Has to be read before the loop's results overwrite the invoice's own "igst" below.
  const bool inter_state = head_amount(inv, "igst") > 0;
  double taxable = 0, cgst = 0, sgst = 0, igst = 0, cess = 0;
  for (const auto& l : *items) {
    const double t = std::max(
        0.0, member_num(l, "quantity") * member_num(l, "unit_price") - head_amount(l, "discount"));
    taxable += t;
    cess += head_amount(l, "cess");
    const double c = head_amount(l, "cgst"), s = head_amount(l, "sgst"), i = head_amount(l, "igst");
    // A line that states its tax heads is taken at its word, and its "gst" member is not looked
    // at; adding both would count the tax twice.
    if (c + s + i > 0) {
      cgst += c;
      sgst += s;
      igst += i;
      continue;
    }
    const double stated = head_amount(l, "gst");
    // For 10 pieces at 100 with 18 percent and no stated tax, t is 1000 and g is 180, which
    // becomes 90 CGST and 90 SGST, or 180 IGST between states.
    const double g =
        stated > 0 ? stated : t * member_num(l.value("gst", Json::object()), "percentage") / 100;
    if (inter_state) {
      igst += g;
    } else {
      cgst += g / 2;
      sgst += g / 2;
    }
  }
  // Rounding waits until here, so small errors do not pile up line by line. The base amount goes
  // by a different name in each kind, so inv must already have the shape of `kind`.
  inv[kind == "sales" ? "invoice_amount" : "sub_total"] = round2(taxable);
  inv["cgst"] = Json{{"amount", round2(cgst)}};
  inv["sgst"] = Json{{"amount", round2(sgst)}};
  inv["igst"] = Json{{"amount", round2(igst)}};
  // Cess has no member of its own here and shows up only in the total. The sum uses the unrounded
  // parts, so it can differ by 0.01 from the rounded heads added together.
  inv["total_amount"] = round2(taxable + cgst + sgst + igst + cess);
}

// The same bill as the other kind of invoice: the number, the base amount and the party change
// their names.
void convert_kind(Json& inv, const std::string& from, const std::string& to) {
  if (from == to) return;
  auto rename = [&](const char* a, const char* b) {
    if (auto it = inv.find(a); it != inv.end()) {
      // Copied out first, since erase ends the life of the element the iterator points at.
      Json v = *it;
      inv.erase(a);
      inv[b] = std::move(v);
    }
  };
  if (to == "sales") {
    rename("bill_number", "invoice_number");
    rename("sub_total", "invoice_amount");
    // A vendor's id means nothing among the clients. extract attaches a party of the new kind
    // afterwards.
    inv.erase("vendor_id");
  } else {
    rename("invoice_number", "bill_number");
    rename("invoice_amount", "sub_total");
    inv.erase("client_id");
  }
}

}  // namespace

// The digits are lower case, which is why load lowers the hashes of the configured samples before
// they are compared with this.
std::string sha256_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xAF gives "af".
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// The data behind Documents and the handlers that work on it. Uploads and invoices sit in
// std::map, whose elements stay in place while others come and go, so a reference to one survives
// an insert. The parties sit in vectors, where adding one can move the rest.
struct Documents::State {
  // What extraction answers for a matching file. A file matches by the SHA-256 of its content or,
  // failing that, by its name.
  struct Sample {
    std::vector<std::string> sha256;
    std::vector<std::string> names;
    std::string kind = "purchase";
    Json party;
    Json invoice;
  };
  // One uploaded file and how far its reading has come. `invoice` and `duplicate_of` hold invoice
  // ids, not pointers, and are looked up at each use because the invoice may have been removed
  // since.
  struct Upload {
    std::int64_t id = 0;
    std::string name, file_path, s3_key;
    std::optional<std::int64_t> company;
    std::string kind = "purchase";
    // Set by a retry that names a kind. It outlasts that retry, so a later one that names none
    // still uses it.
    std::optional<std::string> forced_kind;
    // One of "in_queue", "success" and "duplicate".
    std::string parser_status = "in_queue";
    Clock::time_point queued_at{}, ready_at{};
    // Set once list has answered this upload as queued. Until then extract_due(false) passes it
    // over, so a client that polls the list sees the queued state first, however short the delay.
    bool shown_queued = false;
    std::optional<std::int64_t> invoice;
    std::optional<std::int64_t> duplicate_of;
    std::string added_at, updated_at;
    std::int64_t order = 0;  // bumped by every change, for the list's order
    // In seconds, rounded to a tenth by extract.
    double parsing_time = 0;
  };
  // `fields` is the JSON a client receives and repeats the id and slug; kind, company and upload
  // are kept beside it, out of reach of a save.
  struct Invoice {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::int64_t> company;
    std::int64_t upload = 0;
    Json fields;
  };

  // Called from sample_for while the mutex is held, so it must not call back into Documents.
  ObjectLookup objects;
  std::string store_url;
  mutable std::mutex mutex;
  std::chrono::milliseconds delay{1500};
  std::optional<std::string> bearer;
  std::vector<Sample> samples;
  std::map<std::int64_t, Upload> uploads;
  std::map<std::int64_t, Invoice> invoices;
  std::vector<Json> vendors, clients;
  // The counters for new ids are moved past configured ids, so the two do not collide. `order`
  // counts changes across all uploads.
  std::int64_t next_upload = 501, next_invoice = 7001, next_party = 3001, order = 0;

  // ---- parties ----

  std::vector<Json>& parties(const std::string& kind) {
    return kind == "sales" ? clients : vendors;
  }
  static const char* name_key(const std::string& kind) {
    return kind == "sales" ? "client_name" : "name";
  }

  // The id of the party with this GSTIN, else this name; created when there is none.
  std::int64_t link_party(const std::string& kind, const std::string& name,
                          const std::string& gst) {
    // The GSTIN is tried against the whole list before a name is compared, so a later party with
    // the right GSTIN beats an earlier one with the same name. A blank GSTIN skips straight to the
    // names.
    auto& list = parties(kind);
    const std::string_view g = support::trim_white_space(gst);
    for (const auto& p : list) {
      if (!g.empty() && support::trim_white_space(text_of(p, "gst_number")) == g)
        return p["id"].get<std::int64_t>();
    }
    for (const auto& p : list) {
      // A match by name leaves the stored party as it is, even if the GSTIN passed in differs.
      if (same_text(text_of(p, name_key(kind)), name)) return p["id"].get<std::int64_t>();
    }
    const std::int64_t id = next_party++;
    list.push_back(Json{{"id", id},
                        {name_key(kind), std::string(support::trim_white_space(name))},
                        {"gst_number", g.empty() ? Json(nullptr) : Json(std::string(g))}});
    return id;
  }

  // Gives the linked vendor or client, or null when the link is missing or leads nowhere. The
  // pointer goes into the vector of parties, so use it before link_party can add one.
  const Json* party_of(const Invoice& inv) {
    const char* key = inv.kind == "sales" ? "client_id" : "vendor_id";
    auto it = inv.fields.find(key);
    if (it == inv.fields.end()) return nullptr;
    // A saved invoice may hold the id as a number or as a text, so both sides are compared as
    // text: 3001 and "3001" find the same party.
    const std::string id = it->is_number_integer()
                               ? std::to_string(it->get<std::int64_t>())
                               : (it->is_string() ? it->get<std::string>() : "");
    for (const auto& p : parties(inv.kind)) {
      if (std::to_string(p["id"].get<std::int64_t>()) == id) return &p;
    }
    return nullptr;
  }

  // On a purchase, a vendor_name in the fields comes before the linked vendor. A sales invoice
  // goes by its linked client alone. The result is empty when there is neither.
  std::string party_name(const Invoice& inv) {
    if (inv.kind == "purchase") {
      const std::string picked = text_of(inv.fields, "vendor_name");
      if (!support::trim_white_space(picked).empty()) return picked;
    }
    const Json* p = party_of(inv);
    return p ? text_of(*p, name_key(inv.kind)) : std::string();
  }

  void attach_party(Invoice& inv, const Json& party) {
    if (!party.is_object()) return;
    const std::string name =
        text_of(party, "name").empty() ? text_of(party, "client_name") : text_of(party, "name");
    // Without a name no party is linked, even if a GSTIN is given.
    if (support::trim_white_space(name).empty()) return;
    inv.fields[inv.kind == "sales" ? "client_id" : "vendor_id"] =
        link_party(inv.kind, name, text_of(party, "gst_number"));
  }

  // ---- ids ----

  static std::string slug(const Invoice& inv) {
    return (inv.kind == "sales" ? "si-" : "pi-") + std::to_string(inv.id);
  }

  // Hides a record only when both it and the request state a company and the two differ. A record
  // without a company shows for every company, and a request without one sees them all.
  static bool visible(const std::optional<std::int64_t>& owner,
                      const std::optional<std::int64_t>& company) {
    return !owner || !company || *owner == *company;
  }

  // Takes "pi-7001" as well as "7001". The prefix must fit the kind: "si-7001" asked for as a
  // purchase keeps its prefix, fails in to_int and gives null. A wrong kind or a hidden company
  // also gives null, so the caller's answer is the same as for an unknown id.
  Invoice* find_invoice(const std::string& kind, std::string_view id,
                        const std::optional<std::int64_t>& company) {
    std::string_view digits = id;
    const std::string prefix = kind == "sales" ? "si-" : "pi-";
    if (digits.starts_with(prefix)) digits.remove_prefix(prefix.size());
    const auto n = to_int(digits);
    if (!n) return nullptr;
    auto it = invoices.find(*n);
    if (it == invoices.end() || it->second.kind != kind || !visible(it->second.company, company))
      return nullptr;
    return &it->second;
  }

  // Takes "u-501" as well as "501"; null when unknown or hidden from the company.
  Upload* find_upload(std::string_view id, const std::optional<std::int64_t>& company) {
    std::string_view digits = id;
    if (digits.starts_with("u-")) digits.remove_prefix(2);
    const auto n = to_int(digits);
    if (!n) return nullptr;
    auto it = uploads.find(*n);
    if (it == uploads.end() || !visible(it->second.company, company)) return nullptr;
    return &it->second;
  }

  // Makes this the most recently changed upload. Handlers that change an invoice call it for the
  // upload behind the invoice, which moves that row to the top of the default list.
  void touch(Upload& u) {
    u.updated_at = now_text();
    u.order = ++order;
  }

  // Takes the upload's invoice with it. References to either are dead afterwards, and other
  // uploads may still name the invoice in duplicate_of, so that id has to be looked up before use.
  void remove_upload(std::int64_t id) {
    auto it = uploads.find(id);
    if (it == uploads.end()) return;
    if (it->second.invoice) invoices.erase(*it->second.invoice);
    uploads.erase(it);
  }

  // ---- extraction ----

  const Sample* sample_for(const Upload& u) {
    std::optional<std::string> hash;
    // There may be no lookup, or no object under this key; then the names decide.
    if (objects) {
      if (auto obj = objects(u.s3_key)) hash = sha256_hex(obj->body);
    }
    // The hash is tried on all samples before a name is compared, so a renamed file still finds
    // its own sample.
    if (hash) {
      for (const auto& s : samples) {
        if (std::find(s.sha256.begin(), s.sha256.end(), *hash) != s.sha256.end()) return &s;
      }
    }
    for (const auto& s : samples) {
      for (const auto& n : s.names) {
        if (same_text(n, u.name)) return &s;
      }
    }
    return nullptr;
  }

  // The bill for a file that no sample matches. Its number contains the upload's id, so two such
  // files (SS/501 and SS/502) do not count as repeats of each other. It states no total, which
  // makes extract work one out: 1000 plus 180 tax is 1180.
  Sample generic(const Upload& u) const {
    Sample s;
    s.party = Json{{"name", "Sharma Stationers"}, {"gst_number", "27AAKFS5521M1Z2"}};
    s.invoice = Json{{"bill_number", "SS/" + std::to_string(u.id)},
                     {"issued_date", today()},
                     {"place_of_supply", "Maharashtra"},
                     {"currency", "INR"},
                     {"line_items", Json::array({Json{{"id", 1},
                                                      {"item_name", "Office stationery"},
                                                      {"hsn", "4820"},
                                                      {"quantity", 10},
                                                      {"unit", "Nos"},
                                                      {"unit_price", 100},
                                                      {"amount", 1000},
                                                      {"gst", Json{{"percentage", 18}}}}})}};
    return s;
  }

  Invoice& add_invoice(std::string kind, std::optional<std::int64_t> id,
                       std::optional<std::int64_t> company, std::int64_t upload, Json fields) {
    Invoice inv;
    inv.id = id.value_or(next_invoice);
    // Covers both cases: a given id of 7005 moves the counter from 7001 to 7006, a generated id
    // moves it on by one, and a smaller given id leaves it.
    next_invoice = std::max(next_invoice, inv.id + 1);
    inv.kind = std::move(kind);
    inv.company = company;
    inv.upload = upload;
    inv.fields = fields.is_object() ? std::move(fields) : Json::object();
    // Written over whatever the fields carried, so the JSON agrees with the record.
    inv.fields["id"] = inv.id;
    inv.fields["slug"] = slug(inv);
    if (!inv.fields.contains("approval_status")) inv.fields["approval_status"] = "pending";
    if (!inv.fields.contains("currency")) inv.fields["currency"] = "INR";
    // An invoice already stored under this id would be replaced; load checks given ids before it
    // calls.
    return invoices[inv.id] = std::move(inv);
  }

  // The bill already in the company that this one repeats: same number, same party.
  std::optional<std::int64_t> duplicate_of(const Invoice& fresh) {
    const char* number_key = fresh.kind == "sales" ? "invoice_number" : "bill_number";
    const std::string number = text_of(fresh.fields, number_key);
    // Bills without a number are not compared, or they would all look like repeats of one another.
    if (support::trim_white_space(number).empty()) return std::nullopt;
    const std::string party = party_name(fresh);
    for (auto& [id, inv] : invoices) {
      // The fresh invoice is already in the map and would otherwise match itself. The companies
      // must be equal outright, unlike in visible: a bill without a company matches only others
      // without one.
      if (id == fresh.id || inv.kind != fresh.kind || inv.company != fresh.company) continue;
      // The map runs by id, so the bill with the lowest id is named as the original.
      if (same_text(text_of(inv.fields, number_key), number) && same_text(party_name(inv), party))
        return id;
    }
    return std::nullopt;
  }

  void extract(Upload& u) {
    const Sample* found = sample_for(u);
    // `s` refers to either the stored sample or this local, so the local has to live to the end of
    // the method.
    const Sample fallback = found ? Sample{} : generic(u);
    const Sample& s = found ? *found : fallback;
    const std::string kind = u.forced_kind.value_or(s.kind);
    Json fields = s.invoice;
    // The sample is written in its own kind; a forced kind needs the members renamed before
    // anything reads them by kind.
    convert_kind(fields, s.kind, kind);
    fields["file_path"] = u.file_path.empty() ? Json(nullptr) : Json(u.file_path);
    Invoice& inv = add_invoice(kind, std::nullopt, u.company, u.id, std::move(fields));
    // Must come before duplicate_of, which compares the parties' names.
    attach_party(inv, s.party);
    if (!inv.fields.contains("total_amount")) recompute_totals(inv.fields, kind);
    u.kind = kind;
    u.invoice = inv.id;
    // A repeat still gets an invoice of its own, which replace_existing later copies from.
    u.duplicate_of = duplicate_of(inv);
    u.parser_status = u.duplicate_of ? "duplicate" : "success";
    // 1.53 seconds becomes 15.3, then 15, then 1.5.
    u.parsing_time =
        std::round(std::chrono::duration<double>(Clock::now() - u.queued_at).count() * 10) / 10;
    touch(u);
  }

  // Extracts what is due: queued long enough and once shown queued (or every queued one).
  void extract_due(bool all) {
    const auto now = Clock::now();
    // extract adds and removes no uploads, so the loop stays valid. It runs by id: of two new
    // copies of one bill, the earlier upload becomes the original and the later one the duplicate.
    for (auto& [id, u] : uploads) {
      if (u.parser_status == "in_queue" && (all || (u.shown_queued && now >= u.ready_at)))
        extract(u);
    }
  }

  void queue(Upload& u) {
    u.parser_status = "in_queue";
    u.queued_at = Clock::now();
    // Fixed at this moment, so a later set_extract_delay does not move it.
    u.ready_at = u.queued_at + delay;
    u.shown_queued = false;
    u.duplicate_of.reset();
    // The old invoice goes, along with edits and approval. If it stayed, the next extraction would
    // find it and call the upload a repeat of itself.
    if (u.invoice) invoices.erase(*u.invoice);
    u.invoice.reset();
    touch(u);
  }

  // ---- answers ----

  Json row(const Upload& u) {
    const Invoice* inv = nullptr;
    if (u.invoice) {
      if (auto it = invoices.find(*u.invoice); it != invoices.end()) inv = &it->second;
    }
    Json r{{"id", u.id},
           {"slug", "u-" + std::to_string(u.id)},
           {"name", u.name},
           {"upload_type", upload_type_of(u.kind)},
           {"uploader", "Demo User"},
           {"file_path", u.file_path.empty() ? Json(nullptr) : Json(u.file_path)},
           {"vendor", inv ? Json(party_name(*inv)) : Json(nullptr)},
           {"document_date", inv ? Json(text_of(inv->fields, "issued_date")) : Json(nullptr)},
           {"added_at", u.added_at},
           {"updated_at", u.updated_at},
           {"review_status", inv ? Json(text_of(inv->fields, "approval_status")) : Json("pending")},
           {"parser_status", u.parser_status},
           {"parser_status_message", nullptr},
           {"error_summary", nullptr},
           {"error_code", nullptr},
           {"resource_id", inv ? Json(inv->id) : Json(nullptr)},
           {"resource_type",
            inv ? Json(inv->kind == "sales" ? "SalesInvoice" : "PurchaseInvoice") : Json(nullptr)},
           {"resource_slug", inv ? Json(slug(*inv)) : Json(nullptr)},
           {"already_present", u.duplicate_of.has_value()},
           {"duplicate_bill_id", u.duplicate_of ? Json(*u.duplicate_of) : Json(nullptr)},
           {"duplicate_bill_slug", Json(nullptr)},
           {"total_amount", inv ? Json(member_num(inv->fields, "total_amount")) : Json(nullptr)},
           {"parsing_time", u.parser_status == "in_queue" ? Json(nullptr) : Json(u.parsing_time)}};
    if (u.duplicate_of) {
      // The original may have been removed since; the upload then still counts as a repeat, but
      // the slug stays null.
      if (auto it = invoices.find(*u.duplicate_of); it != invoices.end())
        r["duplicate_bill_slug"] = slug(it->second);
    }
    return r;
  }

  Reply list(const std::map<std::string, std::string>& q,
             const std::optional<std::int64_t>& company) {
    // Tells two cases apart: an absent or empty parameter gives the fallback, while one that is no
    // number from 1 to 1000 gives nothing and leads to the 422 below.
    auto number = [&](const char* key, std::int64_t fallback) -> std::optional<std::int64_t> {
      auto it = q.find(key);
      if (it == q.end() || it->second.empty()) return fallback;
      auto n = to_int(it->second);
      if (!n || *n < 1 || *n > 1000) return std::nullopt;
      return n;
    };
    const auto page = number("page", 1);
    const auto per_page = number("per_page", 10);
    if (!page || !per_page)
      return message(422, "page and per_page must be whole numbers from 1 to 1000");
    auto text = [&](const char* key) {
      auto it = q.find(key);
      return it == q.end() ? std::string() : it->second;
    };
    const std::string status = text("review_status"), term = text("term");
    // Anything but "asc", including no direction, lists the latest change first.
    const bool ascending = text("direction") == "asc";

    std::vector<Upload*> all;
    for (auto& [id, u] : uploads) {
      if (visible(u.company, company)) all.push_back(&u);
    }
    Json counts{{"pending", 0}, {"approved", 0}, {"denied", 0}};
    std::vector<Upload*> shown;
    std::int64_t queued = 0, approved = 0, timed = 0;
    double parse_seconds = 0;
    // The counts are taken before the two filters, so the tabs and the overview cover all uploads
    // the company can see, while total_count and data follow the filters.
    for (Upload* u : all) {
      Json r = row(*u);
      const std::string review = r["review_status"].get<std::string>();
      // A status outside the three is left out of the counts; looking it up unguarded would add a
      // null member and then fail to read it as a number.
      if (counts.contains(review)) counts[review] = counts[review].get<std::int64_t>() + 1;
      if (u->parser_status == "in_queue") ++queued;
      if (review == "approved") ++approved;
      if (u->parser_status != "in_queue") {
        ++timed;
        parse_seconds += u->parsing_time;
      }
      if (!status.empty() && review != status) continue;
      if (!term.empty()) {
        const std::string lower = support::unicode_lower(term);
        // The term may stand anywhere in the file name or the vendor's name, in either case.
        const bool hit = support::unicode_lower(u->name).find(lower) != std::string::npos ||
                         (r["vendor"].is_string() &&
                          support::unicode_lower(r["vendor"].get<std::string>()).find(lower) !=
                              std::string::npos);
        if (!hit) continue;
      }
      shown.push_back(u);
    }
    std::stable_sort(shown.begin(), shown.end(), [&](const Upload* a, const Upload* b) {
      return ascending ? a->order < b->order : a->order > b->order;
    });
    Json data = Json::array();
    // Page 3 with 10 per page starts at index 20. A page past the end gives an empty list, not an
    // error.
    const auto first = static_cast<std::size_t>((*page - 1) * *per_page);
    for (std::size_t i = first; i < shown.size() && i < first + static_cast<std::size_t>(*per_page);
         ++i) {
      data.push_back(row(*shown[i]));
      // Marks only the rows on the page being sent, after they were built as queued. From the next
      // request on, extract_due may take them once their delay is over.
      if (shown[i]->parser_status == "in_queue") shown[i]->shown_queued = true;
    }
    // The average covers finished uploads and is 0 when there are none. The credit balance is 250
    // less one per visible upload, held at 0.
    return Reply::json(
        200,
        Json{{"data", std::move(data)},
             {"page", *page},
             {"per_page", *per_page},
             {"total_count", shown.size()},
             {"all_filter_count", all.size()},
             {"filters_count", counts},
             {"overview",
              {{"total_uploads", all.size()},
               {"total_push", approved},
               {"total_inqueue", queued},
               {"average_parsing_time", timed ? std::round(parse_seconds / timed * 10) / 10 : 0},
               {"credit_balance",
                std::max<std::int64_t>(0, 250 - static_cast<std::int64_t>(all.size()))}}}});
  }

  Reply create(const Json& body, const std::optional<std::int64_t>& company) {
    if (!body.is_object() || !body.contains("velq_uploads") || !body["velq_uploads"].is_array())
      return message(422, "velq_uploads must be a list of uploaded files");
    const Json& items = body["velq_uploads"];
    if (items.empty()) return message(422, "velq_uploads is empty");
    // The whole list is checked before anything is stored, so one bad entry refuses the request
    // without leaving some of its uploads behind or using up ids.
    for (const auto& it : items) {
      if (!it.is_object() || !it.contains("name") || !it["name"].is_string() ||
          !it.contains("s3_key") || !it["s3_key"].is_string() ||
          it["s3_key"].get<std::string>().empty() ||
          (it.contains("file_path") && !it["file_path"].is_string()))
        return message(422, "each upload needs a name, a file_path and an s3_key (texts)");
    }
    Json out = Json::array();
    for (const auto& it : items) {
      Upload u;
      u.id = next_upload++;
      u.name = it["name"].get<std::string>();
      u.s3_key = it["s3_key"].get<std::string>();
      u.file_path = it.value("file_path", store_url + "/" + u.s3_key);
      u.company = company;
      u.added_at = now_text();
      queue(u);
      // std::move only casts, so u.id can still serve as the key before the assignment empties u.
      // `kept` then refers to the stored upload.
      auto& kept = uploads[u.id] = std::move(u);
      out.push_back(row(kept));
    }
    return Reply::json(201, Json{{"data", std::move(out)}});
  }

  Reply retry(Upload& u, const Json& body) {
    std::optional<std::string> forced;
    // A null body means none was sent, which is a plain retry. A bad force_type is refused before
    // the upload is touched.
    if (!body.is_null()) {
      if (!body.is_object()) return message(422, "the body must be an object");
      if (auto it = body.find("force_type"); it != body.end() && !it->is_null()) {
        const auto kind = it->is_string() ? kind_of(it->get<std::string>()) : std::nullopt;
        if (!kind) return message(422, "force_type must be purchase_invoices or sales_invoices");
        forced = *kind;
      }
    }
    if (forced) u.forced_kind = forced;
    // Puts the upload back to the start: it must be listed as queued again and wait out the delay
    // before it gets a new invoice.
    queue(u);
    return Reply::status_only(204);
  }

  // Carries the repeat's content over to the original bill and then drops the repeat. It works
  // only while both invoices still exist.
  Reply replace_existing(Upload& u) {
    if (!u.duplicate_of || !u.invoice) return message(422, "this upload is not a repeat of a bill");
    auto original = invoices.find(*u.duplicate_of);
    auto fresh = invoices.find(*u.invoice);
    if (original == invoices.end() || fresh == invoices.end())
      return message(422, "the bill this upload repeats is gone");
    Json fields = fresh->second.fields;
    // The original keeps its identity and approval; the rest, including file_path, comes from the
    // repeat.
    for (const char* kept : {"id", "slug", "approval_status"})
      fields[kept] = original->second.fields[kept];
    original->second.fields = std::move(fields);
    if (auto up = uploads.find(original->second.upload); up != uploads.end()) touch(up->second);
    // Must come last: it erases the fresh invoice and u itself, so neither may be used after it.
    remove_upload(u.id);
    return Reply::status_only(204);
  }

  Reply bulk_destroy(const Json& body, const std::optional<std::int64_t>& company) {
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array())
      return message(422, "ids must be a list of upload ids");
    std::vector<std::int64_t> ids;
    // Ids are read in full before the first removal, so a bad one leaves everything in place.
    for (const auto& id : body["ids"]) {
      if (!id.is_number_integer()) return message(422, "ids must be whole numbers");
      ids.push_back(id.get<std::int64_t>());
    }
    for (std::int64_t id : ids) {
      // Ids that are unknown, hidden from the company or listed twice are passed over, and the
      // answer is still 204.
      if (auto it = uploads.find(id); it != uploads.end() && visible(it->second.company, company))
        remove_upload(id);
    }
    return Reply::status_only(204);
  }

  // Merges the body into the invoice at the top level: members sent replace the old ones, members
  // left out stay, and line_items is replaced as a whole. A null is stored as null, not treated as
  // a removal. Totals are not worked out again; the ones sent are kept.
  Reply save(Invoice& inv, const Json& body) {
    if (!body.is_object()) return message(422, "the invoice must be a JSON object");
    if (auto it = body.find("line_items"); it != body.end()) {
      if (!it->is_array() ||
          !std::all_of(it->begin(), it->end(), [](const Json& l) { return l.is_object(); }))
        return message(422, "line_items must be a list of objects");
    }
    for (auto it = body.begin(); it != body.end(); ++it) {
      // The line classifications are this machine's; the cloud does not keep them.
      if (it.key() == "id" || it.key() == "slug" || it.key() == "approval_status" ||
          it.key() == "file_path" || it.key() == "tally_line_meta")
        continue;
      inv.fields[it.key()] = it.value();
    }
    // Read after the merge, so a vendor_name saved earlier still counts. The link made from it
    // takes the place of a vendor_id sent in the body.
    const std::string picked = text_of(inv.fields, "vendor_name");
    if (inv.kind == "purchase" && !support::trim_white_space(picked).empty()) {
      inv.fields["vendor_id"] = link_party("purchase", picked, text_of(inv.fields, "vendor_gst"));
    }
    if (auto up = uploads.find(inv.upload); up != uploads.end()) touch(up->second);
    return Reply::json(200, Json{{"data", inv.fields}});
  }

  Reply approve(Invoice& inv, const Json& body) {
    // A missing body or member reads as an empty text and is refused below. Going back to
    // "pending" is allowed.
    const std::string status = text_of(body, "approval_status");
    if (status != "approved" && status != "denied" && status != "pending")
      return message(422, "approval_status must be approved, denied or pending");
    inv.fields["approval_status"] = status;
    if (auto up = uploads.find(inv.upload); up != uploads.end()) touch(up->second);
    return Reply::json(200, Json{{"data", inv.fields}});
  }

  Reply set_client(Invoice& inv, const Json& body) {
    const std::string name = text_of(body, "client_name");
    if (support::trim_white_space(name).empty()) return message(422, "client_name can't be blank");
    if (body.contains("client_gst") && !body["client_gst"].is_null() &&
        !body["client_gst"].is_string())
      return message(422, "client_gst must be a text or null");
    // With no client_gst the GSTIN is empty, and link_party goes by the name, adding a client if
    // there is none.
    inv.fields["client_id"] = link_party("sales", name, text_of(body, "client_gst"));
    if (auto up = uploads.find(inv.upload); up != uploads.end()) touch(up->second);
    return Reply::json(200, Json{{"data", inv.fields}});
  }

  // Takes the bare number only, without a slug's prefix; anything else ends in the 404.
  Reply party(const std::string& kind, std::string_view id) {
    const auto n = to_int(id);
    for (const auto& p : parties(kind)) {
      if (n && p["id"].get<std::int64_t>() == *n) return Reply::json(200, Json{{"data", p}});
    }
    return message(404, std::string(kind == "sales" ? "Client" : "Vendor") + " not found");
  }

  Reply search_vendors(const std::map<std::string, std::string>& q) {
    const auto it = q.find("term");
    const std::string term = support::unicode_lower(it == q.end() ? "" : it->second);
    Json data = Json::array();
    for (const auto& v : vendors) {
      if (data.size() >= 20) break;
      // An empty term is found in every name, so no term lists the first 20 vendors.
      if (support::unicode_lower(text_of(v, "name")).find(term) != std::string::npos)
        data.push_back(v);
    }
    return Reply::json(200, Json{{"data", std::move(data)}});
  }

  // ---- loading ----

  std::expected<void, std::string> load(const Json& c) {
    if (!c.is_object()) return std::unexpected("documents must be an object");
    if (auto it = c.find("require_bearer"); it != c.end()) bearer = it->get<std::string>();
    if (auto it = c.find("extract_delay_ms"); it != c.end())
      delay = std::chrono::milliseconds(it->get<std::int64_t>());
    for (const auto& s : c.value("samples", Json::array())) {
      Sample sample;
      sample.sha256 = s.value("sha256", std::vector<std::string>{});
      for (auto& h : sample.sha256) h = support::ascii_lower(h);
      sample.names = s.value("names", std::vector<std::string>{});
      const auto kind = kind_of(s.value("upload_type", std::string(kPurchase)));
      if (!kind)
        return std::unexpected(
            "a sample's upload_type must be purchase_invoices or sales_invoices");
      sample.kind = *kind;
      sample.party = s.value("party", Json::object());
      sample.invoice = s.value("invoice", Json::object());
      if (!sample.invoice.is_object())
        return std::unexpected("a sample's invoice must be an object");
      samples.push_back(std::move(sample));
    }
    for (const char* list : {"vendors", "clients"}) {
      const std::string kind = std::string(list) == "clients" ? "sales" : "purchase";
      for (const auto& p : c.value(list, Json::array())) {
        if (!p.is_object() || !p.contains("id") || !p["id"].is_number_integer())
          return std::unexpected(std::string(list) + ": each needs a whole-number id");
        parties(kind).push_back(p);
        // A party with id 3005 moves the counter to 3006, so link_party cannot hand out a taken
        // id.
        next_party = std::max(next_party, p["id"].get<std::int64_t>() + 1);
      }
    }
    for (const auto& s : c.value("invoices", Json::array())) {
      const std::string kind = s.value("kind", std::string("purchase"));
      if (kind != "purchase" && kind != "sales")
        return std::unexpected("a seeded invoice's kind must be purchase or sales");
      Json fields = s.value("invoice", Json::object());
      if (!fields.is_object()) return std::unexpected("a seeded invoice must be an object");
      std::optional<std::int64_t> id, company;
      if (s.contains("id")) id = s.at("id").get<std::int64_t>();
      // add_invoice would overwrite the earlier one. The clash can also be with a generated id:
      // 7001 given after an entry that got 7001 by itself is refused.
      if (id && invoices.contains(*id))
        return std::unexpected("seeded invoice id " + std::to_string(*id) + " given twice");
      if (s.contains("company_id")) company = s.at("company_id").get<std::int64_t>();
      // A seeded invoice gets an upload too, since the list is built from uploads. Its status is
      // "success" from the start, so extraction leaves it alone.
      Upload u;
      u.id = next_upload++;
      u.company = company;
      u.kind = kind;
      u.name = s.value("name", std::string(kind == "sales" ? "sales-" : "bill-") +
                                   std::to_string(u.id) + ".pdf");
      if (auto key = s.find("file_key"); key != s.end()) {
        u.s3_key = key->get<std::string>();
        u.file_path = store_url + "/" + u.s3_key;
      }
      u.added_at = now_text();
      u.parser_status = "success";
      u.parsing_time = 4.2;
      if (!fields.contains("file_path"))
        fields["file_path"] = u.file_path.empty() ? Json(nullptr) : Json(u.file_path);
      Invoice& inv = add_invoice(kind, id, company, u.id, std::move(fields));
      attach_party(inv, s.value("party", Json::object()));
      // Follows add_invoice, which guarantees that fields is an object; a total stated in the
      // configuration is kept.
      if (!inv.fields.contains("total_amount")) recompute_totals(inv.fields, kind);
      u.invoice = inv.id;
      touch(u);
      uploads[u.id] = std::move(u);
    }
    return {};
  }

  // ---- routing ----

  std::optional<Reply> route(const RecordedRequest& r) {
    if (!r.path.starts_with(kApi)) return std::nullopt;
    const auto seg = split_path(std::string_view(r.path).substr(kApi.size() + 1));
    if (seg.empty()) return std::nullopt;
    const std::string& top = seg[0];
    const bool ours = top == "velq_uploads" || top == kPurchase || top == kSales ||
                      top == "bank_details" || top == "vendors" || top == "clients";
    // A presigned_url request shares the prefix but is not answered here.
    if (!ours || (top == "velq_uploads" && seg.size() == 2 && seg[1] == "presigned_url"))
      return std::nullopt;
    if (bearer && r.header("Authorization") != "Bearer " + *bearer)
      return message(401, "You need to sign in first");
    if (r.body.size() > kMaxBody) return message(413, "the request body is too large");
    std::optional<std::int64_t> company;
    // A missing header, or one that is no number, leaves company empty, which visible takes as no
    // restriction.
    if (auto h = r.header("X-Company-Id")) company = to_int(*h);

    Json body;  // null when there is none
    if (!support::trim_white_space(r.body).empty()) {
      auto parsed = support::parse_json_strict(r.body);
      if (!parsed) return message(400, "the body is not JSON: " + parsed.error());
      body = std::move(*parsed);
    }
    const auto q = query_map(r.query);
    const std::string& m = r.method;
    auto not_allowed = [&] { return message(405, m + " is not allowed on " + r.path); };
    // Held until the reply is built, so a handler's pointers into the maps stay good; the reply
    // holds copies.
    std::lock_guard lock(mutex);
    // Extraction has no thread of its own. It catches up here, before the handler, so this request
    // already sees the results.
    extract_due(false);

    if (top == "velq_uploads") {
      if (seg.size() == 1) {
        if (m == "GET") return list(q, company);
        if (m == "POST") return create(body, company);
        return not_allowed();
      }
      // Tested before the lookup below, which would take "bulk_destroy" for an upload's id.
      if (seg.size() == 2 && seg[1] == "bulk_destroy") {
        return m == "DELETE" ? bulk_destroy(body, company) : not_allowed();
      }
      Upload* u = find_upload(seg[1], company);
      if (seg.size() == 2) {
        // The method is checked before the upload, so a wrong method gives 405 even for an unknown
        // id.
        if (m != "DELETE") return not_allowed();
        if (!u) return message(404, "Upload not found");
        remove_upload(u->id);
        return Reply::status_only(204);
      }
      if (seg.size() == 3 && (seg[2] == "retry_parsing" || seg[2] == "replace_existing")) {
        if (m != "POST") return not_allowed();
        if (!u) return message(404, "Upload not found");
        return seg[2] == "retry_parsing" ? retry(*u, body) : replace_existing(*u);
      }
      return message(404, "no such route " + r.path);
    }
    if (top == "vendors" || top == "clients") {
      if (m != "GET") return not_allowed();
      if (seg.size() == 1 && top == "vendors") return search_vendors(q);
      if (seg.size() == 2) return party(top == "clients" ? "sales" : "purchase", seg[1]);
      return message(404, "no such route " + r.path);
    }
    const auto kind = kind_of(top);
    // bank_details has no kind, so requests for it end here.
    if (!kind || seg.size() < 2) return message(404, "Record not found");
    Invoice* inv = find_invoice(*kind, seg[1], company);
    if (seg.size() == 2) {
      if (m != "GET" && m != "PUT") return not_allowed();
      if (!inv) return message(404, "Record not found");
      if (m == "GET") return Reply::json(200, Json{{"data", inv->fields}});
      return save(*inv, body);
    }
    if (seg.size() == 3 && seg[2] == "change_approval_status") {
      if (m != "PATCH") return not_allowed();
      if (!inv) return message(404, "Record not found");
      return approve(*inv, body);
    }
    // On a purchase invoice this falls through to the "no such route" answer.
    if (seg.size() == 3 && seg[2] == "set_client" && *kind == "sales") {
      if (m != "PATCH") return not_allowed();
      if (!inv) return message(404, "Record not found");
      return set_client(*inv, body);
    }
    return message(404, "no such route " + r.path);
  }
};

Documents::Documents(ObjectLookup objects, std::string store_url)
    : state_(std::make_unique<State>()) {
  state_->objects = std::move(objects);
  // A "/" is put between this and the key when file paths are built.
  state_->store_url = std::move(store_url);
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Documents::~Documents() = default;

std::expected<void, std::string> Documents::load(const Json& config) {
  std::lock_guard lock(state_->mutex);
  try {
    return state_->load(config);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("documents: ") + e.what());
  }
}

void Documents::set_extract_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->delay = delay;
}

std::optional<Reply> Documents::answer(const RecordedRequest& request) {
  // No lock here: route takes the mutex, and locking a std::mutex twice on one thread is not
  // allowed.
  return state_->route(request);
}

// Rows for all companies in order of id. Unlike a list request, this neither extracts what is due
// nor marks uploads as shown.
std::vector<Json> Documents::uploads() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Json> out;
  for (auto& [id, u] : state_->uploads) out.push_back(state_->row(u));
  return out;
}

std::optional<Json> Documents::invoice(std::string_view id) const {
  std::lock_guard lock(state_->mutex);
  // Both kinds share one map, so a bare number fits at most one of them. With no company given,
  // none is hidden.
  for (const char* kind : {"purchase", "sales"}) {
    if (auto* inv = state_->find_invoice(kind, id, std::nullopt)) return inv->fields;
  }
  return std::nullopt;
}

// Extracts the whole queue at once, whatever the delay and whether or not an upload was listed as
// queued, so a test need not wait or poll.
void Documents::extract_queued() {
  std::lock_guard lock(state_->mutex);
  state_->extract_due(true);
}

}  // namespace vq::fake_cloud
