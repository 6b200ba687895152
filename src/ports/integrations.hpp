#pragma once
// The integrations API port: integrations of a cloud company, the server's copy of the Tally
// binding, the desktop agent's heartbeat and the dispatch of pushed record batches.
//
// Records carry `fields()` so that they can be written with `support::to_json`. Reading them from
// the server's answers is the integrations client's job (its readers apply the per-member
// absent/null rules, which differ from the generic record reader for `Counts`, `Dispatch` and
// `TallyConfig`).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ports/error_text.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace vq::ports {

// ---------------------------------------------------------------------------------------------------------
// Error

struct IntegrationsError {
  enum Kind {
    Unauthenticated,
    NotFound,
    Conflict,
    Forbidden,
    PayloadTooLarge,
    Validation,
    Network,
    Decode,
  };
  Kind kind;
  // The detail of Conflict, Forbidden, Validation, Network and Decode; else empty.
  std::string message;

  static constexpr std::array<detail::ErrorVariant<Kind>, 8> kVariants{{
      {Unauthenticated, "Unauthenticated", false, "not authenticated"},
      {NotFound, "NotFound", false, "not found"},
      {Conflict, "Conflict", true, "conflict: "},
      {Forbidden, "Forbidden", true, "forbidden: "},
      {PayloadTooLarge, "PayloadTooLarge", false, "payload too large"},
      {Validation, "Validation", true, "validation error: "},
      {Network, "Network", true, "network error: "},
      {Decode, "Decode", true, "decode error: "},
  }};

  std::string display() const { return detail::display_text(kVariants, kind, message); }
  // The variant's name, and for the variants with a message the message quoted within parentheses:
  // `Conflict("already bound")`.
  std::string debug() const { return detail::debug_text(kVariants, kind, message); }

  friend bool operator==(const IntegrationsError&, const IntegrationsError&) = default;
};
static_assert(detail::in_enum_order(IntegrationsError::kVariants));

// ---------------------------------------------------------------------------------------------------------
// Integrations and the Tally binding

// Result of creating an integration.
struct IntegrationRef {
  std::int64_t id = 0;

  static constexpr auto fields() { return std::tuple{support::field("id", &IntegrationRef::id)}; }
  friend bool operator==(const IntegrationRef&, const IntegrationRef&) = default;
};

// One element of the integrations listing (reduced to ids by `list_integrations`).
struct IntegrationListItem {
  std::int64_t id = 0;
  std::string type;

  static constexpr auto fields() {
    return std::tuple{support::field("id", &IntegrationListItem::id),
                      support::field("type", &IntegrationListItem::type)};
  }
  friend bool operator==(const IntegrationListItem&, const IntegrationListItem&) = default;
};

// The server's record of an integration's Tally binding. Times are the server's texts, never
// parsed.
struct TallyConfig {
  std::int64_t integration_id = 0;
  std::optional<std::string> tally_company_guid;
  std::optional<std::string> tally_company_name;
  std::optional<std::int64_t> last_synced_alterid_master;
  std::optional<std::int64_t> last_synced_alterid_voucher;
  std::optional<std::string> last_sync_at;
  bool sync_enabled = false;
  std::optional<std::string> mapping_bundle_version;
  std::optional<std::string> desktop_agent_version;
  std::optional<std::string> agent_last_heartbeat;

  static constexpr auto fields() {
    return std::tuple{
        support::field("integration_id", &TallyConfig::integration_id),
        support::field("tally_company_guid", &TallyConfig::tally_company_guid),
        support::field("tally_company_name", &TallyConfig::tally_company_name),
        support::field("last_synced_alterid_master", &TallyConfig::last_synced_alterid_master),
        support::field("last_synced_alterid_voucher", &TallyConfig::last_synced_alterid_voucher),
        support::field("last_sync_at", &TallyConfig::last_sync_at),
        support::field("sync_enabled", &TallyConfig::sync_enabled),
        support::field("mapping_bundle_version", &TallyConfig::mapping_bundle_version),
        support::field("desktop_agent_version", &TallyConfig::desktop_agent_version),
        support::field("agent_last_heartbeat", &TallyConfig::agent_last_heartbeat)};
  }
  friend bool operator==(const TallyConfig&, const TallyConfig&) = default;
};

// Argument and body of binding; absent members are left out of the body.
struct BindTallyRequest {
  std::string tally_company_guid;
  std::optional<std::string> tally_company_name;
  std::optional<std::string> mapping_bundle_version;

  static constexpr auto fields() {
    return std::tuple{
        support::field("tally_company_guid", &BindTallyRequest::tally_company_guid),
        support::field("tally_company_name", &BindTallyRequest::tally_company_name),
        support::field("mapping_bundle_version", &BindTallyRequest::mapping_bundle_version)};
  }
  friend bool operator==(const BindTallyRequest&, const BindTallyRequest&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Record batches

// Record kind of a batch; wire texts in `support::EnumNames<ResourceType>` below.
enum class ResourceType {
  Account,
  Client,
  Vendor,
  Inventory,
  JournalEntry,
  SalesInvoice,
  PurchaseInvoice,
  InvoicePayment,
  CreditNote,
  DebitNote,
};

// Argument and body of sending a batch. Members are written in this order; `batch_number` and
// `total_batches` only when present; `records` exactly as passed.
struct RecordsBatch {
  std::string tally_company_guid;
  ResourceType resource_type = ResourceType::Account;
  std::string batch_key;
  std::optional<std::uint32_t> batch_number;
  std::optional<std::uint32_t> total_batches;
  std::vector<support::Json> records;

  static constexpr auto fields() {
    return std::tuple{support::field("tally_company_guid", &RecordsBatch::tally_company_guid),
                      support::field("resource_type", &RecordsBatch::resource_type),
                      support::field("batch_key", &RecordsBatch::batch_key),
                      support::field("batch_number", &RecordsBatch::batch_number),
                      support::field("total_batches", &RecordsBatch::total_batches),
                      support::field("records", &RecordsBatch::records)};
  }
  friend bool operator==(const RecordsBatch&, const RecordsBatch&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Dispatches

// The server's state of a sent batch; wire texts in `support::EnumNames<DispatchStatus>` below.
enum class DispatchStatus {
  Queued,
  Processing,
  Completed,
  Partial,
  Failed,
  Skipped,
  Cancelled,
};

// Whether the server is done with the dispatch (everything but queued and processing).
constexpr bool is_final(DispatchStatus status) {
  return status != DispatchStatus::Queued && status != DispatchStatus::Processing;
}

// Per-outcome record counts of a dispatch; a member the server leaves out is 0.
struct Counts {
  std::uint64_t created = 0;
  std::uint64_t updated = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t deleted = 0;

  static constexpr auto fields() {
    return std::tuple{
        support::field("created", &Counts::created), support::field("updated", &Counts::updated),
        support::field("skipped", &Counts::skipped), support::field("failed", &Counts::failed),
        support::field("deleted", &Counts::deleted)};
  }
  friend bool operator==(const Counts&, const Counts&) = default;
};

// A record of a batch that failed on the server.
struct RecordError {
  std::optional<std::string> external_id;
  std::string message;

  static constexpr auto fields() {
    return std::tuple{support::field("external_id", &RecordError::external_id),
                      support::field("message", &RecordError::message)};
  }
  friend bool operator==(const RecordError&, const RecordError&) = default;
};

// An advisory about a record that was imported but needs a fix in Tally.
struct RecordWarning {
  std::optional<std::string> resource_type;
  std::optional<std::string> external_id;
  std::optional<std::string> name;
  std::optional<std::string> code;
  std::optional<std::string> registration_type;
  std::string message;

  static constexpr auto fields() {
    return std::tuple{support::field("resource_type", &RecordWarning::resource_type),
                      support::field("external_id", &RecordWarning::external_id),
                      support::field("name", &RecordWarning::name),
                      support::field("code", &RecordWarning::code),
                      support::field("registration_type", &RecordWarning::registration_type),
                      support::field("message", &RecordWarning::message)};
  }
  friend bool operator==(const RecordWarning&, const RecordWarning&) = default;
};

// The server's account of one sent batch. `status` is always one of the seven values, `errors` and
// `warnings` are always lists, `counts` is absent or complete.
struct Dispatch {
  std::int64_t dispatch_id = 0;
  std::string batch_key;
  std::string resource_type;  // as the server names it; not checked against `ResourceType`
  DispatchStatus status = DispatchStatus::Queued;
  std::uint64_t accepted_records = 0;
  std::optional<std::int64_t> ingest_batch_id;
  std::optional<Counts> counts;
  std::vector<RecordError> errors;
  std::vector<RecordWarning> warnings;
  std::optional<std::string> error_message;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  static constexpr auto fields() {
    return std::tuple{support::field("dispatch_id", &Dispatch::dispatch_id),
                      support::field("batch_key", &Dispatch::batch_key),
                      support::field("resource_type", &Dispatch::resource_type),
                      support::field("status", &Dispatch::status),
                      support::field("accepted_records", &Dispatch::accepted_records),
                      support::field("ingest_batch_id", &Dispatch::ingest_batch_id),
                      support::field("counts", &Dispatch::counts),
                      support::field("errors", &Dispatch::errors),
                      support::field("warnings", &Dispatch::warnings),
                      support::field("error_message", &Dispatch::error_message),
                      support::field("created_at", &Dispatch::created_at),
                      support::field("updated_at", &Dispatch::updated_at)};
  }
  friend bool operator==(const Dispatch&, const Dispatch&) = default;
};

// ---------------------------------------------------------------------------------------------------------
// Port

// The integrations API of the cloud. An integration argument is the integer id of the Tally
// integration. Implementations are shared between tasks and safe to call from several threads;
// every call blocks.
class IntegrationsGateway {
 public:
  virtual ~IntegrationsGateway() = default;

  // Creates an integration of type "tally" for the company (sent as the company header).
  virtual std::expected<IntegrationRef, IntegrationsError> create_integration(
      const std::string& name, std::int64_t company_id) = 0;
  // Ids of the company's Tally integrations on the first page (at most 100), in the server's order.
  virtual std::expected<std::vector<std::int64_t>, IntegrationsError> list_integrations(
      std::int64_t company_id) = 0;
  // Deletes the integration; succeeds also when it is already gone.
  virtual std::expected<void, IntegrationsError> delete_integration(std::int64_t integration) = 0;
  // Binds the integration to a Tally company; answers the server's record of the binding.
  virtual std::expected<TallyConfig, IntegrationsError> bind_tally(
      std::int64_t integration, std::int64_t company_id, const BindTallyRequest& request) = 0;
  // The server's record of the integration's Tally binding.
  virtual std::expected<TallyConfig, IntegrationsError> tally_config(std::int64_t integration) = 0;
  // Tells the server the desktop agent is alive; answers the binding as the server holds it.
  virtual std::expected<TallyConfig, IntegrationsError> heartbeat(
      std::int64_t integration, const std::string& agent_version,
      const std::string& machine_id) = 0;
  // Sends one batch of records; answers the dispatch the server opened for it.
  virtual std::expected<Dispatch, IntegrationsError> push_records(std::int64_t integration,
                                                                  const RecordsBatch& batch) = 0;
  // The server's current account of a dispatch.
  virtual std::expected<Dispatch, IntegrationsError> dispatch_status(
      std::int64_t integration, const std::string& dispatch_id) = 0;
  // Deletes a dispatch; succeeds also when it is already gone.
  virtual std::expected<void, IntegrationsError> delete_dispatch(
      std::int64_t integration, const std::string& dispatch_id) = 0;
  // Cancels a dispatch; answers its account after the cancel.
  virtual std::expected<Dispatch, IntegrationsError> cancel_dispatch(
      std::int64_t integration, const std::string& dispatch_id) = 0;
  // Moves the server's AlterID watermarks of the Tally company; an absent watermark is left out
  // of the request.
  virtual std::expected<TallyConfig, IntegrationsError> update_watermark(
      std::int64_t integration, const std::string& tally_company_guid,
      std::optional<std::int64_t> master_alter_id,
      std::optional<std::int64_t> voucher_alter_id) = 0;
};

}  // namespace vq::ports

template <>
struct vq::support::EnumNames<vq::ports::ResourceType> {
  using E = vq::ports::ResourceType;
  static constexpr std::array<std::pair<E, const char*>, 10> values{{
      {E::Account, "account"},
      {E::Client, "client"},
      {E::Vendor, "vendor"},
      {E::Inventory, "inventory"},
      {E::JournalEntry, "journal_entry"},
      {E::SalesInvoice, "sales_invoice"},
      {E::PurchaseInvoice, "purchase_invoice"},
      {E::InvoicePayment, "invoice_payment"},
      {E::CreditNote, "credit_note"},
      {E::DebitNote, "debit_note"},
  }};
};

template <>
struct vq::support::EnumNames<vq::ports::DispatchStatus> {
  using E = vq::ports::DispatchStatus;
  static constexpr std::array<std::pair<E, const char*>, 7> values{{
      {E::Queued, "queued"},
      {E::Processing, "processing"},
      {E::Completed, "completed"},
      {E::Partial, "partial"},
      {E::Failed, "failed"},
      {E::Skipped, "skipped"},
      {E::Cancelled, "cancelled"},
  }};
};
