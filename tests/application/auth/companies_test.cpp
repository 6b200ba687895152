// The company list from the cache, and company creation with the refresh of the cached list.

#include "application/auth/session.hpp"

#include "application/cloud_world.hpp"

namespace vq::app::testing {
namespace {

// Runs auth_companies and auth_create_company through the command table and compares three sides
// of each call: the answer the page gets, the requests the fake cloud received and the keys left
// in the vault. A test that needs a token signs in first, then sets the replies for the creation
// and for the list that is fetched after it. Every test starts with a new vault and cloud, but
// inside a test both carry over from one call to the next.
const char* kCreate = "/api/v1/companies";
const char* kList = "/api/v1/users/user_companies";

class Companies : public AuthWorld {
 protected:
  void signed_in_with(Json companies) {
    sign_in(session_answer(
        {{"access_token", kToken}, {"company_id", 5}, {"companies", std::move(companies)}}));
    // The sign-in sends a request of its own; without this the tests could not count only what
    // their command sent.
    cloud_.clear_requests();
  }
  void created(Json company) {
    cloud_.route("POST", kCreate, Reply::json(201, {{"data", company}}));
  }
  void listed(Json companies) {
    cloud_.route("GET", kList, Reply::json(200, {{"data", companies}}));
  }
  // A given object replaces the whole input, so it has to bring its own name.
  Answer create(Json input = {{"name", "New Co"}}) {
    return run("auth_create_company", {{"input", std::move(input)}});
  }
  // Reads through cached_companies, so an unreadable stored list shows up here as an empty vector.
  std::vector<std::int64_t> cached_ids() const {
    std::vector<std::int64_t> out;
    for (const auto& c : cached_companies(*vault_)) out.push_back(c.id);
    return out;
  }
};

TEST_F(Companies, ListComesFromTheCacheInTheSignInOrder) {
  EXPECT_EQ(run("auth_companies").value, Json::array());
  signed_in_with(Json::array({company(9, "Zeta"), company(5, "Alpha", true)}));
  const auto out = run("auth_companies");
  ASSERT_TRUE(out.resolved);
  // Comparing the text also fixes the member order and the explicit nulls for members the sign-in
  // answer lacked. Id 9 staying before 5 shows that nothing sorts the list.
  EXPECT_EQ(out.value.dump(),
            R"([{"id":9,"name":"Zeta","company_seo":null,"is_default":false,"gst":null},)"
            R"({"id":5,"name":"Alpha","company_seo":null,"is_default":true,"gst":null}])");
  EXPECT_TRUE(cloud_.requests().empty());
  store("auth.companies", "[{]");
  EXPECT_EQ(run("auth_companies").value, Json::array());
}

TEST_F(Companies, BlankNameOrNoTokenFailsBeforeTheCloud) {
  // U+3000 is a wide space outside ASCII, so trimming only ASCII blanks would let this name pass.
  // No token is stored either, which shows that the name is judged before the token.
  auto out = create({{"name", " \t\u3000"}});
  EXPECT_EQ(out.value["code"], "VQ-COMPANY-NAME-REQUIRED");
  EXPECT_EQ(out.value["type"], "invalid_input");
  EXPECT_EQ(out.value["detail"], "Company name is required.");
  out = create();
  EXPECT_EQ(out.value["code"], "VQ-AUTH-401");
  EXPECT_EQ(out.value["type"], "unauthenticated");
  EXPECT_FALSE(out.value.contains("detail"));
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_FALSE(stored("app.active_company_id"));
}

TEST_F(Companies, CreationIsMadeInTheScopeOfTheCompanyInUse) {
  // This sign-in stores 5 as auth.company_id. The cases without a usable active or bound company
  // still expect no header, so creation does not fall back to the session's company.
  signed_in_with(Json::array());
  created(company(30, "New Co"));
  listed(Json::array({company(30, "New Co")}));
  struct Case {
    std::optional<std::string> active, bound;
    std::optional<std::string> header;
  } cases[] = {
      {"42", "17", "42"},
      {std::nullopt, "17", "17"},
      {std::nullopt, " 17 ", "17"},
      {std::nullopt, "17x", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  // Each successful creation makes 30 the active company. Unless the keys are removed first, the
  // second case would send 30 instead of 17.
  for (const auto& k : cases) {
    (void)vault_->remove("app.active_company_id");
    (void)vault_->remove("tally.vq_company_id");
    if (k.active) store("app.active_company_id", *k.active);
    if (k.bound) store("tally.vq_company_id", *k.bound);
    cloud_.clear_requests();
    ASSERT_TRUE(create().resolved);
    const auto sent = cloud_.requests_to(kCreate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("X-Company-Id"), k.header);
    EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  }
}

TEST_F(Companies, CreatedCompanyBecomesActiveAndTheListIsRefreshed) {
  signed_in_with(Json::array({company(5, "Alpha", true)}));
  created(company(30, "New Co"));
  // The list names company 30 differently from the creation's reply, so the answer shows which of
  // the two it was taken from.
  listed(Json::array({company(5, "Alpha", true), company(30, "New Co Pvt Ltd")}));
  const auto out = create({{"name", "New Co"}, {"city", "Pune"}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  // The list's entry is the answer.
  EXPECT_EQ(
      out.value.dump(),
      R"({"id":30,"name":"New Co Pvt Ltd","company_seo":null,"is_default":false,"gst":null})");
  EXPECT_EQ(cached_ids(), (std::vector<std::int64_t>{5, 30}));
  EXPECT_EQ(stored("app.active_company_id"), "30");
  EXPECT_EQ(stored("auth.company_id"), "5");
}

TEST_F(Companies, LaggingListStillGetsTheNewCompany) {
  signed_in_with(Json::array({company(5, "Alpha", true)}));
  created(company(30, "New Co"));
  // The reply lacks 30 but renames 5 and adds 6, so the cached list shows whether it was replaced
  // or only extended.
  listed(Json::array({company(5, "Alpha (renamed)", true), company(6, "Other")}));
  const auto out = create();
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value["id"], 30);
  EXPECT_EQ(out.value["name"], "New Co");
  // The cloud's list as received, the new company after it: the active company can be found.
  const auto cached = cached_companies(*vault_);
  ASSERT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached[0].name, "Alpha (renamed)");
  EXPECT_EQ(cached[1].id, 6);
  EXPECT_EQ(cached[2].id, 30);
  EXPECT_EQ(stored("app.active_company_id"), "30");
}

TEST_F(Companies, FailedRefreshPatchesTheCachedList) {
  signed_in_with(Json::array({company(5, "Alpha", true)}));
  created(company(30, "New Co"));
  cloud_.route("GET", kList, Reply::json(500, {{"message", "down"}}));
  auto out = create();
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value["name"], "New Co");
  const auto warned = logs_.with_message("could not refresh company list after create");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "WARN");
  EXPECT_EQ(warned[0]["fields"]["error"], "network error: down");
  EXPECT_EQ(cached_ids(), (std::vector<std::int64_t>{5, 30}));
  // Already listed: the list is left as it is.
  store("auth.companies", R"([{"id":30,"name":"Kept"}])");
  // Both routes still stand: creation answers 30 again and the refresh fails again. As 30 is
  // already listed, even its differing name must survive.
  out = create();
  EXPECT_EQ(stored("auth.companies"), R"([{"id":30,"name":"Kept"}])");
  // An unreadable list becomes the new company alone.
  store("auth.companies", "garbage");
  out = create();
  EXPECT_EQ(cached_ids(), (std::vector<std::int64_t>{30}));
}

TEST_F(Companies, FailedCreationWritesNothing) {
  signed_in_with(Json::array({company(5, "Alpha", true)}));
  store("app.active_company_id", "5");
  const std::pair<Reply, const char*> cases[] = {
      {Reply::json(422, {{"message", "GSTIN is invalid"}}), "VQ-AUTH-REJECTED"},
      {Reply::json(401, Json::object()), "VQ-AUTH-401"},
      {Reply::json(201, {{"data", nullptr}}), "VQ-AUTH-DECODE"},
  };
  // The last case has a success status but no company in it, and must count as a failure like the
  // two refusals.
  for (const auto& [reply, code] : cases) {
    cloud_.route("POST", kCreate, reply);
    const auto out = create({{"name", "New Co"}, {"gstin", "bad"}});
    EXPECT_EQ(out.value["code"], code);
    EXPECT_EQ(stored("app.active_company_id"), "5");
    EXPECT_EQ(cached_ids(), (std::vector<std::int64_t>{5}));
  }
  // Requests were not cleared between the cases, so this covers all three: a failed creation never
  // asks for the list.
  EXPECT_TRUE(cloud_.requests_to(kList).empty());
}

}  // namespace
}  // namespace vq::app::testing
