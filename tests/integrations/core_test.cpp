// The client's pure parts: configuration, the status mapping and the settings' integer reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "adapters/integrations/client.hpp"
#include "support/fakes/vault.hpp"

namespace vq::integrations {
namespace {

using ports::IntegrationsError;

// Null means the variable is unset and gives the default URL, while an empty string counts as a
// value and stays empty. Spaces and slashes come through untouched here, because trailing slashes
// are dropped later, when the client is built.
TEST(IntegrationsConfig, FromTheVariable) {
  EXPECT_EQ(integrations_config_from_value(nullptr).base_url, kDefaultIntegrationsUrl);
  EXPECT_EQ(integrations_config_from_value("").base_url, "");
  EXPECT_EQ(integrations_config_from_value(" http://127.0.0.1:9/// ").base_url,
            " http://127.0.0.1:9/// ");
  // The byte 0xFF cannot occur in UTF-8, so the whole value is given up for the default instead of
  // being repaired.
  EXPECT_EQ(integrations_config_from_value("https://x.example/\xff").base_url,
            kDefaultIntegrationsUrl);
  EXPECT_EQ(integrations_config_from_value(nullptr).timeout, std::chrono::seconds(30));
  EXPECT_TRUE(std::string(kDefaultIntegrationsUrl).starts_with("https://"));
}

TEST(IntegrationsConfig, ReadsTheEnvironmentVariable) {
  const char* saved = std::getenv(kIntegrationsUrlVariable);
  // The text is copied because the pointer from getenv may stop being valid once setenv or
  // unsetenv changes the same variable.
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv(kIntegrationsUrlVariable, "http://127.0.0.1:8123", 1);
  EXPECT_EQ(integrations_config_from_env().base_url, "http://127.0.0.1:8123");
  ::unsetenv(kIntegrationsUrlVariable);
  EXPECT_EQ(integrations_config_from_env().base_url, kDefaultIntegrationsUrl);
  // If the variable was unset at the start, the unsetenv above has already put things back. The
  // checks use EXPECT, so a failed one does not skip this restore.
  if (previous) ::setenv(kIntegrationsUrlVariable, previous->c_str(), 1);
}

TEST(IntegrationsConfig, ConstructorDropsEveryTrailingSlash) {
  auto vault = std::make_shared<vq::test::FakeVault>();
  for (const auto& [base, kept] : std::vector<std::pair<std::string, std::string>>{
           {"https://integrations.example///", "https://integrations.example"},
           {"http://127.0.0.1:5/", "http://127.0.0.1:5"},
           {"https://integrations.example", "https://integrations.example"},
           {"", ""}}) {
    // The URL passes through the constructor as given apart from its trailing slashes. An empty
    // base is accepted too and stays empty.
    auto client = new_integrations_client({.base_url = base}, vault);
    ASSERT_TRUE(client) << client.error().debug();
    EXPECT_EQ((*client)->base_url(), kept);
  }
}

TEST(ErrorFromResponse, StatusTable) {
  struct Case {
    int status;
    std::string body;
    IntegrationsError expected;
  };
  using E = IntegrationsError;
  // When the body is a JSON object with a detail member, that member is the text: a string as it
  // stands, another value written as compact JSON, so null becomes "null". Otherwise the whole
  // body is the text. 401, 404 and 413 drop the text, and statuses without a kind of their own
  // become Network, so 500 with body T gives "HTTP 500: T".
  const std::vector<Case> cases{
      {401, R"({"detail": "token expired"})", E{E::Unauthenticated, ""}},
      {401, "", E{E::Unauthenticated, ""}},
      {403, "not yours", E{E::Forbidden, "not yours"}},
      {403, R"({"detail": "company mismatch"})", E{E::Forbidden, "company mismatch"}},
      {404, R"({"detail": "gone"})", E{E::NotFound, ""}},
      {409, R"({"detail": "already bound"})", E{E::Conflict, "already bound"}},
      {409, R"({"message": "x"})", E{E::Conflict, R"({"message": "x"})"}},
      {413, "too big", E{E::PayloadTooLarge, ""}},
      {422, R"({"detail": [{"loc": ["body", "x"], "msg": "bad"}]})",
       E{E::Validation, R"([{"loc":["body","x"],"msg":"bad"}])"}},
      {422, R"({"detail": null})", E{E::Validation, "null"}},
      {422, R"({"detail": 5})", E{E::Validation, "5"}},
      {422, R"(["detail"])", E{E::Validation, R"(["detail"])"}},
      {500, "T", E{E::Network, "HTTP 500: T"}},
      {503, R"({"detail": "D"})", E{E::Network, "HTTP 503: D"}},
      {400, "", E{E::Network, "HTTP 400: "}},
      {429, R"({"detail": "slow down"})", E{E::Network, "HTTP 429: slow down"}},
      {302, "", E{E::Network, "HTTP 302: "}},
      {418, "{\"detail\"", E{E::Network, "HTTP 418: {\"detail\""}},
      // The body is text: bytes that are not UTF-8 become U+FFFD, in the detail and in the JSON.
      {403, "caf\xe9", E{E::Forbidden, "caf\xEF\xBF\xBD"}},
      {500, "\xff", E{E::Network, "HTTP 500: \xEF\xBF\xBD"}},
      {409, "{\"detail\": \"bound \xc3\"}", E{E::Conflict, "bound \xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_from_response(c.status, c.body), c.expected)
        << c.status << " " << c.body << " -> " << error_from_response(c.status, c.body).debug();
  }
}

TEST(SettingInteger, ParseTable) {
  // One sign and decimal digits are accepted, with Unicode white space allowed around them but not
  // inside. 9223372036854775807 is the largest value that fits, so one more gives nullopt and is
  // not clamped. The no-break space case is split into two literals because the hex escape would
  // otherwise take in the digit 5.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
      {"42", 42},
      {"  42 \t\n", 42},
      {"+7", 7},
      {"-3", -3},
      {"0", 0},
      {"\xc2\xa0"
       "5\xe3\x80\x80",
       5},  // no-break space and ideographic space around it
      {"9223372036854775807", 9223372036854775807LL},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"4 2", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_setting_integer(text), expected) << "'" << text << "'";
  }
  EXPECT_TRUE(is_blank(""));
  // The last three bytes are U+2003, the em space, so blankness covers Unicode white space as well
  // as ASCII.
  EXPECT_TRUE(is_blank(" \t\r\n\xe2\x80\x83"));
  EXPECT_FALSE(is_blank(" x "));
}

}  // namespace
}  // namespace vq::integrations
