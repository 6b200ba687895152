/*
 * Pins down, mostly with tables of inputs, how the updater decides whether there is something to
 * install. Version parsing and ordering come first because read_manifest() rests on them: it takes
 * the running version as a SemVer and yields a release only for a higher one. The channel selects
 * which endpoint Updater::build() checks, and the URL rule has a table of its own. Manifests are
 * literal strings, so these tests need no server.
 */
#include <gtest/gtest.h>

#include "desktop/updates/semver.hpp"
#include "desktop/updates/updater.hpp"

namespace vq::desktop::updates {
namespace {

TEST(SemVerTest, ParsesAndRefuses) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: refused
  };
  // The accepted texts come back unchanged except for one leading lower-case v. Numeric fields
  // take no leading zeros, in the pre-release part either (1.2.3-01), and must fit 64 bits:
  // 18446744073709551615 is the largest such number and one more is refused.
  const Case cases[] = {
      {"0.8.1", "0.8.1"},
      {"v0.9.0", "0.9.0"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"1.2.3-rc.1+build.5", "1.2.3-rc.1+build.5"},
      {"1.2.3+20260101", "1.2.3+20260101"},
      {"10.20.30-alpha-x.0", "10.20.30-alpha-x.0"},
      {"18446744073709551615.0.0", "18446744073709551615.0.0"},
      {"", nullptr},
      {"1.2", nullptr},
      {"1.2.3.4", nullptr},
      {"01.2.3", nullptr},
      {"1.02.3", nullptr},
      {"1.2.3-01", nullptr},
      {"1.2.3-", nullptr},
      {"1.2.3-a..b", nullptr},
      {"1.2.3+", nullptr},
      {"1.2.3-be_ta", nullptr},
      {"V1.2.3", nullptr},
      {"vv1.2.3", nullptr},
      {" 1.2.3", nullptr},
      {"1.2.3 ", nullptr},
      {"-1.2.3", nullptr},
      {"1.x.3", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const auto& c : cases) {
    auto v = SemVer::parse(c.text);
    if (c.normalised == nullptr) {
      EXPECT_FALSE(v.has_value()) << c.text;
      // EXPECT_FALSE does not stop the test, so error() is read only when there is one.
      if (!v) {
        EXPECT_TRUE(v.error().starts_with("invalid version")) << v.error();
      }
    } else {
      ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
      EXPECT_EQ(v->to_string(), c.normalised);
    }
  }
  // The second argument turns off the tolerance for a leading v.
  EXPECT_FALSE(SemVer::parse("v1.2.3", false).has_value());
}

TEST(SemVerTest, OrdersByPrecedence) {
  // Ascending, as semver.org lists them, plus numeric fields compared as numbers.
  const char* ascending[] = {"0.8.0",       "0.8.1-alpha",    "0.8.1-alpha.1", "0.8.1-alpha.beta",
                             "0.8.1-beta",  "0.8.1-beta.2",   "0.8.1-beta.11", "0.8.1-rc.1",
                             "0.8.1",       "0.8.2",          "0.9.0",         "0.10.0",
                             "1.0.0-0.3.7", "1.0.0-x.7.z.92", "1.0.0",         "2.0.0"};
  // Each of the 16 versions is compared with all of them, itself included, so the position in the
  // array is the expected answer in both directions. Comparing as text would fail here: 0.10.0
  // must follow 0.9.0, and beta.11 must follow beta.2.
  const auto n = std::size(ascending);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const auto a = SemVer::parse(ascending[i]).value();
      const auto b = SemVer::parse(ascending[j]).value();
      EXPECT_EQ(a < b, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(a == b, i == j) << ascending[i] << " vs " << ascending[j];
    }
  }
  // Build metadata is kept by to_string() but does not count in comparisons.
  EXPECT_EQ(SemVer::parse("1.0.0+a").value(), SemVer::parse("1.0.0+b").value());
}

TEST(ChannelTest, OnlyBetaInAnyCaseSelectsTheBetaChannel) {
  struct Case {
    const char* value;
    Channel channel;
  };
  // The whole value has to match, with no trimming of spaces. The last two rows hold bytes above
  // 0x7F, which a plain char may store as negative numbers, so folding the case must cope with
  // them; the last is also exactly as long as "beta".
  const Case cases[] = {
      {nullptr, Channel::Stable},
      {"", Channel::Stable},
      {"beta", Channel::Beta},
      {"BETA", Channel::Beta},
      {"BeTa", Channel::Beta},
      {"bEtA", Channel::Beta},
      {"beta ", Channel::Stable},
      {" beta", Channel::Stable},
      {"betas", Channel::Stable},
      {"bet", Channel::Stable},
      {"stable", Channel::Stable},
      {"b\xC3\xA9ta", Channel::Stable},
      {"\xFF\xFE\xFD\xFC", Channel::Stable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_from_env(c.value), c.channel) << (c.value ? c.value : "(unset)");
  }
}

TEST(UpdateUrlTest, HttpsOrLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://updates.velquor.in/desktop/latest.json", true},
      {"HTTPS://updates.velquor.in/desktop/latest.json", true},
      {"http://127.0.0.1:8080/desktop/latest.json", true},
      {"http://127.9.9.9/x", true},
      {"http://[::1]:9/x", true},
      {"http://updates.velquor.in/desktop/latest.json", false},
      {"http://127.0.0.1.example.com/x", false},
      {"ftp://updates.velquor.in/x", false},
      {"file:///etc/passwd", false},
      {"updates.velquor.in/desktop/latest.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_update_url(c.url).has_value(), c.allowed) << c.url;
}

TEST(StatusTextTest, StatusWithItsReasonPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(302), "302 Found");
  // A code without a known phrase is given as the bare number, with no space after it.
  EXPECT_EQ(status_text(599), "599");
}

// Reads manifests as version 0.8.1 would. The target is left at its default, which the tests
// expect to be linux-x86_64.
class ManifestTest : public ::testing::Test {
 protected:
  ManifestTest() {
    // Not a usable key, and it need not be: reading a manifest only passes it on into the Release.
    settings_.public_key = "PUBKEY";
    settings_.current_version = "0.8.1";
  }
  // The result has two layers. An error means the manifest is broken, while a value holding an
  // empty optional means it is sound but offers nothing newer.
  std::expected<std::optional<Release>, std::string> read(const std::string& body) {
    return read_manifest(body, SemVer::parse("0.8.1").value(), settings_);
  }
  UpdaterSettings settings_;
};

TEST_F(ManifestTest, ReadsTheReleaseForThisPlatform) {
  auto r = read(R"({"version":"v0.9.0","notes":"Faster sync","pub_date":"2026-12-01T10:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://u/w.exe","signature":"W"},
                 "linux-x86_64":{"url":"https://u/l.run","signature":"L"}}})");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  // The first star opens the expected, the second the optional; both were asserted above.
  const Release& release = **r;
  EXPECT_EQ(release.version, "0.9.0");
  EXPECT_EQ(release.download_url, "https://u/l.run");
  EXPECT_EQ(release.signature, "L");
  EXPECT_EQ(release.notes, "Faster sync");
  EXPECT_EQ(release.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(release.public_key, "PUBKEY");
  EXPECT_EQ(release.target, "linux-x86_64");
}

// Without "platforms", the url and signature stand at the top level and serve whatever platform
// asks.
TEST_F(ManifestTest, ReadsTheSinglePlatformForm) {
  auto r = read(R"({"version":"1.0.0","url":"https://u/p","signature":"S"})");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->download_url, "https://u/p");
  EXPECT_EQ((*r)->signature, "S");
  EXPECT_FALSE((*r)->notes.has_value());
}

TEST_F(ManifestTest, EqualOrOlderVersionIsNoUpdate) {
  // 0.8.1-rc.1 precedes the release 0.8.1, and 0.8.1+build.2 equals it because build metadata is
  // ignored, so neither is an update.
  for (const char* v : {"0.8.1", "v0.8.1", "0.8.0", "0.8.1-rc.1", "0.8.1+build.2"}) {
    // No entry for this platform is needed when there is nothing to install.
    for (const char* rest : {R"("platforms":{"windows-x86_64":{"url":"u","signature":"s"}})",
                             R"("platforms":{})", R"("url":"https://u/p","signature":"S")"}) {
      // The second version with the second rest gives {"version":"v0.8.1","platforms":{}}.
      const std::string body = std::string(R"({"version":")") + v + "\"," + rest + "}";
      auto r = read(body);
      ASSERT_TRUE(r.has_value()) << body << ": " << r.error();
      EXPECT_FALSE(r->has_value()) << body;
    }
  }
}

TEST_F(ManifestTest, RefusesBrokenManifests) {
  struct Case {
    const char* body;
    const char* error;
  };
  // A repeated member is refused, so neither of the two values is picked silently. A null
  // "platforms" counts as absent, which is why that row complains about the missing "url" of the
  // single-platform form. The wording also tells the level: "the platform" for an entry, "the
  // manifest" for the top.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"[1]", "not an object"},
      {R"({"version":"0.9.0","url":"a","url":"b","signature":"s"})", "duplicate member"},
      {R"({"url":"https://u/p","signature":"S"})", "has no \"version\""},
      {R"({"version":9,"url":"https://u/p","signature":"S"})",
       "\"version\" of the manifest is not"},
      {R"({"version":"nine","url":"https://u/p","signature":"S"})", "invalid version"},
      {R"({"version":"0.9.0","notes":1,"url":"https://u/p","signature":"S"})", "\"notes\""},
      {R"({"version":"0.9.0","pub_date":"yesterday","url":"u","signature":"S"})", "RFC 3339"},
      {R"({"version":"0.9.0","signature":"S"})", "has no \"url\""},
      {R"({"version":"0.9.0","url":"https://u/p"})", "has no \"signature\""},
      {R"({"version":"0.9.0","platforms":[]})", "\"platforms\" is not an object"},
      {R"({"version":"0.9.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "no release for the platform \"linux-x86_64\""},
      {R"({"version":"0.9.0","platforms":{"linux-x86_64":"u"}})", "is not an object"},
      {R"({"version":"0.9.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the platform \"linux-x86_64\" has no \"signature\""},
      {R"({"version":"0.9.0","platforms":null})", "has no \"url\""},
      // The form is the manifest's whatever its version.
      {R"({"version":"0.8.1"})", "the manifest has no \"url\""},
      {R"({"version":"0.8.0","url":"https://u/p"})", "the manifest has no \"signature\""},
      {R"({"version":"0.8.1","url":1,"signature":"S"})", "\"url\" of the manifest is not"},
      {R"({"version":"0.8.1","platforms":[]})", "\"platforms\" is not an object"},
  };
  for (const auto& c : cases) {
    auto r = read(c.body);
    // An ASSERT, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.body << ": " << r.error();
  }
}

TEST(UpdaterBuildTest, RefusesUnusableSettings) {
  UpdaterSettings settings;
  settings.stable_endpoint = "https://updates.velquor.in/desktop/latest.json";
  settings.beta_endpoint = "http://updates.velquor.in/desktop/beta/latest.json";
  settings.current_version = "0.8.1";
  // Only the endpoint of the chosen channel is checked: the beta one is plain http, yet the stable
  // updater builds.
  auto stable = Updater::build(settings, Channel::Stable);
  ASSERT_TRUE(stable.has_value()) << stable.error();
  EXPECT_EQ(stable->endpoint(), settings.stable_endpoint);
  auto beta = Updater::build(settings, Channel::Beta);
  ASSERT_FALSE(beta.has_value());
  EXPECT_NE(beta.error().find("only https"), std::string::npos) << beta.error();
  // A manifest may write v0.9.0, but the program's own version has to come without the v.
  settings.current_version = "v0.8.1";
  EXPECT_FALSE(Updater::build(settings, Channel::Stable).has_value());
}

TEST(UpdaterBuildTest, BuiltInSettingsNameTheUpdateHostsTwoManifests) {
  const auto settings = built_in_updater_settings();
  // Raising the program's version means changing this line too.
  EXPECT_EQ(settings.current_version, "0.8.1");
  EXPECT_EQ(settings.target, "linux-x86_64");
  EXPECT_TRUE(settings.stable_endpoint.starts_with("https://"));
  EXPECT_TRUE(settings.stable_endpoint.ends_with("/desktop/latest.json"));
  // The beta address is the stable one with its last part moved down a folder:
  // .../desktop/latest.json becomes .../desktop/beta/latest.json.
  EXPECT_EQ(settings.beta_endpoint,
            settings.stable_endpoint.substr(
                0, settings.stable_endpoint.size() - std::string("/latest.json").size()) +
                "/beta/latest.json");
  EXPECT_EQ(settings.public_key.size(), 152u);
}

}  // namespace
}  // namespace vq::desktop::updates
