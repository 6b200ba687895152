#pragma once
// The push-batch queue port (`PushStore`) with its records, and the outbox port (`OutboxStore`,
// stub only). Both fail with `StoreError`.
//
// A company scope is two texts: the cloud company id (decimal digits) and the GUID of the bound
// Tally company. A batch belongs to the scope when its stored company id equals the id, or, for a
// batch stored without a company id, when its batch key begins with "tally-", the first eight
// characters of the GUID and "-".

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/error_text.hpp"
#include "ports/integrations.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

namespace vq::ports {

// ---------------------------------------------------------------------------------------------------------
// Error

struct StoreError {
  enum Kind {
    NotFound,
    Conflict,
    Database,
    Serialization,
  };
  Kind kind;
  std::string message;  // empty for NotFound

  static constexpr std::array<detail::ErrorVariant<Kind>, 4> kVariants{{
      {NotFound, "NotFound", false, "not found"},
      {Conflict, "Conflict", true, "conflict: "},
      {Database, "Database", true, "database error: "},
      {Serialization, "Serialization", true, "serialization error: "},
  }};

  std::string display() const { return detail::display_text(kVariants, kind, message); }
  // `Database("no such table: x")`; `NotFound` alone.
  std::string debug() const { return detail::debug_text(kVariants, kind, message); }

  friend bool operator==(const StoreError&, const StoreError&) = default;
};
static_assert(detail::in_enum_order(StoreError::kVariants));

// ---------------------------------------------------------------------------------------------------------
// Push batches

// Where a batch stands in the queue, stored as "pending", "in_flight", "done", "failed",
// "dead_letter".
enum class BatchState { Pending, InFlight, Done, Failed, DeadLetter };

constexpr std::string_view batch_state_text(BatchState s) {
  switch (s) {
    case BatchState::Pending:
      return "pending";
    case BatchState::InFlight:
      return "in_flight";
    case BatchState::Done:
      return "done";
    case BatchState::Failed:
      return "failed";
    case BatchState::DeadLetter:
      return "dead_letter";
  }
  return "pending";
}

// Exact, case-sensitive: every text other than the four non-pending ones ("pending" included) reads
// as Pending.
constexpr BatchState parse_batch_state(std::string_view text) {
  if (text == "in_flight") return BatchState::InFlight;
  if (text == "done") return BatchState::Done;
  if (text == "failed") return BatchState::Failed;
  if (text == "dead_letter") return BatchState::DeadLetter;
  return BatchState::Pending;
}

// The values of one new queue row. The queue sets everything else itself: state pending, 0
// attempts, no dispatch status, errors, warnings or last error, counts 0, and the due, created and
// updated times to the moment of the insert.
struct NewPushBatch {
  support::Uuid id;
  support::Uuid session_id;
  std::string resource_type;
  std::string batch_key;  // "tally-" + the first eight characters of the Tally GUID + "-" + ...
  std::string records_json;
  std::int64_t seq = 0;
  std::uint32_t total_records = 0;
  std::int64_t max_alterid = 0;

  friend bool operator==(const NewPushBatch&, const NewPushBatch&) = default;
};

// One queue row as `claim_due` and `list_session` return it, fields in the order the queue reads
// them.
struct PushBatch {
  support::Uuid id;  // the nil UUID when the stored text is not a UUID
  support::Uuid session_id;
  std::string resource_type;
  std::string batch_key;
  BatchState state = BatchState::Pending;
  std::uint32_t attempts = 0;  // a claimed batch already counts the attempt in progress
  std::int64_t seq = 0;
  std::uint32_t total_records = 0;
  std::int64_t max_alterid = 0;
  std::string records_json;  // empty once the payload of a settled session has been freed
  std::optional<std::string> dispatch_status;
  std::int64_t c_created = 0;
  std::int64_t c_updated = 0;
  std::int64_t c_skipped = 0;
  std::int64_t c_failed = 0;
  std::int64_t c_deleted = 0;
  std::optional<std::string> errors_json;
  std::optional<std::string> last_error;
  support::UtcTime next_attempt_at{};  // a stored time that does not parse reads as the time of
  support::UtcTime created_at{};       // reading
  std::optional<std::string> warnings_json;

  friend bool operator==(const PushBatch&, const PushBatch&) = default;
};

// One session of the history. Every batch falls into exactly one of applied, failed, skipped and
// in_progress, so their sum is `total`.
struct PushSessionSummary {
  support::Uuid session_id;    // the nil UUID when the stored text is not a UUID
  support::UtcTime started{};  // earliest created_at of the session's batches
  std::int64_t total = 0;      // sum of total_records
  std::int64_t applied = 0;    // ... over done batches
  std::int64_t failed = 0;   // ... over failed/dead_letter ones not "skipped"/"cancelled" (or none)
  std::int64_t skipped = 0;  // ... over failed/dead_letter ones "skipped" or "cancelled"
  std::int64_t in_progress = 0;              // ... over pending/in_flight ones
  bool running = false;                      // some batch is pending or in_flight
  bool failures = false;                     // some batch is failed or dead_letter
  std::optional<support::UtcTime> finished;  // latest updated_at (filled while running too)

  friend bool operator==(const PushSessionSummary&, const PushSessionSummary&) = default;
};

// How the worker settles a batch it claimed: the server's verdict, when there is one, and the
// state the batch moves to (done, failed or dead_letter) with its last error and next attempt.
struct BatchSettlement {
  struct Verdict {
    std::string dispatch_status;
    Counts counts;
    std::optional<std::string> errors_json;
    std::optional<std::string> warnings_json;

    friend bool operator==(const Verdict&, const Verdict&) = default;
  };
  std::optional<Verdict> verdict;
  BatchState state = BatchState::Done;
  std::string last_error;        // failed and dead_letter only
  std::uint32_t delay_secs = 0;  // failed and dead_letter only: next attempt now + delay

  friend bool operator==(const BatchSettlement&, const BatchSettlement&) = default;
};

// The durable queue of push batches. Every operation is a blocking call, safe from several threads;
// all of them are serialised by the implementation.
class PushStore {
 public:
  virtual ~PushStore() = default;

  // Stores one batch; a batch whose (session, batch key) pair exists already is skipped and
  // leaves the existing row as it is. An empty company id stores no company.
  virtual std::expected<void, StoreError> insert_batch(const NewPushBatch& batch,
                                                       const std::string& company_id) = 0;

  // Stores a session's batches. This default inserts them one at a time through
  // `insert_batch`, stopping at the first failure; the database implementation writes all of them
  // in one transaction (all or nothing).
  virtual std::expected<void, StoreError> enqueue_batches(const std::vector<NewPushBatch>& batches,
                                                          const std::string& company_id) {
    for (const auto& batch : batches) {
      if (auto r = insert_batch(batch, company_id); !r) return r;
    }
    return {};
  }

  // Hands out at most `limit` of the scope's due batches (pending or failed with next attempt
  // at or before `now`, or in flight and silent for 600 s or more), lowest seq first, marked in
  // flight with one more attempt and `now` as their last change.
  virtual std::expected<std::vector<PushBatch>, StoreError> claim_due(
      const std::string& company_id, const std::string& company_guid, support::UtcTime now,
      std::size_t limit) = 0;

  // Puts every in-flight batch (of every company) last changed at or before `cutoff` back to
  // pending, due at once; answers how many.
  virtual std::expected<std::uint64_t, StoreError> reset_stale_in_flight(support::UtcTime cutoff) {
    (void)cutoff;
    return std::uint64_t{0};
  }

  // Stores the result of one look at a batch's dispatch. An empty status is stored as empty
  // text; absent errors/warnings as NULL.
  virtual std::expected<void, StoreError> record_dispatch(
      const support::Uuid& batch_id, const std::string& dispatch_status, const Counts& counts,
      const std::optional<std::string>& errors_json,
      const std::optional<std::string>& warnings_json) = 0;

  // Replaces a batch's payload and its highest AlterID (total_records stays).
  virtual std::expected<void, StoreError> update_records(const support::Uuid& batch_id,
                                                         const std::string& records_json,
                                                         std::int64_t max_alterid) {
    (void)batch_id;
    (void)records_json;
    (void)max_alterid;
    return {};
  }

  // Marks the batch done.
  virtual std::expected<void, StoreError> mark_done(const support::Uuid& batch_id) = 0;

  // State failed (or dead_letter when `dead_letter`), the error text, next attempt now +
  // `delay_secs`.
  virtual std::expected<void, StoreError> mark_failed(const support::Uuid& batch_id,
                                                      const std::string& error,
                                                      std::uint32_t delay_secs,
                                                      bool dead_letter) = 0;

  // Settles a batch claimed with `claimed_attempts` attempts, in one write, only while it is still
  // in flight with that attempt count: a cancel, a supersede or a newer claim made meanwhile
  // stands. Answers whether the batch was settled. This default (for implementations without
  // rows to compare) writes unconditionally through the operations above.
  virtual std::expected<bool, StoreError> settle_claimed(const support::Uuid& batch_id,
                                                         std::uint32_t claimed_attempts,
                                                         const BatchSettlement& settlement) {
    (void)claimed_attempts;
    if (settlement.verdict) {
      const auto& v = *settlement.verdict;
      if (auto r = record_dispatch(batch_id, v.dispatch_status, v.counts, v.errors_json,
                                   v.warnings_json);
          !r) {
        return std::unexpected(r.error());
      }
    }
    auto r = settlement.state == BatchState::Done
                 ? mark_done(batch_id)
                 : mark_failed(batch_id, settlement.last_error, settlement.delay_secs,
                               settlement.state == BatchState::DeadLetter);
    if (!r) return std::unexpected(r.error());
    return true;
  }

  // Parks a failed batch that a newer session replaces: dispatch status "superseded" (its counts,
  // errors and warnings kept), dead_letter with `error`, next attempt now + `delay_secs`; only
  // while the batch is failed, so a batch the worker has claimed meanwhile is left to it. Answers
  // whether the batch was parked. This default writes unconditionally.
  virtual std::expected<bool, StoreError> supersede_failed(const PushBatch& batch,
                                                           const std::string& error,
                                                           std::uint32_t delay_secs) {
    Counts counts{static_cast<std::uint64_t>(std::max<std::int64_t>(batch.c_created, 0)),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(batch.c_updated, 0)),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(batch.c_skipped, 0)),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(batch.c_failed, 0)),
                  static_cast<std::uint64_t>(std::max<std::int64_t>(batch.c_deleted, 0))};
    if (auto r =
            record_dispatch(batch.id, "superseded", counts, batch.errors_json, batch.warnings_json);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = mark_failed(batch.id, error, delay_secs, true); !r) {
      return std::unexpected(r.error());
    }
    return true;
  }

  // The session's batches by ascending seq; empty when it has none.
  virtual std::expected<std::vector<PushBatch>, StoreError> list_session(
      const support::Uuid& session_id) = 0;

  // The rows and order of `list_session` with every `records_json` empty: for status reports, which
  // need no payload. An implementation over stored rows must not read the payloads at all; this
  // default (for implementations that keep no such rows) lists and drops them.
  virtual std::expected<std::vector<PushBatch>, StoreError> list_session_light(
      const support::Uuid& session_id) {
    auto rows = list_session(session_id);
    if (rows) {
      for (auto& row : *rows) std::string().swap(row.records_json);
    }
    return rows;
  }

  // The session of the scope's most recently created batch; absent when there is none (or the
  // query fails, or the stored id is not a UUID).
  virtual std::expected<std::optional<support::Uuid>, StoreError> latest_session_id(
      const std::string& company_id, const std::string& company_guid) = 0;

  // The scope's sessions, newest start first, at most `limit` (above the largest signed
  // 64-bit value: 50).
  virtual std::expected<std::vector<PushSessionSummary>, StoreError> session_history(
      const std::string& company_id, const std::string& company_guid, std::uint64_t limit) {
    (void)company_id;
    (void)company_guid;
    (void)limit;
    return std::vector<PushSessionSummary>{};
  }

  // Keeps the scope's `keep` newest sessions (above the largest signed 64-bit value: 15) and
  // frees the payloads of settled sessions other than the newest.
  virtual std::expected<void, StoreError> prune_history(const std::string& company_id,
                                                        const std::string& company_guid,
                                                        std::uint64_t keep) {
    (void)company_id;
    (void)company_guid;
    (void)keep;
    return {};
  }

  // Deletes every batch of the company (by stored company id only), whatever its state: a batch
  // kept past its binding could be requeued and sent under a later one.
  virtual std::expected<void, StoreError> clear_company_queue(const std::string& company_id) {
    (void)company_id;
    return {};
  }

  // The latest change of the session's batches; absent when it has none.
  virtual std::expected<std::optional<support::UtcTime>, StoreError> session_updated_at(
      const support::Uuid& session_id) {
    (void)session_id;
    return std::optional<support::UtcTime>{};
  }

  // The latest change of the scope's newest finished session (no pending or in-flight batch,
  // at least one done); absent when none is finished.
  virtual std::expected<std::optional<support::UtcTime>, StoreError> last_finished_at(
      const std::string& company_id, const std::string& company_guid) {
    (void)company_id;
    (void)company_guid;
    return std::optional<support::UtcTime>{};
  }
};

// ---------------------------------------------------------------------------------------------------------
// Outbox (only a stub exists; nothing calls it)

struct OutboxEntry {
  support::Uuid id;
  std::string kind;     // such as "upload_ledgers"
  std::string payload;  // the encoded body (bytes)
  std::uint32_t attempts = 0;
  support::UtcTime next_attempt_at{};

  friend bool operator==(const OutboxEntry&, const OutboxEntry&) = default;
};

class OutboxStore {
 public:
  virtual ~OutboxStore() = default;

  // Queues one entry.
  virtual std::expected<void, StoreError> enqueue(const OutboxEntry& entry) = 0;
  // Hands out at most `limit` entries that are due.
  virtual std::expected<std::vector<OutboxEntry>, StoreError> claim_due(std::int64_t limit) = 0;
  // Marks the entry done.
  virtual std::expected<void, StoreError> mark_done(const support::Uuid& id) = 0;
  // Marks the entry failed; the 32-bit value has no defined meaning (no implementation and no
  // caller exist).
  virtual std::expected<void, StoreError> mark_failed(const support::Uuid& id,
                                                      std::int32_t value) = 0;
  // How many entries wait.
  virtual std::expected<std::int64_t, StoreError> pending_count() = 0;
};

}  // namespace vq::ports
