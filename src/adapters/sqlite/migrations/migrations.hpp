#pragma once
// The schema migrations embedded in the program and their runner. The history table
// "refinery_schema_history" records each applied migration with a checksum of its name, version and
// SQL; a recorded migration that no longer matches the embedded one stops the open.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ports/store.hpp"

struct sqlite3;

namespace vq::sqlite::migrations {

using ports::StoreError;

struct Migration {
  std::int32_t version;
  std::string_view name;
  std::string_view sql;

  // "V" + the version's digits (four, zero-padded) + "__" + the name.
  std::string identifier() const;
  std::uint64_t checksum() const;
};

inline constexpr std::string_view kHistoryTable = "refinery_schema_history";

// V0001__init, V0002__tally_push, V0003__tally_push_warnings, V0004__tally_push_company.
std::span<const Migration> embedded();

// SipHash-1-3 with both keys zero over: the name's bytes, 0xFF, the version as i32
// little-endian, the SQL's bytes, 0xFF.
std::uint64_t checksum(std::int32_t version, std::string_view name, std::string_view sql);

// SipHash-1-3 (keys k0, k1) of `data`.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// Brings the schema up to date. Each pending migration and its history row are committed in one
// transaction, so a crash never leaves a migration applied but unrecorded. The error text is the
// runner's description of the failure.
std::expected<void, std::string> run(sqlite3* db);

// Runs `migrations` in place of the embedded ones (tests of the runner's checks).
std::expected<void, std::string> run(sqlite3* db, std::span<const Migration> migrations);

// The indexes that let the queue's status reads and its claim answer from index entries alone,
// never walking a row's payload (a batch's records lie in the middle of its row, so reading any
// later column of a stored row reads through the whole payload). They belong to no migration: the
// recorded history stays as it is, and `db::open` creates them (IF NOT EXISTS, in one
// transaction) after the migrations, so a database written without them gets them at its next
// open.
inline constexpr std::string_view kReadIndexNames[] = {
    "idx_push_batch_session_status",
    "idx_push_batch_session_updated",
    "idx_push_batch_company_status",
    "idx_push_batch_due",
};
std::expected<void, StoreError> create_read_indexes(sqlite3* db);

}  // namespace vq::sqlite::migrations
