// Opening the encrypted database: the key and its check, the connection settings, the migration
// runner with its history table and checks, and the connection's poisoning.

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "adapters/sqlite/migrations/migrations.hpp"
#include "sqlite/fixture.hpp"
#include "support/common/log_capture.hpp"

namespace vq::sqlite::testing {
namespace {

// Reads the whole file unchanged, for comparing it before and after an open. A file that cannot be
// opened gives an empty string.
std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A plain handle on an encrypted file, for building histories by hand.
struct RawDb {
  sqlite3* db = nullptr;
  // The key has to be given before anything reads a page of the file. The x'...' form passes the
  // digits as raw key bytes instead of a passphrase. Setting a key does not test it: a wrong one
  // shows up at the first read. These are EXPECTs because ASSERT returns from its function, which
  // a constructor does not allow.
  explicit RawDb(const std::filesystem::path& p, const std::string& key = kKey) {
    EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    std::string pragma = "PRAGMA key = \"x'" + key + "'\";";
    EXPECT_TRUE(exec(db, pragma.c_str()));
  }
  // sqlite3_close refuses to close while a statement is still open, which is why each helper below
  // finalizes its own before returning.
  ~RawDb() { sqlite3_close(db); }
  // A failed ASSERT leaves only this method; the calling test carries on after it.
  void run(const std::string& sql) {
    auto r = exec(db, sql.c_str());
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  }
  // The rows of a pragma, each as its columns' texts (NULL as "").
  std::vector<std::vector<std::string>> pragma_rows(const std::string& pragma) {
    // Stays null when the prepare fails, so the loop is skipped, finalize does nothing and the
    // caller gets an empty result that fails its comparison.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA " + pragma).c_str(), -1, &st, nullptr);
    std::vector<std::vector<std::string>> out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto& row = out.emplace_back();
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        auto* t = sqlite3_column_text(st, c);
        // The text belongs to the statement and is gone after the next step or finalize, so it is
        // copied into the row at once.
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
    }
    sqlite3_finalize(st);
    return out;
  }
  // Column names in table order (table-valued pragmas need a newer SQLite).
  std::string columns(const std::string& table) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(" + table + ")").c_str(), -1, &st, nullptr);
    std::string out;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += ',';
      // Column 1 of table_info is the name; column 0 is the position.
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::string out;
    if (st && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
    return out;
  }
};

TEST(SipHash, MatchesReferenceVectors) {
  // SipHash-1-3 with zero keys, as computed by an independent implementation.
  EXPECT_EQ(migrations::siphash13(0, 0, "a"), 4644417185603328019ULL);
  // SipHash works on 8-byte words, so the three lengths take different paths: 1 byte is a tail
  // alone, 11 bytes are one word and a tail of 3, and 43 bytes are five words and a tail of 3.
  EXPECT_EQ(migrations::siphash13(0, 0, "hello world"), 12804282289674824842ULL);
  EXPECT_EQ(migrations::siphash13(0, 0, "The quick brown fox jumps over the lazy dog"),
            10229494255719302430ULL);
}

TEST(Migrations, EmbeddedSqlChecksumsArePinned) {
  // Every database that applied a migration recorded its checksum; editing the SQL of a shipped
  // migration would make all of them refuse to open. Add a new migration instead.
  auto m = migrations::embedded();
  // Stops the test when the number differs, since the checks below index the list directly. A new
  // migration has to raise this count and add its own identifier and checksum.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].identifier(), "V0001__init");
  EXPECT_EQ(m[1].identifier(), "V0002__tally_push");
  EXPECT_EQ(m[2].identifier(), "V0003__tally_push_warnings");
  EXPECT_EQ(m[3].identifier(), "V0004__tally_push_company");
  EXPECT_EQ(m[0].checksum(), 13788266234606811384ULL);
  EXPECT_EQ(m[1].checksum(), 12302289151215451160ULL);
  EXPECT_EQ(m[2].checksum(), 5887777451484830741ULL);
  EXPECT_EQ(m[3].checksum(), 2259857382266973930ULL);
}

TEST(Migrations, ChecksumCoversNameVersionAndSql) {
  std::uint64_t base = migrations::checksum(2, "tally_push", "SELECT 1;");
  EXPECT_NE(base, migrations::checksum(3, "tally_push", "SELECT 1;"));
  EXPECT_NE(base, migrations::checksum(2, "tally_pushx", "SELECT 1;"));
  EXPECT_NE(base, migrations::checksum(2, "tally_push", "SELECT 1; "));
  // Builds the hashed bytes by hand: name, 0xff, version as four little-endian bytes, SQL, 0xff.
  // The byte 0xff never occurs in UTF-8 text, so it marks where the name and the SQL end, and
  // characters cannot move between the fields without changing the hash.
  std::string bytes = "tally_push";
  bytes += '\xff';
  // The explicit length keeps the three zero bytes; built from the literal alone, the string would
  // end after the first byte.
  bytes += std::string("\x02\x00\x00\x00", 4);
  bytes += "SELECT 1;";
  bytes += '\xff';
  EXPECT_EQ(base, migrations::siphash13(0, 0, bytes));
}

class OpenTest : public ::testing::Test {
 protected:
  // Names a file in the test's own temporary folder. Nothing exists there until a test opens or
  // creates it.
  std::filesystem::path path() const { return dir_.file("velquor.db"); }
  test::TempDir dir_;
};

TEST_F(OpenTest, NewFileGetsEveryMigrationAndHistoryRow) {
  auto conn = db::open(path(), kKey);
  ASSERT_TRUE(conn) << conn.error().display();
  // Lets go of the connection first, so that the checks below depend on what was stored in the
  // file.
  conn->reset();
  RawDb raw(path());
  // The inner query sorts the rows before group_concat joins them, which keeps the expected text
  // independent of the storage order.
  EXPECT_EQ(raw.one("SELECT group_concat(version || ':' || name, ',') FROM (SELECT * FROM "
                    "refinery_schema_history ORDER BY version)"),
            "1:init,2:tally_push,3:tally_push_warnings,4:tally_push_company");
  // Checksums are stored as decimal text. They are unsigned 64-bit values, and one such as
  // 13788266234606811384 is above the largest integer SQLite can hold, 9223372036854775807.
  EXPECT_EQ(raw.one("SELECT checksum FROM refinery_schema_history WHERE version = 2"),
            std::to_string(migrations::embedded()[1].checksum()));
  // Six tables and three indexes make the nine names.
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name IN ('outbox','audit_log',"
                    "'cache_ledgers','cache_vouchers','sync_cursors','tally_push_batch',"
                    "'idx_push_batch_session','idx_push_batch_claim','idx_push_batch_company')"),
            "9");
  // Columns in creation order, the two added ones last.
  EXPECT_EQ(raw.columns("tally_push_batch"),
            "id,session_id,resource_type,batch_key,state,attempts,seq,total_records,max_alterid,"
            "records_json,dispatch_status,c_created,c_updated,c_skipped,c_failed,c_deleted,"
            "errors_json,last_error,next_attempt_at,created_at,updated_at,warnings_json,"
            "vq_company_id");
  // WAL mode is recorded in the database file, so a separate handle sees it too. Foreign keys and
  // synchronous belong to each connection, so they have to be checked on the connection that
  // db::open returned.
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The stored format after the four migrations, column by column (name, declared type, not null,
// default, primary key) and index by index.
TEST_F(OpenTest, SchemaIsTheStoredFormat) {
  // The result is a temporary, released at the end of this statement, before the raw handle opens
  // the same file.
  ASSERT_TRUE(db::open(path(), kKey));
  RawDb raw(path());
  // "name:type:notnull:default:pk" for each column, in table order.
  auto columns = [&](const std::string& table) {
    std::string out;
    for (const auto& r : raw.pragma_rows("table_info(" + table + ")")) {
      if (!out.empty()) out += ' ';
      out += r[1] + ":" + r[2] + ":" + r[3] + ":" + r[4] + ":" + r[5];
    }
    return out;
  };
  struct Table {
    const char* name;
    const char* columns;
  };
  const Table tables[] = {
      {"outbox",
       "id:TEXT:1::1 kind:TEXT:1::0 payload:BLOB:1::0 state:TEXT:1:'pending':0 "
       "attempts:INTEGER:1:0:0 next_attempt_at:TEXT:1::0 last_error:TEXT:0::0 "
       "created_at:TEXT:1::0 updated_at:TEXT:1::0"},
      {"audit_log",
       "id:TEXT:1::1 occurred_at:TEXT:1::0 actor:TEXT:1::0 tenant_id:TEXT:0::0 company:TEXT:0::0 "
       "operation:TEXT:1::0 target_kind:TEXT:1::0 target_id:TEXT:0::0 payload_hash:TEXT:1::0 "
       "outcome:TEXT:1::0 error_code:TEXT:0::0 correlation_id:TEXT:1::0"},
      {"cache_ledgers", "id:TEXT:1::1 company:TEXT:1::0 payload:BLOB:1::0 pulled_at:TEXT:1::0"},
      {"cache_vouchers",
       "id:TEXT:1::1 company:TEXT:1::0 voucher_date:TEXT:1::0 payload:BLOB:1::0 "
       "pulled_at:TEXT:1::0"},
      {"sync_cursors",
       "company:TEXT:1::1 resource:TEXT:1::2 cursor_value:TEXT:1::0 updated_at:TEXT:1::0"},
      {"tally_push_batch",
       "id:TEXT:1::1 session_id:TEXT:1::0 resource_type:TEXT:1::0 batch_key:TEXT:1::0 "
       "state:TEXT:1:'pending':0 attempts:INTEGER:1:0:0 seq:INTEGER:1::0 "
       "total_records:INTEGER:1::0 max_alterid:INTEGER:1:0:0 records_json:TEXT:1::0 "
       "dispatch_status:TEXT:0::0 c_created:INTEGER:1:0:0 c_updated:INTEGER:1:0:0 "
       "c_skipped:INTEGER:1:0:0 c_failed:INTEGER:1:0:0 c_deleted:INTEGER:1:0:0 "
       "errors_json:TEXT:0::0 last_error:TEXT:0::0 next_attempt_at:TEXT:1::0 "
       "created_at:TEXT:1::0 updated_at:TEXT:1::0 warnings_json:TEXT:0::0 "
       "vq_company_id:TEXT:0::0"},
      {"refinery_schema_history",
       "version:INT4:0::1 name:VARCHAR(255):0::0 applied_on:VARCHAR(255):0::0 "
       "checksum:VARCHAR(255):0::0"},
  };
  // One exact comparison per table covers missing, extra, reordered and redefined columns alike.
  for (const auto& t : tables) EXPECT_EQ(columns(t.name), t.columns) << t.name;

  struct Index {
    const char* table;
    const char* name;
    const char* columns;
    bool unique;
  };
  // SQLite names the indexes behind key and UNIQUE constraints itself, numbering them within the
  // table. The ones ending in _2 here come after the primary key's own and are the unique ones in
  // this list. Column order matters in each entry, as it decides which lookups and sorts an index
  // can serve.
  const Index indexes[] = {
      {"outbox", "idx_outbox_state_next", "state,next_attempt_at", false},
      {"audit_log", "idx_audit_occurred_at", "occurred_at", false},
      {"cache_ledgers", "idx_cache_ledgers_company", "company", false},
      {"cache_ledgers", "sqlite_autoindex_cache_ledgers_2", "company,id", true},
      {"cache_vouchers", "idx_cache_vouchers_company_date", "company,voucher_date", false},
      {"tally_push_batch", "idx_push_batch_session", "session_id,seq", false},
      {"tally_push_batch", "idx_push_batch_claim", "state,next_attempt_at,seq", false},
      {"tally_push_batch", "idx_push_batch_company", "vq_company_id,created_at", false},
      {"tally_push_batch", "sqlite_autoindex_tally_push_batch_2", "session_id,batch_key", true},
      // The read indexes of the open, outside the recorded migrations.
      {"tally_push_batch", "idx_push_batch_session_status",
       "session_id,seq,id,resource_type,batch_key,state,attempts,total_records,max_alterid,"
       "dispatch_status,c_created,c_updated,c_skipped,c_failed,c_deleted,errors_json,last_error,"
       "next_attempt_at,created_at,warnings_json",
       false},
      {"tally_push_batch", "idx_push_batch_session_updated", "session_id,updated_at", false},
      {"tally_push_batch", "idx_push_batch_company_status",
       "vq_company_id,created_at,session_id,updated_at,state,dispatch_status,total_records,"
       "batch_key",
       false},
      {"tally_push_batch", "idx_push_batch_due",
       "vq_company_id,seq,state,next_attempt_at,updated_at,batch_key", false},
  };
  for (const auto& ix : indexes) {
    SCOPED_TRACE(ix.name);
    std::string names;
    // In index_info column 2 is the name of the indexed column; in index_list column 1 is the
    // index name and column 2 its unique flag.
    for (const auto& r : raw.pragma_rows(std::string("index_info(") + ix.name + ")")) {
      names += (names.empty() ? "" : ",") + r[2];
    }
    EXPECT_EQ(names, ix.columns);
    // index_info looks an index up by name alone, so this flag shows that it also sits on the
    // expected table.
    bool listed = false;
    for (const auto& r : raw.pragma_rows(std::string("index_list(") + ix.table + ")")) {
      if (r[1] == ix.name) {
        listed = true;
        EXPECT_EQ(r[2], ix.unique ? "1" : "0");
      }
    }
    EXPECT_TRUE(listed);
  }
  // Only these indexes exist beside the primary keys' own; the migrations create the first seven,
  // and only the due index is partial (the unsettled rows).
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                    "'sqlite_autoindex_%'"),
            "11");
  // Joining the names makes a second partial index show up as a longer text instead of being
  // missed.
  EXPECT_EQ(raw.one("SELECT group_concat(name) FROM pragma_index_list('tally_push_batch') WHERE "
                    "partial = 1"),
            "idx_push_batch_due");
  {
    // Runs the migrations alone on a fresh file, without db::open. The count of 7 against the 11
    // above shows that the other four indexes come from the open, so changing those does not touch
    // a recorded checksum.
    test::TempDir dir;
    RawDb migrated(dir.file("velquor.db"));
    ASSERT_TRUE(migrations::run(migrated.db));
    EXPECT_EQ(migrated.one("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT "
                           "LIKE 'sqlite_autoindex_%'"),
              "7");
  }
  // The state rule of the queue.
  sqlite3_exec(raw.db,
               "INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, state, "
               "seq, total_records, records_json, next_attempt_at, created_at, updated_at) "
               "VALUES ('x', 's', 'r', 'k', 'Pending', 0, 0, '', '', '', '')",
               nullptr, nullptr, nullptr);
  // sqlite3_errmsg describes the latest call on the handle, so it is read right after the insert,
  // with nothing in between. The insert is refused because 'Pending' is not 'pending': the check
  // on the state is case-sensitive.
  EXPECT_NE(std::string(sqlite3_errmsg(raw.db)).find("CHECK constraint failed"), std::string::npos);
}

TEST_F(OpenTest, ConnectionHasForeignKeysAndWal) {
  auto conn = db::open(path(), kKey);
  ASSERT_TRUE(conn);
  TallyPushRepository repo(*conn);
  auto fk = repo.with_connection([](sqlite3* db) -> std::expected<std::string, StoreError> {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA foreign_keys", -1, &st, nullptr);
    sqlite3_step(st);
    // Copied into a string before finalize, which ends the life of the column text.
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  });
  ASSERT_TRUE(fk);
  EXPECT_EQ(*fk, "1");
  // Every commit is on the disk when the operation returns: the write-ahead log is synced at each
  // commit (FULL), not only at checkpoints (NORMAL).
  auto sync = repo.with_connection([](sqlite3* db) -> std::expected<std::string, StoreError> {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA synchronous", -1, &st, nullptr);
    sqlite3_step(st);
    std::string v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  });
  ASSERT_TRUE(sync);
  // SQLite reports this setting as a number, where 1 is NORMAL and 2 is FULL.
  EXPECT_EQ(*sync, "2");
}

TEST_F(OpenTest, ReopeningAppliesNothing) {
  ASSERT_TRUE(db::open(path(), kKey));
  // Capturing starts after the first open, whose own messages about applied migrations would
  // otherwise break the checks below.
  test::LogCapture logs;
  auto again = db::open(path(), kKey);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(logs.with_message("no migrations to apply").size(), 1u);
  EXPECT_TRUE(logs.with_message("applied migration").empty());
  test::expect_no_secret(logs.lines(), {kKey});
}

TEST_F(OpenTest, WrongKeyAndNonDatabaseFailAndLeaveTheFileAlone) {
  {
    auto conn = db::open(path(), kKey);
    ASSERT_TRUE(conn);
  }
  // Taken once the first connection has gone out of scope. SQLite moves the write-ahead log into
  // the main file when the last connection closes, and doing that later would change the bytes
  // without the wrong key being to blame.
  const std::string before = file_bytes(path());
  auto wrong = db::open(path(), kOtherKey);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            (StoreError{StoreError::Database, "could not open encrypted database (bad key?)"}));
  EXPECT_EQ(wrong.error().display(),
            "database error: could not open encrypted database (bad key?)");
  EXPECT_EQ(file_bytes(path()), before);
  EXPECT_TRUE(db::open(path(), kKey)) << "the right key still opens it";

  // An encrypted file has no readable header to tell it from arbitrary bytes, so this fails with
  // the same message as a wrong key.
  auto junk = dir_.write("junk.db", std::string(4096, 'x'));
  auto not_db = db::open(junk, kKey);
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error().message, "could not open encrypted database (bad key?)");
  EXPECT_EQ(file_bytes(junk), std::string(4096, 'x'));
}

TEST_F(OpenTest, KeyMustBeSixtyFourHexDigitsBeforeAnythingHappens) {
  // An empty key, one digit too few, one too many, a letter outside the hexadecimal range, and
  // quotes. The last two have the right length, so a check of the length alone would let them
  // pass.
  const std::string bad_keys[] = {
      "",
      kKey.substr(0, 63),
      kKey + "0",
      std::string(63, 'a') + "g",
      std::string(62, 'a') + "'\"",  // would break out of the key statement
  };
  for (const auto& key : bad_keys) {
    auto r = db::open(path(), key);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, "database key must be 64 hexadecimal digits");
    // The same path serves each round, so a file created for one key would be noticed at once.
    EXPECT_FALSE(std::filesystem::exists(path())) << "nothing is created for a refused key";
  }
  // Upper-case digits are accepted as well, and the refused attempts have not spoiled the path.
  EXPECT_TRUE(db::open(path(), "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"));
}

TEST_F(OpenTest, UnusablePathsFailWithTheLibraryMessage) {
  // The missing parent folders are not created on the way; the open fails instead.
  auto missing_dir = db::open(dir_.file("no/such/dir/velquor.db"), kKey);
  ASSERT_FALSE(missing_dir);
  EXPECT_EQ(missing_dir.error().kind, StoreError::Database);
  // The length of 3 keeps the zero byte inside the path. A C string would end there, and the
  // library would open a file called `a` instead of the one asked for.
  auto nul = db::open(std::string("a\0b", 3), kKey);
  ASSERT_FALSE(nul);
  // 0xff and 0xfe occur in no UTF-8 text, while SQLite expects its file names in UTF-8.
  auto not_utf8 = db::open(dir_.file("\xff\xfe.db"), kKey);
  ASSERT_FALSE(not_utf8);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("\xff\xfe.db")));
}

// Histories that do not match the embedded migrations stop the open before anything is applied.
TEST_F(OpenTest, MismatchedHistoriesFailTheOpen) {
  struct Case {
    const char* what;
    std::string history_sql;
    const char* phrase;
  };
  // Writes one history row by hand. The checksum goes in as quoted text, the way the runner stores
  // it.
  auto row = [](int v, const std::string& name, const std::string& sum) {
    return "INSERT INTO refinery_schema_history VALUES (" + std::to_string(v) + ", '" + name +
           "', '2025-01-01T00:00:00Z', '" + sum + "');";
  };
  // Takes a zero-based index, so sum(1) is the checksum of version 2.
  auto sum = [](int i) { return std::to_string(migrations::embedded()[i].checksum()); };
  // Each history breaks one rule: a version the program does not know, a known version with
  // another checksum, one with another name, and a hole. In the last, 1 and 3 are recorded but 2
  // is not, which is an error and not pending work because 2 lies below the highest applied
  // version. Version 4 is simply pending there.
  const Case cases[] = {
      {"unknown version 5", row(1, "init", sum(0)) + row(5, "future", "1"), "not embedded"},
      {"changed checksum", row(1, "init", sum(0)) + row(2, "tally_push", "12345"), "is different"},
      {"changed name", row(1, "init", sum(0)) + row(2, "tally_pish", sum(1)), "is different"},
      {"gap below highest", row(1, "init", sum(0)) + row(3, "tally_push_warnings", sum(2)),
       "missing migration V0002__tally_push"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto p = dir.file("velquor.db");
    {
      // The inner scope closes this handle before db::open works on the same file.
      RawDb raw(p);
      raw.run(
          "CREATE TABLE refinery_schema_history (version INT4 PRIMARY KEY, name VARCHAR(255), "
          "applied_on VARCHAR(255), checksum VARCHAR(255));" +
          c.history_sql);
    }
    auto r = db::open(p, kKey);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("migration failed: ")) << r.error().message;
    EXPECT_NE(r.error().message.find(c.phrase), std::string::npos) << r.error().message;
    RawDb raw(p);
    // The one table is the history table made by hand above. In the changed checksum case versions
    // 3 and 4 are still pending, so this shows that the whole history is checked before the first
    // of them runs.
    EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), "1")
        << "nothing applied";
  }
}

// A database left at each earlier version (by an older program) is brought up to date, and rows it
// holds survive.
TEST_F(OpenTest, UpgradesFromEachEarlierVersion) {
  // Stops at 3 because a database with all four applied has nothing left to upgrade.
  for (std::size_t done = 1; done <= 3; ++done) {
    SCOPED_TRACE(done);
    test::TempDir dir;
    auto p = dir.file("velquor.db");
    {
      RawDb raw(p);
      // Applies just the first `done` migrations, which gives the database the schema and the
      // history rows of that earlier version.
      auto r = migrations::run(raw.db, migrations::embedded().first(done));
      ASSERT_TRUE(r) << r.error();
      // tally_push_batch appears with the second migration, so a database at version 1 has no such
      // table to fill.
      if (done >= 2) {
        // Names only columns that exist from version 2 on, so the same statement works at versions
        // 2 and 3. The state and the counters take their defaults.
        raw.run(
            "INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, seq, "
            "total_records, records_json, next_attempt_at, created_at, updated_at) VALUES "
            "('0190c0de-0000-7000-8000-000000000001', '0190c0de-0000-7000-8000-0000000000aa', "
            "'account', 'tally-1a2b3c4d-x', 0, 3, '[]', '2025-06-15T11:00:00+00:00', "
            "'2025-06-15T11:00:00+00:00', '2025-06-15T11:00:00+00:00')");
      }
    }
    auto conn = db::open(p, kKey);
    ASSERT_TRUE(conn) << conn.error().display();
    conn->reset();
    RawDb raw(p);
    EXPECT_EQ(raw.one("SELECT count(*) FROM refinery_schema_history"), "4");
    EXPECT_EQ(raw.columns("tally_push_batch"),
              "id,session_id,resource_type,batch_key,state,attempts,seq,total_records,"
              "max_alterid,records_json,dispatch_status,c_created,c_updated,c_skipped,c_failed,"
              "c_deleted,errors_json,last_error,next_attempt_at,created_at,updated_at,"
              "warnings_json,vq_company_id");
    if (done >= 2) {
      // The row was written before vq_company_id existed, so the added column reads as NULL.
      // Without ifnull the whole joined text would be NULL and hide the surviving total of 3.
      EXPECT_EQ(raw.one("SELECT total_records || ':' || ifnull(vq_company_id, 'NULL') FROM "
                        "tally_push_batch"),
                "3:NULL");
    }
  }
}

// A migration and its history row commit together: a migration that fails half way leaves neither
// its first statements nor a history row, and the next start applies it again from the start.
TEST_F(OpenTest, FailedMigrationLeavesNothingBehind) {
  // The second migration fails at its last statement, as table `a` already exists from the first.
  // By then `b` has been created and filled, so there is real work to roll back.
  const migrations::Migration broken[] = {
      {1, "one", "CREATE TABLE a (x INTEGER);"},
      {2, "two", "CREATE TABLE b (x INTEGER); INSERT INTO b VALUES (1); CREATE TABLE a (y);"},
  };
  RawDb raw(path());
  auto r = migrations::run(raw.db, broken);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error applying update V0002__two: ")) << r.error();
  // Version 1 stays recorded: each migration commits on its own, and a later failure does not undo
  // the earlier ones.
  EXPECT_EQ(raw.one("SELECT group_concat(version) FROM refinery_schema_history"), "1");
  EXPECT_EQ(raw.one("SELECT count(*) FROM sqlite_master WHERE name = 'b'"), "0");

  // The first entry repeats the recorded one exactly. Any change to its name or SQL would give
  // another checksum and make the run stop at version 1.
  const migrations::Migration fixed[] = {
      {1, "one", "CREATE TABLE a (x INTEGER);"},
      {2, "two", "CREATE TABLE b (x INTEGER); INSERT INTO b VALUES (1);"},
  };
  // The fixed migration has another checksum, but version 2 was never recorded, so it applies.
  ASSERT_TRUE(migrations::run(raw.db, fixed));
  EXPECT_EQ(raw.one("SELECT group_concat(version) FROM refinery_schema_history"), "1,2");
  // One row and not two, because the insert of the failed attempt was rolled back with its table.
  EXPECT_EQ(raw.one("SELECT count(*) FROM b"), "1");
}

TEST_F(OpenTest, AbnormalEndOfWorkPoisonsTheConnection) {
  auto conn = db::open(path(), kKey);
  ASSERT_TRUE(conn);
  TallyPushRepository repo(*conn);
  bool ran = false;
  // The exception does not reach the caller: with_connection turns it into a Database error that
  // carries its text, and marks the connection unusable from then on.
  auto boom = repo.with_connection(
      [](sqlite3*) -> std::expected<void, StoreError> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().kind, StoreError::Database);
  EXPECT_NE(boom.error().message.find("boom"), std::string::npos);

  // Harmless work, and still refused: the poisoning is checked before the callback is called, so
  // `ran` stays false. There is no recovery on this connection.
  auto later = repo.with_connection([&](sqlite3*) -> std::expected<void, StoreError> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "connection mutex poisoned");
  EXPECT_FALSE(ran);
  // The repository's own queries meet the same check, so the state follows the connection and not
  // the call that failed.
  auto listed = repo.list_session(support::uuid_v7());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "connection mutex poisoned");
  auto latest = repo.latest_session_id(kCompany, kGuid);
  ASSERT_FALSE(latest) << "even the lookups that hide query failures report the poisoning";
}

}  // namespace
}  // namespace vq::sqlite::testing
