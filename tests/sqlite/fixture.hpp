/*
 * Tests derive from StoreTest, whose SetUp opens the database file and hands the connection and
 * the virtual clock to the repository under test. Inputs come from new_batch, and time moves only
 * when a test advances the shared clock. The SQL helpers run on the repository's own connection,
 * so they can read or alter rows behind its methods without opening the file again. BarePushStore
 * needs no database; it serves tests of behaviour inherited from the port.
 */
#pragma once
// A real encrypted database in a temporary folder, its repository on a virtual clock, and a few
// helpers to look at the table directly.

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/sqlite/statement.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/virtual_clock.hpp"
#include "support/result.hpp"
#include "support/uuid.hpp"

namespace vq::sqlite::testing {

inline const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
inline const std::string kOtherKey =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
inline const std::string kCompany = "42";
// The first eight digits also appear in the default batch key of new_batch, which is how rows
// stored without a company id are still found for this GUID.
inline const std::string kGuid = "1a2b3c4d-0000-4000-8000-000000000001";

inline ports::NewPushBatch new_batch(const support::Uuid& session, std::int64_t seq,
                                     std::uint32_t total = 1, std::string key = "") {
  ports::NewPushBatch b;
  b.id = support::uuid_v7();
  b.session_id = session;
  b.resource_type = "account";
  // With no key given, seq 0 yields "tally-1a2b3c4d-account-group-1-7": the group number is seq +
  // 1. Two sessions built with the same seqs therefore share batch keys and differ only in their
  // ids.
  b.batch_key =
      key.empty() ? "tally-1a2b3c4d-account-group-" + std::to_string(seq + 1) + "-7" : key;
  b.records_json = "[{\"n\":" + std::to_string(seq) + "}]";
  b.seq = seq;
  b.total_records = total;
  b.max_alterid = 100 + seq;
  return b;
}

// A store with only the operations every store must have, each answering empty and touching
// nothing, so that the port's own default bodies can be tried; a test overrides what it watches.
struct BarePushStore : ports::PushStore {
  std::expected<void, StoreError> insert_batch(const ports::NewPushBatch&,
                                               const std::string&) override {
    return {};
  }
  std::expected<std::vector<ports::PushBatch>, StoreError> claim_due(const std::string&,
                                                                     const std::string&,
                                                                     support::UtcTime,
                                                                     std::size_t) override {
    return {};
  }
  std::expected<void, StoreError> record_dispatch(const support::Uuid&, const std::string&,
                                                  const ports::Counts&,
                                                  const std::optional<std::string>&,
                                                  const std::optional<std::string>&) override {
    return {};
  }
  std::expected<void, StoreError> mark_done(const support::Uuid&) override { return {}; }
  std::expected<void, StoreError> mark_failed(const support::Uuid&, const std::string&,
                                              std::uint32_t, bool) override {
    return {};
  }
  std::expected<std::vector<ports::PushBatch>, StoreError> list_session(
      const support::Uuid&) override {
    return {};
  }
  std::expected<std::optional<support::Uuid>, StoreError> latest_session_id(
      const std::string&, const std::string&) override {
    // Success holding no id, which callers must tell apart from an error.
    return std::optional<support::Uuid>{};
  }
};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    // The repository shares the connection, so both references are dropped before the same path is
    // opened again. The clock is kept, so virtual time carries on across a reopen.
    repo_.reset();
    conn_.reset();
    auto c = db::open(path(), kKey);
    // A failed assertion returns with both pointers still null; as this runs within SetUp,
    // googletest then skips the test body.
    ASSERT_TRUE(c) << c.error().display();
    conn_ = *c;
    repo_ = std::make_shared<TallyPushRepository>(conn_, clock_);
  }

  std::filesystem::path path() const { return dir_.file("velquor.db"); }

  // Runs SQL that returns no rows.
  void exec_sql(const std::string& sql) {
    auto r = repo_->with_connection([&](sqlite3* db) { return exec(db, sql.c_str()); });
    // A fatal assertion here leaves only this helper; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }

  // The first column of the first row as text ("NULL" for NULL, "" for no row).
  std::string scalar(const std::string& sql) {
    auto r = repo_->with_connection([&](sqlite3* db) -> std::expected<std::string, StoreError> {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        // A failed prepare leaves the statement null, and finalizing null does nothing, so the
        // connection's error is still there for db_error.
        sqlite3_finalize(st);
        return std::unexpected(db_error(db));
      }
      std::string out;
      if (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        // The text belongs to the statement, so it is copied before the finalize below releases
        // it.
        out = t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      sqlite3_finalize(st);
      return out;
    });
    // ASSERT cannot be used in a function that returns a value, so a failed query is recorded and
    // the caller gets an empty string.
    EXPECT_TRUE(r) << sql;
    return r ? *r : std::string();
  }

  // Declared first and so destroyed last: the repository and the connection let go of the file
  // before its folder goes.
  test::TempDir dir_;
  std::shared_ptr<test::VirtualClock> clock_ = std::make_shared<test::VirtualClock>();
  SharedConnection conn_;
  std::shared_ptr<TallyPushRepository> repo_;
};

}  // namespace vq::sqlite::testing
