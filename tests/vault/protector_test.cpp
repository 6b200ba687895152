// Sealing with AES-256-GCM, and the owner-only key file.

#include <sys/stat.h>
#include <unistd.h>

#include "vault/fixture.hpp"

namespace vq::vault::testing {
namespace {

// Takes two digits at a time, so "0a1f" becomes the bytes 10 and 31.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(AesGcm, SealedFormMatchesAnIndependentImplementation) {
  // Key 00..1f, nonce 64..6f, name "auth.access_token" as associated data, sealed elsewhere.
  const std::string sealed = from_hex(
      "ff5651016465666768696a6b6c6d6e6f207eb20a16c920ff4b0e2ba5e3b0dc46e5bf0d4cb2556adc9af9a5");
  auto p = make_aes_gcm_protector(key_of(0), "test");
  EXPECT_EQ(p->unprotect("auth.access_token", sealed).value(), "hello vault");
  EXPECT_FALSE(p->unprotect("auth.other", sealed)) << "bound to its key name";
  // Byte 20 lies in the cipher text, which starts after 4 marker and 12 nonce bytes; GCM's tag
  // covers it, so one flipped bit makes the opening fail instead of yielding changed text.
  std::string altered = sealed;
  altered[20] ^= 1;
  EXPECT_FALSE(p->unprotect("auth.access_token", altered));
  EXPECT_FALSE(make_aes_gcm_protector(key_of(1), "x")->unprotect("auth.access_token", sealed));
  // Twenty bytes leave 4 after marker and nonce, too few for the 16-byte tag.
  EXPECT_FALSE(p->unprotect("auth.access_token", sealed.substr(0, 20)));
}

TEST(AesGcm, ProtectWritesMarkerNonceCipherAndTag) {
  auto p = make_aes_gcm_protector(key_of(7), "test");
  // Sealing adds 32 bytes whatever the length: the empty text becomes 32 bytes, "x" 33 and the
  // thousand 1032.
  for (std::string plain : {std::string(), std::string("x"), std::string(1000, 'y')}) {
    auto a = p->protect("k", plain).value();
    // The same name and text are sealed twice because a nonce used again under one key would break
    // GCM's protection.
    auto b = p->protect("k", plain).value();
    EXPECT_TRUE(is_sealed(a));
    EXPECT_EQ(a.size(), 4 + 12 + plain.size() + 16);
    EXPECT_NE(a, b) << "a fresh nonce every time";
    EXPECT_EQ(p->unprotect("k", a).value(), plain);
  }
  // Text can never look sealed: UTF-8 never begins with 0xFF.
  EXPECT_FALSE(is_sealed("plain text"));
  EXPECT_FALSE(is_sealed(""));
}

TEST(AesGcm, FurtherKeysOnlyOpen) {
  auto old_key = make_aes_gcm_protector(key_of(2), "key file");
  const std::string sealed_before = old_key->protect("tally.company_guid", "guid-1").value();
  // The old key stands last in the list, so opening its value means going on past keys that do not
  // fit.
  auto p = make_aes_gcm_protector(key_of(1), "secret service", {key_of(3), key_of(2)});
  EXPECT_EQ(p->unprotect("tally.company_guid", sealed_before).value(), "guid-1");
  EXPECT_FALSE(p->unprotect("tally.other", sealed_before)) << "still bound to its key name";
  const std::string sealed_now = p->protect("tally.company_guid", "guid-2").value();
  EXPECT_EQ(make_aes_gcm_protector(key_of(1), "x")->unprotect("tally.company_guid", sealed_now),
            "guid-2")
      << "new values are sealed under the first key";
  // Neither key alone opens both values: this and the next check show that new values do not use
  // the old key, and that the old value opened above through the further keys.
  EXPECT_FALSE(old_key->unprotect("tally.company_guid", sealed_now));
  EXPECT_FALSE(
      make_aes_gcm_protector(key_of(1), "x")->unprotect("tally.company_guid", sealed_before));
}

class KeyFileTest : public ::testing::Test {
 protected:
  std::filesystem::path key_path() const { return dir_.file("config/keys/vault-protection.key"); }
  test::TempDir dir_;
};

TEST_F(KeyFileTest, CreatedOnceOwnerOnlyAndReadBack) {
  auto first = load_or_create_key_file(key_path());
  ASSERT_TRUE(first) << first.error();
  struct stat st {};
  ASSERT_EQ(::stat(key_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto second = load_or_create_key_file(key_path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_all(key_path()).size(), 65u);
  for (auto& e : std::filesystem::directory_iterator(key_path().parent_path())) {
    EXPECT_EQ(e.path(), key_path()) << "no temporary file left behind";
  }
}

TEST_F(KeyFileTest, RefusedWhenOthersCouldReadOrOwnIt) {
  ASSERT_TRUE(load_or_create_key_file(key_path()));
  const std::string original = read_all(key_path());

  ASSERT_EQ(::chmod(key_path().c_str(), 0644), 0);
  auto readable = load_or_create_key_file(key_path());
  ASSERT_FALSE(readable);
  EXPECT_NE(readable.error().find("accessible by other users"), std::string::npos);
  // The mode is put back so that the next refusal can only be about the owner.
  ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);

  if (::geteuid() == 0) {  // only root can hand a file to another user
    ASSERT_EQ(::chown(key_path().c_str(), 65534, 65534), 0);
    auto foreign = load_or_create_key_file(key_path());
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().find("another user"), std::string::npos);
    ASSERT_EQ(::chown(key_path().c_str(), 0, 0), 0);
  }

  dir_.write("config/keys/vault-protection.key", "not a key");
  // With the mode right again, the refusal comes from the content alone.
  ASSERT_EQ(::chmod(key_path().c_str(), 0600), 0);
  auto junk = load_or_create_key_file(key_path());
  ASSERT_FALSE(junk);
  EXPECT_EQ(read_all(key_path()), "not a key") << "a damaged key file is never replaced";
  (void)original;
}

// A folder others may only read is tightened and used; one they may write is refused, since
// whoever could write there could have planted the key file already.
TEST_F(KeyFileTest, AReadableFolderIsTightenedAWritableOneRefused) {
  const auto folder = key_path().parent_path();
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // Leaves a sound key file in the folder, so the refusals below come from the folder's mode even
  // though the key itself could be read.
  ASSERT_TRUE(load_or_create_key_file(key_path()));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // 0730 lets the group write and 0703 everyone else; either one is enough for a refusal.
  for (mode_t mode : {0777, 0730, 0703}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    auto refused = load_or_create_key_file(key_path());
    ASSERT_FALSE(refused) << std::oct << mode;
    EXPECT_NE(refused.error().find("may be written by others"), std::string::npos)
        << refused.error();
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode) << "a refused folder is left as it was";
  }
}

TEST_F(KeyFileTest, MissingFoldersAreMadeOwnerOnlyWhateverTheUmask) {
  // A umask of 0 takes nothing away from the modes asked for, so the 0700 must come from the code.
  // The umask belongs to the whole process and is put back before the first ASSERT, which could
  // leave the test early.
  const mode_t before = ::umask(0);
  auto made = load_or_create_key_file(key_path());
  ::umask(before);
  ASSERT_TRUE(made) << made.error();
  // Walks up from keys to config and stops at the temporary folder, which the code under test did
  // not make.
  for (auto p = key_path().parent_path(); p != dir_.path(); p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(DefaultKeyFile, FollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied because the text getenv points to may change once setenv runs; old then serves only to
  // tell a variable that was empty from one that was not set.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(
      default_key_file_path().value(),
      std::filesystem::path("/somewhere/config/in.velquor.desktop/keys/vault-protection.key"));
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  // A relative path does not count in XDG_CONFIG_HOME, so the default under HOME applies; with no
  // HOME the check is left out.
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(default_key_file_path().value(),
              std::filesystem::path(home) / ".config/in.velquor.desktop/keys/vault-protection.key");
  }
  if (old) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace vq::vault::testing
