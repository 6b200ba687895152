#include "fake_integrations/fake_integrations.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

#include "support/time.hpp"

namespace vq::fake {

using support::Json;

namespace {

// Lowers ASCII letters only, whatever the locale, and leaves other bytes such as UTF-8 sequences
// as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string now_text() {
  return support::format_rfc3339(std::chrono::system_clock::now(), support::FractionDigits::Micros);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes `%41` to `A`. A percent sign without two hex digits after it is kept literally, so
// malformed input never fails, and `+` is not turned into a space.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Drops one leading slash and keeps empty segments: `/a/b` gives `a`, `b`, while `/a/` gives `a`
// and an empty text. The result has at least one element, even for an empty path. Segments stay
// percent-encoded, so an encoded slash does not split one.
std::vector<std::string> split_raw(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  if (!path.empty() && path[0] == '/') start = 1;
  while (true) {
    const auto slash = path.find('/', start);
    out.emplace_back(
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  const auto p = split_raw(pattern);
  const auto s = split_raw(path);
  if (p.size() != s.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] != "*" && p[i] != s[i]) return false;
  }
  return true;
}

// Takes decimal digits only: a sign, a space or an empty text gives no value. Leading zeros are
// accepted, so `007` is 7.
std::optional<std::int64_t> parse_id(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Defined by exclusion, so `cancelled` counts as final along with the four planned outcomes.
bool is_final(std::string_view status) { return status != "queued" && status != "processing"; }

constexpr std::array<const char*, 10> kResourceTypes{
    "account",       "client",           "vendor",          "inventory",   "journal_entry",
    "sales_invoice", "purchase_invoice", "invoice_payment", "credit_note", "debit_note"};

// 422 problems in the shape of a typical validation answer.
Json problem(std::string_view member, std::string_view msg, std::string_view type) {
  // An empty member name stands for the body as a whole; the callers in object_body use it that
  // way.
  return Json{{"loc", Json::array({"body", std::string(member)})},
              {"msg", std::string(msg)},
              {"type", std::string(type)}};
}

// `where` prefixes each message so that the caller can tell which plan is at fault. Members left
// out keep the defaults of DispatchPlan. A member with an unknown name or a wrong type is an
// error, so a misspelt one cannot silently leave a default in force.
std::expected<DispatchPlan, std::string> plan_from_json(const Json& j, const std::string& where) {
  if (!j.is_object()) return std::unexpected(where + ": expected an object");
  DispatchPlan plan;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& k = it.key();
    const auto& v = it.value();
    if (k == "processing_looks" && v.is_number_integer()) {
      plan.processing_looks = v.get<int>();
    } else if (k == "outcome" && v.is_string()) {
      plan.outcome = v.get<std::string>();
      if (plan.outcome != "completed" && plan.outcome != "partial" && plan.outcome != "failed" &&
          plan.outcome != "skipped") {
        return std::unexpected(where + ": outcome must be completed, partial, failed or skipped");
      }
    } else if (k == "errors" && v.is_array()) {
      plan.errors.assign(v.begin(), v.end());
    } else if (k == "warnings" && v.is_array()) {
      plan.warnings.assign(v.begin(), v.end());
    } else if (k == "error_message" && (v.is_string() || v.is_null())) {
      // An explicit null is accepted and means the same as leaving the member out.
      if (v.is_string()) plan.error_message = v.get<std::string>();
    } else {
      return std::unexpected(where + ": unknown or ill-typed member `" + k + "`");
    }
  }
  return plan;
}

// Follows the same strict scheme as plan_from_json. Only `path` must be given, since a refusal
// without one would have nothing to match.
std::expected<Refusal, std::string> refusal_from_json(const Json& j, const std::string& where) {
  if (!j.is_object()) return std::unexpected(where + ": expected an object");
  Refusal r;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& k = it.key();
    const auto& v = it.value();
    if (k == "method" && v.is_string()) {
      r.method = v.get<std::string>();
    } else if (k == "path" && v.is_string()) {
      r.path = v.get<std::string>();
    } else if (k == "status" && v.is_number_integer()) {
      r.status = v.get<int>();
    } else if (k == "body" && v.is_string()) {
      r.body = v.get<std::string>();
    } else if (k == "content_type" && v.is_string()) {
      r.content_type = v.get<std::string>();
    } else if (k == "times" && v.is_number_integer()) {
      r.times = v.get<int>();
    } else if (k == "delay_ms" && v.is_number_integer()) {
      r.delay_ms = v.get<int>();
    } else if (k == "stall_body_ms" && v.is_number_integer()) {
      r.stall_body_ms = v.get<int>();
    } else {
      return std::unexpected(where + ": unknown or ill-typed member `" + k + "`");
    }
  }
  if (r.path.empty()) return std::unexpected(where + ": `path` is required");
  return r;
}

}  // namespace

std::optional<std::string> RecordedCall::header(std::string_view name) const {
  // Only the wanted name is lowered here. The stored names must already be in lower case, which
  // the request handler sees to when it records a call. When a header was sent more than once, the
  // first stored value is returned.
  const auto wanted = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == wanted) return v;
  }
  return std::nullopt;
}

// Builds the scenario member by member and stops at the first error, so a partly filled scenario
// never reaches the caller. Integration entries are kept as raw JSON and only their `company_id`
// is checked here; the FakeIntegrations constructor fills in the rest.
std::expected<Scenario, std::string> scenario_from_json(const Json& j) {
  if (!j.is_object()) return std::unexpected("scenario: expected an object");
  Scenario s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const auto& k = it.key();
    const auto& v = it.value();
    if (k == "token" && (v.is_string() || v.is_null())) {
      if (v.is_string()) s.token = v.get<std::string>();
    } else if (k == "next_integration_id" && v.is_number_integer()) {
      s.next_integration_id = v.get<std::int64_t>();
    } else if (k == "next_dispatch_id" && v.is_number_integer()) {
      s.next_dispatch_id = v.get<std::int64_t>();
    } else if (k == "max_records_per_batch" && v.is_number_unsigned()) {
      // The parser stores a non-negative integer as unsigned. A negative one fails this test and
      // falls through to the error, where otherwise it would turn into a huge size_t.
      s.max_records_per_batch = v.get<std::size_t>();
    } else if (k == "unsupported_resource_types" && v.is_array()) {
      for (const auto& t : v) {
        if (!t.is_string()) return std::unexpected("scenario: unsupported_resource_types: texts");
        s.unsupported_resource_types.push_back(t.get<std::string>());
      }
    } else if (k == "integrations" && v.is_array()) {
      for (const auto& i : v) {
        if (!i.is_object() || !i.contains("company_id") || !i["company_id"].is_number_integer()) {
          return std::unexpected("scenario: each integration needs an integer company_id");
        }
        s.integrations.push_back(i);
      }
    } else if (k == "dispatch") {
      // No type test is needed in the condition, because plan_from_json itself refuses anything
      // but an object and gives a more precise message.
      auto p = plan_from_json(v, "scenario: dispatch");
      if (!p) return std::unexpected(p.error());
      s.dispatch = std::move(*p);
    } else if ((k == "dispatch_by_resource_type" || k == "dispatch_by_batch_key") &&
               v.is_object()) {
      auto& target =
          k == "dispatch_by_batch_key" ? s.dispatch_by_batch_key : s.dispatch_by_resource_type;
      for (auto p = v.begin(); p != v.end(); ++p) {
        // The message names the map and the entry, for example `scenario:
        // dispatch_by_batch_key.k1: expected an object`.
        auto plan = plan_from_json(p.value(), "scenario: " + k + "." + p.key());
        if (!plan) return std::unexpected(plan.error());
        target[p.key()] = std::move(*plan);
      }
    } else if (k == "refusals" && v.is_array()) {
      for (std::size_t i = 0; i < v.size(); ++i) {
        auto r = refusal_from_json(v[i], "scenario: refusals[" + std::to_string(i) + "]");
        if (!r) return std::unexpected(r.error());
        s.refusals.push_back(std::move(*r));
      }
    } else {
      return std::unexpected("scenario: unknown or ill-typed member `" + k + "`");
    }
  }
  return s;
}

std::expected<Scenario, std::string> scenario_from_file(const std::string& path) {
  // Binary mode hands the parser the exact bytes of the file, without newline translation. Read
  // and syntax errors carry the path; errors about the content come from scenario_from_json and do
  // not.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open scenario file " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto j = support::parse_json_strict(buffer.str());
  if (!j) return std::unexpected(path + ": " + j.error());
  return scenario_from_json(*j);
}

// ---------------------------------------------------------------------------------------------------------

namespace {

struct Integration {
  std::int64_t id = 0;
  std::int64_t company_id = 0;
  std::string name;
  std::string type;
  std::string created_at;
  // Filled from the scenario or by bind, heartbeat and watermark requests; config_json decides
  // which members a client sees.
  Json config = Json::object();  // configuration members other than integration_id
};

// One accepted batch. `plan` is a copy taken on acceptance, so changing the scenario later does
// not alter a dispatch that already exists. `counts` and `ingest_batch_id` stay unset until
// finish() runs, and are shown as null until then.
struct DispatchRec {
  std::int64_t id = 0;
  std::int64_t integration_id = 0;
  std::string batch_key;
  std::string resource_type;
  std::vector<Json> records;
  DispatchPlan plan;
  // Number of client reads made before the dispatch became final; look() compares it with the
  // plan's `processing_looks`.
  int looks = 0;
  std::string status = "queued";
  std::optional<std::int64_t> ingest_batch_id;
  std::optional<Json> counts;
  std::vector<Json> errors;
  std::vector<Json> warnings;
  std::optional<std::string> error_message;
  std::string created_at;
  std::string updated_at;
};

constexpr std::array<const char*, 9> kConfigMembers{
    "tally_company_guid",          "tally_company_name",    "last_synced_alterid_master",
    "last_synced_alterid_voucher", "last_sync_at",          "sync_enabled",
    "mapping_bundle_version",      "desktop_agent_version", "agent_last_heartbeat"};

Json integration_item(const Integration& i) {
  return Json{{"id", i.id},
              {"company_id", i.company_id},
              {"name", i.name},
              {"type", i.type},
              {"created_at", i.created_at}};
}

Json config_json(const Integration& i) {
  Json out = Json::object();
  out["integration_id"] = i.id;
  // These members are present in each answer, with null for an unset one, or false for
  // `sync_enabled`. Other members that a scenario put into `config` are not shown.
  for (const char* m : kConfigMembers) {
    if (auto it = i.config.find(m); it != i.config.end()) {
      out[m] = *it;
    } else {
      out[m] = std::string_view(m) == "sync_enabled" ? Json(false) : Json(nullptr);
    }
  }
  // Unlike the members above, this one is left out entirely until a heartbeat or the scenario has
  // set it.
  if (auto it = i.config.find("desktop_machine_id"); it != i.config.end()) {
    out["desktop_machine_id"] = *it;
  }
  return out;
}

Json dispatch_json(const DispatchRec& d) {
  Json out = Json::object();
  out["dispatch_id"] = d.id;
  out["integration_id"] = d.integration_id;
  out["batch_key"] = d.batch_key;
  out["resource_type"] = d.resource_type;
  out["status"] = d.status;
  // The number of records received, fixed on acceptance; how they fared is told by `counts`.
  out["accepted_records"] = d.records.size();
  out["ingest_batch_id"] = d.ingest_batch_id ? Json(*d.ingest_batch_id) : Json(nullptr);
  out["counts"] = d.counts ? *d.counts : Json(nullptr);
  out["errors"] = Json(d.errors);
  out["warnings"] = Json(d.warnings);
  out["error_message"] = d.error_message ? Json(*d.error_message) : Json(nullptr);
  out["created_at"] = d.created_at;
  out["updated_at"] = d.updated_at;
  return out;
}

}  // namespace

// Everything the server threads and the public methods share. The methods here take no lock
// themselves, so callers hold `mu`; the constructor is the exception, as no other thread exists
// yet. The pointers from the find methods lead into the containers and must not be used after the
// lock is released or the element is erased.
struct FakeIntegrations::State {
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu;
  Scenario scenario;
  std::map<std::int64_t, Integration> integrations;  // listing order: by id
  std::vector<DispatchRec> dispatches;
  std::vector<RecordedCall> calls;
  std::function<void(const RecordedCall&)> observer;
  // Record GUIDs already applied, per integration and resource type: a second send counts as
  // updated.
  std::map<std::pair<std::int64_t, std::string>, std::set<std::string>> applied;

  Integration* find_integration(std::int64_t id) {
    auto it = integrations.find(id);
    return it == integrations.end() ? nullptr : &it->second;
  }

  DispatchRec* find_dispatch(std::int64_t integration_id, const std::string& ident) {
    // The batch key first: the push engine names its dispatches by their keys.
    for (auto& d : dispatches) {
      // Keys are compared first over all dispatches, so with a batch key `12` on one dispatch and
      // the ID 12 on another, `12` finds the one with the key. Both passes stay within one
      // integration.
      if (d.integration_id == integration_id && d.batch_key == ident) return &d;
    }
    if (const auto numeric = parse_id(ident)) {
      for (auto& d : dispatches) {
        if (d.integration_id == integration_id && d.id == *numeric) return &d;
      }
    }
    return nullptr;
  }

  // The most specific plan wins: batch key, then resource type, then the scenario's default. The
  // reference points into the scenario, so copy the plan before the lock is released.
  const DispatchPlan& plan_for(const std::string& key, const std::string& type) const {
    if (auto it = scenario.dispatch_by_batch_key.find(key);
        it != scenario.dispatch_by_batch_key.end()) {
      return it->second;
    }
    if (auto it = scenario.dispatch_by_resource_type.find(type);
        it != scenario.dispatch_by_resource_type.end()) {
      return it->second;
    }
    return scenario.dispatch;
  }

  // Turns the plan into the final status, counts and messages. Example for `partial`: records g1,
  // g2, g3 with one error naming g2 and one naming no record. `failed` is 2; g1 uses up the
  // unnamed error, g2 is passed over by name, and g3 alone is counted as created or updated, so
  // the counts add up to the three records.
  void finish(DispatchRec& d) {
    const auto& plan = d.plan;
    const std::size_t n = d.records.size();
    auto& seen = applied[{d.integration_id, d.resource_type}];
    std::set<std::string> failed_ids;
    d.status = plan.outcome;
    d.warnings = plan.warnings;
    d.error_message = plan.error_message;
    Json counts{{"created", 0}, {"updated", 0}, {"skipped", 0}, {"failed", 0}, {"deleted", 0}};
    if (plan.outcome == "partial") {
      d.errors = plan.errors;
      // A partial outcome needs at least one failure to show, so without planned errors the first
      // record is reported as rejected. If that record has no text `guid`, the error names no
      // record and is counted through `unnamed_failures` below.
      if (d.errors.empty() && n > 0) {
        const auto& first = d.records.front();
        Json e = Json::object();
        e["external_id"] = first.is_object() && first.contains("guid") && first["guid"].is_string()
                               ? first["guid"]
                               : Json(nullptr);
        e["message"] = "rejected by the fake integrations service";
        d.errors.push_back(std::move(e));
      }
      for (const auto& e : d.errors) {
        if (e.is_object() && e.contains("external_id") && e["external_id"].is_string()) {
          failed_ids.insert(e["external_id"].get<std::string>());
        }
      }
      // Capped at the batch size, so that a plan with more errors than records cannot report more
      // failures than there were records.
      counts["failed"] = std::min(d.errors.size(), n);
    }
    if (plan.outcome == "completed" || plan.outcome == "partial") {
      // Errors that name no record still fail one record each: the first ones not failed by name.
      std::size_t unnamed_failures = 0;
      // For `completed`, `d.errors` was not filled, so there are no failures here and each record
      // counts as created or updated.
      for (const auto& e : d.errors) {
        if (!(e.is_object() && e.contains("external_id") && e["external_id"].is_string())) {
          ++unnamed_failures;
        }
      }
      std::size_t created = 0;
      std::size_t updated = 0;
      for (const auto& r : d.records) {
        const bool has_guid = r.is_object() && r.contains("guid") && r["guid"].is_string();
        const std::string guid = has_guid ? r["guid"].get<std::string>() : std::string();
        // Failed records are left out before the insert into `seen`, so a later batch that sends
        // them again counts them as created, not updated.
        if (has_guid && failed_ids.count(guid)) continue;
        if (unnamed_failures > 0) {
          --unnamed_failures;
          continue;
        }
        // The insert both tests and remembers the GUID. A GUID repeated within one batch therefore
        // counts as created once and as updated afterwards. A record without a GUID cannot be
        // recognised again and counts as created each time.
        if (has_guid && !seen.insert(guid).second) {
          ++updated;
        } else {
          ++created;
        }
      }
      counts["created"] = created;
      counts["updated"] = updated;
      // Derived from the dispatch ID, so a test can predict it: dispatch 7 gets 50007. Failed and
      // skipped dispatches have none.
      d.ingest_batch_id = 50000 + d.id;
    } else if (plan.outcome == "failed") {
      counts["failed"] = n;
    } else if (plan.outcome == "skipped") {
      counts["skipped"] = n;
    }
    d.counts = std::move(counts);
  }

  // Advances a dispatch by one client read. With `processing_looks` 2, the first two reads show
  // `processing` and the third shows the outcome; with 0, the first read already does. A final
  // dispatch is left untouched, `updated_at` included, so its records are not applied twice.
  void look(DispatchRec& d) {
    if (is_final(d.status)) return;
    ++d.looks;
    if (d.looks <= d.plan.processing_looks) {
      d.status = "processing";
    } else {
      finish(d);
    }
    d.updated_at = now_text();
  }

  std::int64_t add_integration(std::int64_t id, std::int64_t company_id, std::string name,
                               std::string type, Json config) {
    Integration i;
    i.id = id;
    i.company_id = company_id;
    i.name = std::move(name);
    i.type = std::move(type);
    i.created_at = now_text();
    // Anything but an object becomes an empty one, because later code looks up and assigns members
    // by name.
    i.config = config.is_object() ? std::move(config) : Json::object();
    // An entry with the same ID is replaced.
    integrations[id] = std::move(i);
    // Keeps the next ID above each ID given explicitly: adding ID 10 while the next is 3 moves it
    // to 11, so generated IDs do not collide with it.
    if (scenario.next_integration_id <= id) scenario.next_integration_id = id + 1;
    return id;
  }
};

namespace {

// A response that does not depend on httplib, which lets routing code simply return one. An empty
// body together with an empty content type means that no content is set, as the 204 answers need.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  int stall_body_ms = 0;
};

Answer json_answer(int status, const Json& j) {
  return Answer{status, j.dump(), "application/json"};
}
// Puts a plain text under `detail`, whereas problems() puts a list there. Clients have to cope
// with both forms, since 422 is answered in either one.
Answer detail(int status, std::string_view text) {
  return json_answer(status, Json{{"detail", std::string(text)}});
}
Answer problems(std::vector<Json> list) { return json_answer(422, Json{{"detail", Json(list)}}); }

// The request body as a JSON object, or the answer that refuses it.
std::expected<Json, Answer> object_body(const httplib::Request& req) {
  // The checks run in a fixed order: an empty body is a 422 even without a content type, then
  // comes the type, then the syntax, then the object test. Only the start of the type is compared,
  // so `application/json; charset=utf-8` passes.
  const auto type = lower(req.get_header_value("Content-Type"));
  if (req.body.empty())
    return std::unexpected(problems({problem("", "field required", "missing")}));
  if (type.rfind("application/json", 0) != 0) {
    return std::unexpected(detail(415, "Content-Type must be application/json"));
  }
  auto j = support::parse_json_strict(req.body);
  if (!j) return std::unexpected(problems({problem("", j.error(), "json_invalid")}));
  if (!j->is_object()) {
    return std::unexpected(problems({problem("", "expected an object", "model_type")}));
  }
  return std::move(*j);
}

// Member checks: each adds a problem when the member is missing or of the wrong type.
void need_string(const Json& body, const char* name, std::vector<Json>& out, bool required = true) {
  auto it = body.find(name);
  // Null is treated like a missing member: a problem when the member is required, accepted
  // otherwise. Callers reading an optional member must therefore still expect null.
  if (it == body.end() || it->is_null()) {
    if (required) out.push_back(problem(name, "field required", "missing"));
    return;
  }
  if (!it->is_string()) out.push_back(problem(name, "value is not a valid string", "string_type"));
}
void need_integer(const Json& body, const char* name, std::vector<Json>& out, bool required,
                  bool non_negative = false) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) {
    if (required) out.push_back(problem(name, "field required", "missing"));
    return;
  }
  // A number written with a fraction, such as 5.0, is parsed as floating point and is refused.
  if (!(it->is_number_integer())) {
    out.push_back(problem(name, "value is not a valid integer", "int_type"));
  } else if (non_negative && it->is_number_integer() && !it->is_number_unsigned() &&
             it->get<std::int64_t>() < 0) {
    out.push_back(problem(name, "value must be non-negative", "greater_than_equal"));
  }
}

std::optional<std::string> optional_text(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

FakeIntegrations::FakeIntegrations(Scenario scenario) : state_(std::make_unique<State>()) {
  // Taken out before the rest is moved into the state. From then on the map in State is the only
  // record of the integrations.
  auto initial = std::move(scenario.integrations);
  state_->scenario = std::move(scenario);
  for (const auto& i : initial) {
    // An entry without an ID takes the next free one. Entries are added in order, so an explicit 5
    // followed by one without an ID gives 5 and 6, provided the next ID was not already higher.
    // `company_id` must be an integer in each entry: scenario_from_json checks this, and a
    // Scenario built by hand has to keep to it.
    const std::int64_t id = i.contains("id") && i["id"].is_number_integer()
                                ? i["id"].get<std::int64_t>()
                                : state_->scenario.next_integration_id;
    state_->add_integration(
        id, i["company_id"].get<std::int64_t>(),
        i.contains("name") && i["name"].is_string() ? i["name"].get<std::string>() : "Tally",
        i.contains("type") && i["type"].is_string() ? i["type"].get<std::string>() : "tally",
        i.contains("config") ? i["config"] : Json::object());
  }
}

// The server must be down before the members go, because its handlers hold a plain pointer to the
// state.
FakeIntegrations::~FakeIntegrations() { stop(); }

// Useful once start() has succeeded, as the port may be chosen only there.
std::string FakeIntegrations::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::expected<int, std::string> FakeIntegrations::start(int port) {
  // A second start while the server exists returns the current port and ignores the argument.
  if (server_) return port_;
  server_ = std::make_unique<httplib::Server>();
  // In seconds. An idle connection that is kept alive occupies a worker thread of the server until
  // this runs out.
  server_->set_keep_alive_timeout(2);
  server_->set_tcp_nodelay(true);  // see FakeTally::start
  // The handler captures this pointer, not the object. The state outlives the server, since the
  // destructor calls stop() first.
  State* st = state_.get();

  // Runs on a server thread for each request. It records the request, picks a scripted refusal or
  // works out a real answer, writes the response, and last stores the call and tells the observer.
  auto handler = [st](const httplib::Request& req, httplib::Response& res) {
    RecordedCall call;
    call.method = req.method;
    call.target = req.target;
    // Taken from the raw target, because httplib decodes its own path. An encoded slash in a batch
    // key has to survive until the path has been split.
    call.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [k, v] : req.headers) {
      // httplib adds the peer's and our own address as pseudo headers.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      // Lowered because RecordedCall::header compares with a lower-case name.
      call.headers.emplace_back(lower(k), v);
    }
    call.body = req.body;

    Answer answer;
    std::optional<Refusal> refusal;
    {
      std::lock_guard lock(st->mu);
      for (auto& r : st->scenario.refusals) {
        // Zero means used up. A positive count goes down with each match, and a negative one is
        // never reduced, so that refusal stays in force. The first match in list order wins, so a
        // later refusal for the same path takes over once the earlier one is spent.
        if (r.times == 0) continue;
        if ((r.method == "*" || r.method == req.method) && path_matches(r.path, call.path)) {
          if (r.times > 0) --r.times;
          // Copied, so the delay below can run without the lock and other requests go on
          // meanwhile.
          refusal = r;
          break;
        }
      }
    }
    // Refusals come before the token check and the routing, so they also apply to requests without
    // a token and to paths the service does not know. A refused request changes nothing in the
    // integrations or dispatches.
    if (refusal) {
      if (refusal->delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(refusal->delay_ms));
      }
      answer =
          Answer{refusal->status, refusal->body, refusal->content_type, refusal->stall_body_ms};
    } else {
      // Held for the whole computation, which makes each request atomic and keeps the pointers
      // into the state valid. The answer is a finished text, so nothing refers to the state after
      // the lock is released.
      std::lock_guard lock(st->mu);
      answer = [&]() -> Answer {
        // Bearer token.
        const auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0) return detail(401, "Not authenticated");
        const auto token = auth.substr(7);
        // Without a token in the scenario any non-blank one is accepted, but the header must still
        // be there.
        if (token.find_first_not_of(" \t") == std::string::npos) {
          return detail(401, "Not authenticated");
        }
        if (st->scenario.token && token != *st->scenario.token) {
          return detail(401, "Not authenticated");
        }

        const auto raw = split_raw(call.path);
        std::vector<std::string> seg;
        // Decoding comes after splitting: `a%2Fb` reaches the code below as the single segment
        // `a/b`.
        for (const auto& s : raw) seg.push_back(percent_decode(s));
        const auto& m = req.method;
        auto not_allowed = [] { return detail(405, "Method Not Allowed"); };

        if (seg.size() >= 2 && seg[0] == "api" && seg[1] == "integrations") {
          if (seg.size() == 2) {
            if (m == "GET") {
              // Missing or non-numeric values fall back to 0 and 100, and a missing company header
              // means no filter.
              const auto skip = parse_id(req.get_param_value("skip")).value_or(0);
              const auto limit = parse_id(req.get_param_value("limit")).value_or(100);
              const auto company = parse_id(req.get_header_value("X-Company-Id"));
              Json list = Json::array();
              std::int64_t index = 0;
              for (const auto& [id, i] : st->integrations) {
                // Filtered before counting, so `skip` and `limit` apply to the company's own
                // integrations. With IDs 1 to 4 matching, skip 1 and limit 2 list 2 and 3.
                if (company && i.company_id != *company) continue;
                if (index++ < skip) continue;
                if (static_cast<std::int64_t>(list.size()) >= limit) break;
                list.push_back(integration_item(i));
              }
              return json_answer(200, list);
            }
            if (m == "POST") {
              auto body = object_body(req);
              if (!body) return body.error();
              // All problems are gathered before answering, so a client sees each wrong member at
              // once. The typed reads below rely on this list being empty.
              std::vector<Json> bad;
              need_integer(*body, "company_id", bad, true);
              need_string(*body, "name", bad);
              need_string(*body, "type", bad);
              if (!bad.empty()) return problems(std::move(bad));
              const auto company = (*body)["company_id"].get<std::int64_t>();
              const auto type = (*body)["type"].get<std::string>();
              // Only Tally integrations are limited to one per company, in whatever letter case
              // the type is written. Other types may repeat.
              if (lower(type) == "tally") {
                for (const auto& [id, i] : st->integrations) {
                  if (i.company_id == company && lower(i.type) == "tally") {
                    return detail(409, "A Tally integration already exists for this company");
                  }
                }
              }
              const auto id =
                  st->add_integration(st->scenario.next_integration_id, company,
                                      (*body)["name"].get<std::string>(), type, Json::object());
              return json_answer(201, integration_item(st->integrations[id]));
            }
            return not_allowed();
          }
          if (seg.size() == 3) {
            if (m != "DELETE") return not_allowed();
            const auto id = parse_id(seg[2]);
            if (!id || !st->find_integration(*id)) return detail(404, "Integration not found");
            st->integrations.erase(*id);
            // The dispatches go with their integration, which keeps dispatch_count() limited to
            // integrations that exist.
            std::erase_if(st->dispatches,
                          [&](const DispatchRec& d) { return d.integration_id == *id; });
            return Answer{204, "", ""};
          }
          return detail(404, "Not Found");
        }

        if (seg.size() >= 4 && seg[0] == "api" && seg[1] == "tally") {
          const auto id = parse_id(seg[2]);
          Integration* integ = id ? st->find_integration(*id) : nullptr;
          const auto& op = seg[3];
          const bool known = op == "bind" || op == "config" || op == "heartbeat" ||
                             op == "records" || op == "watermark";
          // Tested before the integration, so an unknown operation gives the general 404 even when
          // the integration ID is wrong too.
          if (!known) return detail(404, "Not Found");
          if (!integ) return detail(404, "Integration not found");

          if (op == "bind" && seg.size() == 4) {
            if (m != "POST") return not_allowed();
            auto body = object_body(req);
            if (!body) return body.error();
            std::vector<Json> bad;
            need_string(*body, "tally_company_guid", bad);
            need_string(*body, "tally_company_name", bad, false);
            need_string(*body, "mapping_bundle_version", bad, false);
            if (!bad.empty()) return problems(std::move(bad));
            integ->config["tally_company_guid"] = (*body)["tally_company_guid"];
            // The optional members overwrite the stored values only when sent as text; left out or
            // null, they keep what was there. The GUID is replaced on each bind, without comparing
            // it with the former one.
            for (const char* k : {"tally_company_name", "mapping_bundle_version"}) {
              if (auto v = optional_text(*body, k)) integ->config[k] = *v;
            }
            integ->config["sync_enabled"] = true;
            return json_answer(200, config_json(*integ));
          }
          if (op == "config" && seg.size() == 4) {
            if (m != "GET") return not_allowed();
            return json_answer(200, config_json(*integ));
          }
          if (op == "heartbeat" && seg.size() == 4) {
            if (m != "POST") return not_allowed();
            // Only the two agent members and the time of the heartbeat change here; binding and
            // watermarks stay as they are.
            auto body = object_body(req);
            if (!body) return body.error();
            std::vector<Json> bad;
            need_string(*body, "desktop_agent_version", bad);
            need_string(*body, "desktop_machine_id", bad);
            if (!bad.empty()) return problems(std::move(bad));
            integ->config["desktop_agent_version"] = (*body)["desktop_agent_version"];
            integ->config["desktop_machine_id"] = (*body)["desktop_machine_id"];
            integ->config["agent_last_heartbeat"] = now_text();
            return json_answer(200, config_json(*integ));
          }
          if (op == "watermark" && seg.size() == 4) {
            if (m != "PATCH") return not_allowed();
            auto body = object_body(req);
            if (!body) return body.error();
            std::vector<Json> bad;
            need_string(*body, "tally_company_guid", bad);
            need_integer(*body, "last_synced_alterid_master", bad, false);
            need_integer(*body, "last_synced_alterid_voucher", bad, false);
            if (!bad.empty()) return problems(std::move(bad));
            const auto bound = optional_text(integ->config, "tally_company_guid");
            // An integration that is not bound yet accepts any GUID. Once bound, only the same one
            // may move the watermarks.
            if (bound && !bound->empty() && *bound != (*body)["tally_company_guid"]) {
              return detail(409, "tally_company_guid does not match the bound Tally company");
            }
            for (const char* k : {"last_synced_alterid_master", "last_synced_alterid_voucher"}) {
              // A watermark that is absent or null keeps its stored value, so master and voucher
              // can be advanced separately. `last_sync_at` is set in either case.
              if (auto it = body->find(k); it != body->end() && !it->is_null()) {
                integ->config[k] = *it;
              }
            }
            integ->config["last_sync_at"] = now_text();
            return json_answer(200, config_json(*integ));
          }
          if (op == "records" && seg.size() == 4) {
            if (m != "POST") return not_allowed();
            auto body = object_body(req);
            if (!body) return body.error();
            std::vector<Json> bad;
            need_string(*body, "tally_company_guid", bad);
            need_string(*body, "resource_type", bad);
            need_string(*body, "batch_key", bad);
            need_integer(*body, "batch_number", bad, false, true);
            need_integer(*body, "total_batches", bad, false, true);
            auto records = body->find("records");
            if (records == body->end() || records->is_null()) {
              bad.push_back(problem("records", "field required", "missing"));
            } else if (!records->is_array()) {
              bad.push_back(problem("records", "value is not a valid list", "list_type"));
            }
            // The type is looked up only when the members have the right shape, since reading a
            // missing or non-text `resource_type` would throw.
            if (bad.empty()) {
              const auto type = (*body)["resource_type"].get<std::string>();
              if (std::find(kResourceTypes.begin(), kResourceTypes.end(), type) ==
                  kResourceTypes.end()) {
                bad.push_back(problem("resource_type", "unknown resource type", "enum"));
              }
            }
            if (!bad.empty()) return problems(std::move(bad));
            const auto type = (*body)["resource_type"].get<std::string>();
            const auto key = (*body)["batch_key"].get<std::string>();
            const auto& unsupported = st->scenario.unsupported_resource_types;
            // A known type that the scenario switches off. It answers with a plain text instead of
            // a problem list, which lets a client tell it from a malformed request.
            if (std::find(unsupported.begin(), unsupported.end(), type) != unsupported.end()) {
              return detail(422, "resource type " + type + " is not supported yet");
            }
            const auto bound = optional_text(integ->config, "tally_company_guid");
            if (bound && !bound->empty() && *bound != (*body)["tally_company_guid"]) {
              return detail(409, "tally_company_guid does not match the bound Tally company");
            }
            // A batch of exactly the maximum size is accepted. This comes before the lookup of the
            // key, so a repeated batch is refused as well if the limit has since been lowered
            // below its size.
            if (records->size() > st->scenario.max_records_per_batch) {
              return detail(413, "Too many records in one batch");
            }
            // Repeating a batch key is harmless: the first dispatch is returned with 200, its
            // records and status unchanged. The key is compared again because find_dispatch also
            // matches IDs; a new key `7` must not be taken for dispatch 7.
            if (auto* existing = st->find_dispatch(integ->id, key);
                existing && existing->batch_key == key) {
              return json_answer(200, dispatch_json(*existing));
            }
            DispatchRec d;
            d.id = st->scenario.next_dispatch_id++;
            d.integration_id = integ->id;
            d.batch_key = key;
            d.resource_type = type;
            d.records.assign(records->begin(), records->end());
            // Copied now, so a plan set after this point affects only later batches.
            d.plan = st->plan_for(key, type);
            d.created_at = now_text();
            d.updated_at = d.created_at;
            // Appending may move the vector's elements, so the answer is built from the stored
            // element and not from `d`, which has been moved from.
            st->dispatches.push_back(std::move(d));
            return json_answer(202, dispatch_json(st->dispatches.back()));
          }
          if (op == "records" && (seg.size() == 5 || seg.size() == 6)) {
            // The segment may be a batch key or a dispatch ID. A missing dispatch is reported only
            // after the method has been checked, so a wrong method gives 405 in either case.
            DispatchRec* d = st->find_dispatch(integ->id, seg[4]);
            if (seg.size() == 6) {
              if (seg[5] != "cancel") return detail(404, "Not Found");
              if (m != "POST") return not_allowed();
              if (!d) return detail(404, "Dispatch not found");
              if (is_final(d->status)) return detail(409, "Dispatch already finished");
              // A final status, so later reads do not call finish(): `counts` stays null and no
              // GUID is marked as applied.
              d->status = "cancelled";
              d->updated_at = now_text();
              return json_answer(200, dispatch_json(*d));
            }
            if (m == "GET") {
              if (!d) return detail(404, "Dispatch not found");
              // Reading is what drives a dispatch forward. Repeating the POST with the same key or
              // calling dispatch() from a test does not count as a look.
              st->look(*d);
              return json_answer(200, dispatch_json(*d));
            }
            if (m == "DELETE") {
              if (!d) return detail(404, "Dispatch not found");
              // Copied first, because erase_if shifts the elements while it runs and `d` points
              // into the same vector. Once erased, the batch key is free for a new dispatch, but
              // GUIDs already applied are still remembered.
              const auto target = d->id;
              std::erase_if(st->dispatches, [&](const DispatchRec& x) { return x.id == target; });
              return Answer{204, "", ""};
            }
            return not_allowed();
          }
          return detail(404, "Not Found");
        }
        return detail(404, "Not Found");
      }();
    }

    res.status = answer.status;
    if (answer.stall_body_ms > 0) {
      // Chunked, so that the head and the first half go out before the pause.
      auto body = std::make_shared<std::string>(answer.body);
      const auto stall = std::chrono::milliseconds(answer.stall_body_ms);
      res.set_chunked_content_provider(answer.content_type,
                                       [body, stall](std::size_t offset, httplib::DataSink& sink) {
                                         // For the body `abcdef`, the first call sends `abc`; the
                                         // next one starts at offset 3, waits, and sends `def`. A
                                         // body of one byte or none has no first half, so the wait
                                         // comes before any content.
                                         const std::size_t half = body->size() / 2;
                                         if (offset == 0 && half > 0) {
                                           sink.write(body->data(), half);
                                           return true;
                                         }
                                         std::this_thread::sleep_for(stall);
                                         if (offset < body->size())
                                           sink.write(body->data() + offset, body->size() - offset);
                                         sink.done();
                                         return true;
                                       });
    } else if (!answer.body.empty() || !answer.content_type.empty()) {
      res.set_content(answer.body,
                      answer.content_type.empty() ? "text/plain" : answer.content_type);
    }
    // The call is stored before httplib sends the response, so a client that has its answer will
    // find the call in calls(). Refused requests are stored too. A delayed one is listed when its
    // answer is ready, not when it arrived.
    call.status = answer.status;
    std::function<void(const RecordedCall&)> observer;
    {
      std::lock_guard lock(st->mu);
      st->calls.push_back(call);
      // Copied so that it runs without the lock. The mutex is not recursive, and an observer that
      // calls a public method such as calls() would otherwise block itself.
      observer = st->observer;
    }
    if (observer) observer(call);
  };

  // A request without Content-Length and Transfer-Encoding has an empty body; cpp-httplib would
  // instead read until the peer closes, so such requests are answered before it tries.
  server_->set_pre_routing_handler([handler](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      handler(req, res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Matches line breaks too, which `.` does not; a decoded path may contain them. The handler does
  // its own routing and answers unknown paths.
  const char* kAny = "[\\s\\S]*";
  server_->Get(kAny, handler);
  server_->Post(kAny, handler);
  server_->Put(kAny, handler);
  server_->Patch(kAny, handler);
  server_->Delete(kAny, handler);
  server_->Options(kAny, handler);

  // Binding happens here and not on the thread, so the port is known and a failure can be returned
  // directly. Dropping the server on failure lets start() be tried again.
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      server_.reset();
      return std::unexpected(std::string("cannot bind 127.0.0.1"));
    }
  } else {
    if (!server_->bind_to_port("127.0.0.1", port)) {
      server_.reset();
      return std::unexpected("cannot bind 127.0.0.1:" + std::to_string(port));
    }
    port_ = port;
  }
  // Set when listening returns, so the wait below also ends if the server never gets going. It is
  // shared, which keeps it valid for the thread after start() has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // Waits until the server is running, so that a client can connect as soon as start() returns.
  while (!server_->is_running() && !ended->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server_->is_running()) {
    stop();
    return std::unexpected(std::string("the server stopped while starting"));
  }
  return port_;
}

// The order matters: the thread uses `server_` until listening ends, so it is joined before the
// server is destroyed. Calling stop() again does nothing. The state remains, so a later start()
// goes on with the same integrations, dispatches and calls. An observer must not call this,
// because the join would wait for the very request that is running it.
void FakeIntegrations::stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

// Applies from the next token check on. Without a value, any non-blank bearer token is accepted.
void FakeIntegrations::set_token(std::optional<std::string> token) {
  std::lock_guard lock(state_->mu);
  state_->scenario.token = std::move(token);
}
// Replaces the default plan, which is used when neither the batch key nor the resource type has
// its own. Dispatches already accepted keep their copy.
void FakeIntegrations::set_dispatch_plan(DispatchPlan plan) {
  std::lock_guard lock(state_->mu);
  state_->scenario.dispatch = std::move(plan);
}
// Takes precedence over the plans by type and the default. It must be set before the batch is
// posted.
void FakeIntegrations::set_dispatch_plan_for_key(const std::string& batch_key, DispatchPlan plan) {
  std::lock_guard lock(state_->mu);
  state_->scenario.dispatch_by_batch_key[batch_key] = std::move(plan);
}
void FakeIntegrations::set_dispatch_plan_for_type(const std::string& resource_type,
                                                  DispatchPlan plan) {
  std::lock_guard lock(state_->mu);
  state_->scenario.dispatch_by_resource_type[resource_type] = std::move(plan);
}
void FakeIntegrations::set_max_records_per_batch(std::size_t n) {
  std::lock_guard lock(state_->mu);
  state_->scenario.max_records_per_batch = n;
}
void FakeIntegrations::set_unsupported_resource_types(std::vector<std::string> types) {
  std::lock_guard lock(state_->mu);
  state_->scenario.unsupported_resource_types = std::move(types);
}
// Added at the end, so an earlier refusal that matches the same request and is not used up still
// goes first.
void FakeIntegrations::refuse(Refusal refusal) {
  std::lock_guard lock(state_->mu);
  state_->scenario.refusals.push_back(std::move(refusal));
}
// Unlike the POST route, this does not check for a second Tally integration of the same company,
// so a test can set up that state on purpose.
std::int64_t FakeIntegrations::add_integration(std::int64_t company_id, const std::string& name,
                                               const std::string& type, const Json& config) {
  std::lock_guard lock(state_->mu);
  return state_->add_integration(state_->scenario.next_integration_id, company_id, name, type,
                                 config);
}

// Replaces the former observer; an empty function turns it off. It is called on a server thread
// before the response goes out, so a slow observer delays the client.
void FakeIntegrations::on_call(std::function<void(const RecordedCall&)> observer) {
  std::lock_guard lock(state_->mu);
  state_->observer = std::move(observer);
}

// Returns a copy, which later requests do not change.
std::vector<RecordedCall> FakeIntegrations::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}
void FakeIntegrations::clear_calls() {
  std::lock_guard lock(state_->mu);
  state_->calls.clear();
}
std::optional<Json> FakeIntegrations::integration(std::int64_t id) const {
  std::lock_guard lock(state_->mu);
  auto* i = state_->find_integration(id);
  if (!i) return std::nullopt;
  return integration_item(*i);
}
std::optional<Json> FakeIntegrations::tally_config(std::int64_t id) const {
  std::lock_guard lock(state_->mu);
  auto* i = state_->find_integration(id);
  if (!i) return std::nullopt;
  return config_json(*i);
}
// Looks at a dispatch by batch key or ID without advancing it, so a test can check the status
// between two client reads.
std::optional<Json> FakeIntegrations::dispatch(std::int64_t integration_id,
                                               const std::string& ident) const {
  std::lock_guard lock(state_->mu);
  auto* d = state_->find_dispatch(integration_id, ident);
  if (!d) return std::nullopt;
  return dispatch_json(*d);
}
// Counts what is stored now, over all integrations: a repeated batch key adds nothing, and deleted
// dispatches no longer count.
std::size_t FakeIntegrations::dispatch_count() const {
  std::lock_guard lock(state_->mu);
  return state_->dispatches.size();
}

}  // namespace vq::fake
