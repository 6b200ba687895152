/*
 * Keeps the queue of push batches in `tally_push_batch` and moves each row through its states. A
 * batch is inserted as pending, `claim_due` puts it in flight and raises its attempt count, and
 * `settle_claimed` writes the outcome only while that count still matches, so a late worker cannot
 * overwrite a newer claim. Queries for a company share one scope rule: rows stored with its id,
 * plus rows with no id whose batch key carries the start of its guid. Times are stored as text in
 * one format because the SQL compares and sorts them as text. Text that could not be read back is
 * refused or repaired before a write.
 */
#include "adapters/sqlite/repositories/tally_push.hpp"

#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <limits>

#include "adapters/sqlite/statement.hpp"
#include "support/http_client.hpp"
#include "support/result.hpp"
#include "support/text.hpp"

namespace vq::sqlite {

using ports::BatchState;
using ports::NewPushBatch;
using ports::PushBatch;
using ports::PushSessionSummary;
using ports::StoreError;
using support::UtcTime;
using support::Uuid;

// ---------------------------------------------------------------------------------------------------------
// Record helpers

std::string format_db_time(UtcTime t) {
  // The numeric offset matters for sorting: '+' comes before '.' and before the digits, so
  // 10:00:05+00:00 sorts below 10:00:05.5+00:00. A closing Z would sort above both and break the
  // due checks, which compare these texts in SQL.
  return support::format_rfc3339(t, support::FractionDigits::Auto, /*zulu=*/false);
}

// A time that cannot be parsed does not fail the row: it takes `fallback`, for which the callers
// here pass the current time.
UtcTime parse_db_time(std::string_view text, UtcTime fallback) {
  auto t = support::parse_rfc3339(text);
  return t ? *t : fallback;
}

std::optional<Uuid> parse_uuid_any(std::string_view text) { return Uuid::parse_any(text); }

namespace {

// The two branches of the scope rule: the stored company, and no company with the key prefix.
std::string own_company(int n) { return fmt::format("vq_company_id = ?{}", n); }
// Compares the first characters of the batch key with a prefix built from the guid, ignoring ASCII
// letter case. The guid ABCDEF12-3456 gives 'tally-ABCDEF12-', so 15 characters are compared; a
// guid shorter than 8 characters gives a shorter prefix, and length() follows it. With substr and
// = no character of the guid acts as a wildcard, as % or _ would under LIKE.
std::string key_fallback(int m) {
  return fmt::format(
      "vq_company_id IS NULL AND "
      "substr(batch_key, 1, length('tally-' || substr(?{0}, 1, 8) || '-')) = "
      "('tally-' || substr(?{0}, 1, 8) || '-') COLLATE NOCASE",
      m);
}

// The scope's rows as two index walks, one per branch. A disjunction would be answered by fetching
// each row, and every column behind the payload (created_at, updated_at, the company id) would
// then be read through it; with columns that an index of the company holds (the read indexes of
// `db::open`), each walk reads index entries only. `each` (further conditions, ordering, limit)
// applies to every branch on its own.
std::string scoped_rows(std::string_view columns, std::string_view each, int n, int m) {
  // One branch needs a company id and the other needs none, so no row comes out twice and UNION
  // ALL needs no duplicate check. The outer SELECT * wrappers are needed because SQLite does not
  // accept ORDER BY or LIMIT directly on a member of a compound select.
  return fmt::format(
      "SELECT * FROM (SELECT {0} FROM tally_push_batch WHERE {2} {1}) UNION ALL "
      "SELECT * FROM (SELECT {0} FROM tally_push_batch WHERE {3} {1})",
      columns, each, own_company(n), key_fallback(m));
}

}  // namespace

// The outer parentheses hold the OR together when a caller adds further AND conditions, as
// `prune_history` does. Without them those conditions would bind to the second branch alone.
std::string company_scope(int n, int m) {
  return "(" + own_company(n) + " OR (" + key_fallback(m) + "))";
}

// Reads by position, so every column list used with it must supply these 21 values in this order;
// a column added in the middle shifts all later ones. An id that does not parse becomes the
// default Uuid instead of failing the row.
std::expected<PushBatch, StoreError> push_batch_from_row(const Statement& row, UtcTime now) {
  PushBatch b;
  auto id = VQ_TRY(row.text(0));
  b.id = parse_uuid_any(id).value_or(Uuid{});
  auto session = VQ_TRY(row.text(1));
  b.session_id = parse_uuid_any(session).value_or(Uuid{});
  b.resource_type = VQ_TRY(row.text(2));
  b.batch_key = VQ_TRY(row.text(3));
  b.state = ports::parse_batch_state(VQ_TRY(row.text(4)));
  b.attempts = static_cast<std::uint32_t>(VQ_TRY(row.integer(5)));
  b.seq = VQ_TRY(row.integer(6));
  b.total_records = static_cast<std::uint32_t>(VQ_TRY(row.integer(7)));
  b.max_alterid = VQ_TRY(row.integer(8));
  // Position 9 is the payload. The light listing goes through this function too, so its column
  // list must still fill this place.
  b.records_json = VQ_TRY(row.text(9));
  b.dispatch_status = VQ_TRY(row.optional_text(10));
  b.c_created = VQ_TRY(row.integer(11));
  b.c_updated = VQ_TRY(row.integer(12));
  b.c_skipped = VQ_TRY(row.integer(13));
  b.c_failed = VQ_TRY(row.integer(14));
  b.c_deleted = VQ_TRY(row.integer(15));
  b.errors_json = VQ_TRY(row.optional_text(16));
  b.last_error = VQ_TRY(row.optional_text(17));
  b.next_attempt_at = parse_db_time(VQ_TRY(row.text(18)), now);
  b.created_at = parse_db_time(VQ_TRY(row.text(19)), now);
  b.warnings_json = VQ_TRY(row.optional_text(20));
  return b;
}

// ---------------------------------------------------------------------------------------------------------
// Repository

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// SQLite integers are signed 64-bit. A count of 2^63 would turn negative in a plain cast; here it
// is stored as 9223372036854775807.
std::int64_t clamp_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(v);
}

// ?10 fills next_attempt_at, created_at and updated_at alike, so a new batch is due as soon as it
// is stored.
const std::string& insert_sql() {
  // A (session, batch key) pair that exists already inserts nothing, while a duplicate row id still
  // fails on the primary key.
  static const std::string sql =
      "INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, state, attempts, "
      "seq, total_records, max_alterid, records_json, vq_company_id, next_attempt_at, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', 0, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?10) "
      "ON CONFLICT (session_id, batch_key) DO NOTHING";
  return sql;
}

// The numbers here must follow the placeholders of `insert_sql`. Both insert paths use this
// function, so a new column is added in these two places.
std::expected<void, StoreError> bind_insert(Statement& stmt, const NewPushBatch& b,
                                            const std::optional<std::string>& company,
                                            const std::string& now) {
  VQ_TRY_VOID(stmt.bind(1, std::string_view(b.id.to_string())));
  VQ_TRY_VOID(stmt.bind(2, std::string_view(b.session_id.to_string())));
  VQ_TRY_VOID(stmt.bind(3, std::string_view(b.resource_type)));
  VQ_TRY_VOID(stmt.bind(4, std::string_view(b.batch_key)));
  VQ_TRY_VOID(stmt.bind(5, b.seq));
  VQ_TRY_VOID(stmt.bind(6, static_cast<std::int64_t>(b.total_records)));
  VQ_TRY_VOID(stmt.bind(7, b.max_alterid));
  VQ_TRY_VOID(stmt.bind(8, std::string_view(b.records_json)));
  // An absent company is bound as null, which leaves the row to the batch key branch of the scope.
  VQ_TRY_VOID(stmt.bind(9, company));
  VQ_TRY_VOID(stmt.bind(10, std::string_view(now)));
  return {};
}

// Rows are read back strictly (text that is not UTF-8 fails the read), and a row that cannot be
// read fails every claim and listing that meets it. So no text that could not be read back is
// ever stored: the write is refused, before anything runs.
std::expected<void, StoreError> readable_text(const char* column, std::string_view text) {
  if (support::is_valid_utf8(text)) return {};
  return std::unexpected(db_error(fmt::format("{} is not UTF-8 text", column)));
}
std::expected<void, StoreError> readable_optional_text(const char* column,
                                                       const std::optional<std::string>& text) {
  return text ? readable_text(column, *text) : std::expected<void, StoreError>{};
}

// Run before any database work by both insert paths. The first text that fails decides the error,
// which names its column.
std::expected<void, StoreError> readable_batch(const NewPushBatch& b) {
  VQ_TRY_VOID(readable_text("resource_type", b.resource_type));
  VQ_TRY_VOID(readable_text("batch_key", b.batch_key));
  return readable_text("records_json", b.records_json);
}

// No company is stored as null rather than as empty text: the batch key branch asks for IS NULL,
// so a row with empty text would drop out of it.
std::optional<std::string> company_value(const std::string& company_id) {
  if (company_id.empty()) return std::nullopt;
  return company_id;
}

// A statement that changes rows; binds then runs.
template <class Bind>
std::expected<void, StoreError> run_update(sqlite3* db, std::string_view sql, Bind&& bind) {
  // The statement has finished when this returns, so a caller may read `sqlite3_changes` straight
  // afterwards. A change that matches no row is a success here; callers that care have to look at
  // that count.
  auto stmt = VQ_TRY(Statement::prepare(db, sql));
  VQ_TRY_VOID(bind(stmt));
  return stmt.run();
}

// What the summaries of a company's sessions read of each row, all of it in
// idx_push_batch_company_status.
constexpr std::string_view kSummaryColumns =
    "session_id, created_at, updated_at, state, dispatch_status, total_records";

// The scoped query of the company's newest session: the stored session id text.
std::expected<std::optional<std::string>, StoreError> latest_session_text(
    sqlite3* db, const std::string& company_id, const std::string& guid) {
  // Each branch yields its newest row at most, and the outer query picks the newer of the two. The
  // row's state plays no part, so a session that is still running can be the answer.
  auto stmt = VQ_TRY(Statement::prepare(
      db, "SELECT session_id FROM (" +
              scoped_rows("session_id, created_at", "ORDER BY created_at DESC LIMIT 1", 1, 2) +
              ") ORDER BY created_at DESC LIMIT 1"));
  VQ_TRY_VOID(stmt.bind(1, std::string_view(company_id)));
  VQ_TRY_VOID(stmt.bind(2, std::string_view(guid)));
  // No row means the company has no session, which is an empty value and not an error.
  if (!VQ_TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>(VQ_TRY(stmt.text(0)));
}

}  // namespace

// Without a clock the system clock is used, so `now` can rely on `clock_` being set.
TallyPushRepository::TallyPushRepository(SharedConnection connection,
                                         std::shared_ptr<const ports::Clock> clock)
    : connection_(std::move(connection)),
      clock_(clock ? std::move(clock) : std::make_shared<ports::SystemClock>()) {}

UtcTime TallyPushRepository::now() const { return clock_->now(); }

// A batch whose session and key are already stored succeeds without writing anything: the first
// row stays, payload included, and the caller is not told.
std::expected<void, StoreError> TallyPushRepository::insert_batch(const NewPushBatch& batch,
                                                                  const std::string& company_id) {
  VQ_TRY_VOID(readable_batch(batch));
  auto company = company_value(company_id);
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    std::string at = format_db_time(now());
    auto stmt = VQ_TRY(Statement::prepare(db, insert_sql()));
    VQ_TRY_VOID(bind_insert(stmt, batch, company, at));
    return stmt.run();
  });
}

std::expected<void, StoreError> TallyPushRepository::enqueue_batches(
    const std::vector<NewPushBatch>& batches, const std::string& company_id) {
  // All batches are checked before the first insert, so one with unreadable text stops the call
  // before any database work.
  for (const auto& batch : batches) VQ_TRY_VOID(readable_batch(batch));
  auto company = company_value(company_id);
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    // The inserts share one transaction and `commit` is reached only after the last of them, so a
    // failure halfway does not commit the earlier ones.
    auto tx = VQ_TRY(Transaction::begin(db, "BEGIN DEFERRED"));
    // One time for the whole list: its batches get equal created_at values, and only `seq` tells
    // their order.
    std::string at = format_db_time(now());
    auto stmt = VQ_TRY(Statement::prepare(db, insert_sql()));
    for (const auto& batch : batches) {
      VQ_TRY_VOID(bind_insert(stmt, batch, company, at));
      VQ_TRY_VOID(stmt.run());
      // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
      // batch needs this.
      stmt.reset();
    }
    return tx.commit();
  });
}

// Takes up to `limit` batches that are due: pending or failed ones whose next attempt time has
// come, and in-flight ones left untouched for ten minutes, whose worker is taken to be gone.
// Raising `attempts` makes an older claim on the same row stale for `settle_claimed`.
std::expected<std::vector<PushBatch>, StoreError> TallyPushRepository::claim_due(
    const std::string& company_id, const std::string& company_guid, UtcTime now_time,
    std::size_t limit) {
  const std::string t1 = format_db_time(now_time);
  // The limit for abandoned claims. At 12:00:00 an in-flight row last updated at 11:50:00 or
  // earlier is taken again, while one updated at 11:50:01 is left alone.
  const std::string t5 = format_db_time(now_time - std::chrono::seconds(600));
  // A negative LIMIT means no limit in SQLite, so a huge value must not wrap below zero.
  const std::int64_t count = clamp_i64(static_cast<std::uint64_t>(limit));
  // One statement, so a claim is whole or absent and no batch is handed out twice. Each branch of
  // the scope walks idx_push_batch_due (the unsettled rows, by company and seq) from the lowest
  // seq and stops at the count; the lowest of both branches are claimed. The unsettled-state term
  // repeats the index's condition word for word, so that the index can be used; the due rule
  // comes from the index too, and only the claimed rows themselves are read whole.
  static const std::string sql =
      "UPDATE tally_push_batch SET state='in_flight', attempts=attempts+1, updated_at=?1 WHERE "
      "rowid IN (SELECT rid FROM (" +
      scoped_rows("rowid AS rid, seq",
                  "AND state IN ('pending', 'in_flight', 'failed') AND ((state IN "
                  "('pending','failed') AND next_attempt_at <= ?1) OR (state = 'in_flight' AND "
                  "updated_at <= ?5)) ORDER BY seq ASC LIMIT ?2",
                  3, 4) +
      ") ORDER BY seq ASC LIMIT ?2) RETURNING " + std::string(kPushBatchColumns);
  return with_connection([&](sqlite3* db) -> std::expected<std::vector<PushBatch>, StoreError> {
    std::vector<PushBatch> out;
    // Nothing is wanted, so no statement runs and no attempt count moves.
    if (count == 0) return out;
    auto stmt = VQ_TRY(Statement::prepare(db, sql));
    VQ_TRY_VOID(stmt.bind(1, std::string_view(t1)));
    // The count limits each branch and then their union. With a count of 5, up to 10 candidates
    // are found and the 5 lowest by seq are claimed.
    VQ_TRY_VOID(stmt.bind(2, count));
    VQ_TRY_VOID(stmt.bind(3, std::string_view(company_id)));
    VQ_TRY_VOID(stmt.bind(4, std::string_view(company_guid)));
    VQ_TRY_VOID(stmt.bind(5, std::string_view(t5)));
    const UtcTime fallback = now();
    while (VQ_TRY(stmt.step())) out.push_back(VQ_TRY(push_batch_from_row(stmt, fallback)));
    // SQLite leaves the order of RETURNING rows open: `seq` decides which rows are claimed, not
    // their place in this list.
    return out;
  });
}

// Returns in-flight batches last updated at or before `cutoff` to pending, whatever their company,
// and makes them due at once. `attempts` stays as it is, but a late `settle_claimed` from the old
// worker still fails, because the row is no longer in flight.
std::expected<std::uint64_t, StoreError> TallyPushRepository::reset_stale_in_flight(
    UtcTime cutoff) {
  const std::string cut = format_db_time(cutoff);
  return with_connection([&](sqlite3* db) -> std::expected<std::uint64_t, StoreError> {
    std::string at = format_db_time(now());
    VQ_TRY_VOID(run_update(db,
                           "UPDATE tally_push_batch SET state='pending', next_attempt_at=?2, "
                           "updated_at=?2 WHERE state='in_flight' AND updated_at <= ?1",
                           [&](Statement& s) -> std::expected<void, StoreError> {
                             VQ_TRY_VOID(s.bind(1, std::string_view(cut)));
                             return s.bind(2, std::string_view(at));
                           }));
    // This has to follow the update directly within the same unit of work, since any other change
    // on the connection would replace the count.
    return static_cast<std::uint64_t>(sqlite3_changes(db));
  });
}

// Stores the outcome reported for a batch without touching its state, and whatever that state is,
// so it does not check a claim as `settle_claimed` does. The new updated_at also restarts the ten
// minutes after which `claim_due` takes an in-flight batch again. An unknown id changes nothing
// and still succeeds.
std::expected<void, StoreError> TallyPushRepository::record_dispatch(
    const Uuid& batch_id, const std::string& dispatch_status, const ports::Counts& counts,
    const std::optional<std::string>& errors_json,
    const std::optional<std::string>& warnings_json) {
  VQ_TRY_VOID(readable_text("dispatch_status", dispatch_status));
  VQ_TRY_VOID(readable_optional_text("errors_json", errors_json));
  VQ_TRY_VOID(readable_optional_text("warnings_json", warnings_json));
  const std::string id = batch_id.to_string();
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    std::string at = format_db_time(now());
    return run_update(db,
                      "UPDATE tally_push_batch SET dispatch_status=?2, c_created=?3, c_updated=?4, "
                      "c_skipped=?5, c_failed=?6, c_deleted=?7, errors_json=?8, warnings_json=?9, "
                      "updated_at=?10 WHERE id=?1",
                      [&](Statement& s) -> std::expected<void, StoreError> {
                        VQ_TRY_VOID(s.bind(1, std::string_view(id)));
                        VQ_TRY_VOID(s.bind(2, std::string_view(dispatch_status)));
                        VQ_TRY_VOID(s.bind(3, clamp_i64(counts.created)));
                        VQ_TRY_VOID(s.bind(4, clamp_i64(counts.updated)));
                        VQ_TRY_VOID(s.bind(5, clamp_i64(counts.skipped)));
                        VQ_TRY_VOID(s.bind(6, clamp_i64(counts.failed)));
                        VQ_TRY_VOID(s.bind(7, clamp_i64(counts.deleted)));
                        // An absent value is bound as null and so erases the errors of an earlier
                        // attempt; the same goes for the warnings below.
                        VQ_TRY_VOID(s.bind(8, errors_json));
                        VQ_TRY_VOID(s.bind(9, warnings_json));
                        return s.bind(10, std::string_view(at));
                      });
  });
}

// Replaces the payload and its `max_alterid` in one statement, so the two never disagree.
// `total_records` is left alone, and the session sums go on using the number stored at insert.
std::expected<void, StoreError> TallyPushRepository::update_records(const Uuid& batch_id,
                                                                    const std::string& records_json,
                                                                    std::int64_t max_alterid) {
  VQ_TRY_VOID(readable_text("records_json", records_json));
  const std::string id = batch_id.to_string();
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    std::string at = format_db_time(now());
    return run_update(db,
                      "UPDATE tally_push_batch SET records_json=?2, max_alterid=?3, updated_at=?4 "
                      "WHERE id=?1",
                      [&](Statement& s) -> std::expected<void, StoreError> {
                        VQ_TRY_VOID(s.bind(1, std::string_view(id)));
                        VQ_TRY_VOID(s.bind(2, std::string_view(records_json)));
                        VQ_TRY_VOID(s.bind(3, max_alterid));
                        return s.bind(4, std::string_view(at));
                      });
  });
}

// Applies whatever the current state is, and keeps `last_error` and the dispatch columns from
// earlier attempts.
std::expected<void, StoreError> TallyPushRepository::mark_done(const Uuid& batch_id) {
  const std::string id = batch_id.to_string();
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    std::string at = format_db_time(now());
    return run_update(db, "UPDATE tally_push_batch SET state='done', updated_at=?2 WHERE id=?1",
                      [&](Statement& s) -> std::expected<void, StoreError> {
                        VQ_TRY_VOID(s.bind(1, std::string_view(id)));
                        return s.bind(2, std::string_view(at));
                      });
  });
}

// Sets the batch to failed for another try, or to dead_letter for good: `claim_due` does not
// select dead letters, so their next attempt time has no effect there. With `delay_secs` 30, a
// failed batch is passed over for 30 seconds and is due after that.
std::expected<void, StoreError> TallyPushRepository::mark_failed(const Uuid& batch_id,
                                                                 const std::string& error,
                                                                 std::uint32_t delay_secs,
                                                                 bool dead_letter) {
  const std::string id = batch_id.to_string();
  // The message is for people: bytes that are not UTF-8 become U+FFFD rather than leaving the
  // batch unmarked (or a row that can no longer be read).
  const std::string message = support::lossy_utf8(error);
  const std::string next = format_db_time(now() + std::chrono::seconds(delay_secs));
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    std::string at = format_db_time(now());
    return run_update(db,
                      "UPDATE tally_push_batch SET state=?2, last_error=?3, next_attempt_at=?4, "
                      "updated_at=?5 WHERE id=?1",
                      [&](Statement& s) -> std::expected<void, StoreError> {
                        VQ_TRY_VOID(s.bind(1, std::string_view(id)));
                        VQ_TRY_VOID(s.bind(2, dead_letter ? std::string_view("dead_letter")
                                                          : std::string_view("failed")));
                        VQ_TRY_VOID(s.bind(3, std::string_view(message)));
                        VQ_TRY_VOID(s.bind(4, std::string_view(next)));
                        return s.bind(5, std::string_view(at));
                      });
  });
}

namespace {

// The session's rows by ascending seq, selected with `columns` (in `PushBatch` field order).
std::expected<std::vector<PushBatch>, StoreError> session_rows(sqlite3* db,
                                                               std::string_view columns,
                                                               const std::string& sid,
                                                               UtcTime fallback) {
  // `columns` becomes part of the SQL text, so only fixed lists may be passed, as both callers do.
  // The session id goes in as a bound value.
  auto stmt = VQ_TRY(Statement::prepare(db, "SELECT " + std::string(columns) +
                                                " FROM tally_push_batch WHERE session_id=?1 "
                                                "ORDER BY seq ASC"));
  VQ_TRY_VOID(stmt.bind(1, std::string_view(sid)));
  std::vector<PushBatch> out;
  while (VQ_TRY(stmt.step())) out.push_back(VQ_TRY(push_batch_from_row(stmt, fallback)));
  return out;
}

}  // namespace

// Ends a claim and tells whether it was still the caller's. Say a worker claimed with attempts 3,
// then stalled, and `claim_due` took the batch again, making it 4. The first worker's call with 3
// matches no row, changes nothing and returns false. `claimed_attempts` must be the count that
// came back with the claim, which is already the raised one.
std::expected<bool, StoreError> TallyPushRepository::settle_claimed(
    const Uuid& batch_id, std::uint32_t claimed_attempts,
    const ports::BatchSettlement& settlement) {
  const auto& verdict = settlement.verdict;
  // Without a verdict the dispatch columns are not named in the statement and keep what an earlier
  // attempt stored.
  if (verdict) {
    VQ_TRY_VOID(readable_text("dispatch_status", verdict->dispatch_status));
    VQ_TRY_VOID(readable_optional_text("errors_json", verdict->errors_json));
    VQ_TRY_VOID(readable_optional_text("warnings_json", verdict->warnings_json));
  }
  // A finished batch binds null for the message and the next attempt time, and the CASE terms then
  // keep the stored values. For any other state both are overwritten.
  const bool done = settlement.state == BatchState::Done;
  const std::string id = batch_id.to_string();
  const std::string message = support::lossy_utf8(settlement.last_error);
  const std::string state(ports::batch_state_text(settlement.state));
  // One statement: the verdict and the new state land together, and only on the claim they
  // belong to (still in flight, same attempt count).
  std::string sql =
      "UPDATE tally_push_batch SET state=?2, updated_at=?3, "
      "last_error=CASE WHEN ?4 IS NULL THEN last_error ELSE ?4 END, "
      "next_attempt_at=CASE WHEN ?5 IS NULL THEN next_attempt_at ELSE ?5 END";
  if (verdict) {
    // Numbers 7 to 14 exist only when this part is added. SQLite rejects a bind to a number the
    // statement does not have, so the binds below stop after ?6 when there is no verdict.
    sql +=
        ", dispatch_status=?7, c_created=?8, c_updated=?9, c_skipped=?10, c_failed=?11, "
        "c_deleted=?12, errors_json=?13, warnings_json=?14";
  }
  sql += " WHERE id=?1 AND state='in_flight' AND attempts=?6";
  return with_connection([&](sqlite3* db) -> std::expected<bool, StoreError> {
    // A single reading of the clock, so the next attempt is exactly `delay_secs` after the
    // recorded change.
    const UtcTime at_time = now();
    const std::string at = format_db_time(at_time);
    const std::string next = format_db_time(at_time + std::chrono::seconds(settlement.delay_secs));
    VQ_TRY_VOID(run_update(db, sql, [&](Statement& s) -> std::expected<void, StoreError> {
      VQ_TRY_VOID(s.bind(1, std::string_view(id)));
      VQ_TRY_VOID(s.bind(2, std::string_view(state)));
      VQ_TRY_VOID(s.bind(3, std::string_view(at)));
      VQ_TRY_VOID(done ? s.bind_null(4) : s.bind(4, std::string_view(message)));
      VQ_TRY_VOID(done ? s.bind_null(5) : s.bind(5, std::string_view(next)));
      VQ_TRY_VOID(s.bind(6, static_cast<std::int64_t>(claimed_attempts)));
      if (!verdict) return {};
      VQ_TRY_VOID(s.bind(7, std::string_view(verdict->dispatch_status)));
      VQ_TRY_VOID(s.bind(8, clamp_i64(verdict->counts.created)));
      VQ_TRY_VOID(s.bind(9, clamp_i64(verdict->counts.updated)));
      VQ_TRY_VOID(s.bind(10, clamp_i64(verdict->counts.skipped)));
      VQ_TRY_VOID(s.bind(11, clamp_i64(verdict->counts.failed)));
      VQ_TRY_VOID(s.bind(12, clamp_i64(verdict->counts.deleted)));
      VQ_TRY_VOID(s.bind(13, verdict->errors_json));
      return s.bind(14, verdict->warnings_json);
    }));
    // The id is the primary key, so the count is 0 or 1, and 0 means that the claim was lost or
    // the row is gone.
    return sqlite3_changes(db) == 1;
  });
}

// Retires a failed batch for good, but only while it is still failed: if it was claimed again or
// settled in the meantime, nothing changes and the result is false. Its counts and error list
// stay. `session_history` adds its records to the failed sum, as 'superseded' is not among the
// statuses it treats as skipped.
std::expected<bool, StoreError> TallyPushRepository::supersede_failed(const PushBatch& batch,
                                                                      const std::string& error,
                                                                      std::uint32_t delay_secs) {
  const std::string id = batch.id.to_string();
  const std::string message = support::lossy_utf8(error);
  return with_connection([&](sqlite3* db) -> std::expected<bool, StoreError> {
    const UtcTime at_time = now();
    const std::string at = format_db_time(at_time);
    const std::string next = format_db_time(at_time + std::chrono::seconds(delay_secs));
    VQ_TRY_VOID(run_update(db,
                           "UPDATE tally_push_batch SET dispatch_status='superseded', "
                           "state='dead_letter', last_error=?2, next_attempt_at=?3, "
                           "updated_at=?4 WHERE id=?1 AND state='failed'",
                           [&](Statement& s) -> std::expected<void, StoreError> {
                             VQ_TRY_VOID(s.bind(1, std::string_view(id)));
                             VQ_TRY_VOID(s.bind(2, std::string_view(message)));
                             VQ_TRY_VOID(s.bind(3, std::string_view(next)));
                             return s.bind(4, std::string_view(at));
                           }));
    return sqlite3_changes(db) == 1;
  });
}

// Reads the payloads too, so its cost grows with their size. A session with no rows gives an empty
// list, not an error.
std::expected<std::vector<PushBatch>, StoreError> TallyPushRepository::list_session(
    const Uuid& session_id) {
  const std::string sid = session_id.to_string();
  return with_connection(
      [&](sqlite3* db) { return session_rows(db, kPushBatchColumns, sid, now()); });
}

// Same rows and order as `list_session`, with the light columns, which the index
// idx_push_batch_session_status can supply without opening the stored rows.
std::expected<std::vector<PushBatch>, StoreError> TallyPushRepository::list_session_light(
    const Uuid& session_id) {
  const std::string sid = session_id.to_string();
  return with_connection(
      [&](sqlite3* db) { return session_rows(db, kPushBatchLightColumns, sid, now()); });
}

std::expected<std::optional<Uuid>, StoreError> TallyPushRepository::latest_session_id(
    const std::string& company_id, const std::string& company_guid) {
  return with_connection([&](sqlite3* db) -> std::expected<std::optional<Uuid>, StoreError> {
    auto text = latest_session_text(db, company_id, company_guid);
    // A failed lookup gives the same answer as a company without sessions, so an empty result does
    // not prove that there are none.
    if (!text || !*text) return std::optional<Uuid>{};
    return parse_uuid_any(**text);
  });
}

// Sums up each session from its rows in the scope, newest start first. Batches of 100 done, 40
// failed and 10 pending give total 150, applied 100, failed 40 and in_progress 10, with both
// `running` and `failures` true. Each state falls into one of the four parts, so applied, failed,
// skipped and in_progress add up to the total.
std::expected<std::vector<PushSessionSummary>, StoreError> TallyPushRepository::session_history(
    const std::string& company_id, const std::string& company_guid, std::uint64_t limit) {
  // A limit too large for SQLite's integer becomes 50. A plain cast would make it negative, which
  // SQLite reads as no limit.
  const std::int64_t lim =
      limit > static_cast<std::uint64_t>(kInt64Max) ? 50 : static_cast<std::int64_t>(limit);
  return with_connection(
      [&](sqlite3* db) -> std::expected<std::vector<PushSessionSummary>, StoreError> {
        auto stmt = VQ_TRY(Statement::prepare(
            db,
            "SELECT session_id, MIN(created_at) AS started, SUM(total_records) AS total, "
            "SUM(CASE WHEN state = 'done' THEN total_records ELSE 0 END) AS applied, "
            "SUM(CASE WHEN state IN ('failed','dead_letter') AND (dispatch_status IS NULL OR "
            "dispatch_status NOT IN ('skipped','cancelled')) THEN total_records ELSE 0 END) AS "
            "failed, "
            "SUM(CASE WHEN state IN ('failed','dead_letter') AND dispatch_status IS NOT NULL AND "
            "dispatch_status IN ('skipped','cancelled') THEN total_records ELSE 0 END) AS "
            "skipped, "
            "SUM(CASE WHEN state IN ('pending','in_flight') THEN total_records ELSE 0 END) AS "
            "in_progress, "
            "SUM(CASE WHEN state IN ('pending','in_flight') THEN 1 ELSE 0 END) AS running, "
            "SUM(CASE WHEN state IN ('failed','dead_letter') THEN 1 ELSE 0 END) AS failures, "
            "MAX(updated_at) AS finished FROM (" +
                scoped_rows(kSummaryColumns, "", 1, 2) +
                ") GROUP BY session_id ORDER BY started DESC LIMIT ?3"));
        VQ_TRY_VOID(stmt.bind(1, std::string_view(company_id)));
        VQ_TRY_VOID(stmt.bind(2, std::string_view(company_guid)));
        VQ_TRY_VOID(stmt.bind(3, lim));
        const UtcTime fallback = now();
        std::vector<PushSessionSummary> out;
        while (VQ_TRY(stmt.step())) {
          PushSessionSummary s;
          s.session_id = parse_uuid_any(VQ_TRY(stmt.text(0))).value_or(Uuid{});
          s.started = parse_db_time(VQ_TRY(stmt.text(1)), fallback);
          s.total = VQ_TRY(stmt.integer(2));
          s.applied = VQ_TRY(stmt.integer(3));
          s.failed = VQ_TRY(stmt.integer(4));
          s.skipped = VQ_TRY(stmt.integer(5));
          s.in_progress = VQ_TRY(stmt.integer(6));
          // Both flags come from counts of batches, not of records, so an unsettled batch with
          // zero records still marks the session as running. A skipped or cancelled batch raises
          // `failures` too, though its records are summed apart.
          s.running = VQ_TRY(stmt.integer(7)) > 0;
          s.failures = VQ_TRY(stmt.integer(8)) > 0;
          auto finished = VQ_TRY(stmt.optional_text(9));
          // This is the session's latest change and is set for running sessions as well, so it
          // marks an end only when `running` is false.
          if (finished) s.finished = parse_db_time(*finished, fallback);
          out.push_back(std::move(s));
        }
        return out;
      });
}

// Deletes whole old sessions first, then empties payloads among those that remain. In that order
// the second update does not spend work on rows about to go.
std::expected<void, StoreError> TallyPushRepository::prune_history(const std::string& company_id,
                                                                   const std::string& company_guid,
                                                                   std::uint64_t keep) {
  // As in `session_history`, an oversized value takes a default, here 15, instead of turning
  // negative. Zero keeps no session.
  const std::int64_t kept =
      keep > static_cast<std::uint64_t>(kInt64Max) ? 15 : static_cast<std::int64_t>(keep);
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    // 1. Sessions beyond the newest `kept`, all their rows whatever their states.
    VQ_TRY_VOID(
        run_update(db,
                   "DELETE FROM tally_push_batch WHERE session_id IN (SELECT session_id FROM (" +
                       scoped_rows("session_id, created_at", "", 1, 2) +
                       ") GROUP BY session_id ORDER BY MIN(created_at) DESC LIMIT -1 OFFSET ?3)",
                   [&](Statement& s) -> std::expected<void, StoreError> {
                     VQ_TRY_VOID(s.bind(1, std::string_view(company_id)));
                     VQ_TRY_VOID(s.bind(2, std::string_view(company_guid)));
                     // SQLite takes an OFFSET only after a LIMIT, and -1 stands for no limit. With
                     // 5 sessions and `kept` 2, the two with the latest start are passed over and
                     // the other three are deleted.
                     return s.bind(3, kept);
                   }));
    // 2. The newest session keeps its payloads; without one (or when the lookup fails) stop.
    auto latest = latest_session_text(db, company_id, company_guid);
    // An id that does not parse stops the work here as well, and the call still reports success.
    if (!latest || !*latest || !parse_uuid_any(**latest)) return {};
    // 3. Free the payloads of sessions none of whose batches can be sent again.
    return run_update(
        db,
        "UPDATE tally_push_batch SET records_json = '' WHERE " + company_scope(1, 2) +
            " AND session_id <> ?3 AND records_json <> '' AND session_id NOT IN (SELECT "
            "session_id FROM tally_push_batch WHERE state IN ('pending','in_flight','failed'))",
        [&](Statement& s) -> std::expected<void, StoreError> {
          // One batch that is pending, in flight or failed protects the payloads of its whole
          // session. The update leaves updated_at and the totals alone, so the history shows the
          // same times and sums as before.
          VQ_TRY_VOID(s.bind(1, std::string_view(company_id)));
          VQ_TRY_VOID(s.bind(2, std::string_view(company_guid)));
          return s.bind(3, std::string_view(**latest));
        });
  });
}

// Removes the company's rows in every state, in-flight ones included; a worker that settles such a
// batch later gets false. Rows without a company id are not touched, even when their batch key
// would place them in the company's scope.
std::expected<void, StoreError> TallyPushRepository::clear_company_queue(
    const std::string& company_id) {
  return with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
    return run_update(db, "DELETE FROM tally_push_batch WHERE vq_company_id = ?1",
                      [&](Statement& s) { return s.bind(1, std::string_view(company_id)); });
  });
}

// Gives the time of the last change to any batch of the session. Each state change here writes
// updated_at, so a caller can compare two answers to see whether the session moved.
std::expected<std::optional<UtcTime>, StoreError> TallyPushRepository::session_updated_at(
    const Uuid& session_id) {
  const std::string sid = session_id.to_string();
  return with_connection([&](sqlite3* db) -> std::expected<std::optional<UtcTime>, StoreError> {
    auto query = [&]() -> std::expected<std::optional<std::string>, StoreError> {
      auto stmt = VQ_TRY(Statement::prepare(
          db, "SELECT MAX(updated_at) FROM tally_push_batch WHERE session_id=?1"));
      VQ_TRY_VOID(stmt.bind(1, std::string_view(sid)));
      if (!VQ_TRY(stmt.step())) return std::optional<std::string>{};
      // MAX without GROUP BY yields one row even when nothing matches. For an unknown session its
      // value is null, so it has to be read as optional.
      return stmt.optional_text(0);
    }();
    if (!query || !*query) return std::optional<UtcTime>{};
    return std::optional<UtcTime>(parse_db_time(**query, now()));
  });
}

// A session counts as finished when no batch is pending or in flight and at least one is done. One
// done batch with one dead letter qualifies; a session of dead letters alone does not. If the
// newest session is still running, the one before it is considered.
std::expected<std::optional<UtcTime>, StoreError> TallyPushRepository::last_finished_at(
    const std::string& company_id, const std::string& company_guid) {
  return with_connection([&](sqlite3* db) -> std::expected<std::optional<UtcTime>, StoreError> {
    auto query = [&]() -> std::expected<std::optional<std::string>, StoreError> {
      // The newest finished session's latest change over its rows in the scope: the group's own
      // MAX(updated_at).
      auto stmt = VQ_TRY(Statement::prepare(
          db, "SELECT MAX(updated_at) FROM (" + scoped_rows(kSummaryColumns, "", 1, 2) +
                  ") GROUP BY session_id HAVING SUM(CASE WHEN state IN ('pending','in_flight') "
                  "THEN 1 ELSE 0 END) = 0 AND SUM(CASE WHEN state = 'done' THEN 1 ELSE 0 END) > 0 "
                  "ORDER BY MAX(created_at) DESC LIMIT 1"));
      VQ_TRY_VOID(stmt.bind(1, std::string_view(company_id)));
      VQ_TRY_VOID(stmt.bind(2, std::string_view(company_guid)));
      // With GROUP BY, unlike in `session_updated_at`, no qualifying session means no row at all.
      if (!VQ_TRY(stmt.step())) return std::optional<std::string>{};
      return stmt.optional_text(0);
    }();
    // A failed query is answered like an absent one, with an empty value.
    if (!query || !*query) return std::optional<UtcTime>{};
    return std::optional<UtcTime>(parse_db_time(**query, now()));
  });
}

}  // namespace vq::sqlite
