#include "adapters/integrations/readers.hpp"

#include <string>
#include <utility>

#include "support/record.hpp"

namespace vq::integrations {

using ports::IntegrationsError;
using support::Json;

namespace {

std::string join_path(std::string_view context, std::string_view name) {
  if (context.empty()) return std::string(name);
  return std::string(context) + "." + std::string(name);
}

std::string in_member(std::string_view path) {
  return path.empty() ? std::string() : " in `" + std::string(path) + "`";
}

std::expected<void, std::string> require_object(const Json& j, std::string_view context) {
  if (j.is_object()) return {};
  return std::unexpected("invalid type: " + support::detail::describe(j) + ", expected a map" +
                         in_member(context));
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
std::expected<void, std::string> member(const Json& obj, std::string_view context, const char* name,
                                        T& out, Rule rule) {
  auto it = obj.find(name);
  const std::string path = join_path(context, name);
  if (it == obj.end()) {
    if (rule == Rule::Required) {
      return std::unexpected("missing field `" + std::string(name) + "`" + in_member(context));
    }
    return {};
  }
  if (it->is_null() && rule == Rule::DefaultIfMissing) return {};
  if (auto r = support::read_into(*it, out); !r) {
    return std::unexpected(r.error() + in_member(path));
  }
  return {};
}

// A list member whose elements are read by `element`; absent and null both give the empty list.
template <class T, class F>
std::expected<void, std::string> list_member(const Json& obj, std::string_view context,
                                             const char* name, std::vector<T>& out, F element) {
  out.clear();
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  const std::string path = join_path(context, name);
  if (!it->is_array()) {
    return std::unexpected("invalid type: " + support::detail::describe(*it) +
                           ", expected a sequence" + in_member(path));
  }
  out.reserve(it->size());
  for (std::size_t i = 0; i < it->size(); ++i) {
    auto item = element((*it)[i], path + "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
  }
  return {};
}

#define VQ_READ(expr)                                        \
  do {                                                       \
    if (auto vq_read_r_ = (expr); !vq_read_r_) {             \
      return std::unexpected(std::move(vq_read_r_.error())); \
    }                                                        \
  } while (0)

IntegrationsError decode(std::string message) {
  return IntegrationsError{IntegrationsError::Decode, std::move(message)};
}

std::expected<Json, IntegrationsError> parse_body(std::string_view body) {
  auto parsed = support::parse_json_strict(body, true);
  if (!parsed) return std::unexpected(decode(std::move(parsed.error())));
  return std::move(*parsed);
}

template <class T>
std::expected<T, IntegrationsError> as_decode(std::expected<T, std::string>&& r) {
  if (!r) return std::unexpected(decode(std::move(r.error())));
  return std::move(*r);
}

std::expected<ports::IntegrationListItem, std::string> list_item_from_json(
    const Json& j, std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::IntegrationListItem item;
  VQ_READ(member(j, context, "id", item.id, Rule::Required));
  VQ_READ(member(j, context, "type", item.type, Rule::Required));
  return item;
}

}  // namespace

std::expected<ports::Counts, std::string> counts_from_json(const Json& j,
                                                           std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::Counts c;
  VQ_READ(member(j, context, "created", c.created, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "updated", c.updated, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "skipped", c.skipped, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "failed", c.failed, Rule::DefaultIfAbsent));
  VQ_READ(member(j, context, "deleted", c.deleted, Rule::DefaultIfAbsent));
  return c;
}

std::expected<ports::RecordError, std::string> record_error_from_json(const Json& j,
                                                                      std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::RecordError e;
  VQ_READ(member(j, context, "external_id", e.external_id, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "message", e.message, Rule::Required));
  return e;
}

std::expected<ports::RecordWarning, std::string> record_warning_from_json(
    const Json& j, std::string_view context) {
  VQ_READ(require_object(j, context));
  ports::RecordWarning w;
  VQ_READ(member(j, context, "resource_type", w.resource_type, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "external_id", w.external_id, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "name", w.name, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "code", w.code, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "registration_type", w.registration_type, Rule::DefaultIfMissing));
  VQ_READ(member(j, context, "message", w.message, Rule::Required));
  return w;
}

std::expected<ports::Dispatch, std::string> dispatch_from_json(const Json& j) {
  VQ_READ(require_object(j, ""));
  ports::Dispatch d;
  VQ_READ(member(j, "", "dispatch_id", d.dispatch_id, Rule::Required));
  VQ_READ(member(j, "", "batch_key", d.batch_key, Rule::Required));
  VQ_READ(member(j, "", "resource_type", d.resource_type, Rule::Required));
  VQ_READ(member(j, "", "status", d.status, Rule::Required));
  VQ_READ(member(j, "", "accepted_records", d.accepted_records, Rule::DefaultIfAbsent));
  VQ_READ(member(j, "", "ingest_batch_id", d.ingest_batch_id, Rule::DefaultIfMissing));
  if (auto it = j.find("counts"); it != j.end() && !it->is_null()) {
    auto counts = counts_from_json(*it, "counts");
    if (!counts) return std::unexpected(std::move(counts.error()));
    d.counts = *counts;
  }
  VQ_READ(list_member(j, "", "errors", d.errors, record_error_from_json));
  VQ_READ(list_member(j, "", "warnings", d.warnings, record_warning_from_json));
  VQ_READ(member(j, "", "error_message", d.error_message, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "created_at", d.created_at, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "updated_at", d.updated_at, Rule::DefaultIfMissing));
  return d;
}

std::expected<ports::TallyConfig, std::string> tally_config_from_json(const Json& j) {
  VQ_READ(require_object(j, ""));
  ports::TallyConfig c;
  VQ_READ(member(j, "", "integration_id", c.integration_id, Rule::Required));
  VQ_READ(member(j, "", "tally_company_guid", c.tally_company_guid, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "tally_company_name", c.tally_company_name, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_synced_alterid_master", c.last_synced_alterid_master,
                 Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_synced_alterid_voucher", c.last_synced_alterid_voucher,
                 Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "last_sync_at", c.last_sync_at, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "sync_enabled", c.sync_enabled, Rule::DefaultIfAbsent));
  VQ_READ(
      member(j, "", "mapping_bundle_version", c.mapping_bundle_version, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "desktop_agent_version", c.desktop_agent_version, Rule::DefaultIfMissing));
  VQ_READ(member(j, "", "agent_last_heartbeat", c.agent_last_heartbeat, Rule::DefaultIfMissing));
  return c;
}

std::expected<ports::IntegrationRef, IntegrationsError> read_integration_ref(
    std::string_view body) {
  auto j = parse_body(body);
  if (!j) return std::unexpected(std::move(j.error()));
  if (auto r = require_object(*j, ""); !r) return std::unexpected(decode(std::move(r.error())));
  ports::IntegrationRef ref;
  if (auto r = member(*j, "", "id", ref.id, Rule::Required); !r) {
    return std::unexpected(decode(std::move(r.error())));
  }
  return ref;
}

std::expected<std::vector<ports::IntegrationListItem>, IntegrationsError> read_integration_list(
    std::string_view body) {
  auto j = parse_body(body);
  if (!j) return std::unexpected(std::move(j.error()));
  if (!j->is_array()) {
    return std::unexpected(
        decode("invalid type: " + support::detail::describe(*j) + ", expected a sequence"));
  }
  std::vector<ports::IntegrationListItem> items;
  items.reserve(j->size());
  for (std::size_t i = 0; i < j->size(); ++i) {
    auto item = list_item_from_json((*j)[i], "[" + std::to_string(i) + "]");
    if (!item) return std::unexpected(decode(std::move(item.error())));
    items.push_back(std::move(*item));
  }
  return items;
}

std::vector<std::int64_t> tally_integration_ids(
    const std::vector<ports::IntegrationListItem>& items) {
  auto is_tally = [](std::string_view type) {
    constexpr std::string_view kTally = "tally";
    if (type.size() != kTally.size()) return false;
    for (std::size_t i = 0; i < type.size(); ++i) {
      char c = type[i];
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
  auto j = parse_body(body);
  if (!j) return std::unexpected(std::move(j.error()));
  return as_decode(tally_config_from_json(*j));
}

std::expected<ports::Dispatch, IntegrationsError> read_dispatch(std::string_view body) {
  auto j = parse_body(body);
  if (!j) return std::unexpected(std::move(j.error()));
  return as_decode(dispatch_from_json(*j));
}

}  // namespace vq::integrations
