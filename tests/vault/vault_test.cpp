// The file vault: round trips, the written form, values stored in clear by an earlier writer,
// files that do not parse or cannot be read, decode failures, failed rewrites and poisoning.

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "support/common/log_capture.hpp"
#include "support/json.hpp"
#include "vault/fixture.hpp"

namespace vq::vault::testing {
namespace {

using ports::VaultError;

class VaultTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_.file("data/app/vault.json"); }
  // Each call opens the same file anew, as another start would; without an argument the protector
  // is the shared one, so what one vault sealed another can open.
  std::shared_ptr<FileSecretVault> open(std::shared_ptr<DataProtector> p = nullptr) {
    return open_vault(path(), p ? p : protector_);
  }
  // Needs the vault's folder to exist, since directory_iterator throws on a missing one.
  std::vector<std::filesystem::path> set_aside() const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(path().parent_path())) {
      if (e.path().filename().string().starts_with("vault.json.corrupt-")) out.push_back(e.path());
    }
    return out;
  }
  test::TempDir dir_;
  std::shared_ptr<DataProtector> protector_ = make_aes_gcm_protector(key_of(1), "test");
};

TEST_F(VaultTest, RoundTripsAndFileModes) {
  auto v = open();
  EXPECT_EQ(v->get("auth.access_token").error(), (VaultError{VaultError::NotFound, ""}));
  EXPECT_FALSE(v->contains("auth.access_token").value());
  EXPECT_FALSE(std::filesystem::exists(path().parent_path())) << "opening writes nothing";

  // The length is given because the text starts with a NUL byte, at which a plain C string would
  // end.
  const std::string binary("\x00\xff\x01 \"\\\n", 7);
  ASSERT_TRUE(v->set("auth.access_token", "tok-123"));
  ASSERT_TRUE(v->set("empty", ""));
  ASSERT_TRUE(v->set("bin", binary));
  ASSERT_TRUE(v->set("auth.access_token", "tok-456"));
  EXPECT_EQ(v->get("auth.access_token").value(), "tok-456");
  EXPECT_EQ(v->get("empty").value(), "");
  EXPECT_EQ(v->get("bin").value(), binary);
  EXPECT_TRUE(v->contains("empty").value());

  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read_all(path()).find("tok-456"), std::string::npos) << "values are sealed at rest";

  auto again = open();
  EXPECT_EQ(again->get("auth.access_token").value(), "tok-456");
  EXPECT_EQ(again->get("bin").value(), binary);

  // Removing a name the vault does not hold is a success, so callers need not ask first.
  ASSERT_TRUE(again->remove("never-set"));
  ASSERT_TRUE(again->remove("auth.access_token"));
  EXPECT_EQ(again->get("auth.access_token").error().kind, VaultError::NotFound);
  ASSERT_TRUE(again->remove("empty"));
  ASSERT_TRUE(again->remove("bin"));
  EXPECT_EQ(read_all(path()), "{}");
  for (auto& e : std::filesystem::directory_iterator(path().parent_path())) {
    EXPECT_EQ(e.path(), path()) << "no temporary file left behind";
  }
}

TEST_F(VaultTest, KeysAreTextThatSurvivesTheFile) {
  auto v = open();
  const std::string unicode = "uploads.vendor_ledger.Caf\xc3\xa9 \xe0\xa4\x85";
  // The count of nine takes in the NUL in the middle and the one that closes the literal. Both
  // must survive, which JSON can do only by escaping them.
  const std::string with_nul("odd\0key\x01", 9);
  ASSERT_TRUE(v->set(unicode, "ledger"));
  ASSERT_TRUE(v->set(with_nul, "nul"));
  // Bytes that are not UTF-8 cannot be kept as the key they are: refused, nothing written.
  const std::string before = read_all(path());
  // A byte UTF-8 does not use, a lead byte with nothing after it, and the three-byte form of a
  // surrogate, which UTF-8 forbids.
  for (const std::string& bad :
       {std::string("uploads.x\xff"), std::string("\xc3"), std::string("k\xed\xa0\x80")}) {
    auto r = v->set(bad, "lost");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (VaultError{VaultError::Backend, "key is not UTF-8 text"}));
    // The refused value does not stay in memory either, unlike after a failed rewrite, where the
    // new value can still be read.
    EXPECT_EQ(v->get(bad).error().kind, VaultError::NotFound);
  }
  EXPECT_EQ(read_all(path()), before);
  auto again = open();
  EXPECT_EQ(again->get(unicode).value(), "ledger");
  EXPECT_EQ(again->get(with_nul).value(), "nul");
}

TEST_F(VaultTest, WrittenForm) {
  EXPECT_EQ(FileSecretVault::render({}), "{}");
  // Quotes and line breaks in names are escaped; the braces stand on lines of their own and no
  // line break ends the text.
  EXPECT_EQ(FileSecretVault::render({{"a", "QQ=="}, {"b\"\n", "Yg=="}}),
            "{\n  \"a\": \"QQ==\",\n  \"b\\\"\\n\": \"Yg==\"\n}");

  auto visible = std::make_shared<VisibleProtector>();
  auto v = open(visible);
  ASSERT_TRUE(v->set("app.db_key", "k1"));
  // Set second but written first: entries are ordered by name, so the file does not depend on the
  // order of the calls.
  ASSERT_TRUE(v->set("a", ""));
  const std::string sealed_key = support::base64_encode(std::string(kSealMarker) + "app.db_key:k1");
  const std::string sealed_a = support::base64_encode(std::string(kSealMarker) + "a:");
  EXPECT_EQ(read_all(path()),
            "{\n  \"a\": \"" + sealed_a + "\",\n  \"app.db_key\": \"" + sealed_key + "\"\n}");
}

TEST_F(VaultTest, ReadersAcceptAnyOrderWhiteSpaceAndLaterDuplicates) {
  auto visible = std::make_shared<VisibleProtector>();
  auto b64 = [](const std::string& name, const std::string& v) {
    return support::base64_encode(std::string(kSealMarker) + name + ":" + v);
  };
  dir_.write("data/app/vault.json", "\t{ \"z\" :\"" + b64("z", "1") + "\",\"a\":\"" +
                                        b64("a", "old") + "\", \"a\": \"" + b64("a", "new") +
                                        "\"}\n ");
  auto v = open(visible);
  EXPECT_EQ(v->get("z").value(), "1");
  EXPECT_EQ(v->get("a").value(), "new");
}

TEST_F(VaultTest, ValuesWrittenInClearAreReadAndRewrittenSealed) {
  // The token decodes to text without the seal marker, which is how clear text is told from
  // sealed. The value of "broken" has three characters, which is no whole base64 group.
  dir_.write("data/app/vault.json", "{\"auth.access_token\": \"" +
                                        support::base64_encode("plain-token") +
                                        "\", \"broken\": \"abc\", \"empty\": \"\"}");
  auto v = open();
  EXPECT_EQ(v->get("auth.access_token").value(), "plain-token");
  EXPECT_EQ(v->get("empty").value(), "");
  auto file = support::Json::parse(read_all(path()));
  auto token = support::base64_decode(file["auth.access_token"].get<std::string>()).value();
  EXPECT_TRUE(is_sealed(token));
  EXPECT_EQ(token.find("plain-token"), std::string::npos);
  EXPECT_EQ(file["broken"], "abc") << "a value that does not decode stays as it was";
  EXPECT_TRUE(is_sealed(support::base64_decode(file["empty"].get<std::string>()).value()));
  EXPECT_EQ(open()->get("auth.access_token").value(), "plain-token");
}

TEST_F(VaultTest, SealedUnderAnotherKeyFailsWithBackend) {
  ASSERT_TRUE(open()->set("auth.access_token", "tok"));
  auto other = open(make_aes_gcm_protector(key_of(99), "other user"));
  auto got = other->get("auth.access_token");
  ASSERT_FALSE(got);
  // Backend and not NotFound, so that a caller does not take a value it cannot open for a missing
  // one and replace it; contains answers true below because the name is there, whether or not its
  // value opens.
  EXPECT_EQ(got.error().kind, VaultError::Backend);
  EXPECT_TRUE(other->contains("auth.access_token").value());
  // A value moved to another key does not open either (the key name is bound into the seal).
  auto text = support::Json::parse(read_all(path()));
  dir_.write("data/app/vault.json", "{\"moved\": " + text["auth.access_token"].dump() + "}");
  EXPECT_EQ(open()->get("moved").error().kind, VaultError::Backend);
}

// Each group of four yields its bytes whatever the unused bits of its last character hold.
TEST_F(VaultTest, GroupsWithUnusedBitsSetAreRead) {
  // QR== holds the six-bit values 16 and 17, 010000 010001: the first eight bits are 65, an A, and
  // the last four, 0001, are dropped. QQ== differs just in those four. In QUJ= the last two of 18
  // bits are dropped, leaving AB.
  dir_.write("data/app/vault.json", "{\"one\": \"QR==\", \"two\": \"QUJ=\", \"zero\": \"QQ==\"}");
  auto v = open();
  EXPECT_EQ(v->get("one").value(), "A");
  EXPECT_EQ(v->get("two").value(), "AB");
  EXPECT_EQ(v->get("zero").value(), "A");
}

// Vaults of several writers on one file (as two processes were): every rewrite has a temporary
// file of its own, so a reader only ever finds a whole file, and no temporary file is left.
TEST_F(VaultTest, ConcurrentWritersNeverLeaveAHalfWrittenFile) {
  ASSERT_TRUE(open()->set("seed", "x"));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = read_all(path());
      // Empty text is passed over, since read_all also returns it when the file could not be
      // opened.
      if (!text.empty() && !support::parse_json_strict(text, false)) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has a vault object of its own, so no lock inside one object keeps them apart.
      // The test checks the form of the file, not whose entries it ends up with.
      auto mine = open();
      for (int i = 0; i < 20; ++i) {
        (void)mine->set("w" + std::to_string(w) + "." + std::to_string(i),
                        std::string(2000, static_cast<char>('a' + w)));
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set only after the writers have finished, so the reader keeps reading until the last rewrite
  // is done.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  ASSERT_TRUE(support::parse_json_strict(read_all(path()), false));
  for (auto& e : std::filesystem::directory_iterator(path().parent_path())) {
    EXPECT_EQ(e.path(), path()) << "no temporary file left behind";
  }
}

TEST_F(VaultTest, UndecodableStoredTexts) {
  // Three characters are no whole group, a star is outside the alphabet, and a pad sign may stand
  // only at the end.
  dir_.write("data/app/vault.json", "{\"three\": \"abc\", \"star\": \"ab*d\", \"pad\": \"a=bc\"}");
  auto v = open();
  EXPECT_EQ(v->get("three").error(),
            (VaultError{VaultError::Backend, "decode error: invalid base64 length"}));
  EXPECT_EQ(v->get("star").error(),
            (VaultError{VaultError::Backend, "decode error: invalid base64 character"}));
  EXPECT_EQ(v->get("pad").error().message, "decode error: invalid base64 character");
  // A value that does not decode still counts as held; set and remove work on it too, so the entry
  // can be mended or dropped.
  EXPECT_TRUE(v->contains("three").value());
  ASSERT_TRUE(v->set("three", "fixed"));
  EXPECT_EQ(v->get("three").value(), "fixed");
  ASSERT_TRUE(v->remove("star"));
  EXPECT_FALSE(v->contains("star").value());
}

// A file that does not parse opens as an empty vault and is set aside, untouched, before the next
// change writes a new file.
TEST_F(VaultTest, FilesThatDoNotParseAreSetAside) {
  // In turn: no JSON, a value that is not text, a list in place of an object, text after the
  // object, a byte that is not UTF-8, and an empty file.
  const std::string cases[] = {
      "not json", "{\"a\": 1}", "[\"a\"]", "{\"a\": \"QQ==\"} trailing", "{\"a\": \"\xff\"}", "",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // A fresh folder for each case, so set_aside counts only the files of that case.
    std::filesystem::remove_all(path().parent_path());
    dir_.write("data/app/vault.json", text);
    auto v = open();
    EXPECT_FALSE(v->contains("a").value());
    EXPECT_EQ(read_all(path()), text) << "opening leaves it alone";
    EXPECT_TRUE(set_aside().empty());
    ASSERT_TRUE(v->set("k", "v"));
    auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_all(aside[0]), text);
    EXPECT_EQ(open()->get("k").value(), "v");
    ASSERT_TRUE(v->set("k2", "v2"));
    EXPECT_EQ(set_aside().size(), 1u) << "set aside once";
  }
}

// A vault file that cannot be read is never overwritten; the vault answers Backend until the file
// can be read again.
TEST_F(VaultTest, UnreadableFileIsNeverOverwritten) {
  // The path exists but cannot be read as a file, unlike a missing one, which opens as an empty
  // vault.
  std::filesystem::create_directories(path());  // a folder where the file should be
  auto v = open();
  auto s = v->set("k", "v");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, VaultError::Backend);
  EXPECT_NE(s.error().message.find("cannot be read"), std::string::npos) << s.error().message;
  EXPECT_EQ(v->get("k").error().kind, VaultError::Backend) << "not NotFound: the file may hold it";
  EXPECT_EQ(v->contains("k").error().kind, VaultError::Backend);
  EXPECT_TRUE(std::filesystem::is_directory(path()));

  // Once the file can be read, the same vault object reads it and works again.
  std::filesystem::remove(path());
  // Another vault writes the file, so v can have this value only by reading the file again.
  ASSERT_TRUE(open()->set("k", "from-file"));
  EXPECT_EQ(v->get("k").value(), "from-file");
  // The set must build on what was just read: a rewrite from an empty state would lose k.
  ASSERT_TRUE(v->set("j", "x"));
  EXPECT_EQ(open()->get("k").value(), "from-file");
  EXPECT_EQ(open()->get("j").value(), "x");
}

TEST_F(VaultTest, FailedRewriteKeepsTheValueInMemory) {
  dir_.write("blocker", "a file, not a folder");
  auto v = open_vault(dir_.file("blocker/vault.json"), protector_);
  auto s = v->set("k", "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, VaultError::Backend);
  // The error speaks of the file alone: this vault goes on with the new value, but a later start
  // would not find it.
  EXPECT_EQ(v->get("k").value(), "new");
  EXPECT_FALSE(v->remove("k"));
  EXPECT_EQ(v->get("k").error().kind, VaultError::NotFound) << "removed from memory all the same";
}

TEST_F(VaultTest, ProtectionUnavailableRefusesWritesButReadsClearValues) {
  dir_.write("data/app/vault.json", "{\"legacy\": \"" + support::base64_encode("old") + "\"}");
  auto v = open(make_unavailable_protector("no key"));
  // Clear text needs no key to be read; that it cannot be sealed afterwards does not stop the
  // read.
  EXPECT_EQ(v->get("legacy").value(), "old");
  auto s = v->set("auth.access_token", "tok");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, VaultError::Backend);
  EXPECT_EQ(read_all(path()).find("tok"), std::string::npos) << "never stored in clear";
}

TEST_F(VaultTest, AnExceptionPoisonsTheVault) {
  auto visible = std::make_shared<VisibleProtector>();
  auto v = open(visible);
  ASSERT_TRUE(v->set("a", "1"));
  visible->throw_on_protect = true;
  EXPECT_EQ(v->set("b", "2").error().kind, VaultError::Backend);
  // The protector works again from here on, so the refusals below come from the vault's own state
  // and not from it.
  visible->throw_on_protect = false;
  const VaultError poisoned{VaultError::Backend, "vault lock poisoned"};
  EXPECT_EQ(v->get("a").error(), poisoned);
  EXPECT_EQ(v->set("c", "3").error(), poisoned);
  EXPECT_EQ(v->remove("a").error(), poisoned);
  EXPECT_EQ(v->contains("a").error(), poisoned);
  EXPECT_EQ(poisoned.debug(), "Backend(\"vault lock poisoned\")");
  EXPECT_EQ((VaultError{VaultError::NotFound, ""}).debug(), "NotFound");
  // The poison belongs to the object: a new vault on the same file reads the value stored before.
  EXPECT_EQ(open(visible)->get("a").value(), "1");
}

TEST_F(VaultTest, NothingSecretReachesTheLog) {
  // Capturing starts before the first vault, so lines from opening, from sealing the clear value
  // and from setting the damaged file aside are looked through as well.
  test::LogCapture logs;
  dir_.write("data/app/vault.json",
             "{\"legacy\": \"" + support::base64_encode("legacy-secret") + "\"}");
  auto v = open();
  ASSERT_TRUE(v->set("auth.access_token", "very-secret-token"));
  ASSERT_TRUE(v->get("legacy"));
  dir_.write("data/app/vault.json", "garbage");
  auto broken = open();
  ASSERT_TRUE(broken->set("x", "another-secret"));
  test::expect_no_secret(logs.lines(), {"very-secret-token", "legacy-secret", "another-secret"});
}

}  // namespace
}  // namespace vq::vault::testing
