// The active company among the cached companies, through the command table with the real vault.
#include <gtest/gtest.h>

#include "application/auth/session.hpp"
#include "application/tally_link/world.hpp"

namespace vq::app {
namespace {

using support::Json;

// Drives the commands that set and read the active company and checks their answers against what
// the vault holds. The cached company list and the chosen id are stored separately, so a read has
// to parse the stored text and look it up in the list. A choice goes through the same list before
// it is written.
class ActiveCompanyTest : public ::testing::Test {
 protected:
  test::CommandAnswer call(const std::string& name, Json args = Json::object()) {
    return test::call_command(pool_, world_.state(), name, std::move(args));
  }
  test::CommandAnswer choose(Json id) {
    return call("tally_set_active_company", {{"companyId", id}});
  }
  void cache(std::vector<ports::AuthCompany> companies) {
    store_cached_companies(*world_.vault, companies);
  }

  test::World world_;
  support::TaskPool pool_;
};

// Id 42 appears twice in the list to show that a lookup takes the first match, "First 42". Stored
// text is parsed leniently at its edges but strictly as a whole: " 42 " gives 42 and "+7" gives 7,
// while "42a" gives no company.
TEST_F(ActiveCompanyTest, TheActiveCompanyIsReadFromTheCachedList) {
  cache({{7, "Seven", "seven-co", false, std::nullopt},
         {42, "First 42", "first", true, "29ABCDE1234F1Z5"},
         {42, "Second 42", "second", false, std::nullopt}});
  struct Case {
    std::optional<std::string> stored;
    Json expected;
  } cases[] = {
      {std::nullopt, nullptr},
      {" 42 ", Json{{"id", 42},
                    {"name", "First 42"},
                    {"company_seo", "first"},
                    {"is_default", true},
                    {"gst", "29ABCDE1234F1Z5"}}},
      {"42a", nullptr},
      {"", nullptr},
      {"+7", Json{{"id", 7},
                  {"name", "Seven"},
                  {"company_seo", "seven-co"},
                  {"is_default", false},
                  {"gst", nullptr}}},
      {"99", nullptr},  // not in the list
  };
  for (const auto& c : cases) {
    (void)world_.real_vault->remove("app.active_company_id");
    // A case without a value leaves the key absent, which is distinct from storing an empty
    // string; both must answer null.
    if (c.stored) world_.put("app.active_company_id", *c.stored);
    const auto answer = call("tally_active_company");
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(answer.value.dump(), c.expected.dump()) << c.stored.value_or("(none)");
  }
}

TEST_F(ActiveCompanyTest, ChoosingACompany) {
  cache({{7, "Seven"}, {42, "First 42"}, {42, "Second 42"}});
  const auto chosen = choose(42);
  ASSERT_TRUE(chosen.resolved) << chosen.value.dump();
  EXPECT_EQ(chosen.value["name"], "First 42");
  EXPECT_EQ(world_.stored("app.active_company_id"), "42");
  // The same again writes it again.
  world_.vault->clear_writes();
  ASSERT_TRUE(choose(42).resolved);
  EXPECT_EQ(world_.vault->writes(), (std::vector<std::string>{"set app.active_company_id"}));

  // Id 8 is not cached, so it is refused before any write and the earlier "42" stays.
  const auto forbidden = choose(8);
  ASSERT_FALSE(forbidden.resolved);
  EXPECT_EQ(forbidden.value["code"], "VQ-COMPANY-FORBIDDEN");
  EXPECT_EQ(forbidden.value["type"], "invalid_input");
  EXPECT_EQ(forbidden.value["detail"], "You don't have access to that company.");
  EXPECT_EQ(world_.stored("app.active_company_id"), "42");

  // Company 7 is allowed, so only the write can fail here. The previous choice must survive, and
  // the answer carries no detail.
  world_.vault->fail_set("app.active_company_id");
  const auto unstored = choose(7);
  ASSERT_FALSE(unstored.resolved);
  EXPECT_EQ(unstored.value["code"], "VQ-ACTIVE-PERSIST");
  EXPECT_EQ(unstored.value["type"], "internal");
  EXPECT_FALSE(unstored.value.contains("detail"));
  EXPECT_EQ(world_.stored("app.active_company_id"), "42");
}

TEST_F(ActiveCompanyTest, SignedOutRefusesEveryCompany) {
  for (const int id : {7, 0, -1}) {
    const auto answer = choose(id);
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value["code"], "VQ-COMPANY-FORBIDDEN");
  }
  // The id is valid text, but there is no list to find it in, so the read answers null.
  world_.put("app.active_company_id", "7");
  EXPECT_EQ(call("tally_active_company").value, nullptr);
  // A cached list that is not a list counts as none.
  world_.put("auth.companies", R"({"id": 7})");
  EXPECT_EQ(call("tally_active_company").value, nullptr);
  EXPECT_EQ(choose(7).value["code"], "VQ-COMPANY-FORBIDDEN");
}

}  // namespace
}  // namespace vq::app
