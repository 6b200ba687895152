// The database key: kept when readable, made only when the vault has none, the orphaned database
// moved aside first, and never used unless stored.

#include "adapters/vault/db_key.hpp"
#include "support/common/log_capture.hpp"
#include "vault/fixture.hpp"

namespace vq::vault::testing {
namespace {

using ports::VaultError;

// A vault whose answers the test decides.
struct ScriptedVault final : ports::SecretVault {
  // An untouched vault answers NotFound, which sends ensure_db_key down the path that makes a new
  // key; a test overwrites this to offer a stored key or a failure.
  std::expected<std::string, VaultError> get_answer =
      std::unexpected(VaultError{VaultError::NotFound, ""});
  std::expected<void, VaultError> set_answer{};
  // Each set is recorded before it is answered, even one that is then refused, so the size tells
  // how many writes were tried.
  std::vector<std::pair<std::string, std::string>> sets;
  std::expected<void, VaultError> set(const std::string& k, const std::string& v) override {
    sets.emplace_back(k, v);
    return set_answer;
  }
  // The name and earlier sets are ignored: reading back what was just set still gives get_answer.
  std::expected<std::string, VaultError> get(const std::string&) override { return get_answer; }
  std::expected<void, VaultError> remove(const std::string&) override { return {}; }
  std::expected<bool, VaultError> contains(const std::string&) override { return false; }
};

// Lower case only, the form in which new keys are made; 64 hex digits spell 32 bytes.
bool is_hex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class DbKeyTest : public ::testing::Test {
 protected:
  std::filesystem::path db() const { return dir_.file("velquor.db"); }
  // The two side files are those SQLite keeps beside a database in write-ahead mode. Each gets its
  // own text, so a test can tell which file ended up under which name.
  void make_db() {
    dir_.write("velquor.db", "old database");
    dir_.write("velquor.db-wal", "old wal");
    dir_.write("velquor.db-shm", "old shm");
  }
  // Sorted because directory_iterator gives no fixed order and the tests compare by position.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  test::TempDir dir_;
};

TEST_F(DbKeyTest, NewKeyIsStoredAndKept) {
  auto vault = open_vault(dir_.file("vault.json"), make_aes_gcm_protector(key_of(3), "t"));
  auto key = ensure_db_key(*vault, db());
  ASSERT_TRUE(key) << key.error().display();
  EXPECT_TRUE(is_hex64(*key));
  EXPECT_EQ(vault->get("app.db_key").value(), *key);
  // A second vault object over the same file shows that the key reached the disk and not just the
  // memory of the first.
  auto again = ensure_db_key(
      *open_vault(dir_.file("vault.json"), make_aes_gcm_protector(key_of(3), "t")), db());
  EXPECT_EQ(again.value(), *key);
  // The wrapping key is the same here, so a different result shows that the database key is not
  // derived from it alone.
  EXPECT_NE(
      ensure_db_key(*open_vault(dir_.file("other.json"), make_aes_gcm_protector(key_of(3), "t")),
                    dir_.file("other.db"))
          .value(),
      *key);
}

TEST_F(DbKeyTest, StoredKeyIsReturnedAndTheDatabaseLeftAlone) {
  make_db();
  ScriptedVault v;
  // Upper-case digits pass as a stored key too and come back unchanged, although is_hex64 would
  // refuse them.
  const std::string stored(64, 'A');
  v.get_answer = stored;
  EXPECT_EQ(ensure_db_key(v, db()).value(), stored);
  EXPECT_TRUE(v.sets.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"velquor.db", "velquor.db-shm", "velquor.db-wal"}));
}

TEST_F(DbKeyTest, VaultFailuresOtherThanNotFoundKeepEverything) {
  make_db();
  // With either failure the vault may still hold the key, so making another would shut out the
  // data in the existing database.
  for (auto kind : {VaultError::Backend, VaultError::Denied}) {
    ScriptedVault v;
    v.get_answer = std::unexpected(VaultError{kind, "decode error: invalid base64 length"});
    auto r = ensure_db_key(v, db());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ports::StoreError::Database);
    EXPECT_NE(r.error().message.find("cannot be read"), std::string::npos);
    EXPECT_TRUE(v.sets.empty()) << "the stored key is never replaced";
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"velquor.db", "velquor.db-shm", "velquor.db-wal"}));
}

TEST_F(DbKeyTest, NewKeyMovesAnOrphanedDatabaseAsideFirst) {
  make_db();
  ScriptedVault v;
  auto key = ensure_db_key(v, db());
  ASSERT_TRUE(key);
  ASSERT_EQ(v.sets.size(), 1u);
  EXPECT_EQ(v.sets[0], (std::pair<std::string, std::string>{"app.db_key", *key}));
  // Sorting puts the bare name first, since it is the start of the other two, then -shm before
  // -wal. The suffix stays last, so the moved files still form one set by SQLite's naming.
  auto n = names();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(db()));
  const std::string base = n[0];
  EXPECT_TRUE(base.starts_with("velquor.db.orphan-")) << base;
  EXPECT_EQ(n[1], base + "-shm");
  EXPECT_EQ(n[2], base + "-wal");
  EXPECT_EQ(read_all(dir_.file(base)), "old database");
  EXPECT_EQ(read_all(dir_.file(base + "-wal")), "old wal");
}

TEST_F(DbKeyTest, MalformedStoredKeyIsReplaced) {
  // One digit short, the right length with a letter outside hex, and no text at all: each is a
  // successful read, so it is the form of the key that gets it replaced.
  for (std::string bad : {std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
    ScriptedVault v;
    v.get_answer = bad;
    auto key = ensure_db_key(v, db());
    ASSERT_TRUE(key);
    EXPECT_TRUE(is_hex64(*key));
    EXPECT_EQ(v.sets.size(), 1u);
  }
}

TEST_F(DbKeyTest, KeyThatCannotBeStoredIsNotUsed) {
  ScriptedVault v;
  v.set_answer = std::unexpected(VaultError{VaultError::Backend, "disk full"});
  auto r = ensure_db_key(v, db());
  // An error and no key: a database written under a key that was not kept could not be opened at
  // the next start.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("could not be stored"), std::string::npos);
  EXPECT_NE(r.error().message.find("disk full"), std::string::npos);
}

// A vault file that does not parse loses the database key with it: the database is moved aside
// as well, and one ERROR says so, naming both kept files and the reason.
TEST_F(DbKeyTest, AVaultThatDoesNotParseIsNamedWithTheDatabaseInOneError) {
  make_db();
  dir_.write("vault.json", "{\"app.db_key\": \"QUJD");  // cut off mid-write
  // Capturing starts before the vault is opened, so that a line logged while opening would count
  // towards the one ERROR as well.
  test::LogCapture logs;
  auto vault = open_vault(dir_.file("vault.json"), make_aes_gcm_protector(key_of(3), "test"));
  auto key = ensure_db_key(*vault, db());
  ASSERT_TRUE(key);

  auto errors = std::vector<support::Json>{};
  for (const auto& e : logs.events()) {
    if (e["level"] == "ERROR") errors.push_back(e);
  }
  ASSERT_EQ(errors.size(), 1u);
  const auto& fields = errors[0]["fields"];
  const std::filesystem::path vault_aside = fields["vault_file"].get<std::string>();
  const std::filesystem::path db_aside = fields["database_file"].get<std::string>();
  EXPECT_TRUE(vault_aside.filename().string().starts_with("vault.json.corrupt-")) << vault_aside;
  EXPECT_TRUE(db_aside.filename().string().starts_with("velquor.db.orphan-")) << db_aside;
  EXPECT_NE(fields["reason"].get<std::string>().find("not JSON"), std::string::npos);
  EXPECT_EQ(read_all(vault_aside), "{\"app.db_key\": \"QUJD") << "kept as it was";
  EXPECT_EQ(read_all(db_aside), "old database");
  EXPECT_EQ(vault->get("app.db_key").value(), *key);

  // The next start finds a sound vault: no new key, no further line.
  logs.clear();
  auto again = open_vault(dir_.file("vault.json"), make_aes_gcm_protector(key_of(3), "test"));
  EXPECT_EQ(ensure_db_key(*again, db()).value(), *key);
  for (const auto& e : logs.events()) EXPECT_NE(e["level"], "ERROR") << e.dump();
}

}  // namespace
}  // namespace vq::vault::testing
