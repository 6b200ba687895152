// The sign-in and company client against the fake cloud over loopback HTTP.

#include <gtest/gtest.h>

#include <cstdlib>

#include "adapters/cloud/internal.hpp"
#include "cloud/fixture.hpp"
#include "support/common/log_capture.hpp"

namespace vq::cloud::test {
namespace {

using namespace std::chrono_literals;
using ports::AuthCompany;
using ports::AuthError;
using ports::AuthSession;

// Runs the sign-in and company client over real HTTP against a fake server. A test sets the
// replies for a path, calls the client, and checks the decoded result or the AuthError together
// with the requests the server recorded. The error kinds split the outcomes: Unauthenticated for a
// 401, Rejected for other 4xx answers, Network for 5xx, redirects and failed connections, and
// Decode for a successful status with an unusable body. Some operations treat a 401 as an answer
// instead. Other tests cover the configuration and keep secrets out of the log.
class AuthClientTest : public ::testing::Test {
 protected:
  // Declared before the client because the client's configuration is built from it; members are
  // also destroyed in reverse order, so the server outlives the client.
  FakeCloud fake;
  std::shared_ptr<CloudAuthClient> client = make_client<CloudAuthClient>(config_for(fake));
};

// ---- Configuration and construction -------------------------------------------------------------

class EnvGuard {
 public:
  // Remembers the variable's value on entry so that the destructor can put it back, even when a
  // test returns early. The environment belongs to the whole process, and later tests would
  // otherwise see the change.
  explicit EnvGuard(const char* name) : name_(name) {
    // The text is copied, since the pointer from getenv may stop being valid once setenv is
    // called.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    // Unset and empty are different states for the configuration, so a variable that was not there
    // is removed again, not set to an empty text.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without copying the name, so the name must outlive the guard; a string
  // literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CloudConfig, FromEnvironment) {
  // Made before the first unsetenv, or the original value would already be lost.
  EnvGuard guard("VELQUOR_API_URL");
  unsetenv("VELQUOR_API_URL");
  // Without the variable, the built-in address and a timeout of 30 seconds apply.
  EXPECT_EQ(cloud_config_from_env().base_url, "https://api.velquor.in");
  EXPECT_EQ(cloud_config_from_env().timeout, 30s);
  setenv("VELQUOR_API_URL", " https://x.test/p/ ", 1);
  EXPECT_EQ(cloud_config_from_env().base_url, " https://x.test/p/ ");  // unchanged
  setenv("VELQUOR_API_URL", "", 1);
  // A variable that is set but empty is taken as it is and does not bring the default back.
  EXPECT_EQ(cloud_config_from_env().base_url, "");
  // The byte ff cannot occur in UTF-8. A value that is not valid text is dropped in favour of the
  // default.
  setenv("VELQUOR_API_URL", "https://\xff.test", 1);
  EXPECT_EQ(cloud_config_from_env().base_url, "https://api.velquor.in");
}

TEST(CloudConfig, ConstructionStripsSlashesAndSetsHttpsOnlyIgnoringCase) {
  // All trailing slashes go, not just one, so a base of nothing but slashes ends up empty. The
  // https-only flag follows the scheme of the base.
  const std::tuple<std::string, std::string, bool> cases[] = {
      {"https://api.velquor.in", "https://api.velquor.in", true},
      {"https://x.test/prefix///", "https://x.test/prefix", true},
      {"HTTPS://X.TEST/", "HTTPS://X.TEST", true},  // upper case keeps the https-only rule
      {"http://127.0.0.1:9/", "http://127.0.0.1:9", false},
      {"///", "", false},
  };
  for (const auto& [base, stripped, https_only] : cases) {
    auto c = new_cloud_client(CloudConfig{.base_url = base});
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->base_url, stripped);
    EXPECT_EQ(c->client->options().https_only, https_only) << base;
    EXPECT_EQ(c->client->options().timeout, 30s);
    EXPECT_EQ(c->api_url("/sign_in"), stripped + "/api/v1/sign_in");
    // The uploads client is built separately, so it is checked to strip the base in the same way.
    auto u = new_uploads_client(CloudConfig{.base_url = base});
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->base_url, stripped);
  }
}

TEST(CloudConfig, PathPrefixAndTrailingSlashReachTheServer) {
  FakeCloud fake;
  fake.route("POST", "/prefix/api/v1/sign_in_with_password",
             Reply::json(200, {{"data", {{"access_token", "t"}}}}));
  // The base ends in two slashes. If they were kept, the request would miss the route set above
  // and the sign-in would fail.
  auto c = make_client<CloudAuthClient>(CloudConfig{.base_url = fake.api_base() + "/prefix//"});
  ASSERT_TRUE(c->sign_in_with_password("a@b.in", "pw").has_value());
  EXPECT_EQ(fake.requests_to("/prefix/api/v1/sign_in_with_password").size(), 1u);
}

TEST(CloudConfig, HttpBaseOffLoopbackNeverSendsTheToken) {
  // An http base naming another host: refused before anything is sent.
  auto c = make_client<CloudAuthClient>(CloudConfig{.base_url = "http://192.0.2.1:9"});
  auto r = c->user_companies(kToken);
  ASSERT_FALSE(r.has_value());
  // The refusal has the same kind as a failed connection, so callers cannot tell the two apart by
  // kind.
  EXPECT_EQ(r.error().kind, AuthError::Network);
}

TEST(CloudConfig, EmptyBaseFailsEveryRequestWithoutLogLine) {
  vq::test::LogCapture logs;
  auto c = make_client<CloudAuthClient>(CloudConfig{.base_url = ""});
  auto r = c->sign_in_with_password("a@b.in", "pw");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AuthError::Network);
  // No usable address can be formed from an empty base, so the request fails before it starts; a
  // request that times out does leave a line.
  EXPECT_TRUE(logs.lines().empty());
}

// ---- Operations ---------------------------------------------------------------------------------

TEST_F(AuthClientTest, PasswordSignInSendsJsonAndReadsTheSession) {
  // The reply mixes in members the client does not know, unknown and extra, which must not disturb
  // the reading.
  fake.route("POST", "/api/v1/sign_in_with_password",
             Reply::json(200, Json::parse(R"({"data":{"access_token":"T1","user_id":-7,
               "user_email":"a@b.in","company_id":42,"company_seo":"acme",
               "companies":[{"id":42,"name":"Acme","seo":"acme","gst":null,"extra":[1]}],
               "unknown":{"x":1}},"message":"Welcome"})")));
  // The spaces and the quote are sent as typed, with the quote escaped for JSON; the client does
  // not trim the address.
  auto s = client->sign_in_with_password(" A@b.in ", "p\"w");
  ASSERT_TRUE(s.has_value()) << s.error().debug();
  // The company's seo member fills company_seo, a null gst counts as absent, and a missing
  // is_default reads as false. The message comes from outside data here, because the session has
  // none of its own.
  EXPECT_EQ(*s, (AuthSession{.access_token = "T1",
                             .user_id = -7,
                             .user_email = "a@b.in",
                             .company_id = 42,
                             .company_seo = "acme",
                             .companies = {AuthCompany{.id = 42,
                                                       .name = "Acme",
                                                       .company_seo = "acme",
                                                       .is_default = false,
                                                       .gst = std::nullopt}},
                             .message = "Welcome"}));
  const auto reqs = fake.requests_to("/api/v1/sign_in_with_password");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The exact text is compared, which also fixes the order of the two members.
  EXPECT_EQ(reqs[0].body, R"({"email":" A@b.in ","password":"p\"w"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // No token exists before signing in, and no company is chosen, so neither header may be present
  // at all.
  EXPECT_EQ(reqs[0].header_count("Authorization"), 0u);
  EXPECT_EQ(reqs[0].header_count("X-Company-Id"), 0u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "Velquor-Desktop/0.8.1");
}

TEST_F(AuthClientTest, SessionMessageRulesAndMinimalSession) {
  // The two replies are used in turn. The first has the token as its sole member, the least a
  // session needs.
  fake.route("POST", "/api/v1/sign_in",
             {Reply::json(200, Json::parse(R"({"data":{"access_token":"T"}})")),
              Reply::json(200, Json::parse(R"({"data":{"access_token":"T","message":"own"},
                                               "message":"outer"})"))});
  auto a = client->sign_in("a@b.in", "123456");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, AuthSession{.access_token = "T"});
  auto b = client->sign_in("a@b.in", "123456");
  ASSERT_TRUE(b.has_value());
  // With a message in both places, the one inside data wins over the outer one.
  EXPECT_EQ(b->message, "own");
  // The code is sent as text, not as a number, so a leading zero would survive.
  EXPECT_EQ(fake.requests_to("/api/v1/sign_in")[0].body,
            R"({"email":"a@b.in","otp_code":"123456"})");
}

TEST_F(AuthClientTest, SessionDecodingFailures) {
  // Absent and null differ: a session without companies is fine, but a null there is refused. The
  // large user id is one above the highest signed 64-bit value. Giving both seo and company_seo is
  // reported as a duplicate field, since they fill the same one, while the same name given twice
  // is a duplicate member.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"message":"hi"})", "response missing `data`"},
      {R"({"data":null})", "response missing `data`"},
      {R"({"data":{"access_token":"T","user_id":"12"}})", "expected i64"},
      {R"({"data":{"access_token":"T","user_id":1.5}})", "expected i64"},
      {R"({"data":{"access_token":"T","user_id":9223372036854775808}})", "expected i64"},
      {R"({"data":{"access_token":"T","companies":null}})", "expected a sequence"},
      {R"({"data":{"access_token":null}})", "expected a string"},
      {R"({"data":{"user_id":1}})", "missing field `access_token`"},
      {R"({"data":{"access_token":"T","companies":[{"name":"x"}]}})", "missing field `id`"},
      {R"({"data":{"access_token":"T","companies":[{"id":1,"seo":"a","company_seo":"b"}]}})",
       "duplicate field `company_seo`"},
      {R"({"data":{"access_token":"T","companies":[{"id":1,"is_default":null}]}})",
       "expected a boolean"},
      {R"({"data":{"access_token":"T","access_token":"U"}})", "duplicate member `access_token`"},
      // A name given twice in a record read (envelope, session, company) fails, known or not.
      {R"({"data":{"access_token":"T","companies":[],"companies":[]}})",
       "duplicate member `companies`"},
      {R"({"data":{"access_token":"T","companies":[{"id":1,"name":"a","name":"b"}]}})",
       "duplicate member `name`"},
      {R"({"data":{"access_token":"T"},"message":"a","message":"b"})",
       "duplicate member `message`"},
      {R"({"data":{"access_token":"T"},"note":{"k":1,"k":2},"note":1})", "duplicate member `note`"},
      {"{\"data\":\n {\"access_token\":\"T\"},\n \"data\":1}", "at line 3 column"},
      {"not json", "at line 1 column"},
      {"", "at line"},
      {R"([1])", "expected struct ApiEnvelope"},
  };
  for (const auto& [body, fragment] : cases) {
    // The body is sent as raw text, because a Json value could not hold broken input or a repeated
    // name.
    fake.route("POST", "/api/v1/sign_in_with_password", Reply::text(200, body, "application/json"));
    auto r = client->sign_in_with_password("a@b.in", "pw");
    ASSERT_FALSE(r.has_value()) << body;
    // The status was 200, so the fault lies in the content, and it must not look like a network
    // failure.
    EXPECT_EQ(r.error().kind, AuthError::Decode) << body;
    // Just a fragment is looked for, as some messages also carry the position in the body.
    EXPECT_NE(r.error().message.find(fragment), std::string::npos)
        << body << " -> " << r.error().message;
  }
}

// Members the readers skip are skipped whatever their value: names repeated inside them are taken,
// at every level of every answer.
TEST_F(AuthClientTest, RepeatedNamesInsideSkippedMembersAreTaken) {
  // Here too the replies are raw text so that the repeated names survive. The repeats sit in meta,
  // unknown and extra, which the reader passes over, while the records it does read hold each name
  // once.
  fake.route("POST", "/api/v1/sign_in_with_password",
             Reply::text(200, R"({"meta":{"a":1,"a":[{"b":1,"b":2}]},"data":{"access_token":"T",
               "unknown":{"x":1,"x":2},"companies":[{"id":4,"extra":{"k":1,"k":2},"seo":"s"}]},
               "message":"hi"})",
                         "application/json"));
  fake.route("POST", "/api/v1/companies",
             Reply::text(201, R"({"data":{"id":9,"raw":[{"id":1,"id":2}]},"links":{"a":1,"a":2}})",
                         "application/json"));
  fake.route("GET", "/api/v1/users/user_companies",
             Reply::text(200, R"({"data":[{"id":2,"tags":{"t":1,"t":2}}],"page":{"n":1,"n":2}})",
                         "application/json"));
  auto s = client->sign_in_with_password("a@b.in", "pw");
  ASSERT_TRUE(s.has_value()) << s.error().debug();
  // The members after the skipped ones are still found: seo follows extra, and message follows
  // data.
  EXPECT_EQ(*s, (AuthSession{.access_token = "T",
                             .companies = {AuthCompany{.id = 4, .company_seo = "s"}},
                             .message = "hi"}));
  // The same leniency is checked for the other two decoders, one taking a single company and one a
  // list.
  auto c = client->create_company(kToken, std::nullopt, {.name = "x"});
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  EXPECT_EQ(*c, AuthCompany{.id = 9});
  auto list = client->user_companies(kToken);
  ASSERT_TRUE(list.has_value()) << list.error().debug();
  EXPECT_EQ(*list, std::vector<AuthCompany>{AuthCompany{.id = 2}});
}

TEST_F(AuthClientTest, ErrorStatusesOfSignIn) {
  // A 401 drops the server's message. Other 4xx answers keep it, or fall back to a fixed sentence
  // when the body is HTML or the message is null. A 5xx keeps its message as well, and without a
  // body the status is named instead. The redirect is reported rather than followed, so the
  // password in the request is not passed on to another host.
  const std::tuple<Reply, AuthError> cases[] = {
      {Reply::json(401, {{"message", "bad"}}), {AuthError::Unauthenticated, ""}},
      {Reply::json(422, {{"message", "Invalid email or password"}}),
       {AuthError::Rejected, "Invalid email or password"}},
      {Reply::text(422, "<html>oops</html>", "text/html"),
       {AuthError::Rejected, "Request was rejected."}},
      {Reply::json(400, {{"message", nullptr}}), {AuthError::Rejected, "Request was rejected."}},
      {Reply::json(404, {{"message", "no route"}}), {AuthError::Rejected, "no route"}},
      {Reply::json(500, {{"message", "down"}}), {AuthError::Network, "down"}},
      {Reply::status_only(502), {AuthError::Network, "server returned status 502"}},
      {Reply::status_only(302).with_header("Location", "https://elsewhere.test/"),
       {AuthError::Network, "server returned status 302"}},
  };
  for (const auto& [reply, expected] : cases) {
    fake.route("POST", "/api/v1/sign_in_with_password", reply);
    auto r = client->sign_in_with_password("a@b.in", "pw");
    // The loop must stop here if a reply was taken as success, since reading the error of a value
    // is undefined.
    ASSERT_FALSE(r.has_value()) << reply.status;
    EXPECT_EQ(r.error(), expected) << reply.status;
  }
}

TEST_F(AuthClientTest, NoResponseHeadInTimeIsNetworkAndLogged) {
  vq::test::LogCapture logs;
  // This client waits 300 ms while the reply is held back for 2 s, so the time limit ends the call
  // and the test stays short.
  auto slow = make_client<CloudAuthClient>(config_for(fake, 300ms));
  fake.route("GET", "/api/v1/users/user_companies", Reply::json(200, {}).with_delay(2s));
  auto r = slow->user_companies(kToken);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AuthError::Network);
  // One line for one failed request; a second one would point to a hidden retry or double logging.
  EXPECT_EQ(logs.with_message("cloud API request failed").size(), 1u);
}

TEST_F(AuthClientTest, BodyCutOffAfterTheHeadIsDecode) {
  Reply r = Reply::json(200, {{"data", Json::array()}});
  // The connection closes after 3 bytes of the body, when the head with its status 200 has already
  // arrived.
  r.drop_after_bytes = 3;
  fake.route("GET", "/api/v1/users/user_companies", r);
  auto res = client->user_companies(kToken);
  ASSERT_FALSE(res.has_value());
  // Once the head is in, a broken body counts as undecodable and not as a network failure, unlike
  // the timeout in the previous test.
  EXPECT_EQ(res.error().kind, AuthError::Decode);
}

TEST_F(AuthClientTest, OneTimeCodeRequest) {
  // The message is optional, so an empty object is a success without text, but an empty body is
  // not JSON and fails. A data member is looked at too: one with just a user_id is refused. Names
  // repeated inside the unread meta are accepted, while a repeated message is not.
  const std::tuple<Reply, std::expected<std::optional<std::string>, AuthError::Kind>> cases[] = {
      {Reply::json(200, {{"message", "Code sent"}}), std::optional<std::string>("Code sent")},
      {Reply::json(200, Json::object()), std::optional<std::string>()},
      {Reply::status_only(200), std::unexpected(AuthError::Decode)},
      {Reply::json(200, {{"data", {{"user_id", 1}}}}), std::unexpected(AuthError::Decode)},
      {Reply::json(422, {{"message", "Unknown email"}}), std::unexpected(AuthError::Rejected)},
      {Reply::text(200, R"({"message":"Code sent","meta":{"a":1,"a":2}})", "application/json"),
       std::optional<std::string>("Code sent")},
      {Reply::text(200, R"({"message":"a","message":"b"})", "application/json"),
       std::unexpected(AuthError::Decode)},
  };
  for (const auto& [reply, expected] : cases) {
    fake.route("POST", "/api/v1/sign_in_otp_code", reply);
    auto r = client->sign_in_otp_code("a@b.in");
    // Both sides must agree on success before either is dereferenced below.
    ASSERT_EQ(r.has_value(), expected.has_value()) << reply.body;
    if (r) {
      EXPECT_EQ(*r, *expected);
    } else {
      EXPECT_EQ(r.error().kind, expected.error());
    }
  }
  // The first recorded request stands for the rest, as the loop sends the same address each time.
  EXPECT_EQ(fake.requests_to("/api/v1/sign_in_otp_code")[0].body, R"({"email":"a@b.in"})");
}

TEST_F(AuthClientTest, TokenCheck) {
  // A 401 is a proper answer here, namely that the token is no longer valid. A 403 or a 500 says
  // nothing about that and stays an error, so a caller does not take an outage for a signed-out
  // user.
  const std::pair<int, std::expected<bool, AuthError::Kind>> cases[] = {
      {204, true},
      {200, true},
      {401, false},
      {403, std::unexpected(AuthError::Rejected)},
      {500, std::unexpected(AuthError::Network)},
  };
  for (const auto& [status, expected] : cases) {
    // Setting the route again makes the next call meet the new status.
    fake.route("GET", "/api/v1/authenticate_access_token", Reply::status_only(status));
    auto r = client->authenticate_access_token(kToken);
    ASSERT_EQ(r.has_value(), expected.has_value()) << status;
    if (r) {
      EXPECT_EQ(*r, *expected) << status;
    } else {
      EXPECT_EQ(r.error().kind, expected.error()) << status;
    }
  }
  const auto reqs = fake.requests_to("/api/v1/authenticate_access_token");
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(AuthClientTest, SignOut) {
  // The replies serve the three calls in order: accepted, token already expired, server down.
  fake.route("POST", "/api/v1/sign_out",
             {Reply::status_only(204), Reply::json(401, {{"message", "expired"}}),
              Reply::json(500, {{"message", "down"}})});
  EXPECT_TRUE(client->sign_out(kToken).has_value());
  // An expired token means there is no session left to end, so the 401 counts as success.
  EXPECT_TRUE(client->sign_out(kToken).has_value());
  auto r = client->sign_out(kToken);
  ASSERT_FALSE(r.has_value());
  // A server failure is passed on with its message, because the session may still be open there.
  EXPECT_EQ(r.error(), (AuthError{AuthError::Network, "down"}));
  const auto reqs = fake.requests_to("/api/v1/sign_out");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(reqs[0].body, "");
  // The request has no body, so it must not announce a type for one.
  EXPECT_EQ(reqs[0].header_count("Content-Type"), 0u);
}

TEST_F(AuthClientTest, CreateCompanySendsTrimmedFormParts) {
  fake.route("POST", "/api/v1/companies",
             Reply::json(201, Json::parse(R"({"data":{"id":9,"name":"Acme","is_default":true}})")));
  // The name ends in a no-break space, written as its two UTF-8 bytes, which has to be trimmed
  // like an ordinary one. The other fields cover blank, empty and absent values.
  ports::NewCompany input{.name = "  Acme Traders\xc2\xa0",
                          .gstin = "   ",
                          .address_1 = std::nullopt,
                          .city = " Pune ",
                          .state = "",
                          .postal_code = std::nullopt,
                          .country = std::nullopt};
  auto c = client->create_company(kToken, 42, input);
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  // The result is what the server answered, not what was sent: the name is Acme although Acme
  // Traders went out.
  EXPECT_EQ(*c, (AuthCompany{.id = 9, .name = "Acme", .is_default = true}));
  const auto reqs = fake.requests_to("/api/v1/companies");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Company-Id"), "42");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  auto parts = reqs[0].multipart();
  ASSERT_TRUE(parts.has_value()) << parts.error();
  // Of the seven fields just the name and the city have content; the blank gstin and the empty
  // state are left out like the absent ones.
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "name");
  EXPECT_EQ((*parts)[0].body, "Acme Traders");
  // The address fields are nested by writing the bracketed name into the part.
  EXPECT_EQ((*parts)[1].name, "address[city]");
  EXPECT_EQ((*parts)[1].body, "Pune");
  // A file name would make a server treat the part as an uploaded file, so plain fields carry
  // neither that nor a type.
  for (const auto& p : *parts) {
    EXPECT_FALSE(p.file_name.has_value());
    EXPECT_FALSE(p.content_type.has_value());
  }
}

TEST_F(AuthClientTest, CreateCompanyAllPartsInOrderAndEmptyName) {
  fake.route("POST", "/api/v1/companies", Reply::json(201, {{"data", {{"id", 1}}}}));
  ASSERT_TRUE(client
                  ->create_company(kToken, std::nullopt,
                                   {.name = "N",
                                    .gstin = "G",
                                    .address_1 = "A",
                                    .city = "C",
                                    .state = "S",
                                    .postal_code = "P",
                                    .country = "IN"})
                  .has_value());
  // The name is the exception to leaving out blank fields: it is sent even when nothing remains
  // after trimming, which leaves the refusal to the server.
  ASSERT_TRUE(client->create_company(kToken, std::nullopt, {.name = "  "}).has_value());
  const auto reqs = fake.requests_to("/api/v1/companies");
  ASSERT_EQ(reqs.size(), 2u);
  // Without a company id the header is left out altogether, not sent empty.
  EXPECT_EQ(reqs[0].header_count("X-Company-Id"), 0u);
  auto all = reqs[0].multipart();
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> names;
  for (const auto& p : *all) names.push_back(p.name);
  // The order of the parts is fixed, and the gstin field goes out under the name gst.
  EXPECT_EQ(names, (std::vector<std::string>{"name", "gst", "address[address_1]", "address[city]",
                                             "address[state]", "address[postal_code]",
                                             "address[country]"}));
  auto empty = reqs[1].multipart();
  ASSERT_TRUE(empty.has_value());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].name, "name");
  EXPECT_EQ((*empty)[0].body, "");
}

TEST_F(AuthClientTest, CreateCompanyAnswerShapes) {
  // A missing data and a null one give the same message, worded for this operation. A repeated
  // name is refused even when both values are equal, as with seo.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":null})", "create company response missing `data`"},
      {R"({})", "create company response missing `data`"},
      {R"({"data":{"name":"x"}})", "missing field `id`"},
      {R"({"data":{"id":1},"data":{"id":2}})", "duplicate member `data`"},
      {R"({"data":{"id":1,"id":2}})", "duplicate member `id`"},
      {R"({"data":{"id":1,"seo":"a","seo":"a"}})", "duplicate member `seo`"},
      {"", "at line"},
  };
  for (const auto& [body, fragment] : cases) {
    fake.route("POST", "/api/v1/companies", Reply::text(201, body, "application/json"));
    auto r = client->create_company(kToken, std::nullopt, {.name = "x"});
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().kind, AuthError::Decode) << body;
    EXPECT_NE(r.error().message.find(fragment), std::string::npos) << r.error().message;
  }
  // From here the route answers 401, which for this operation is an error, unlike in the token
  // check and the sign-out.
  fake.route("POST", "/api/v1/companies", Reply::json(401, Json::object()));
  EXPECT_EQ(client->create_company(kToken, 1, {.name = "x"}).error().kind,
            AuthError::Unauthenticated);
}

TEST_F(AuthClientTest, CompanyList) {
  // Five replies are queued for one path, so the calls below must stay in this order and number.
  fake.route("GET", "/api/v1/users/user_companies",
             {Reply::json(200, Json::parse(R"({"data":[{"id":2,"name":"B","company_seo":"b"},
                                                     {"id":1,"is_default":true}]})")),
              Reply::json(200, Json::object()), Reply::json(200, {{"data", nullptr}}),
              Reply::json(200, Json::parse(R"({"data":[{"id":1},{"name":"no id"}]})")),
              Reply::text(200, R"({"data":[{"id":1},{"id":2,"gst":"g","gst":"g"}]})",
                          "application/json")});
  auto a = client->user_companies(kToken);
  ASSERT_TRUE(a.has_value());
  // The first company uses the long name company_seo where other replies use seo; both fill the
  // same field. The second has no name, which is allowed.
  EXPECT_EQ(*a, (std::vector<AuthCompany>{{.id = 2, .name = "B", .company_seo = "b"},
                                          {.id = 1, .is_default = true}}));
  // This call meets the reply without data and the next one the null data; each means no companies
  // and is not an error.
  EXPECT_EQ(client->user_companies(kToken)->size(), 0u);
  EXPECT_EQ(client->user_companies(kToken)->size(), 0u);
  // One entry without an id fails the whole list, so the valid company beside it is not returned
  // alone.
  auto bad = client->user_companies(kToken);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, AuthError::Decode);
  auto repeated = client->user_companies(kToken);
  ASSERT_FALSE(repeated.has_value());
  // The column is where the second gst name ends: 36 characters come before it and the quoted name
  // takes 5, giving 41.
  EXPECT_EQ(repeated.error(),
            (AuthError{AuthError::Decode, "duplicate member `gst` at line 1 column 41"}));
  const auto reqs = fake.requests_to("/api/v1/users/user_companies");
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  // The list belongs to the user, not to a company, so no company header goes with it.
  EXPECT_EQ(reqs[0].header_count("X-Company-Id"), 0u);
}

TEST_F(AuthClientTest, WrittenCompanyReadsBackUnchanged) {
  const AuthCompany c{.id = 5,
                      .name = "N",
                      .company_seo = std::nullopt,
                      .is_default = true,
                      .gst = "27AAAAA0000A1Z5"};
  const Json written = support::to_json(c);
  // An absent company_seo is written as null and not left out, and the members keep this fixed
  // order.
  EXPECT_EQ(written.dump(),
            R"({"id":5,"name":"N","company_seo":null,"is_default":true,"gst":"27AAAAA0000A1Z5"})");
  // The reader must accept its own writer's output, including the null, or a saved company could
  // not be loaded again.
  EXPECT_EQ(detail::read_auth_company(written), c);
}

TEST_F(AuthClientTest, TokenWithLineBreakIsRefusedBeforeSending) {
  vq::test::LogCapture logs;
  // A line break in a header value would end the header and let the rest pass as another one, here
  // X-Evil. The second case shows that a bare line feed is enough to be refused.
  for (std::string bad : {std::string(kToken) + "\r\nX-Evil: 1", std::string("a\nb")}) {
    auto r = client->user_companies(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AuthError::Network);
    // The error must not quote the header it refused, since error texts can reach the screen or a
    // log.
    EXPECT_EQ(r.error().message.find(kToken), std::string::npos);
  }
  // The refusal happens before anything is sent, so the server has seen no request, and no line is
  // logged.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AuthClientTest, SecretsNeverReachTheLog) {
  vq::test::LogCapture logs;
  // The issued token has a text of its own, so that a leak from the reply can be told from a leak
  // of the token sent in requests.
  fake.route("POST", "/api/v1/sign_in_with_password",
             Reply::json(200, {{"data", {{"access_token", "issued-TOKEN-77"}}}}));
  fake.route("POST", "/api/v1/sign_in", Reply::json(422, {{"message", "bad code"}}));
  fake.route("GET", "/api/v1/users/user_companies", Reply::json(200, {{"data", Json::array()}}));
  fake.route("POST", "/api/v1/sign_out", Reply::status_only(204));
  fake.route("GET", "/api/v1/authenticate_access_token", Reply::status_only(401));
  fake.route("POST", "/api/v1/companies", Reply::json(201, {{"data", {{"id", 1}}}}));
  ASSERT_TRUE(client->sign_in_with_password("a@b.in", "pass-WORD-1").has_value());
  (void)client->sign_in("a@b.in", "918273");
  (void)client->user_companies(kToken);
  (void)client->authenticate_access_token(kToken);
  (void)client->create_company(kToken, 3, {.name = "x"});
  (void)client->sign_out(kToken);
  // A second client with a 200 ms limit meets a reply delayed by 1 s, which adds the path for
  // failed requests to what is searched.
  auto slow = make_client<CloudAuthClient>(config_for(fake, 200ms));
  fake.route("GET", "/api/v1/users/user_companies", Reply::json(200, {}).with_delay(1s));
  (void)slow->user_companies(kToken);
  // Six calls completed above, so at least six lines are expected. Without this check, an empty
  // log would pass the search for secrets.
  EXPECT_GE(logs.with_message("cloud API request").size(), 6u);
  EXPECT_EQ(logs.with_message("cloud API request failed").size(), 1u);
  // The four texts are the token sent, the token issued, the password and the one-time code.
  vq::test::expect_no_secret(logs.lines(), {kToken, "issued-TOKEN-77", "pass-WORD-1", "918273"});
}

}  // namespace
}  // namespace vq::cloud::test
