#include "adapters/sqlite/migrations/migrations.hpp"
#include "adapters/sqlite/statement.hpp"

namespace vq::sqlite::migrations {
namespace {

// In the order of `kReadIndexNames`:
// - a session's rows in seq order with every column but the payload (the light listing);
// - a session's latest change;
// - a company's rows by creation time with what the history, the latest and the last finished
//   session need (both branches of the company scope: the company id, or none and the batch key);
// - the unsettled rows of a company in seq order with the claim's due rule: the claim walks them
//   from the lowest seq and stops as soon as it has enough, never sorting all due rows.
constexpr const char* kReadIndexes =
    "CREATE INDEX IF NOT EXISTS idx_push_batch_session_status ON tally_push_batch (session_id, "
    "seq, id, resource_type, batch_key, state, attempts, total_records, max_alterid, "
    "dispatch_status, c_created, c_updated, c_skipped, c_failed, c_deleted, errors_json, "
    "last_error, next_attempt_at, created_at, warnings_json);"
    "CREATE INDEX IF NOT EXISTS idx_push_batch_session_updated ON tally_push_batch (session_id, "
    "updated_at);"
    "CREATE INDEX IF NOT EXISTS idx_push_batch_company_status ON tally_push_batch (vq_company_id, "
    "created_at, session_id, updated_at, state, dispatch_status, total_records, batch_key);"
    "CREATE INDEX IF NOT EXISTS idx_push_batch_due ON tally_push_batch (vq_company_id, seq, state, "
    "next_attempt_at, updated_at, batch_key) WHERE state IN ('pending', 'in_flight', 'failed');";

}  // namespace

std::expected<void, StoreError> create_read_indexes(sqlite3* db) {
  auto tx = Transaction::begin(db, "BEGIN IMMEDIATE");
  if (!tx) return std::unexpected(tx.error());
  if (auto r = exec(db, kReadIndexes); !r) return r;
  return tx->commit();
}

}  // namespace vq::sqlite::migrations
