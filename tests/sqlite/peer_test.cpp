// The file format against a real peer: SQLCipher's own command-line tool, with the raw key and
// SQLCipher 4's default settings, reads what the program wrote and writes what the program reads.
// Also the library the program is built with, its cipher settings, and a second connection to the
// same file.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "sqlite/fixture.hpp"

namespace vq::sqlite::testing {
namespace {

using namespace std::chrono;

// SQLCipher 4's defaults, as the library lists the settings of a connection.
constexpr const char* kDefaultSettings =
    "PRAGMA kdf_iter = 256000;\n"
    "PRAGMA cipher_page_size = 4096;\n"
    "PRAGMA cipher_use_hmac = 1;\n"
    "PRAGMA cipher_plaintext_header_size = 0;\n"
    "PRAGMA cipher_hmac_algorithm = HMAC_SHA512;\n"
    "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_SHA512;\n";

std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PeerTest : public StoreTest {
 protected:
  // Runs `sql` with the command-line tool on the database after keying it with `key`; answers
  // what the tool printed (standard output and errors) without the key statement's "ok".
  std::string tool(const std::string& sql, const std::string& key = kKey,
                   const std::filesystem::path& file = {}) {
    const auto script = dir_.write("script.sql", "PRAGMA key = \"x'" + key + "'\";\n" + sql);
    const std::string command = "sqlcipher -batch -bail '" +
                                (file.empty() ? path() : file).string() + "' < '" +
                                script.string() + "' 2>&1";
    std::FILE* out = ::popen(command.c_str(), "r");
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    ::pclose(out);
    if (text.starts_with("ok\n")) text.erase(0, 3);
    return text;
  }

  void close() {
    repo_.reset();
    conn_.reset();
  }

  void SetUp() override {
    ASSERT_EQ(std::system("command -v sqlcipher >/dev/null 2>&1"), 0)
        << "the sqlcipher command-line tool is missing: run scripts/setup";
    ASSERT_TRUE(tool("PRAGMA cipher_version;", kKey, dir_.file("probe.db")).starts_with("4."))
        << "the tool is not SQLCipher 4";
  }

  // A settings pragma's rows on the program's connection, one per line.
  std::string settings(const char* pragma) {
    auto r = repo_->with_connection([&](sqlite3* db) -> std::expected<std::string, StoreError> {
      auto stmt = VQ_TRY(Statement::prepare(db, pragma));
      std::string out;
      while (VQ_TRY(stmt.step())) out += VQ_TRY(stmt.text(0)) + "\n";
      return out;
    });
    EXPECT_TRUE(r) << pragma;
    return r.value_or("");
  }
};

TEST_F(PeerTest, ProgramIsBuiltOnSqlCipher4WithItsDefaultSettings) {
  open();
  EXPECT_TRUE(settings("PRAGMA cipher_version").starts_with("4."))
      << settings("PRAGMA cipher_version");
  EXPECT_GE(sqlite3_libversion_number(), 3046001) << sqlite3_libversion();
  EXPECT_EQ(settings("PRAGMA cipher_settings"), kDefaultSettings);
  EXPECT_EQ(tool("PRAGMA cipher_settings;", kKey, dir_.file("probe.db")), kDefaultSettings)
      << "the tool uses the same defaults";
}

TEST_F(PeerTest, ToolReadsWhatTheProgramWrote) {
  open();
  auto sid = support::uuid_v7();
  auto a = new_batch(sid, 0, 2);
  a.records_json = "[{\"name\":\"Sharma & Sons — ₹\",\"pad\":\"" + std::string(20000, 'p') + "\"}]";
  auto b = new_batch(sid, 1, 3);
  ASSERT_TRUE(repo_->enqueue_batches({a, b}, kCompany));
  ASSERT_TRUE(repo_->mark_done(a.id));
  close();

  EXPECT_EQ(tool("PRAGMA cipher_integrity_check;\nPRAGMA integrity_check;"), "ok\n");
  EXPECT_EQ(tool("SELECT group_concat(version, ',') FROM refinery_schema_history;"), "1,2,3,4\n");
  EXPECT_EQ(tool("SELECT seq, state, total_records, vq_company_id, records_json = '" +
                 a.records_json + "' FROM tally_push_batch ORDER BY seq;"),
            "0|done|2|42|1\n1|pending|3|42|0\n");
  EXPECT_EQ(tool("SELECT id FROM tally_push_batch WHERE seq = 1;"), b.id.to_string() + "\n");
  EXPECT_NE(tool("SELECT count(*) FROM tally_push_batch;", kOtherKey).find("not a database"),
            std::string::npos)
      << "another key reads nothing";
}

TEST_F(PeerTest, ProgramReadsWhatTheToolWrote) {
  ASSERT_EQ(tool("CREATE TABLE peer (x TEXT);\nINSERT INTO peer VALUES ('written by the tool');"),
            "");
  open();
  auto r = repo_->with_connection([](sqlite3* db) -> std::expected<std::string, StoreError> {
    auto stmt = VQ_TRY(Statement::prepare(db, "SELECT x FROM peer"));
    if (!VQ_TRY(stmt.step())) return std::string();
    return stmt.text(0);
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "written by the tool");
  auto batch = new_batch(support::uuid_v7(), 0);
  ASSERT_TRUE(repo_->insert_batch(batch, kCompany)) << "the migrations ran on the tool's file";
  close();
  EXPECT_EQ(tool("SELECT id FROM tally_push_batch;"), batch.id.to_string() + "\n");

  // A batch the tool stores is read as the program's own.
  const std::string sid = support::uuid_v7().to_string();
  ASSERT_EQ(tool("INSERT INTO tally_push_batch (id, session_id, resource_type, batch_key, seq, "
                 "total_records, records_json, vq_company_id, next_attempt_at, created_at, "
                 "updated_at) VALUES ('" +
                 support::uuid_v7().to_string() + "', '" + sid +
                 "', 'ledger', 'tally-1a2b3c4d-x', 0, 7, '[1]', '42', "
                 "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', "
                 "'2026-01-01T00:00:00+00:00');"),
            "");
  open();
  auto listed = repo_->list_session(*support::Uuid::parse(sid));
  ASSERT_TRUE(listed) << listed.error().display();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].total_records, 7u);
  EXPECT_EQ((*listed)[0].records_json, "[1]");
}

// The earlier builds wrote SQLCipher 3's format. Such a file is refused like a wrong key, and left
// as it was: those builds were never released, and SQLCipher 4's defaults do not read it.
TEST_F(PeerTest, SqlCipher3FileIsRefusedAndLeftAlone) {
  ASSERT_EQ(
      tool("PRAGMA cipher_compatibility = 3;\nCREATE TABLE t (x);\nINSERT INTO t VALUES (1);"), "");
  const std::string before = file_bytes(path());
  auto r = db::open(path(), kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not open encrypted database (bad key?)");
  EXPECT_EQ(file_bytes(path()), before);
  EXPECT_EQ(tool("PRAGMA cipher_compatibility = 3;\nSELECT x FROM t;"), "1\n");
}

// A second connection to the file (another process of the program, or a tool) waits for the lock
// the first one holds, instead of failing at once with "database is locked".
TEST_F(PeerTest, SecondConnectionWaitsForTheLock) {
  open();
  auto other = db::open(path(), kKey);
  ASSERT_TRUE(other) << other.error().display();
  TallyPushRepository second(*other, clock_);

  std::promise<void> locked;
  auto holder = std::async(std::launch::async, [&] {
    return repo_->with_connection([&](sqlite3* db) -> std::expected<void, StoreError> {
      VQ_TRY_VOID(exec(db, "BEGIN IMMEDIATE"));
      locked.set_value();
      std::this_thread::sleep_for(milliseconds(500));
      return exec(db, "COMMIT");
    });
  });
  locked.get_future().wait();
  // Without a busy timeout this fails at once with "database is locked".
  auto r = second.insert_batch(new_batch(support::uuid_v7(), 0), kCompany);
  ASSERT_TRUE(holder.get());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(scalar("SELECT count(*) FROM tally_push_batch"), "1");
}

}  // namespace
}  // namespace vq::sqlite::testing
