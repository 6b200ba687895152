/*
 * Builds the reports on pushes: a snapshot of one session grouped by kind of record, and rows of
 * past sessions, both also written as JSON. A snapshot starts from the session's batches listed
 * without payloads, which are grouped, counted and given a state, and gets its end time only when
 * no batch is open. Error rows take the names of their records from a scan of the payload sent,
 * and the store is asked for payloads at most once per snapshot, when an error first needs one.
 * Nothing is kept between calls, and store failures leave parts of a report empty instead of
 * failing it.
 */
#include "application/push/reports.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "support/log.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace vq::app::push {

namespace {

using ports::BatchState;
using ports::PushBatch;
using support::Json;

constexpr const char* kLog = "vq_application::push::reports";

// One row per pair of resource type and subtype, with its display label. A row's place sets where
// its group stands in a snapshot. This order differs from the batch order of `kRecordGroups`: here
// receipts and payments come before contra and journals.
struct GroupRow {
  std::string_view resource_type;
  std::string_view subtype;
  std::string_view label;
};

// Report order.
constexpr std::array<GroupRow, 12> kGroupTable{{
    {"account", "account", "Accounts"},
    {"client", "client", "Customers"},
    {"vendor", "vendor", "Vendors"},
    {"inventory", "inventory", "Stock Items"},
    {"sales_invoice", "sales", "Sales"},
    {"purchase_invoice", "purchase", "Purchases"},
    {"invoice_payment", "receipt", "Receipts"},
    {"invoice_payment", "payment", "Payments"},
    {"journal_entry", "contra", "Contra"},
    {"journal_entry", "journal", "Journals"},
    {"credit_note", "credit_note", "Credit Notes"},
    {"debit_note", "debit_note", "Debit Notes"},
}};

// Open means the outcome is not known yet. One open batch is enough to make its group "pushing"
// and its session "running".
bool is_open(const PushBatch& b) {
  return b.state == BatchState::Pending || b.state == BatchState::InFlight;
}
// Tells only that the batch ended without success. `dispatch_status` and `last_error` then decide
// whether that counts as failed, skipped or coming soon, and whether a retry makes sense.
bool is_failed(const PushBatch& b) {
  return b.state == BatchState::Failed || b.state == BatchState::DeadLetter;
}
// A batch without a dispatch status matches no status, not even an empty one.
bool status_is(const PushBatch& b, std::string_view status) {
  return b.dispatch_status && *b.dispatch_status == status;
}
// A batch the server set aside rather than refused: its records count as skipped, and a retry
// would not change its answer.
bool set_aside(const PushBatch& b) {
  return status_is(b, "skipped") || status_is(b, "cancelled") || status_is(b, "superseded");
}
bool last_error_begins_unsupported(const PushBatch& b) {
  return b.last_error && b.last_error->starts_with("unsupported");
}

// Stored counts are signed while report counts are not. Zero and negative values become 0, since
// casting -1 would give 18446744073709551615 and ruin every sum it joins.
std::uint64_t count_of(std::int64_t stored) {
  return stored > 0 ? static_cast<std::uint64_t>(stored) : 0;
}

Json opt_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// ---- Reading the stored lists

// The optional text under `key`: absent when missing or null; false when of another type.
bool read_opt_text(const Json& object, const char* key, std::optional<std::string>& out) {
  // A missing or null member is a success that leaves `out` untouched, so the caller must pass in
  // an empty optional for it to mean absent.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A stored list: a JSON array of objects, none of which repeats a key, each read by `read_one`;
// none when one of them cannot be read.
template <class Row, class ReadOne>
std::optional<std::vector<Row>> read_rows(std::string_view text, ReadOne read_one) {
  auto parsed = support::read_json_strict(text, support::JsonPlaces{"/*"});
  // Text that does not parse and JSON that is no array both give none, while "[]" gives an empty
  // list.
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Row> rows;
  rows.reserve(parsed->size());
  for (const auto& item : *parsed) {
    if (!item.is_object()) return std::nullopt;
    std::optional<Row> row = read_one(item);
    // One unreadable row rejects the whole list, so callers never see a list with silent gaps.
    if (!row) return std::nullopt;
    rows.push_back(std::move(*row));
  }
  return rows;
}

// ---- The optional texts of the stored rows

template <class Row>
using TextMember = std::pair<const char*, std::optional<std::string> Row::*>;

// The members that name the record of an error row, as the records sent and the stored rows
// spell them.
constexpr std::array<TextMember<RecordErr>, 5> kNamingMembers{{
    {"name", &RecordErr::name},
    {"gstin", &RecordErr::gstin},
    {"voucher_number", &RecordErr::voucher_number},
    {"party", &RecordErr::party},
    {"date", &RecordErr::date},
}};

// The optional texts of a warning, in the order they are stored (the message follows them).
constexpr std::array<TextMember<RecordWarning>, 5> kWarningTexts{{
    {"resource_type", &RecordWarning::resource_type},
    {"external_id", &RecordWarning::external_id},
    {"name", &RecordWarning::name},
    {"code", &RecordWarning::code},
    {"registration_type", &RecordWarning::registration_type},
}};

// Reads every member of `members` into `row` with `read_opt_text`; false at the first of another
// type.
template <class Row, std::size_t N>
bool read_opt_texts(const Json& object, const std::array<TextMember<Row>, N>& members, Row& row) {
  // Stops at the first member of a wrong type, so `row` may be partly filled when this returns
  // false. The readers below drop the row then.
  for (const auto& [key, slot] : members) {
    if (!read_opt_text(object, key, row.*slot)) return false;
  }
  return true;
}

// ---- Naming error rows from the records sent

// One naming text per member of `kNamingMembers`, in its order.
using SentNames = std::array<std::optional<std::string>, kNamingMembers.size()>;

// Walks the records sent without building them: only the top-level objects' "guid" and the five
// naming members are kept, and only for the GUIDs an error names. A payload of 500 records is read
// on every status poll while its batch shows errors, so this pass must stay cheap. A member given
// twice counts with its later value, as in a parsed object.
class SentNamesReader final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference to `wanted`, so the set must outlive the reader.
  explicit SentNamesReader(const std::unordered_set<std::string>& wanted) : wanted_(wanted) {}

  // The names found, applied only once the whole text has read as a JSON array.
  std::unordered_map<std::string, SentNames> found;
  bool top_is_array = false;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    // Depth 2 inside a record means a direct member of a top-level object. In [{"name":" A
    // ","x":{"name":"B"}}] the first name is kept as "A", and the second, at depth 3, is ignored.
    if (depth_ == 2 && in_record_) {
      if (auto* slot = member_slot()) {
        std::string_view text = support::trim_white_space(value);
        *slot = text.empty() ? std::nullopt : std::optional<std::string>(std::string(text));
      } else if (key_ == "guid") {
        // The GUID is kept untrimmed, because it is matched exactly against the external ids of
        // the errors.
        guid_ = value;
      }
    }
    return true;
  }
  bool start_object(std::size_t) override {
    // Must run before the depth is raised, because `scalar` acts only at depth 2, where the member
    // holding this object stands.
    scalar();  // an object where a naming member stands is no text
    ++depth_;
    // The array is depth 1 and its objects are depth 2. Each record starts with an empty GUID and
    // empty names, so nothing carries over from the record before it.
    if (depth_ == 2) {
      in_record_ = true;
      guid_.reset();
      names_ = SentNames{};
    }
    return true;
  }
  bool key(string_t& k) override {
    // Keys of deeper objects are not stored, so `key_` still names the record's own member while
    // nested values are walked.
    if (depth_ == 2) key_ = k;
    return true;
  }
  bool end_object() override {
    if (depth_ == 2 && in_record_) {
      in_record_ = false;
      // The decision waits for the end of the object because "guid" may come after the naming
      // members. When two records share a GUID, the later one replaces the earlier.
      if (guid_ && wanted_.contains(*guid_)) found.insert_or_assign(*guid_, std::move(names_));
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Tested before the depth changes, so only the outermost value can set it. An outer object
    // would also bring its nested objects to depth 2, and this flag is what lets the caller
    // discard those finds.
    if (depth_ == 0) top_is_array = true;
    scalar();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  // Returning false makes the parse end with a false result instead of an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // A value other than a text at a member of the record clears what that member held.
  bool scalar() {
    if (depth_ == 2 && in_record_) {
      if (auto* slot = member_slot()) {
        slot->reset();
      } else if (key_ == "guid") {
        guid_.reset();
      }
    }
    return true;
  }
  // The index is shared between `kNamingMembers` and `names_`, which therefore have the same size
  // and order. Null means the current key is not a naming member.
  std::optional<std::string>* member_slot() {
    for (std::size_t i = 0; i < kNamingMembers.size(); ++i) {
      if (key_ == kNamingMembers[i].first) return &names_[i];
    }
    return nullptr;
  }

  const std::unordered_set<std::string>& wanted_;
  // Number of arrays and objects now open. Every start raises it and every end lowers it, whatever
  // is inside, or later records would be read at the wrong level.
  int depth_ = 0;
  // Tells a record from an array nested directly in the outer array, which is also at depth 2 but
  // has no members to read.
  bool in_record_ = false;
  std::string key_;
  std::optional<std::string> guid_;
  SentNames names_;
};

// `records` is asked for the payload only when an error names a record.
template <class RecordsText>
void enrich_errors(std::vector<RecordErr>& errors, RecordsText records) {
  std::unordered_set<std::string> wanted;
  for (const auto& error : errors) {
    if (error.external_id) wanted.insert(*error.external_id);
  }
  // Leaving here skips both fetching the payload and scanning it.
  if (wanted.empty()) return;
  const std::string_view records_json = records();
  SentNamesReader reader(wanted);
  const bool read = Json::sax_parse(records_json.begin(), records_json.end(), &reader);
  // A payload that breaks off halfway may already have filled `found`. Those names are not used,
  // so the errors keep what was stored with them.
  if (!read || !reader.top_is_array) return;
  for (auto& error : errors) {
    if (!error.external_id) continue;
    auto found = reader.found.find(*error.external_id);
    if (found == reader.found.end()) continue;
    for (std::size_t i = 0; i < kNamingMembers.size(); ++i) {
      // The five names are replaced as a set: one that the sent record lacks becomes absent in the
      // error too. Errors whose GUID was not found keep their own names.
      error.*kNamingMembers[i].second = found->second[i];
    }
  }
}

// ---- Group state

std::string group_state(const std::vector<const PushBatch*>& batches) {
  // The checks below run from strongest to weakest and the first match wins, so their order is
  // part of the result. `batches` is expected to hold at least one batch, as an empty list would
  // pass the first check and read as "applied".
  auto all = [&](auto pred) { return std::all_of(batches.begin(), batches.end(), pred); };
  auto any = [&](auto pred) { return std::any_of(batches.begin(), batches.end(), pred); };
  if (all([](const PushBatch* b) { return b->state == BatchState::Done; })) return "applied";
  if (any([](const PushBatch* b) { return is_open(*b); })) return "pushing";
  if (any([](const PushBatch* b) { return last_error_begins_unsupported(*b); })) {
    return "unsupported";
  }
  if (any([](const PushBatch* b) { return b->state == BatchState::Done; })) return "partial";
  // Batches that did not fail pass this test, so it asks whether all the failed ones share one
  // status. One "cancelled" and one "skipped" batch share none, and the group ends as "failed".
  auto failed_all = [&](std::string_view status) {
    return all([&](const PushBatch* b) { return !is_failed(*b) || status_is(*b, status); });
  };
  if (failed_all("coming_soon")) return "coming_soon";
  if (failed_all("cancelled")) return "cancelled";
  if (failed_all("skipped")) return "skipped";
  // The group state does not tell superseded from skipped, though mixing the two statuses still
  // gives "failed".
  if (failed_all("superseded")) return "skipped";
  return "failed";
}

// ---- The payloads of a session read without them

// Lists the session once, with its payloads, the first time a batch read without its payload
// needs one; a failed listing names nothing.
class StoreSentRecords final : public SentRecords {
 public:
  StoreSentRecords(ports::PushStore& store, const support::Uuid& session_id)
      : store_(store), session_id_(session_id) {}

  // The view points into `batch` or into this object's map, so it is valid only while both live.
  // An empty view means no payload was found, and the scan then names nothing.
  std::string_view records_of(const PushBatch& batch) override {
    if (!batch.records_json.empty()) return batch.records_json;
    if (!loaded_) {
      // Set before the store is asked, so a failed listing is not repeated for every further batch
      // with errors.
      loaded_ = true;
      if (auto rows = store_.list_session(session_id_)) {
        for (auto& row : *rows) payloads_.emplace(row.id, std::move(row.records_json));
      }
    }
    auto it = payloads_.find(batch.id);
    return it == payloads_.end() ? std::string_view{} : std::string_view(it->second);
  }

 private:
  struct UuidHash {
    std::size_t operator()(const support::Uuid& id) const noexcept {
      // Hashes the raw bytes of the id as text. Viewing an object's bytes through `const char*` is
      // allowed by the language.
      return std::hash<std::string_view>{}(
          std::string_view(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()));
    }
  };

  ports::PushStore& store_;
  support::Uuid session_id_;
  bool loaded_ = false;
  std::unordered_map<support::Uuid, std::string, UuidHash> payloads_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// JSON forms

std::string time_text(support::UtcTime t) {
  return support::format_rfc3339(t, support::FractionDigits::Auto, /*zulu=*/false);
}

namespace {

Json record_err_json(const RecordErr& e) {
  Json out = Json::object();
  // Absent optional texts are left out of an error row, whereas a warning row carries them as
  // null.
  if (e.external_id) out["external_id"] = *e.external_id;
  out["message"] = e.message;
  for (const auto& [key, slot] : kNamingMembers) {
    if (e.*slot) out[key] = *(e.*slot);
  }
  return out;
}

Json group_json(const PushGroup& g) {
  Json out = Json::object();
  out["resource_type"] = g.resource_type;
  out["subtype"] = g.subtype;
  out["label"] = g.label;
  out["state"] = g.state;
  out["total"] = g.total;
  out["batches_total"] = g.batches_total;
  out["batches_done"] = g.batches_done;
  out["counts"] = Json{{"created", g.counts.created},
                       {"updated", g.counts.updated},
                       {"skipped", g.counts.skipped},
                       {"failed", g.counts.failed},
                       {"deleted", g.counts.deleted}};
  if (g.message) out["message"] = *g.message;
  Json errors = Json::array();
  for (const auto& e : g.errors) errors.push_back(record_err_json(e));
  out["errors"] = std::move(errors);
  // Warnings go through the public serializer, so a snapshot spells them just as
  // `serialize_record_warnings` does for its other callers.
  out["warnings"] = serialize_record_warnings(g.warnings);
  return out;
}

// The record totals a snapshot and a history row both carry, in their written order.
template <class Report>
void put_totals(Json& out, const Report& r) {
  out["total"] = r.total;
  out["applied"] = r.applied;
  out["failed"] = r.failed;
  out["skipped"] = r.skipped;
  out["in_progress"] = r.in_progress;
}

}  // namespace

Json snapshot_json(const PushSnapshot& s) {
  Json out = Json::object();
  if (s.session_id) out["session_id"] = s.session_id->to_string();
  out["state"] = s.state;
  Json groups = Json::array();
  for (const auto& g : s.groups) groups.push_back(group_json(g));
  out["groups"] = std::move(groups);
  put_totals(out, s);
  out["coming_soon"] = s.coming_soon;
  if (s.last_synced_at) out["last_synced_at"] = time_text(*s.last_synced_at);
  if (s.started_at) out["started_at"] = time_text(*s.started_at);
  if (s.finished_at) out["finished_at"] = time_text(*s.finished_at);
  return out;
}

Json history_json(const std::vector<PushHistoryItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json row = Json::object();
    row["session_id"] = item.session_id.to_string();
    row["started_at"] = time_text(item.started_at);
    if (item.finished_at) row["finished_at"] = time_text(*item.finished_at);
    row["state"] = item.state;
    put_totals(row, item);
    out.push_back(std::move(row));
  }
  return out;
}

Json serialize_record_warnings(const std::vector<RecordWarning>& warnings) {
  Json out = Json::array();
  for (const auto& w : warnings) {
    Json row = Json::object();
    // Every key is written, with null for an absent text. `read_opt_text` takes null as absent, so
    // a written list reads back with the same rows.
    for (const auto& [key, slot] : kWarningTexts) row[key] = opt_text(w.*slot);
    row["message"] = w.message;
    out.push_back(std::move(row));
  }
  return out;
}

std::optional<std::vector<RecordErr>> read_record_errors(std::string_view text) {
  return read_rows<RecordErr>(text, [](const Json& item) -> std::optional<RecordErr> {
    RecordErr e;
    auto message = item.find("message");
    // An error without a message is accepted and keeps the default one, but a message of another
    // type, null included, rejects the list.
    if (message != item.end()) {
      if (!message->is_string()) return std::nullopt;
      e.message = message->get<std::string>();
    }
    if (!read_opt_text(item, "external_id", e.external_id) ||
        !read_opt_texts(item, kNamingMembers, e)) {
      return std::nullopt;
    }
    return e;
  });
}

std::optional<std::vector<RecordWarning>> read_record_warnings(std::string_view text) {
  return read_rows<RecordWarning>(text, [](const Json& item) -> std::optional<RecordWarning> {
    RecordWarning w;
    auto message = item.find("message");
    // Unlike for errors, the message is required here: a warning without one makes the whole list
    // unreadable.
    if (message == item.end() || !message->is_string()) return std::nullopt;
    w.message = message->get<std::string>();
    if (!read_opt_texts(item, kWarningTexts, w)) return std::nullopt;
    return w;
  });
}

// ---------------------------------------------------------------------------------------------------------
// Groups

std::string_view batch_subtype(std::string_view batch_key) {
  // Takes the fourth part of a key split at dashes. For "a-b-c-sales-1" the loop passes three
  // dashes and leaves `start` at 6, the next dash is at 11, and the result is "sales". With fewer
  // than three dashes the result is empty, and without a fourth dash it runs to the end. The view
  // points into the caller's key.
  std::size_t start = 0;
  for (int segment = 0; segment < 3; ++segment) {
    const std::size_t dash = batch_key.find('-', start);
    if (dash == std::string_view::npos) return {};
    start = dash + 1;
  }
  const std::size_t end = batch_key.find('-', start);
  return batch_key.substr(start,
                          end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::optional<std::size_t> group_order(std::string_view resource_type, std::string_view subtype) {
  for (std::size_t i = 0; i < kGroupTable.size(); ++i) {
    if (kGroupTable[i].resource_type == resource_type && kGroupTable[i].subtype == subtype) {
      // Positions count from 1, so receipts are 7 and debit notes 12. A pair outside the table has
      // no position.
      return i + 1;
    }
  }
  return std::nullopt;
}

std::string_view group_label(std::string_view resource_type, std::string_view subtype) {
  // These two resource types have two rows each, so the subtype must decide before the table is
  // searched by resource type alone. Any subtype other than "payment" reads as "Receipts", and any
  // other than "contra" as "Journals".
  if (resource_type == "invoice_payment") return subtype == "payment" ? "Payments" : "Receipts";
  if (resource_type == "journal_entry") return subtype == "contra" ? "Contra" : "Journals";
  for (const auto& row : kGroupTable) {
    if (row.resource_type == resource_type) return row.label;
  }
  return "Records";
}

// ---------------------------------------------------------------------------------------------------------
// Reports

PushSnapshot idle_snapshot() { return PushSnapshot{}; }

PushSnapshot summarize_push_session(const support::Uuid& session_id,
                                    const std::vector<PushBatch>& batches, SentRecords* sent) {
  // Distinct pairs in first-appearance order, each with its batches in the given order.
  struct Pair {
    // The views and pointers refer to the caller's batches, which must stay in place until the
    // groups have been built. The texts are copied when they enter the snapshot.
    std::string_view resource_type;
    std::string_view subtype;
    std::vector<const PushBatch*> batches;
  };
  std::vector<Pair> pairs;
  for (const auto& b : batches) {
    const std::string_view subtype = batch_subtype(b.batch_key);
    auto it = std::find_if(pairs.begin(), pairs.end(), [&](const Pair& p) {
      return p.resource_type == b.resource_type && p.subtype == subtype;
    });
    if (it == pairs.end()) {
      pairs.push_back({b.resource_type, subtype, {}});
      it = std::prev(pairs.end());
    }
    it->batches.push_back(&b);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    // Pairs outside the table get position 13, after the twelve known ones. The stable sort keeps
    // them in the order they first appeared.
    const std::size_t none = kGroupTable.size() + 1;
    return group_order(a.resource_type, a.subtype).value_or(none) <
           group_order(b.resource_type, b.subtype).value_or(none);
  });

  PushSnapshot snap;
  snap.session_id = session_id;
  for (const auto& pair : pairs) {
    PushGroup g;
    g.resource_type = std::string(pair.resource_type);
    g.subtype = std::string(pair.subtype);
    g.label = std::string(group_label(pair.resource_type, pair.subtype));
    for (const PushBatch* b : pair.batches) {
      const std::uint64_t records = b->total_records;
      g.total += records;
      snap.total += records;
      // Each batch adds all its records to exactly one session total, chosen by the batch's
      // outcome, so the five totals add up to `snap.total`. A finished batch of 500 with 3 failed
      // records adds 500 to `applied`, while the 3 show only in the group's counts. Openness and
      // success are tested first, so a dispatch status matters only for the rest.
      if (is_open(*b)) {
        snap.in_progress += records;
      } else if (b->state == BatchState::Done) {
        snap.applied += records;
        ++g.batches_done;
      } else if (set_aside(*b)) {
        snap.skipped += records;
      } else if (status_is(*b, "coming_soon")) {
        snap.coming_soon += records;
      } else {
        snap.failed += records;
      }

      g.counts.created += count_of(b->c_created);
      g.counts.updated += count_of(b->c_updated);
      g.counts.skipped += count_of(b->c_skipped);
      g.counts.failed += count_of(b->c_failed);
      g.counts.deleted += count_of(b->c_deleted);

      // Once the group's list is full, further batches are not even parsed. An unreadable list
      // adds no rows and does not affect the totals.
      if (g.errors.size() < kReportListLimit && b->errors_json) {
        if (auto errors = read_record_errors(*b->errors_json)) {
          // Only the errors the group still has room for are named and kept.
          errors->resize(std::min(errors->size(), kReportListLimit - g.errors.size()));
          enrich_errors(*errors, [&] {
            // Without `sent` the batch must carry its own payload for its errors to be named.
            return sent ? sent->records_of(*b) : std::string_view(b->records_json);
          });
          for (auto& e : *errors) g.errors.push_back(std::move(e));
        }
      }
      if (g.warnings.size() < kReportListLimit && b->warnings_json) {
        if (auto warnings = read_record_warnings(*b->warnings_json)) {
          for (auto& w : *warnings) {
            if (g.warnings.size() >= kReportListLimit) break;
            g.warnings.push_back(std::move(w));
          }
        }
      }
      // The group shows the first usable error text in batch order. "coming_soon" and "manual
      // retry" are markers rather than explanations, so they are passed over and a later batch may
      // supply the message.
      if (!g.message && is_failed(*b) && b->last_error && !b->last_error->empty() &&
          *b->last_error != "coming_soon" && *b->last_error != "manual retry") {
        g.message = *b->last_error;
      }
    }
    g.batches_total = pair.batches.size();
    g.state = group_state(pair.batches);
    snap.groups.push_back(std::move(g));
  }

  const bool running = std::any_of(batches.begin(), batches.end(), is_open);
  const bool retryable = std::any_of(batches.begin(), batches.end(), batch_is_retryable);
  // Open batches outrank failures: a session is "running" while anything is open, even if some
  // batches have failed. Failures that a retry cannot change, such as skipped ones, leave it
  // "done".
  snap.state = running ? "running" : retryable ? "done_with_errors" : "done";
  for (const auto& b : batches) {
    // The earliest creation time counts, whatever order the batches come in. With no batches it
    // stays absent.
    if (!snap.started_at || b.created_at < *snap.started_at) snap.started_at = b.created_at;
  }
  return snap;
}

void attach_finished_at(ports::PushStore& store, const support::Uuid& session_id,
                        PushSnapshot& snapshot) {
  // While batches are open the last update is not an end, so `finished_at` stays absent. It also
  // stays absent when the store fails or has no time.
  if (snapshot.state == "running") return;
  auto updated = store.session_updated_at(session_id);
  if (updated && *updated) snapshot.finished_at = **updated;
}

PushSnapshot session_snapshot(ports::PushStore& store, const support::Uuid& session_id) {
  auto batches = store.list_session_light(session_id);
  // A failed listing and a session without batches look the same to the caller: both give the idle
  // snapshot, without a session id.
  if (!batches || batches->empty()) return idle_snapshot();
  // Must outlive the summary, which reads payloads through views into it. Creating it costs no
  // store call.
  StoreSentRecords sent(store, session_id);
  PushSnapshot snap = summarize_push_session(session_id, *batches, &sent);
  attach_finished_at(store, session_id, snap);
  return snap;
}

PushSnapshot current_push_snapshot(ports::PushStore& store, const std::string& company_scope,
                                   const std::string& company_guid) {
  std::optional<support::UtcTime> last_synced;
  if (auto finished = store.last_finished_at(company_scope, company_guid); finished && *finished) {
    last_synced = **finished;
  }
  PushSnapshot snap = idle_snapshot();
  if (auto latest = store.latest_session_id(company_scope, company_guid); latest && *latest) {
    snap = session_snapshot(store, **latest);
  }
  // Set last because `session_snapshot` replaces the whole snapshot. The time is looked up apart
  // from the latest session, so it is shown even when that session is still running or cannot be
  // read.
  snap.last_synced_at = last_synced;
  return snap;
}

PushHistoryItem history_item(const ports::PushSessionSummary& s) {
  PushHistoryItem item;
  item.session_id = s.session_id;
  item.started_at = s.started;
  // Follows the same precedence as a snapshot's state: running first, then failures, then done.
  item.state = s.running ? "running" : s.failures ? "done_with_errors" : "done";
  if (!s.running) item.finished_at = s.finished;
  item.total = count_of(s.total);
  item.applied = count_of(s.applied);
  item.failed = count_of(s.failed);
  item.skipped = count_of(s.skipped);
  item.in_progress = count_of(s.in_progress);
  return item;
}

std::vector<PushHistoryItem> push_history(ports::PushStore& store, const std::string& company_scope,
                                          const std::string& company_guid) {
  std::vector<PushHistoryItem> items;
  auto summaries = store.session_history(company_scope, company_guid, kHistoryLength);
  // A store failure gives an empty history, which the caller cannot tell from a company without
  // sessions.
  if (!summaries) return items;
  items.reserve(summaries->size());
  for (const auto& s : *summaries) items.push_back(history_item(s));
  return items;
}

// ---------------------------------------------------------------------------------------------------------
// Shared rules

bool batch_is_retryable(const PushBatch& b) {
  // All four conditions must hold. This also decides between "done" and "done_with_errors" in a
  // snapshot, so a new status that retrying cannot help must be excluded here to keep both in
  // step.
  return is_failed(b) && !set_aside(b) && !status_is(b, "coming_soon") &&
         !last_error_begins_unsupported(b);
}

// Defined through the parser, so the check and the conversion cannot disagree about a name.
bool is_known_resource_type(std::string_view text) { return parse_resource_type(text).has_value(); }

std::optional<ports::ResourceType> parse_resource_type(std::string_view text) {
  return support::enum_from_name<ports::ResourceType>(text);
}

std::optional<AppError> sync_cancelled_error(const PushEngine& engine) {
  // None means the caller may go on. This only reports the request and changes nothing in the
  // engine, so callers have to ask again at each point where they can stop.
  if (!engine.cancel_requested()) return std::nullopt;
  return AppError::invalid_input("VQ-SYNC-CANCELLED", "Sync stopped.");
}

AppError map_store_error(const ports::StoreError& error) {
  // The store's own text goes to the log only. The returned error carries just the code, so
  // whoever traces it needs the log entry.
  VQ_ERROR(kLog, "push store error", {"error", error.display()});
  return AppError::internal("VQ-PUSH-STORE");
}

}  // namespace vq::app::push
