// The ledger list for posting: the gate first, then every ledger of the bound company from the
// fake Tally gateway, ordered, grouped and flagged.
#include <gtest/gtest.h>

#include "application/tally_engine/ledgers.hpp"
#include "application/tally_link/world.hpp"

namespace vq::app {
namespace {

using support::Json;

// The counter is shared by every call in the process, so guids and alter ids never repeat: the
// first ledger gets "led-1" and 1, the next "led-2" and 2. The numbers depend on which tests ran
// before, so no test should expect a given one.
Json ledger(const std::string& name, const std::string& parent,
            std::optional<std::string> primary = std::nullopt,
            std::optional<std::string> gstin = std::nullopt) {
  static int n = 0;
  Json l = {
      {"name", name}, {"guid", "led-" + std::to_string(++n)}, {"alter_id", n}, {"parent", parent}};
  // An empty primary group is still written, since only nullopt leaves the key out. "Suspense"
  // below relies on that difference.
  if (primary) l["primary_group"] = *primary;
  if (gstin) l["gstin"] = *gstin;
  return l;
}

// Replaces the first company's whole ledger list, so an answer can hold only what the test passed
// in. That company, Acme, is the one the tests find open and bound.
Json scenario_with(Json ledgers) {
  Json s = test::two_company_scenario();
  s["companies"][0]["ledgers"] = std::move(ledgers);
  return s;
}

// A test builds a book, binds the company and asks for the list through the command table. The
// rules for groups, order and repeats are also called directly, with input that is easier to shape
// by hand.
class LedgersTest : public ::testing::Test {
 protected:
  test::CommandAnswer ledgers(test::World& w) {
    return test::call_command(pool_, w.state(), "tally_ledgers");
  }
  // Keeps the order of the answer, so comparing names also checks the sorting.
  static std::vector<std::string> names(const Json& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l["name"]);
    return out;
  }
  support::TaskPool pool_;
};

TEST_F(LedgersTest, OrderGroupsFlagsAndGstinOnAMixedScriptBook) {
  test::World w(scenario_with(Json::array({
      ledger("cherry", "Sundry Creditors"),
      ledger("Zeta Freight", "My Overheads", "Indirect Expenses", "29ABCDE1234F1Z5"),
      ledger("Banana", "Sundry Creditors", std::nullopt, "   "),
      ledger("apple", "Sundry Creditors"),
      ledger("Écrin", "Sundry Debtors"),
      ledger("ecrin", "Sundry Debtors"),
      ledger("राम ट्रेडर्स", "Sundry Creditors", std::nullopt, " 27AAACA1234A1Z5 "),
      ledger("ΣΟΦΙΑ", "Sundry Creditors"),
      ledger("Office Laptop", "My Assets", "Fixed Assets"),
      ledger("APPLE", "Sundry Creditors"),
      ledger("Cash in Hand", "  CURRENT ASSETS  "),
      ledger("Suspense", "Suspense A/c", ""),
  })));
  // Without a binding the gate refuses before any ledger is read.
  w.bind(5);
  const auto answer = ledgers(w);
  ASSERT_TRUE(answer.resolved) << answer.value.dump();
  // Recommended first; then by the lower-cased name's bytes: Latin before Greek before
  // Devanagari, "ecrin" before "écrin"; "APPLE" drops after the "apple" that sorts first.
  EXPECT_EQ(
      names(answer.value),
      (std::vector<std::string>{"Cash in Hand", "Office Laptop", "Zeta Freight", "apple", "Banana",
                                "cherry", "ecrin", "Suspense", "Écrin", "ΣΟΦΙΑ", "राम ट्रेडर्स"}));
  const Json& list = answer.value;
  // The parent's outer blanks are cut but its capitals stay, and it still counts as recommended.
  // With no GSTIN the key is left out, not sent as null.
  EXPECT_EQ(list[0].dump(),
            R"({"name":"Cash in Hand","group":"CURRENT ASSETS","recommended":true})");
  EXPECT_EQ(list[1]["group"], "Fixed Assets");  // the primary group, not the parent
  EXPECT_EQ(list[2].dump(),
            R"({"name":"Zeta Freight","group":"Indirect Expenses","recommended":true,)"
            R"("gstin":"29ABCDE1234F1Z5"})");
  EXPECT_FALSE(list[4].contains("gstin"));  // blank
  // The blanks around this GSTIN are gone when it comes through the gateway, while ledger_options
  // called directly keeps them, so the trimming happens before that step.
  EXPECT_EQ(list[10]["gstin"], "27AAACA1234A1Z5");
}

TEST_F(LedgersTest, EmptyBookAndTheRules) {
  test::World w(scenario_with(Json::array()));
  w.bind(5);
  const auto answer = ledgers(w);
  ASSERT_TRUE(answer.resolved);
  // An open company without ledgers gives an empty list, not null and not an error.
  EXPECT_EQ(answer.value, Json::array());

  // Letter case is ignored and so is blank space around the name, here a tab and the wide space
  // U+3000.
  for (const char* g :
       {"investments", "Fixed Assets", "stock-in-hand", "Current Assets", "direct expenses",
        "Deposits (Asset)", "Purchase Accounts", "expenses (direct)", "Indirect Expenses",
        "Expenses (Indirect)", "Misc. Expenses (ASSET)", "Loans & Advances (Asset)",
        "\tInvestments\u3000"}) {
    EXPECT_TRUE(is_recommended_group(g)) << g;
  }
  // Near misses: the whole name has to match, so a missing "s", "and" in place of "&" or a word
  // added at the end is enough to fail.
  for (const char* g : {"", "Sundry Creditors", "Indirect Expense", "Loans and Advances (Asset)",
                        "Current Assets Extra", "Direct Incomes"}) {
    EXPECT_FALSE(is_recommended_group(g)) << g;
  }

  // Only the ASCII letter case is folded when dropping repeats; a prefix sorts first.
  std::vector<ports::TallyLedger> pulled(4);
  // The four names become three. "Ab" and "aB" both fold to "ab" and count as one; "ÀB" is a
  // different name, and "a" sorts ahead of "Ab".
  pulled[0].name = "Ab";
  pulled[1].name = "aB";
  pulled[2].name = "ÀB";
  pulled[3].name = "a";
  // An empty primary group still wins over the parent; a GSTIN is sent as Tally gave it.
  pulled[3].parent = "Indirect Expenses";
  // The parent alone would make this ledger recommended, so the checks on options[0] show that the
  // empty primary group was used.
  pulled[3].primary_group = "";
  pulled[0].gstin = " 27AAACA1234A1Z5 ";
  pulled[2].gstin = "\t";
  const auto options = ledger_options(pulled);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].name, "a");
  EXPECT_EQ(options[0].group, "");
  EXPECT_FALSE(options[0].recommended);
  EXPECT_EQ(options[1].name, "Ab");  // stable: the first of the run stays
  EXPECT_EQ(options[1].gstin, " 27AAACA1234A1Z5 ");
  EXPECT_EQ(options[2].name, "ÀB");
  EXPECT_EQ(options[2].gstin, std::nullopt);
}

TEST_F(LedgersTest, GateAndBindingFailures) {
  struct Case {
    const char* label;
    std::function<void(test::World&)> arrange;
    const char* code;
    // True only where the gate lets the call through and the export itself then fails. In the
    // other cases a ledger request would mean that the gate was checked too late.
    bool tally_asked_for_ledgers;
  } cases[] = {
      {"another company open",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->set_open_company("Beta & Sons");
       },
       "VQ-GATE-MISMATCH", false},
      {"nothing bound", [](test::World&) {}, "VQ-GATE-UNBOUND", false},
      {"no company name stored",
       [](test::World& w) {
         // Bound first and then stripped of the name alone, which gives a code of its own and not
         // the one for nothing bound.
         w.bind(5);
         (void)w.real_vault->remove("tally.company_name");
       },
       "VQ-NOT-BOUND", false},
      {"Tally closed",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->refuse_connections();
       },
       "VQ-TALLY-NET-001", false},
      {"the ledger export fails after the gate",
       [](test::World& w) {
         w.bind(5);
         // The fault matches only the ledger export, so the gate's own requests still succeed. It
         // is set for ten uses so that a repeated request would be cut short as well.
         w.tally_fake->add_fault({{"kind", "truncate"}, {"match", "VQLedgers"}, {"times", 10}});
       },
       "VQ-TALLY-PROTO", true},
  };
  for (const auto& c : cases) {
    test::World w;
    c.arrange(w);
    const auto answer = ledgers(w);
    ASSERT_FALSE(answer.resolved) << c.label;
    EXPECT_EQ(answer.value["code"], c.code) << c.label;
    if (c.tally_asked_for_ledgers) continue;
    // Looks at every request the fake received, whatever its order, for an id that contains
    // "Ledger".
    for (const auto& r : w.tally_fake->requests()) {
      EXPECT_EQ(r.id.find("Ledger"), std::string::npos) << c.label << " " << r.id;
    }
  }
}

}  // namespace
}  // namespace vq::app
