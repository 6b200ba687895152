#pragma once
// Reports of push sessions, computed afresh from the batch rows each time they are asked for: the
// snapshot of one session with one group per kind of record (`PushSnapshot`), the rows of the
// import history (`PushHistoryItem`), and the per-record errors and warnings the worker stores on
// a batch. Also the small rules the other push parts share: which failed batch may be retried, the
// resource types, the cancellation check and the mapping of store failures.
//
// Status reads are polled while a push runs, so they list a session without its payloads
// (`PushStore::list_session_light`); a batch's sent records are read only to name the records of
// its errors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/error.hpp"
#include "application/push/session_engine.hpp"
#include "ports/integrations.hpp"
#include "ports/store.hpp"
#include "support/json.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace vq::app::push {

// ---- Records of a report

// A record the server refused, named from the records the batch sent.
struct RecordErr {
  std::optional<std::string> external_id;  // the record's "guid"
  std::string message;
  std::optional<std::string> name;
  std::optional<std::string> gstin;
  std::optional<std::string> voucher_number;
  std::optional<std::string> party;
  std::optional<std::string> date;

  friend bool operator==(const RecordErr&, const RecordErr&) = default;
};

// The server's advisory on an imported record; stored and reported with every key, absent ones as
// null.
using RecordWarning = ports::RecordWarning;

// The server's record counts summed over a group's batches.
using BatchCounts = ports::Counts;

struct PushGroup {
  std::string resource_type;
  std::string subtype;  // may be empty
  std::string label;
  std::string state;  // "applied", "pushing", "unsupported", "partial", "coming_soon",
                      // "cancelled", "skipped" or "failed"
  std::uint64_t total = 0;
  std::uint64_t batches_total = 0;
  std::uint64_t batches_done = 0;
  BatchCounts counts;
  std::optional<std::string> message;
  std::vector<RecordErr> errors;        // at most kReportListLimit
  std::vector<RecordWarning> warnings;  // at most kReportListLimit

  friend bool operator==(const PushGroup&, const PushGroup&) = default;
};

struct PushSnapshot {
  std::optional<support::Uuid> session_id;
  std::string state = "idle";  // "idle", "running", "done" or "done_with_errors"
  std::vector<PushGroup> groups;
  // The five record totals partition `total`.
  std::uint64_t total = 0;
  std::uint64_t applied = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t in_progress = 0;
  std::uint64_t coming_soon = 0;
  std::optional<support::UtcTime> last_synced_at;
  std::optional<support::UtcTime> started_at;
  std::optional<support::UtcTime> finished_at;

  friend bool operator==(const PushSnapshot&, const PushSnapshot&) = default;
};

struct PushHistoryItem {
  support::Uuid session_id;
  support::UtcTime started_at{};
  std::optional<support::UtcTime> finished_at;  // absent while the session runs
  std::string state;                            // "running", "done" or "done_with_errors"
  std::uint64_t total = 0;
  std::uint64_t applied = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::uint64_t in_progress = 0;

  friend bool operator==(const PushHistoryItem&, const PushHistoryItem&) = default;
};

inline constexpr std::size_t kReportListLimit = 100;
inline constexpr std::uint64_t kHistoryLength = 15;

// ---- JSON forms

// UTC, RFC 3339, "+00:00"; a fraction only when not zero (3, 6 or 9 digits).
std::string time_text(support::UtcTime t);

support::Json snapshot_json(const PushSnapshot& snapshot);
support::Json history_json(const std::vector<PushHistoryItem>& items);
// The array of warnings with every key present (null when absent): the worker's `warnings_json`
// and a report's `warnings`.
support::Json serialize_record_warnings(const std::vector<RecordWarning>& warnings);

// Reading what the worker stored on a batch. None when the text is not a JSON array of such
// objects, or one object repeats a key.
std::optional<std::vector<RecordErr>> read_record_errors(std::string_view text);
std::optional<std::vector<RecordWarning>> read_record_warnings(std::string_view text);

// ---- Groups

// The fourth "-"-separated segment of a batch key; empty when there are fewer segments.
std::string_view batch_subtype(std::string_view batch_key);
// Position 1 to 12 of the report for the twelve known (resource type, subtype) pairs.
std::optional<std::size_t> group_order(std::string_view resource_type, std::string_view subtype);
// "Accounts", "Customers", ... from the resource type (the subtype only tells receipts from
// payments and contra from journals); "Records" for any other type.
std::string_view group_label(std::string_view resource_type, std::string_view subtype);

// ---- Reports

// Where a report finds the records a batch sent when its row was read without them.
class SentRecords {
 public:
  virtual ~SentRecords() = default;
  virtual std::string_view records_of(const ports::PushBatch& batch) = 0;
};

// The snapshot of one session from its batches (in `seq` order), without `last_synced_at` and
// `finished_at`. Error rows are named from each batch's `records_json`, or from `sent` when given.
PushSnapshot summarize_push_session(const support::Uuid& session_id,
                                    const std::vector<ports::PushBatch>& batches,
                                    SentRecords* sent = nullptr);

// Sets `finished_at` (the latest change of the session's batches) unless the session is running;
// a store failure leaves it absent.
void attach_finished_at(ports::PushStore& store, const support::Uuid& session_id,
                        PushSnapshot& snapshot);

// State "idle", no groups, every total 0.
PushSnapshot idle_snapshot();

// The snapshot of the scope's latest session, or the idle one (also when the store fails), with
// `last_synced_at` of the scope's newest finished session.
PushSnapshot current_push_snapshot(ports::PushStore& store, const std::string& company_scope,
                                   const std::string& company_guid);

// The snapshot of any session by id (no scope), without `last_synced_at`; the idle one when the
// session has no batches or the store fails.
PushSnapshot session_snapshot(ports::PushStore& store, const support::Uuid& session_id);

// One history row of a store summary.
PushHistoryItem history_item(const ports::PushSessionSummary& summary);

// The scope's newest `kHistoryLength` sessions, newest first; empty when the store fails.
std::vector<PushHistoryItem> push_history(ports::PushStore& store, const std::string& company_scope,
                                          const std::string& company_guid);

// ---- Shared rules

// A failed or dead-lettered batch that is neither skipped, cancelled, superseded nor a type the
// server does not accept yet ("coming_soon", or a last error beginning "unsupported").
bool batch_is_retryable(const ports::PushBatch& batch);

bool is_known_resource_type(std::string_view text);
std::optional<ports::ResourceType> parse_resource_type(std::string_view text);

// "VQ-SYNC-CANCELLED" (invalid_input, "Sync stopped.") while the cancel flag is set; the flag is
// left as it is.
std::optional<AppError> sync_cancelled_error(const PushEngine& engine);

// Logs the store failure at ERROR ("push store error") and answers "VQ-PUSH-STORE" (internal).
AppError map_store_error(const ports::StoreError& error);

}  // namespace vq::app::push
