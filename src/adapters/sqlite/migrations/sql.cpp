// The SQL of the embedded migrations. Their checksums are recorded in every database that applied
// them: changing a byte here makes every such database refuse to open (a test pins them).

#include "adapters/sqlite/migrations/migrations.hpp"

namespace vq::sqlite::migrations {
namespace {

// IF NOT EXISTS lets this script run over a database that has these tables but no history row for
// them. The `outbox` states have no 'failed', unlike those of `tally_push_batch`, so the two CHECK
// lists are not interchangeable.
constexpr std::string_view kV0001 = R"sql(CREATE TABLE IF NOT EXISTS outbox (
    id              TEXT PRIMARY KEY NOT NULL,
    kind            TEXT NOT NULL,
    payload         BLOB NOT NULL,
    state           TEXT NOT NULL DEFAULT 'pending'
                    CHECK (state IN ('pending', 'in_flight', 'done', 'dead_letter')),
    attempts        INTEGER NOT NULL DEFAULT 0,
    next_attempt_at TEXT NOT NULL,
    last_error      TEXT,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_state_next ON outbox (state, next_attempt_at);

CREATE TABLE IF NOT EXISTS audit_log (
    id             TEXT PRIMARY KEY NOT NULL,
    occurred_at    TEXT NOT NULL,
    actor          TEXT NOT NULL,
    tenant_id      TEXT,
    company        TEXT,
    operation      TEXT NOT NULL,
    target_kind    TEXT NOT NULL,
    target_id      TEXT,
    payload_hash   TEXT NOT NULL,
    outcome        TEXT NOT NULL,
    error_code     TEXT,
    correlation_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_audit_occurred_at ON audit_log (occurred_at);

CREATE TABLE IF NOT EXISTS cache_ledgers (
    id        TEXT PRIMARY KEY NOT NULL,
    company   TEXT NOT NULL,
    payload   BLOB NOT NULL,
    pulled_at TEXT NOT NULL,
    UNIQUE (company, id)
);
CREATE INDEX IF NOT EXISTS idx_cache_ledgers_company ON cache_ledgers (company);

CREATE TABLE IF NOT EXISTS cache_vouchers (
    id           TEXT PRIMARY KEY NOT NULL,
    company      TEXT NOT NULL,
    voucher_date TEXT NOT NULL,
    payload      BLOB NOT NULL,
    pulled_at    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_cache_vouchers_company_date ON cache_vouchers (company, voucher_date);

CREATE TABLE IF NOT EXISTS sync_cursors (
    company      TEXT NOT NULL,
    resource     TEXT NOT NULL,
    cursor_value TEXT NOT NULL,
    updated_at   TEXT NOT NULL,
    PRIMARY KEY (company, resource)
);
)sql";

// One row is one batch. UNIQUE (session_id, batch_key) is the conflict target that the
// repository's insert names; without it that statement would not prepare. The CHECK list bounds
// the states, and the sums in `session_history` rely on it to cover every row. Times are text and
// are compared as text, so every writer has to use the same format.
constexpr std::string_view kV0002 = R"sql(CREATE TABLE IF NOT EXISTS tally_push_batch (
    id              TEXT PRIMARY KEY NOT NULL,
    session_id      TEXT NOT NULL,
    resource_type   TEXT NOT NULL,
    batch_key       TEXT NOT NULL,
    state           TEXT NOT NULL DEFAULT 'pending'
                    CHECK (state IN ('pending', 'in_flight', 'done', 'failed', 'dead_letter')),
    attempts        INTEGER NOT NULL DEFAULT 0,
    seq             INTEGER NOT NULL,
    total_records   INTEGER NOT NULL,
    max_alterid     INTEGER NOT NULL DEFAULT 0,
    records_json    TEXT NOT NULL,
    dispatch_status TEXT,
    c_created       INTEGER NOT NULL DEFAULT 0,
    c_updated       INTEGER NOT NULL DEFAULT 0,
    c_skipped       INTEGER NOT NULL DEFAULT 0,
    c_failed        INTEGER NOT NULL DEFAULT 0,
    c_deleted       INTEGER NOT NULL DEFAULT 0,
    errors_json     TEXT,
    last_error      TEXT,
    next_attempt_at TEXT NOT NULL,
    created_at      TEXT NOT NULL,
    updated_at      TEXT NOT NULL,
    UNIQUE (session_id, batch_key)
);
CREATE INDEX IF NOT EXISTS idx_push_batch_session ON tally_push_batch (session_id, seq);
CREATE INDEX IF NOT EXISTS idx_push_batch_claim ON tally_push_batch (state, next_attempt_at, seq);
)sql";

// SQLite has no IF NOT EXISTS for ADD COLUMN, so a second run would fail on the duplicate column;
// the history row is what keeps it to one run. Rows from before it hold null here.
constexpr std::string_view kV0003 =
    R"sql(ALTER TABLE tally_push_batch ADD COLUMN warnings_json TEXT;
)sql";

// Rows from before this migration get a null company, so queries can reach them only through their
// batch key. The repository's scope rule has a second branch for that.
constexpr std::string_view kV0004 =
    R"sql(ALTER TABLE tally_push_batch ADD COLUMN vq_company_id TEXT;
CREATE INDEX IF NOT EXISTS idx_push_batch_company ON tally_push_batch (vq_company_id, created_at);
)sql";

// A new migration needs a version above every one here: once a database has recorded 4, the runner
// refuses an unrecorded version below it. The name is part of the checksum, so it is as fixed as
// the SQL.
constexpr Migration kEmbedded[] = {
    {1, "init", kV0001},
    {2, "tally_push", kV0002},
    {3, "tally_push_warnings", kV0003},
    {4, "tally_push_company", kV0004},
};

}  // namespace

// The span points at a static array and stays valid for the whole run of the program.
std::span<const Migration> embedded() { return kEmbedded; }

}  // namespace vq::sqlite::migrations
