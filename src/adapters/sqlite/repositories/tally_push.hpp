#pragma once
// `TallyPushRepository`: the push-batch queue over the table `tally_push_batch`.
//
// Times are stored as RFC 3339 text in UTC in one written form (`format_db_time`), so that text
// order is time order and the SQL compares them with "<=" on text.
//
// Rows are read back strictly, so a text that is not UTF-8 is never written: such a payload, batch
// key, resource type, dispatch status, errors or warnings fails the write with
// `Database("<column> is not UTF-8 text")` before anything runs, and the error message of
// `mark_failed` is stored with U+FFFD in place of its bad bytes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "ports/clock.hpp"
#include "ports/store.hpp"

namespace vq::sqlite {

class Statement;

// The columns every read of whole rows selects, in `PushBatch` field order.
inline constexpr std::string_view kPushBatchColumns =
    "id, session_id, resource_type, batch_key, state, attempts, seq, total_records, max_alterid, "
    "records_json, dispatch_status, c_created, c_updated, c_skipped, c_failed, c_deleted, "
    "errors_json, last_error, next_attempt_at, created_at, warnings_json";

// `kPushBatchColumns` with empty text in place of the payload, which is never read.
inline constexpr std::string_view kPushBatchLightColumns =
    "id, session_id, resource_type, batch_key, state, attempts, seq, total_records, max_alterid, "
    "'' AS records_json, dispatch_status, c_created, c_updated, c_skipped, c_failed, c_deleted, "
    "errors_json, last_error, next_attempt_at, created_at, warnings_json";

// "2026-01-02T03:04:05+00:00", with ".fff", ".ffffff" or ".fffffffff" only when the sub-second
// part is not zero (as few digits as keep it exact).
std::string format_db_time(support::UtcTime t);
// Any RFC 3339 date-time, converted to UTC; text that does not parse gives `fallback`.
support::UtcTime parse_db_time(std::string_view text, support::UtcTime fallback);

// Hyphenated, simple, braced ("{...}") or URN ("urn:uuid:...") form.
std::optional<support::Uuid> parse_uuid_any(std::string_view text);

// The company scope fragment with placeholders ?N (cloud company id) and ?M (Tally GUID): rows of
// company N, and rows without a company whose batch key begins "tally-" + the GUID's first eight
// characters + "-" (ASCII case ignored). The prefix is compared with substr, never LIKE: a GUID
// holding "%" or "_" matches only itself.
std::string company_scope(int n, int m);

// Reads one row selected with `kPushBatchColumns`; `now` stands in for times that do not parse.
std::expected<ports::PushBatch, ports::StoreError> push_batch_from_row(const Statement& row,
                                                                       support::UtcTime now);

class TallyPushRepository final : public ports::PushStore {
 public:
  // `clock` gives the times the queue stamps itself (tests pass a virtual clock).
  explicit TallyPushRepository(SharedConnection connection,
                               std::shared_ptr<const ports::Clock> clock = nullptr);

  std::expected<void, ports::StoreError> insert_batch(const ports::NewPushBatch& batch,
                                                      const std::string& company_id) override;
  std::expected<void, ports::StoreError> enqueue_batches(
      const std::vector<ports::NewPushBatch>& batches, const std::string& company_id) override;
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> claim_due(
      const std::string& company_id, const std::string& company_guid, support::UtcTime now,
      std::size_t limit) override;
  std::expected<std::uint64_t, ports::StoreError> reset_stale_in_flight(
      support::UtcTime cutoff) override;
  std::expected<void, ports::StoreError> record_dispatch(
      const support::Uuid& batch_id, const std::string& dispatch_status,
      const ports::Counts& counts, const std::optional<std::string>& errors_json,
      const std::optional<std::string>& warnings_json) override;
  std::expected<void, ports::StoreError> update_records(const support::Uuid& batch_id,
                                                        const std::string& records_json,
                                                        std::int64_t max_alterid) override;
  std::expected<void, ports::StoreError> mark_done(const support::Uuid& batch_id) override;
  std::expected<void, ports::StoreError> mark_failed(const support::Uuid& batch_id,
                                                     const std::string& error,
                                                     std::uint32_t delay_secs,
                                                     bool dead_letter) override;
  std::expected<bool, ports::StoreError> settle_claimed(
      const support::Uuid& batch_id, std::uint32_t claimed_attempts,
      const ports::BatchSettlement& settlement) override;
  std::expected<bool, ports::StoreError> supersede_failed(const ports::PushBatch& batch,
                                                          const std::string& error,
                                                          std::uint32_t delay_secs) override;
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session(
      const support::Uuid& session_id) override;
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session_light(
      const support::Uuid& session_id) override;
  std::expected<std::optional<support::Uuid>, ports::StoreError> latest_session_id(
      const std::string& company_id, const std::string& company_guid) override;
  std::expected<std::vector<ports::PushSessionSummary>, ports::StoreError> session_history(
      const std::string& company_id, const std::string& company_guid, std::uint64_t limit) override;
  std::expected<void, ports::StoreError> prune_history(const std::string& company_id,
                                                       const std::string& company_guid,
                                                       std::uint64_t keep) override;
  std::expected<void, ports::StoreError> clear_company_queue(
      const std::string& company_id) override;
  std::expected<std::optional<support::UtcTime>, ports::StoreError> session_updated_at(
      const support::Uuid& session_id) override;
  std::expected<std::optional<support::UtcTime>, ports::StoreError> last_finished_at(
      const std::string& company_id, const std::string& company_guid) override;

  // Runs one unit of database work under the connection's mutex; `work(sqlite3*)` returns
  // std::expected<T, StoreError>. Every operation above is one call of it.
  template <class F>
  auto with_connection(F&& work) {
    SharedConnection keep = connection_;
    return keep->run(std::forward<F>(work));
  }

 private:
  support::UtcTime now() const;

  SharedConnection connection_;
  std::shared_ptr<const ports::Clock> clock_;
};

}  // namespace vq::sqlite
