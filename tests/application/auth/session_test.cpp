// Sign-in with a password or a one-time code, the session check across restarts, sign-out, and the
// reader of the cached company list.

#include "application/auth/session.hpp"

#include "application/cloud_world.hpp"

namespace vq::app::testing {
namespace {

using ports::AuthCompany;

// Follows a session through the vault and the fake cloud. A sign-in writes the token, the e-mail,
// the ids and the company list; the session check reads them back and asks the cloud whether the
// token still holds; a sign-out or a refused token removes them. The company name in the answers
// is worked out from the list and an id, and that choice and the reader of the stored list are
// also tested on their own. Many tests change the vault between two calls, so the order of their
// steps matters.
const Json kTwoCompanies = Json::array({company(5, "Alpha", true), company(7, "Beta")});

// The session's company is 7 while 5 is the default, so an answer of "Beta" proves that the id
// goes before the default flag. The capitals in the e-mail tell the cloud's spelling from the
// typed kEmail.
Json full_answer() {
  return session_answer({{"access_token", kToken},
                         {"user_id", 11},
                         {"user_email", "Owner@Acme.in"},
                         {"company_id", 7},
                         {"companies", kTwoCompanies}},
                        "Welcome back");
}

TEST_F(AuthWorld, PasswordSignInStoresTheSessionAndAnswersTheSessionCompany) {
  const Json result = sign_in(full_answer());
  EXPECT_EQ(result.dump(), R"({"user_email":"Owner@Acme.in","company_id":7,"company_name":"Beta",)"
                           R"("multi_company":true,"message":"Welcome back"})");
  const auto sent = cloud_.requests_to("/api/v1/sign_in_with_password");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"email", kEmail}, {"password", kPassword}}));
  EXPECT_EQ(stored("auth.access_token"), kToken);
  EXPECT_EQ(stored("auth.user_email"), "Owner@Acme.in");
  EXPECT_EQ(stored("auth.company_id"), "7");
  EXPECT_EQ(stored("auth.user_id"), "11");
  // The stored text has company_seo and gst as explicit nulls, though the cloud's answer did not
  // contain them.
  EXPECT_EQ(stored("auth.companies"),
            R"([{"id":5,"name":"Alpha","company_seo":null,"is_default":true,"gst":null},)"
            R"({"id":7,"name":"Beta","company_seo":null,"is_default":false,"gst":null}])");
  // The body ran inside the command's span, which records the e-mail only.
  const auto request_lines = logs_.with_message("cloud API request");
  ASSERT_EQ(request_lines.size(), 1u);
  // The span holds the typed address: when the request is logged, the cloud's spelling has not
  // arrived yet.
  EXPECT_EQ(request_lines[0]["span"].dump(),
            R"({"email":"owner@acme.in","name":"auth_sign_in_password"})");
}

TEST_F(AuthWorld, CodeSignInTakesTheTypedEmailAndKeepsKeysTheAnswerLacks) {
  // Leftovers of an earlier session. The answer below has neither id, so both values must still be
  // there at the end.
  store("auth.company_id", "3");
  store("auth.user_id", "99");
  cloud_.route(
      "POST", "/api/v1/sign_in",
      Reply::json(200, session_answer({{"access_token", kToken}, {"companies", Json::array()}})));
  const auto out = run("auth_verify_otp", {{"email", kEmail}, {"otpCode", kOtp}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  // The company id is null although the vault still holds "3": the answer reports what this
  // sign-in returned, not what was stored before.
  EXPECT_EQ(out.value.dump(),
            R"({"user_email":"owner@acme.in","company_id":null,"company_name":null,)"
            R"("multi_company":false,"message":null})");
  const auto sent = cloud_.requests_to("/api/v1/sign_in");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json(), (Json{{"email", kEmail}, {"otp_code", kOtp}}));
  EXPECT_EQ(stored("auth.user_email"), kEmail);
  // A list that is present but empty is written, unlike the ids, which the answer does not contain
  // at all.
  EXPECT_EQ(stored("auth.companies"), "[]");
  EXPECT_EQ(stored("auth.company_id"), "3");
  EXPECT_EQ(stored("auth.user_id"), "99");
}

// The rules run in order: the company with the given id, then the first default, then the only
// entry, and otherwise none. For the list {5 "A"} and id 6 the first two rules find nothing, so
// the single entry "A" is chosen.
TEST(SessionCompany, FirstRuleThatYieldsAnEntry) {
  auto c = [](std::int64_t id, std::string name, bool is_default = false) {
    return AuthCompany{.id = id, .name = std::move(name), .is_default = is_default};
  };
  struct Case {
    std::vector<AuthCompany> list;
    std::optional<std::int64_t> id;
    std::optional<std::string> expected;
  } cases[] = {
      {{c(5, "A", true), c(7, "Beta")}, 7, "Beta"},                        // the named company
      {{c(5, "A"), c(9, "B", true)}, 8, "B"},                              // not listed: default
      {{c(5, "A"), c(9, "B", true), c(4, "C", true)}, std::nullopt, "B"},  // the first default
      {{c(5, "A")}, std::nullopt, "A"},                                    // the only one
      {{c(5, "A")}, 6, "A"},
      {{c(5, "A"), c(6, "B")}, std::nullopt, std::nullopt},
      {{}, 7, std::nullopt},
      {{c(7, "first"), c(7, "second")}, 7, "first"},  // first match in list order
  };
  for (const auto& k : cases) {
    const AuthCompany* got = session_company(k.list, k.id);
    // Stops the test if a company is found where none is expected, or the reverse. A null result
    // stands for no company.
    ASSERT_EQ(got != nullptr, k.expected.has_value());
    if (got) {
      EXPECT_EQ(got->name, k.expected);
    }
  }
}

TEST_F(AuthWorld, SignInAnswersNameTheChosenCompanyOrNone) {
  struct Case {
    // The expected name is Json rather than a string so that a case can ask for null.
    Json data;
    Json company_name;
    bool multi;
  } cases[] = {
      // The answer's company is not listed: the default company.
      {{{"company_id", 9}, {"companies", Json::array({company(1, "Def", true), company(2, "X")})}},
       "Def",
       true},
      // The chosen company has no name, though others do.
      {{{"company_id", 2}, {"companies", Json::array({company(1, "One"), company(2, nullptr)})}},
       nullptr,
       true},
      {{{"companies", Json::array({company(4, "Solo")})}}, "Solo", false},
      {{{"companies", Json::array({company(4, "A"), company(5, "B")})}}, nullptr, true},
      {Json::object(), nullptr, false},
  };
  // All cases sign in over the same vault. The last one sends no companies while the vault still
  // holds two from the case before, and must answer false and no name, so the answer cannot be
  // drawn from the stored list.
  for (auto& k : cases) {
    k.data["access_token"] = kToken;
    const Json out = sign_in(session_answer(k.data));
    EXPECT_EQ(out["company_name"], k.company_name) << k.data.dump();
    // True from two companies on: one company or no list at all gives false.
    EXPECT_EQ(out["multi_company"], k.multi) << k.data.dump();
  }
}

TEST_F(AuthWorld, SignInFailuresAreMappedAndWriteNothing) {
  struct Case {
    Reply reply;
    const char* type;
    const char* code;
    std::optional<std::string> detail;
    const char* logged;  // nullptr: nothing logged by the mapping
  } cases[] = {
      {Reply::json(401, {{"message", "nope"}}), "unauthenticated", "VQ-AUTH-401", std::nullopt,
       nullptr},
      {Reply::json(422, {{"message", "Invalid email or password"}}), "invalid_input",
       "VQ-AUTH-REJECTED", "Invalid email or password", nullptr},
      {Reply::json(403, Json::object()), "invalid_input", "VQ-AUTH-REJECTED",
       "Request was rejected.", nullptr},
      {Reply::json(503, {{"message", "maintenance"}}), "cloud_unavailable", "VQ-AUTH-NET-001",
       std::nullopt, "auth network error"},
      {Reply::text(200, "{\"data\": [", "application/json"), "internal", "VQ-AUTH-DECODE",
       std::nullopt, "auth response decode error"},
      // A cloud that repeats the password back: neither the page nor the log sees it.
      {Reply::json(422, {{"message", std::string("Password ") + kPassword + " is too short"}}),
       "invalid_input", "VQ-AUTH-REJECTED", "Password [redacted] is too short", nullptr},
      {Reply::json(500, {{"message", std::string("bad password ") + kPassword}}),
       "cloud_unavailable", "VQ-AUTH-NET-001", std::nullopt, "auth network error"},
  };
  for (const auto& k : cases) {
    // Cleared for each case, so the counts below belong to this sign-in alone.
    logs_.clear();
    cloud_.route("POST", "/api/v1/sign_in_with_password", k.reply);
    const auto out = run("auth_sign_in_password", {{"email", kEmail}, {"password", kPassword}});
    ASSERT_FALSE(out.resolved);
    EXPECT_EQ(out.value["type"], k.type) << out.value.dump();
    EXPECT_EQ(out.value["code"], k.code);
    EXPECT_EQ(out.value["correlation_id"].get<std::string>().size(), 36u);
    // Presence is checked apart from the value, because reading a missing member of a const JSON
    // object with [] is undefined. The member is therefore read only where it is expected.
    EXPECT_EQ(out.value.contains("detail"), k.detail.has_value());
    if (k.detail) {
      EXPECT_EQ(out.value["detail"], *k.detail);
    }
    // A case that expects no event still looks for the network message and must find none.
    const auto mapped = logs_.with_message(k.logged ? k.logged : "auth network error");
    EXPECT_EQ(mapped.size(), k.logged ? 1u : 0u) << k.code;
    if (k.logged) {
      EXPECT_EQ(mapped[0]["span"]["name"], "auth_sign_in_password");
    }
    // Nothing signs out between the cases, so a key written by one of them would also fail the
    // cases after it.
    EXPECT_FALSE(stored("auth.access_token"));
    EXPECT_FALSE(stored("auth.companies"));
  }
  // The code's failures map the same way and never show the code.
  cloud_.route("POST", "/api/v1/sign_in",
               Reply::json(422, {{"message", std::string("code ") + kOtp + " expired"}}));
  // The code is cut out of the cloud's sentence and the rest is kept, so the page still learns
  // that it expired.
  const auto out = run("auth_verify_otp", {{"email", kEmail}, {"otpCode", kOtp}});
  EXPECT_EQ(out.value["detail"], "code [redacted] expired");
}

TEST_F(AuthWorld, TokenThatCannotBeStoredFailsTheSignInAndIsSignedOut) {
  // Only the token's write fails; the vault would accept the other keys. Their absence at the end
  // shows that no half session is left behind.
  restart([](auto vault) {
    return std::make_shared<FailingSetVault>(vault, std::set<std::string>{"auth.access_token"});
  });
  cloud_.route("POST", "/api/v1/sign_in_with_password", Reply::json(200, full_answer()));
  // This route is needed because the failed write leads to a sign-out request.
  cloud_.route("POST", "/api/v1/sign_out", Reply::status_only(204));
  const auto out = run("auth_sign_in_password", {{"email", kEmail}, {"password", kPassword}});
  ASSERT_FALSE(out.resolved);
  EXPECT_EQ(out.value["type"], "internal");
  EXPECT_EQ(out.value["code"], "VQ-AUTH-PERSIST");
  EXPECT_FALSE(out.value.contains("detail"));
  const auto errors = logs_.with_message("failed to persist access token to vault");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["level"], "ERROR");
  // The text joins the error kind and the message that FailingSetVault returns.
  EXPECT_EQ(errors[0]["fields"]["error"], "Backend(\"disk full\")");
  // The cloud has already issued the token, but nothing here keeps it, so it is ended there with
  // the token itself as the bearer.
  const auto ended = cloud_.requests_to("/api/v1/sign_out");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].header("Authorization"), std::string("Bearer ") + kToken);
  for (const char* key : kSessionKeys) EXPECT_FALSE(stored(key)) << key;
  // The sign-out at the cloud is best effort: its failure changes nothing for the page.
  cloud_.route("POST", "/api/v1/sign_out", Reply::json(502, {{"message", "gateway"}}));
  const auto again = run("auth_sign_in_password", {{"email", kEmail}, {"password", kPassword}});
  EXPECT_EQ(again.value["code"], "VQ-AUTH-PERSIST");
  // The log was not cleared after the first attempt. As that attempt's sign-out succeeded, the one
  // event must come from the second.
  EXPECT_EQ(logs_.with_message("could not sign out the token that was not stored").size(), 1u);
}

TEST_F(AuthWorld, OtherFailedWritesDoNotFailTheSignIn) {
  // Here the token can be written, while the e-mail and the company list cannot.
  restart([](auto vault) {
    return std::make_shared<FailingSetVault>(
        vault, std::set<std::string>{"auth.user_email", "auth.companies"});
  });
  const Json out = sign_in(full_answer());
  // The list could not be stored, so the name has to come from the cloud's answer itself.
  EXPECT_EQ(out["company_name"], "Beta");
  EXPECT_EQ(stored("auth.access_token"), kToken);
  EXPECT_EQ(stored("auth.company_id"), "7");
  EXPECT_TRUE(logs_.with_message("failed to persist access token to vault").empty());
}

// The first route holds two replies, used up in order: the first call gets the message, the second
// an empty object.
TEST_F(AuthWorld, OtpRequestAnswersTheCloudsMessageAndStoresNothing) {
  cloud_.route("POST", "/api/v1/sign_in_otp_code",
               {Reply::json(200, {{"message", "Code sent"}}), Reply::json(200, Json::object())});
  auto out = run("auth_send_otp", {{"email", kEmail}});
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value.dump(), R"({"message":"Code sent"})");
  out = run("auth_send_otp", {{"email", kEmail}});
  // A missing message becomes an explicit null, so the page finds the member either way.
  EXPECT_EQ(out.value.dump(), R"({"message":null})");
  EXPECT_EQ(cloud_.requests_to("/api/v1/sign_in_otp_code")[0].json(), (Json{{"email", kEmail}}));
  for (const char* key : kSessionKeys) EXPECT_FALSE(stored(key)) << key;
  cloud_.route("POST", "/api/v1/sign_in_otp_code", Reply::json(429, {{"message", "Slow down"}}));
  out = run("auth_send_otp", {{"email", kEmail}});
  EXPECT_EQ(out.value["code"], "VQ-AUTH-REJECTED");
  EXPECT_EQ(out.value["detail"], "Slow down");
}

TEST_F(AuthWorld, SessionSurvivesARestartWhileTheCloudAcceptsTheToken) {
  sign_in(full_answer());
  // The new state opens the vault file again, so what the session check finds has been read back
  // from disk.
  restart();
  auto accepted = Reply::status_only(200);
  // With the bearer required, a successful check shows that the stored token was the one sent.
  accepted.require_bearer = kToken;
  cloud_.route("GET", "/api/v1/authenticate_access_token", accepted);
  const auto out = run("auth_session");
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_EQ(out.value.dump(), R"({"signed_in":true,"tenant_id":null,"user_email":"Owner@Acme.in",)"
                              R"("company_name":"Beta"})");
  // The active company does not change the session's company.
  store("app.active_company_id", "5");
  // Company 5 is "Alpha", yet the name stays "Beta", because the session's company follows
  // auth.company_id, which is still 7.
  EXPECT_EQ(run("auth_session").value["company_name"], "Beta");
}

TEST_F(AuthWorld, SessionWithoutATokenAsksNobody) {
  const auto out = run("auth_session");
  ASSERT_TRUE(out.resolved);
  // Being signed out is a normal answer with all members present, not a rejection.
  EXPECT_EQ(out.value.dump(),
            R"({"signed_in":false,"tenant_id":null,"user_email":null,"company_name":null})");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(AuthWorld, RefusedTokenClearsTheSessionAndKeepsEverythingElse) {
  sign_in(full_answer());
  // Keys that belong to the device, the Tally link and earlier uploads. Clearing the session must
  // not touch them, or the next sign-in would start without them.
  const char* kept[] = {"tally.vq_company_id",  "tally.company_guid", "tally.company_name",
                        "tally.integration_id", "push.local_wm.abc",  "uploads.pushed.7",
                        "app.machine_id",       "app.db_key"};
  for (const char* key : kept) store(key, "v");
  store("app.active_company_id", "7");
  cloud_.route("GET", "/api/v1/authenticate_access_token", Reply::json(401, Json::object()));
  const auto out = run("auth_session");
  // A 401 here answers the question whether the session holds, so the command resolves. Only a
  // check that gets no verdict is rejected, as in the next test.
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value["signed_in"], false);
  EXPECT_EQ(out.value["user_email"], nullptr);
  // The keys include app.active_company_id, which was set above after the sign-in.
  for (const char* key : kSessionKeys) EXPECT_FALSE(stored(key)) << key;
  for (const char* key : kept) EXPECT_EQ(stored(key), "v") << key;
}

TEST_F(AuthWorld, SessionCheckThatCannotReachTheCloudChangesNothing) {
  sign_in(full_answer());
  // The cloud's message repeats the token. The fixture searches the log for it when the test ends,
  // so a message logged without redaction fails there.
  cloud_.route("GET", "/api/v1/authenticate_access_token",
               Reply::json(500, {{"message", std::string("token ") + kToken + " lookup failed"}}));
  const auto out = run("auth_session");
  ASSERT_FALSE(out.resolved);
  EXPECT_EQ(out.value["type"], "cloud_unavailable");
  EXPECT_EQ(out.value["code"], "VQ-AUTH-NET-001");
  EXPECT_EQ(logs_.with_message("auth network error").size(), 1u);
  // A server error says nothing about the token. If the session were cleared here, an outage at
  // the cloud would sign the user out.
  EXPECT_EQ(stored("auth.access_token"), kToken);
  EXPECT_TRUE(stored("auth.companies"));
}

TEST_F(AuthWorld, SessionCompanyComesFromTheStoredIdAndList) {
  store("auth.access_token", kToken);
  store("auth.companies", R"([{"id":12,"name":"Twelve"},{"id":3,"name":"Def","is_default":true}])");
  cloud_.route("GET", "/api/v1/authenticate_access_token", Reply::status_only(204));
  // Outer blanks and a plus sign are accepted, so " 12\t" and "+12" both find company 12. The
  // other three are not integers and count as no id, which leaves the default company, 3.
  const std::pair<const char*, Json> cases[] = {
      {" 12\t", "Twelve"}, {"+12", "Twelve"}, {"12a", "Def"}, {"1 2", "Def"}, {"", "Def"},
  };
  for (const auto& [id, name] : cases) {
    store("auth.company_id", id);
    EXPECT_EQ(run("auth_session").value["company_name"], name) << id;
  }
  // An unreadable list names no company; the session stays valid.
  store("auth.companies", "not a list");
  const auto out = run("auth_session");
  EXPECT_EQ(out.value["signed_in"], true);
  EXPECT_EQ(out.value["company_name"], nullptr);
  EXPECT_EQ(out.value["user_email"], nullptr);  // never stored
  store("auth.user_email", "");
  // An empty e-mail that was stored comes back as empty text, distinct from the null for one that
  // was never stored.
  EXPECT_EQ(run("auth_session").value["user_email"], "");
}

TEST_F(AuthWorld, SignOutEndsTheTokenAndClearsTheSessionWhateverTheCloudSays) {
  sign_in(full_answer());
  // Outside the session keys, so it has to outlive the sign-out.
  store("tally.company_guid", "g-1");
  store("app.active_company_id", "7");
  cloud_.route("POST", "/api/v1/sign_out", Reply::status_only(204));
  auto out = run("auth_sign_out");
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value, nullptr);
  const auto ended = cloud_.requests_to("/api/v1/sign_out");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].header("Authorization"), std::string("Bearer ") + kToken);
  for (const char* key : kSessionKeys) EXPECT_FALSE(stored(key)) << key;
  EXPECT_EQ(stored("tally.company_guid"), "g-1");

  // Without a token nothing is sent.
  cloud_.clear_requests();
  // The session was cleared above, so this second sign-out finds no token and must still succeed.
  EXPECT_TRUE(run("auth_sign_out").resolved);
  EXPECT_TRUE(cloud_.requests().empty());

  // A failing sign-out at the cloud is logged once and the local session still ends.
  sign_in(full_answer());
  // Again the message repeats the token, this time on a path whose error is written to the log.
  cloud_.route("POST", "/api/v1/sign_out",
               Reply::json(503, {{"message", std::string("cannot end ") + kToken}}));
  out = run("auth_sign_out");
  EXPECT_TRUE(out.resolved);
  const auto warned =
      logs_.with_message("server-side sign-out failed; clearing local session anyway");
  ASSERT_EQ(warned.size(), 1u);
  // The error keeps its kind and wording; only the token is replaced.
  EXPECT_EQ(warned[0]["fields"]["error"], "Network(\"cannot end [redacted]\")");
  for (const char* key : kSessionKeys) EXPECT_FALSE(stored(key)) << key;
}

// ---- The cached company list

class CachedCompanies : public AuthWorld {};

// The reader gives either the whole list or nothing. In [{"id":5},{"name":"no id"}] the first
// entry is fine, yet the result is empty, because the second has no id.
TEST_F(CachedCompanies, ReadsOnlyAWholeValidList) {
  const AuthCompany acme{
      .id = 5, .name = "Acme", .company_seo = "acme", .is_default = true, .gst = "29ABCDE1234F1Z5"};
  // Only the id is required, and it may be negative; the other fields keep their defaults.
  const AuthCompany bare{.id = -3};
  struct Case {
    const char* stored;
    std::vector<AuthCompany> expected;
  } cases[] = {
      {R"([{"id":5,"name":"Acme","company_seo":"acme","is_default":true,"gst":"29ABCDE1234F1Z5"}])",
       {acme}},
      {" \n[ {\"gst\":\"29ABCDE1234F1Z5\",\"seo\":\"acme\",\"is_default\":true,\"name\":\"Acme\","
       "\"id\":5} , {\"id\":-3} ]\t",
       {acme, bare}},
      {R"([[5,"Acme","acme",true,"29ABCDE1234F1Z5"],{"id":-3,"name":null,"x":{"a":1,"a":2}}])",
       {acme, bare}},
      {"[]", {}},
      // Any fault, anywhere, gives nothing.
      {R"([{"id":5,"seo":"a","company_seo":"b"}])", {}},
      {R"([{"id":5,"name":"A","name":"B"}])", {}},
      {R"([{"id":5,"is_default":null}])", {}},
      {R"([{"id":"5"}])", {}},
      {R"([{"id":9223372036854775808}])", {}},
      {R"([{"id":5},{"name":"no id"}])", {}},
      {R"([{"id":5},7])", {}},
      {R"([{"id":5}] x)", {}},
      {R"({"id":5})", {}},
      {"not json", {}},
      {"[{\"id\":5,\"name\":\"\xff\"}]", {}},
  };
  // The accepted forms are wider than what is written: "seo" may stand for "company_seo", members
  // may come in another order, and a company may be an array of its values in field order. An
  // unknown member such as "x" is skipped, even with a repeated key inside it.
  for (const auto& k : cases) {
    store("auth.companies", k.stored);
    // Giving both "seo" and "company_seo" counts as a duplicate, like a repeated "name". A null
    // is_default is refused though a null name is accepted. The id 9223372036854775808 is one
    // above the 64-bit maximum, and the byte \xff is not valid UTF-8.
    EXPECT_EQ(cached_companies(*vault_), k.expected) << k.stored;
  }
  // A key that is absent reads as an empty list too.
  ASSERT_TRUE(vault_->remove("auth.companies"));
  EXPECT_TRUE(cached_companies(*vault_).empty());
}

TEST_F(CachedCompanies, WrittenListReadsBackUnchanged) {
  // The first entry tests quotes and a non-ASCII letter, the second the smallest 64-bit id. That
  // id is written as a subtraction because the literal 9223372036854775808 does not fit a signed
  // 64-bit integer, even with a minus in front.
  const std::vector<AuthCompany> list = {
      {.id = 1, .name = "Ä\"quoted\"", .company_seo = "a-1", .is_default = true, .gst = "G"},
      {.id = -9223372036854775807 - 1},
  };
  store_cached_companies(*vault_, list);
  EXPECT_EQ(cached_companies(*vault_), list);
  // None of the values contains a space, so finding none shows that the list is written without
  // spaces between its members.
  EXPECT_EQ(stored("auth.companies")->find(' '), std::string::npos);
}

}  // namespace
}  // namespace vq::app::testing
