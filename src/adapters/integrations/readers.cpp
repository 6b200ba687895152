/*
 * Decodes the JSON bodies of integrations answers into typed records, and reports a wrong shape as
 * a Decode error that says what is wrong and where. In read_body, parse_body checks syntax and
 * repeated members, then a value reader fills the record through member and list_member; the path
 * in a Fault is turned into a line and column by searching the original text. Reading stops at the
 * first fault, so the order of the reads decides which one is reported. The functions ending in
 * _from_json run the same value readers on JSON already parsed and return the message without a
 * position.
 */
#include "adapters/integrations/readers.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/record.hpp"

namespace vq::integrations {

using ports::IntegrationsError;
using support::Json;

namespace {

// "errors[0]" and "message" give "errors[0].message"; an empty context is the top of the body and
// adds no dot. path_steps splits these paths again, so the notation must stay the same in both.
std::string join_path(std::string_view context, std::string_view name) {
  if (context.empty()) return std::string(name);
  return std::string(context) + "." + std::string(name);
}

// The top of the body gets no suffix: a missing "id" there reads "missing field `id`", while a
// missing "message" in the second error reads "missing field `message` in `errors[1]`".
std::string in_member(std::string_view path) {
  return path.empty() ? std::string() : " in `" + std::string(path) + "`";
}

// A reader's failure: its message, and where it was found in the reader's path notation
// ("errors[0].message"; "" is the whole value): the value that is wrong, or, for a missing
// member, the object that lacks it.
struct Fault {
  // Carries no line or column; read_body appends them.
  std::string message;
  std::string at;
};

// Record readers call this before any member, so a list or a number in place of a record is
// reported as a wrong type and not as a missing field.
std::expected<void, Fault> require_object(const Json& j, std::string_view context) {
  if (j.is_object()) return {};
  return std::unexpected(Fault{
      "invalid type: " + support::detail::describe(j) + ", expected a map" + in_member(context),
      std::string(context)});
}

// What a member's absence and a null value mean.
enum class Rule {
  Required,          // absent and null fail
  DefaultIfAbsent,   // absent keeps the default, null fails
  DefaultIfMissing,  // absent and null keep the default
};

// Reads one member with the generic value reader (texts, integers with their ranges, booleans,
// enumerations by name, optionals where null is absent).
template <class T>
std::expected<void, Fault> member(const Json& obj, std::string_view context, const char* name,
                                  T& out, Rule rule) {
  auto it = obj.find(name);
  const std::string path = join_path(context, name);
  if (it == obj.end()) {
    // Under the other two rules `out` is left untouched, so the default is whatever value the
    // record was created with.
    if (rule == Rule::Required) {
      return std::unexpected(Fault{"missing field `" + std::string(name) + "`" + in_member(context),
                                   std::string(context)});
    }
    return {};
  }
  // Under the other two rules a null goes on to read_into like any other value, and the type of
  // `out` decides.
  if (it->is_null() && rule == Rule::DefaultIfMissing) return {};
  if (auto r = support::read_into(*it, out); !r) {
    // Both the message and the path name the member itself, such as "counts.created", so the
    // position falls on the wrong value and not on its object.
    return std::unexpected(Fault{r.error() + in_member(path), path});
  }
  return {};
}

// A list member whose elements are read by `element`; absent and null both give the empty list.
template <class T, class F>
std::expected<void, Fault> list_member(const Json& obj, std::string_view context, const char* name,
                                       std::vector<T>& out, F element) {
  // Done before the early return, so nothing that `out` held earlier survives an absent list.
  out.clear();
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  const std::string path = join_path(context, name);
  if (!it->is_array()) {
    return std::unexpected(Fault{"invalid type: " + support::detail::describe(*it) +
                                     ", expected a sequence" + in_member(path),
                                 path});
  }
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    // Each element gets its own path: the second in "errors" is read as "errors[1]", and a fault
    // in its message lies at "errors[1].message".
    auto item = element((*it)[i], path + "[" + std::to_string(i) + "]");
    // One bad element fails the whole list. The elements already in `out` do not matter, as the
    // caller gives up its record too.
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return {};
}

// Runs one read and leaves the enclosing function at the first fault, so that function must return
// an expected whose error is a Fault. The loop makes the macro a single statement, usable after an
// `if` without braces. The expression is evaluated once; a comma in it must stand inside
// parentheses, or the preprocessor splits the argument.
#define VQ_READ(expr)                                        \
  do {                                                       \
    if (auto vq_read_r_ = (expr); !vq_read_r_) {             \
      return std::unexpected(std::move(vq_read_r_.error())); \
    }                                                        \
  } while (0)

IntegrationsError decode(std::string message) {
  return IntegrationsError{IntegrationsError::Decode, std::move(message)};
}

// Which objects of a body a reader reads as records, and so where a member given twice is a
// fault. Inside members the readers skip, any value is accepted.
const support::JsonPlaces kTopRecord{""};
// This body is a list, so the records are its elements and not the body itself.
const support::JsonPlaces kListItemRecords{"/*"};
// Must match what read_dispatch_value reads: a further nested record read there needs its place
// here, or a member given twice in it is not reported as a duplicate.
const support::JsonPlaces kDispatchRecords{"", "/counts", "/errors/*", "/warnings/*"};

// The reader path "errors[0].message" as its steps {"errors", "0", "message"} (known member
// names only, so no step holds ".", "[" or "]").
std::vector<std::string> path_steps(std::string_view path) {
  std::vector<std::string> steps;
  std::string current;
  for (char c : path) {
    if (c == '.' || c == '[' || c == ']') {
      // Separators can follow each other, as "]" and "." do in "errors[0].message"; the test keeps
      // an empty step from being added between them. "[0]" gives the single step "0".
      if (!current.empty()) steps.push_back(std::move(current));
      // A string that was moved from has an unspecified value, so it is cleared before the next
      // step is gathered.
      current.clear();
    } else {
      current += c;
    }
  }
  // The last name has no separator after it. A path ending in "]" leaves nothing here, and the
  // empty path gives no steps, which means the whole value.
  if (!current.empty()) steps.push_back(std::move(current));
  return steps;
}

// " at line L column C" of the end of the value at `path` in `body` (the end of the body when the
// path is not found), so that a shape fault is placed like a syntax error.
std::string position_of_path(std::string_view body, std::string_view path) {
  // The text is searched only after a fault, so a good body is not walked a second time. For
  // {"id":"x"} and the path "id" the place is just after "x".
  const auto end = support::json_value_end(body, path_steps(path));
  return support::at_line_column(body, end.value_or(body.size()));
}

// Parses the body: exactly one JSON value, no member given twice in a record object.
std::expected<Json, IntegrationsError> parse_body(std::string_view body,
                                                  const support::JsonPlaces& records) {
  auto parsed = support::read_json_strict(body, records);
  if (!parsed) {
    auto& e = parsed.error();
    // With kTopRecord, {"id":1,"id":2} fails here with "duplicate field `id`" and its place,
    // before any value reader runs.
    if (e.duplicate) {
      return std::unexpected(decode("duplicate field `" + *e.duplicate + "`" +
                                    support::at_line_column(body, e.offset)));
    }
    // The message is passed on as it came; only the duplicate case has its position added here.
    return std::unexpected(decode(std::move(e.message)));
  }
  return std::move(*parsed);
}

// Reads a body with `read`; a fault becomes Decode with its place in the body.
template <class T, class Read>
std::expected<T, IntegrationsError> read_body(std::string_view body,
                                              const support::JsonPlaces& records, Read read) {
  // `read` must give its paths from the root of the body, because position_of_path walks from
  // there.
  auto j = parse_body(body, records);
  if (!j) return std::unexpected(std::move(j.error()));
  auto r = read(*j);
  if (!r) return std::unexpected(decode(r.error().message + position_of_path(body, r.error().at)));
  return std::move(*r);
}

// Drops the path, as there is no body text to find it in. The message still names the member when
// the path is not empty.
template <class T>
std::expected<T, std::string> message_only(std::expected<T, Fault>&& r) {
  if (!r) return std::unexpected(std::move(r.error().message));
  return std::move(*r);
}

// Only the two members needed for filtering are read, and both must be present, whatever type the
// item has.
std::expected<ports::IntegrationListItem, Fault> list_item_from_json(const Json& j,
                                                                     std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::IntegrationListItem item;
  VQ_READ(member(j, context, "id", item.id, Rule::Required));
  VQ_READ(member(j, context, "type", item.type, Rule::Required));
  return item;
}

// An empty object is accepted and leaves the counts at their initial values, but a count given as
// null is a fault.
std::expected<ports::Counts, Fault> read_counts(const Json& j, std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::Counts c;
  VQ_READ(member(j, context, "created", c.created, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "updated", c.updated, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "skipped", c.skipped, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "failed", c.failed, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "deleted", c.deleted, Rule::DefaultIfAbsent));
  return c;
}

std::expected<ports::RecordError, Fault> read_record_error(const Json& j,
                                                           std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::RecordError e;
  // The record may lack an id, or have a null one, and the error is still kept; only the message
  // is required.
  VQ_READ(member(j, context, "external_id", e.external_id, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "message", e.message, Rule::Required));
  return e;
}

std::expected<ports::RecordWarning, Fault> read_record_warning(const Json& j,
                                                               std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::RecordWarning w;
  // Everything but the message is optional here, so a warning that gives only its text can be
  // read.
  VQ_READ(member(j, context, "resource_type", w.resource_type, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "external_id", w.external_id, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "name", w.name, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "code", w.code, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "registration_type", w.registration_type, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "message", w.message, Rule::Required));
  return w;
}

// Reads the answers to pushing, asking for the status and cancelling alike, so a member required
// here is required of all three.
std::expected<ports::Dispatch, Fault> read_dispatch_value(const Json& j) {
  VQ_READ(require_object(j, ""));
  ports::Dispatch d;
  VQ_READ(member(j, "", "dispatch_id", d.dispatch_id, Rule::Required));
  VQ_READ(member(j, "", "batch_key", d.batch_key, Rule::Required));
  VQ_READ(member(j, "", "resource_type", d.resource_type, Rule::Required));
  VQ_READ(member(j, "", "status", d.status, Rule::Required));
  VQ_READ(member(j, "", "accepted_records", d.accepted_records, Rule::DefaultIfAbsent));
  VQ_READ(member(j, "", "ingest_batch_id", d.ingest_batch_id, Rule::DefaultIfMissing));
  // A nested record needs its own reader, so it does not go through member. Absent and null leave
  // d.counts as it was created; any other value must be a valid counts object.
  if (auto it = j.find("counts"); it != j.end() && !it->is_null()) {
    auto counts = read_counts(*it, "counts");
    if (!counts) return std::unexpected(std::move(counts.error()));
    d.counts = *counts;
  }
  // Absent, null and empty lists look the same to the caller: an empty vector.
  VQ_READ(list_member(j, "", "errors", d.errors, read_record_error));
  VQ_READ(list_member(j, "", "warnings", d.warnings, read_record_warning));
  VQ_READ(member(j, "", "error_message", d.error_message, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "created_at", d.created_at, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "updated_at", d.updated_at, Rule::DefaultIfMissing));
  return d;
}

std::expected<ports::TallyConfig, Fault> read_tally_config_value(const Json& j) {
  VQ_READ(require_object(j, ""));
  ports::TallyConfig c;
  // The only required member: {"integration_id":7} alone reads as a config, with the rest at their
  // defaults.
  VQ_READ(member(j, "", "integration_id", c.integration_id, Rule::Required));
  VQ_READ(member(j, "", "tally_company_guid", c.tally_company_guid, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "tally_company_name", c.tally_company_name, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_synced_alterid_master", c.last_synced_alterid_master,
                 Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_synced_alterid_voucher", c.last_synced_alterid_voucher,
                 Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_sync_at", c.last_sync_at, Rule::DefaultIfMissing));
  // Stricter than its neighbours: "sync_enabled":null goes to read_into, while "last_sync_at":null
  // is taken as absent.
  VQ_READ(member(j, "", "sync_enabled", c.sync_enabled, Rule::DefaultIfAbsent));
  VQ_READ(
      member(j, "", "mapping_bundle_version", c.mapping_bundle_version, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "desktop_agent_version", c.desktop_agent_version, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "agent_last_heartbeat", c.agent_last_heartbeat, Rule::DefaultIfMissing));
  return c;
}

// Other members of the answer are not read, so their types do not matter.
std::expected<ports::IntegrationRef, Fault> read_integration_ref_value(const Json& j) {
  VQ_READ(require_object(j, ""));
  ports::IntegrationRef ref;
  VQ_READ(member(j, "", "id", ref.id, Rule::Required));
  return ref;
}

std::expected<std::vector<ports::IntegrationListItem>, Fault> read_integration_list_value(
    const Json& j) {
  // The list must be the body itself; an object that holds the list in a member is refused.
  if (!j.is_array()) {
    return std::unexpected(
        Fault{"invalid type: " + support::detail::describe(j) + ", expected a sequence", ""});
  }
  std::vector<ports::IntegrationListItem> items;
  items.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    // The path starts with the index, so a missing type in the first item reads "missing field
    // `type` in `[0]`", and path_steps finds the item by the step "0".
    auto item = list_item_from_json(j[i], "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

// `context` is the path of `j` in the caller's document and appears only in messages; pass "" when
// `j` is the top.
std::expected<ports::Counts, std::string> counts_from_json(const Json& j,
                                                           std::string_view context) {
  return message_only(read_counts(j, context));
}

std::expected<ports::RecordError, std::string> record_error_from_json(const Json& j,
                                                                      std::string_view context) {
  return message_only(read_record_error(j, context));
}

std::expected<ports::RecordWarning, std::string> record_warning_from_json(
    const Json& j, std::string_view context) {
  return message_only(read_record_warning(j, context));
}

std::expected<ports::Dispatch, std::string> dispatch_from_json(const Json& j) {
  return message_only(read_dispatch_value(j));
}

std::expected<ports::TallyConfig, std::string> tally_config_from_json(const Json& j) {
  return message_only(read_tally_config_value(j));
}

std::expected<ports::IntegrationRef, IntegrationsError> read_integration_ref(
    std::string_view body) {
  return read_body<ports::IntegrationRef>(body, kTopRecord, read_integration_ref_value);
}

std::expected<std::vector<ports::IntegrationListItem>, IntegrationsError> read_integration_list(
    std::string_view body) {
  return read_body<std::vector<ports::IntegrationListItem>>(body, kListItemRecords,
                                                            read_integration_list_value);
}

// Keeps the order of the list and any repeated ids. "Tally" and "TALLY" match; " tally" does not,
// as nothing is trimmed.
std::vector<std::int64_t> tally_integration_ids(
    const std::vector<ports::IntegrationListItem>& items) {
  auto is_tally = [](std::string_view type) {
    constexpr std::string_view kTally = "tally";
    // Equal lengths are needed before the loop, which uses the same index for both texts.
    if (type.size() != kTally.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
      char c = type[i];
      // Folds ASCII letters only, so the result does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kTally[i]) return false;
    }
    return true;
  };
  std::vector<std::int64_t> ids;
  for (const auto& item : items) {
    if (is_tally(item.type)) ids.push_back(item.id);
  }
  return ids;
}

std::expected<ports::TallyConfig, IntegrationsError> read_tally_config(std::string_view body) {
  return read_body<ports::TallyConfig>(body, kTopRecord, read_tally_config_value);
}

// Passes kDispatchRecords and not kTopRecord, so a member given twice inside the counts, an error
// or a warning is also a fault.
std::expected<ports::Dispatch, IntegrationsError> read_dispatch(std::string_view body) {
  return read_body<ports::Dispatch>(body, kDispatchRecords, read_dispatch_value);
}

}  // namespace vq::integrations
