/*
 * Wraps SQLite's C calls so that failures come back as StoreError values. SQL goes through
 * prepare(), then the bind() calls, then step() for rows taken by the column readers, or run()
 * when no row is wanted; reset() leads back to the bind stage. The column readers need a step()
 * that has just returned true. Transaction brackets such work through exec(). Both classes only
 * borrow the connection, which must stay open while they live.
 */
#include "adapters/sqlite/statement.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace vq::sqlite {

// The message belongs to the connection's latest call, so this must run before anything else uses
// the connection.
StoreError db_error(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : "out of memory";
  return StoreError{StoreError::Database, msg ? msg : "unknown database error"};
}

std::expected<void, StoreError> exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text in err comes from SQLite's allocator, so the error is built from it before
    // sqlite3_free() releases it.
    StoreError e{StoreError::Database, err ? err : sqlite3_errmsg(db)};
    sqlite3_free(err);
    return std::unexpected(std::move(e));
  }
  return {};
}

std::expected<Statement, StoreError> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so the view needs no terminating zero. With no tail pointer, only the
  // first statement in the text is compiled.
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(db_error(db));
  }
  return Statement(db, stmt);
}

std::expected<void, StoreError> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only live for this call.
  // Parameter indexes start at 1.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return std::unexpected(db_error(db_));
  }
  return {};
}

std::expected<void, StoreError> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

std::expected<void, StoreError> Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind_null(index);
  // An empty string stays empty text and does not become NULL. The view is spelled out because a
  // std::string converts equally well to the view and to the optional, which would be ambiguous.
  return bind(index, std::string_view(*text));
}

std::expected<void, StoreError> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return std::unexpected(db_error(db_));
  return {};
}

std::expected<bool, StoreError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_));
}

std::expected<void, StoreError> Statement::run() {
  // Rows that the statement yields are passed over unread; only SQLITE_DONE or an error ends the
  // loop.
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // The result is ignored because it repeats the error of the last step. Resetting keeps old
  // bindings, so they are cleared separately and a parameter not bound again reads as NULL.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

StoreError Statement::type_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return StoreError{StoreError::Database,
                    fmt::format("invalid column type {} at index {} ({}), expected {}",
                                type_name(sqlite3_column_type(stmt_, column)), column,
                                name ? name : "?", wanted)};
}

std::expected<std::string, StoreError> Statement::text(int column) const {
  // The type is checked before the value is fetched: SQLite would otherwise convert, turning the
  // integer 12 into the text "12".
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(type_error(column, "Text"));
  }
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  // The byte count is asked for after the text, so that it measures the UTF-8 form. It also keeps
  // zero bytes inside the value.
  int n = sqlite3_column_bytes(stmt_, column);
  std::string out(p ? p : "", p ? static_cast<std::size_t>(n) : 0);
  if (!support::is_valid_utf8(out)) {
    return std::unexpected(
        StoreError{StoreError::Database, fmt::format("invalid UTF-8 text at index {} ({})", column,
                                                     sqlite3_column_name(stmt_, column))});
  }
  return out;
}

std::expected<std::optional<std::string>, StoreError> Statement::optional_text(int column) const {
  // Only NULL becomes an absent value; an integer here still fails in text().
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(column);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

std::expected<std::int64_t, StoreError> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(type_error(column, "Integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

std::expected<std::optional<std::int64_t>, StoreError> Statement::optional_integer(
    int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = integer(column);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>(*v);
}

std::expected<Transaction, StoreError> Transaction::begin(sqlite3* db, const char* begin_sql) {
  // A BEGIN that fails creates no Transaction, so an outer transaction already open on the
  // connection is not rolled back by this one.
  if (auto r = exec(db, begin_sql); !r) return std::unexpected(r.error());
  return Transaction(db);
}

Transaction::~Transaction() {
  // SQLite can end a transaction by itself after some errors; autocommit is then on again and a
  // ROLLBACK would fail. The handle is null after a move or a successful commit.
  if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::expected<void, StoreError> Transaction::commit() {
  sqlite3* db = db_;
  auto r = exec(db, "COMMIT");
  if (r) db_ = nullptr;  // on failure the destructor rolls back what is still open
  return r;
}

}  // namespace vq::sqlite
