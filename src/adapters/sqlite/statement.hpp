#pragma once
// A thin owner of SQLite statements: prepare, bind, step and strict column reads, every failure as
// `StoreError::Database` with the library's message. A statement lives only for the call that
// prepared it.

#include <sqlcipher/sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ports/store.hpp"

namespace vq::sqlite {

using ports::StoreError;

// `Database` with the connection's latest message.
StoreError db_error(sqlite3* db);
inline StoreError db_error(std::string message) {
  return StoreError{StoreError::Database, std::move(message)};
}

// Runs one or more statements that return no rows.
std::expected<void, StoreError> exec(sqlite3* db, const char* sql);

class Statement {
 public:
  static std::expected<Statement, StoreError> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  std::expected<void, StoreError> bind(int index, std::string_view text);
  std::expected<void, StoreError> bind(int index, std::int64_t value);
  std::expected<void, StoreError> bind(int index, const std::optional<std::string>& text);
  std::expected<void, StoreError> bind_null(int index);

  // true: a row is ready to read; false: the statement is done.
  std::expected<bool, StoreError> step();
  // Steps to the end, failing on any row-producing or failing step.
  std::expected<void, StoreError> run();
  // Makes the statement ready for new bindings and steps.
  void reset();

  // Strict reads: a value of another SQL type (NULL included) than the one asked for fails, and so
  // does text that is not UTF-8.
  std::expected<std::string, StoreError> text(int column) const;
  std::expected<std::optional<std::string>, StoreError> optional_text(int column) const;
  std::expected<std::int64_t, StoreError> integer(int column) const;
  std::expected<std::optional<std::int64_t>, StoreError> optional_integer(int column) const;

  sqlite3* db() const { return db_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  StoreError type_error(int column, const char* wanted) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  // `begin` is "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static std::expected<Transaction, StoreError> begin(sqlite3* db, const char* begin_sql);
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();
  std::expected<void, StoreError> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace vq::sqlite
