// The row form of a batch: time texts, reading rows back (lenient on ids, states and times,
// strict on SQL types), and the company scope rule.

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;
using ports::BatchState;

// 12:34:00 UTC on 15 June 2025. The seconds and fractions are left at zero, so each test adds
// exactly the part it is about.
const support::UtcTime kBase = sys_days{2025y / 6 / 15} + 12h + 34min;

// The fraction is written with no digits, or with 3, 6 or 9, whichever is the shortest that loses
// nothing: 250 ms gives .250, while 100 ns needs all nine. Sorting as text still works across
// these lengths because the plus sign of the offset comes before both the point and the digits in
// ASCII.
TEST(DbTime, WrittenFormKeepsOnlyTheDigitsItNeeds) {
  EXPECT_EQ(format_db_time(kBase + 7s), "2025-06-15T12:34:07+00:00");
  EXPECT_EQ(format_db_time(kBase + 7s + 250ms), "2025-06-15T12:34:07.250+00:00");
  EXPECT_EQ(format_db_time(kBase + 7s + 1us), "2025-06-15T12:34:07.000001+00:00");
  EXPECT_EQ(format_db_time(kBase + 7s + 100ns), "2025-06-15T12:34:07.000000100+00:00");
  // Text order is time order, a whole second first.
  EXPECT_LT(format_db_time(kBase + 7s), format_db_time(kBase + 7s + 1ns));
  // The longer text is the earlier time here: the seconds, 07 against 08, decide before the
  // fraction is reached.
  EXPECT_LT(format_db_time(kBase + 7s + 999ms), format_db_time(kBase + 8s));
}

TEST(DbTime, ReadFormAcceptsAnyRfc3339AndFallsBack) {
  // Days away from the expected times, so a fallback cannot pass for a parsed value.
  const support::UtcTime fallback = kBase + 99h;
  EXPECT_EQ(parse_db_time("2025-06-15T12:34:07Z", fallback), kBase + 7s);
  // The offset is taken off: 18:04:07 less 5:30 is 12:34:07 UTC.
  EXPECT_EQ(parse_db_time("2025-06-15T18:04:07+05:30", fallback), kBase + 7s);
  // A space in place of the T is accepted as well.
  EXPECT_EQ(parse_db_time("2025-06-15 12:34:07.000000100+00:00", fallback), kBase + 7s + 100ns);
  EXPECT_EQ(parse_db_time(format_db_time(kBase + 3ms), fallback), kBase + 3ms);
  // Empty or unreadable text gives the fallback and no error, so a caller cannot tell such a value
  // from a real one.
  EXPECT_EQ(parse_db_time("", fallback), fallback);
  EXPECT_EQ(parse_db_time("yesterday", fallback), fallback);
}

TEST(DbUuid, AcceptsEveryStandardForm) {
  auto id = *support::Uuid::parse("0190c0de-0000-7000-8000-0000000000aa");
  EXPECT_EQ(parse_uuid_any("0190c0de-0000-7000-8000-0000000000aa"), id);
  // Upper case is not the reason for the refusal: the space in the middle is.
  EXPECT_EQ(parse_uuid_any("0190C0DE000070008000 0000000000AA"), std::nullopt);
  // The two literals join into one run of 32 hex digits without hyphens.
  EXPECT_EQ(parse_uuid_any("0190c0de000070008000"
                           "0000000000aa"),
            id);
  EXPECT_EQ(parse_uuid_any("{0190c0de-0000-7000-8000-0000000000aa}"), id);
  EXPECT_EQ(parse_uuid_any("urn:uuid:0190c0de-0000-7000-8000-0000000000aa"), id);
  EXPECT_EQ(parse_uuid_any("not-a-uuid"), std::nullopt);
}

// Writes its rows with plain SQL, past the repository, so that they can hold values which the
// repository's own writes would not produce.
class RowTest : public StoreTest {
 protected:
  // Inserts a row by hand; `values` overrides columns by SQL expression.
  void put(const std::string& id, const std::string& session, const std::string& extra_cols = "",
           const std::string& extra_vals = "") {
    // The id is also part of the batch key, which keeps the keys of one session apart. The extra
    // columns and values must each begin with a comma, and no argument is escaped. The company is
    // left NULL unless the extra columns name it.
    exec_sql(
        "INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, seq, "
        "total_records, records_json, next_attempt_at, created_at, updated_at" +
        extra_cols + ") VALUES ('" + id + "', '" + session + "', 'account', 'tally-1a2b3c4d-k-" +
        id +
        "', 0, 1, '[]', '2025-06-15T11:00:00+00:00', "
        "'2025-06-15T11:00:00+00:00', '2025-06-15T11:00:00+00:00'" +
        extra_vals + ")");
  }
  const std::string session_ = "0190c0de-0000-7000-8000-0000000000aa";
  // Unwraps the result without a check, which is fine as long as session_ stays a well-formed id.
  support::Uuid session_id() const { return *support::Uuid::parse(session_); }
};

TEST_F(RowTest, LenientReadsOfIdsStatesAndTimes) {
  put("not-a-uuid", session_);
  auto rows = repo_->list_session(session_id());
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  // An id that does not parse is read as the nil id, and the row is still listed.
  EXPECT_TRUE((*rows)[0].id.is_nil());
  EXPECT_EQ((*rows)[0].next_attempt_at, sys_days{2025y / 6 / 15} + 11h);

  // States outside the five (the table's check forbids them, so lift it for the test).
  exec_sql("PRAGMA ignore_check_constraints = ON");
  // Only the exact lower-case names count: IN_FLIGHT and Done are read as pending, just like an
  // empty or unknown state.
  for (const char* text : {"IN_FLIGHT", "Done", "", "pending", "bogus"}) {
    // Needs no WHERE, as the table holds a single row.
    exec_sql(std::string("UPDATE tally_push_batch SET state = '") + text + "'");
    auto r = repo_->list_session(session_id());
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].state, BatchState::Pending) << text;
  }
  const std::pair<const char*, BatchState> exact[] = {{"in_flight", BatchState::InFlight},
                                                      {"done", BatchState::Done},
                                                      {"failed", BatchState::Failed},
                                                      {"dead_letter", BatchState::DeadLetter}};
  for (auto [text, state] : exact) {
    exec_sql(std::string("UPDATE tally_push_batch SET state = '") + text + "'");
    EXPECT_EQ((*repo_->list_session(session_id()))[0].state, state) << text;
  }

  exec_sql("UPDATE tally_push_batch SET next_attempt_at = '', created_at = 'soon'");
  auto r = repo_->list_session(session_id());
  ASSERT_TRUE(r);
  // The clock does not move during the test, so the two times can be compared exactly.
  EXPECT_EQ((*r)[0].next_attempt_at, clock_->now()) << "a time that does not parse reads as now";
  EXPECT_EQ((*r)[0].created_at, clock_->now());
}

TEST_F(RowTest, WrongSqlTypesFailTheRead) {
  put("0190c0de-0000-7000-8000-000000000001", session_);
  // SQLite keeps a value that does not fit the column's type instead of refusing it, so each of
  // these can be stored. X'5B5D' holds the bytes of a valid [] and must fail for being a blob; the
  // cast gives real text whose one byte is not UTF-8.
  const char* corruptions[] = {
      "UPDATE tally_push_batch SET seq = 'abc'",
      "UPDATE tally_push_batch SET attempts = 'many'",
      "UPDATE tally_push_batch SET last_error = X'00'",
      "UPDATE tally_push_batch SET records_json = X'5B5D'",
      "UPDATE tally_push_batch SET dispatch_status = CAST(X'FF' AS TEXT)",
      "UPDATE tally_push_batch SET c_created = 1.5",
  };
  for (const char* sql : corruptions) {
    SCOPED_TRACE(sql);
    // Each case starts from the intact row. Without the savepoint the first bad value would stay,
    // and the later cases would fail because of it and prove nothing.
    exec_sql("SAVEPOINT s");
    exec_sql(sql);
    auto r = repo_->list_session(session_id());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreError::Database);
    exec_sql("ROLLBACK TO s");
    // ROLLBACK TO undoes the change but leaves the savepoint open, so it still has to be released
    // before the next round.
    exec_sql("RELEASE s");
  }
  // The row reads again, so the failures came from the bad values and not from the row itself.
  EXPECT_TRUE(repo_->list_session(session_id()));
}

TEST_F(RowTest, LowBitsOfCountsAndAllColumnsInOrder) {
  // 4294967298 is 2^32 + 2, so the low 32 bits of the attempts are 2. Each column gets a value of
  // its own, so that two columns read in the wrong order would show.
  put("0190c0de-0000-7000-8000-000000000001", session_,
      ", attempts, dispatch_status, c_created, c_deleted, errors_json, last_error, warnings_json",
      ", 4294967298, 'partial', 5, 9, '[1]', 'boom', '[2]'");
  // 2^32 + 7, which is read as 7. Counts that are too large are cut and not refused, unlike the
  // wrong types above.
  exec_sql("UPDATE tally_push_batch SET total_records = 4294967303");
  auto r = repo_->list_session(session_id());
  ASSERT_TRUE(r);
  const auto& b = (*r)[0];
  EXPECT_EQ(b.attempts, 2u) << "the low 32 bits";
  EXPECT_EQ(b.total_records, 7u);
  EXPECT_EQ(b.dispatch_status, "partial");
  EXPECT_EQ(b.c_created, 5);
  EXPECT_EQ(b.c_deleted, 9);
  EXPECT_EQ(b.errors_json, "[1]");
  EXPECT_EQ(b.last_error, "boom");
  EXPECT_EQ(b.warnings_json, "[2]");
  EXPECT_EQ(b.batch_key, "tally-1a2b3c4d-k-0190c0de-0000-7000-8000-000000000001");
}

// The scope rule: the company id decides when present; rows without one fall back on the Tally
// GUID prefix of the batch key, compared literally (ASCII case ignored).
TEST_F(RowTest, CompanyScopeRule) {
  // A case has two sides: company and key are what the row stores, where no company means NULL,
  // and the ask fields are what the caller passes in.
  struct Case {
    const char* what;
    std::optional<std::string> company;
    std::string key;
    std::string ask_company;
    std::string ask_guid;
    bool in_scope;
  };
  // For a row without a company the key must begin with tally-, the GUID's opening part and a
  // dash. Asking for 1a2b% therefore looks for a real percent sign and misses tally-1a2b3c4d-x,
  // while ab_% finds tally-ab_%-x. An empty company in the question matches no stored one and
  // leaves only this fallback.
  const Case cases[] = {
      {"same company, any key", "42", "tally-zzzzzzzz-x", "42", kGuid, true},
      {"other company, matching key", "43", "tally-1a2b3c4d-x", "42", kGuid, false},
      {"company compared exactly", "042", "tally-1a2b3c4d-x", "42", kGuid, false},
      {"no company, matching key", std::nullopt, "tally-1a2b3c4d-x", "42", kGuid, true},
      {"no company, key in upper case", std::nullopt, "TALLY-1A2B3C4D-x", "42", kGuid, true},
      {"no company, eighth character differs", std::nullopt, "tally-1a2b3c4e-x", "42", kGuid,
       false},
      {"no company, key without the dash", std::nullopt, "tally-1a2b3c4dx", "42", kGuid, false},
      {"empty company asks only the fallback", std::nullopt, "tally-1a2b3c4d-x", "", kGuid, true},
      {"empty company does not match a stored one", "42", "tally-1a2b3c4d-x", "", kGuid, false},
      {"percent in the GUID is no wildcard", std::nullopt, "tally-1a2b3c4d-x", "42", "1a2b%",
       false},
      {"underscore in the GUID is no wildcard", std::nullopt, "tally-1a2b3c4d-x", "42", "1a2b3c4_",
       false},
      {"a short GUID matches itself", std::nullopt, "tally-ab_%-x", "42", "ab_%", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaves one row per case, so the answers below can only be about that row.
    exec_sql("DELETE FROM tally_push_batch");
    // Counting from 1000 keeps the number at four digits, which fills the last group of the id to
    // its twelve.
    std::string id = "0190c0de-0000-7000-8000-00000000" + std::to_string(1000 + n++);
    exec_sql(
        "INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, seq, "
        "total_records, records_json, next_attempt_at, created_at, updated_at, "
        "vq_company_id) VALUES ('" +
        id + "', '" + session_ + "', 'account', '" + c.key +
        "', 0, 1, '[]', '2025-06-15T11:00:00+00:00', '2025-06-15T11:00:00+00:00', "
        "'2025-06-15T11:00:00+00:00', " +
        (c.company ? "'" + *c.company + "'" : "NULL") + ")");
    // Asked before the claim, which changes the row. Both calls must follow the same scope rule,
    // so one expected value serves for the two.
    auto latest = repo_->latest_session_id(c.ask_company, c.ask_guid);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->has_value(), c.in_scope);
    // The stored attempt time has passed by the clock's time, so the scope alone decides whether
    // the row is taken.
    auto claimed = repo_->claim_due(c.ask_company, c.ask_guid, clock_->now(), 10);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->size(), c.in_scope ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vq::sqlite::testing
