// The settings readers and the link status over the real vault and the real Tally client.
#include <gtest/gtest.h>

#include "application/tally_link/tally_link.hpp"
#include "application/tally_link/world.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using ports::VaultError;
using support::Json;
using test::kAcmeGuid;

// Each test gets a new World. Tests that loop over rows within this one have to overwrite or
// remove the keys themselves.
class SettingsTest : public ::testing::Test {
 protected:
  test::World world_;
};

// An empty value, invalid UTF-8, a denied read, a backend failure and an absent key all give
// nullopt, so a caller cannot tell them apart, and none of them is logged. Usable text comes back
// with its white space intact; trimming is left to the readers built on top.
TEST_F(SettingsTest, ReadSettingTreatsEveryProblemAsNotSet) {
  world_.put("k.text", "  padded \t");
  world_.put("k.empty", "");
  // The byte 0xE9 is a letter in Latin-1, but in UTF-8 it opens a sequence that is never completed
  // here, so the value is not valid text.
  world_.put("k.latin1", std::string("caf\xe9", 4));
  world_.put("k.denied", "secret");
  world_.put("k.backend", "x");
  // Both failing keys hold a value, so nullopt is due to the failed read and not to a missing
  // entry.
  world_.vault->fail_get("k.denied", VaultError{VaultError::Denied, ""});
  world_.vault->fail_get("k.backend", VaultError{VaultError::Backend, "disk on fire"});
  test::LogCapture capture;
  auto& v = *world_.vault;
  EXPECT_EQ(read_setting(v, "k.text"), "  padded \t");  // exactly as stored
  EXPECT_EQ(read_setting(v, "k.empty"), std::nullopt);
  EXPECT_EQ(read_setting(v, "k.latin1"), std::nullopt);
  EXPECT_EQ(read_setting(v, "k.denied"), std::nullopt);
  EXPECT_EQ(read_setting(v, "k.backend"), std::nullopt);
  EXPECT_EQ(read_setting(v, "k.absent"), std::nullopt);
  EXPECT_TRUE(capture.lines().empty());
}

// The two readers differ only in outer white space: the active company id is trimmed, Unicode
// spaces included, while the integration id is rejected, so " 42 " gives 42 and nullopt. Otherwise
// both take one optional sign followed by ASCII digits. Values outside the int64 range are
// refused, not clamped: 9223372036854775807 passes and 9223372036854775808 does not.
TEST_F(SettingsTest, IntegerReadersTrimOnlyWhereTheyShould) {
  struct Case {
    std::string stored;
    std::optional<std::int64_t> active;       // trimmed reader
    std::optional<std::int64_t> integration;  // untrimmed reader
  } cases[] = {
      {"42", 42, 42},
      {" 42 ", 42, std::nullopt},
      {" 42", 42, std::nullopt},
      {"\u00a042\u3000", 42, std::nullopt},  // Unicode white space
      {"+42", 42, 42},
      {"-42", -42, -42},
      {"-0", 0, 0},
      {"007", 7, 7},
      {"-", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"+-4", std::nullopt, std::nullopt},
      {"4a2", std::nullopt, std::nullopt},
      {"42a", std::nullopt, std::nullopt},
      {"4 2", std::nullopt, std::nullopt},
      {"4.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"\xd9\xa4\xd9\xa2", std::nullopt, std::nullopt},  // Arabic-Indic digits
      {"9223372036854775807", INT64_MAX, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt},
      {std::string("4\xff", 2), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The same text goes under both keys, so a difference in the results comes from the reader
    // alone.
    world_.put("app.active_company_id", c.stored);
    world_.put("tally.integration_id", c.stored);
    EXPECT_EQ(active_company_id(*world_.vault), c.active) << c.stored;
    EXPECT_EQ(bound_integration_id(*world_.vault), c.integration) << c.stored;
  }
  world_.put("app.active_company_id", "");
  EXPECT_EQ(active_company_id(*world_.vault), std::nullopt);
}

// A usable active company id takes precedence over the bound one, and the binding is the GUID only
// if both mean the same company. Active "7" with bound "9" gives key "7" and no binding. Without a
// usable active id the bound one stands alone and the GUID is returned, provided that the bound id
// is an integer.
TEST_F(SettingsTest, BoundCompanyIdAndCurrentBinding) {
  struct Case {
    std::optional<std::string> active, bound;
    // The key is the parsed number in decimal, so "+7" becomes "7" and " 9" becomes "9". A bound
    // id that does not parse is handed on as stored, whereas an active id that does not parse is
    // ignored.
    std::string company_key, binding;
  } cases[] = {
      {"7", "9", "7", ""},  // another company active: not this binding
      {std::nullopt, "9", "9", kAcmeGuid},
      {" 9 ", "9", "9", kAcmeGuid},
      {"9", " 9", "9", kAcmeGuid},         // the bound id is trimmed here
      {"+7", "9", "7", ""},                // written back in decimal
      {std::nullopt, " 09x", " 09x", ""},  // stored text unchanged; not an integer
      {std::nullopt, std::nullopt, "", ""},
      {"abc", "9", "9", kAcmeGuid},  // an unusable active id counts as none
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    (void)world_.real_vault->remove("app.active_company_id");
    (void)world_.real_vault->remove("tally.vq_company_id");
    // nullopt in a row means that the key is absent, which is why both keys are removed before
    // this; a value from the previous row would otherwise remain.
    if (c.active) world_.put("app.active_company_id", *c.active);
    if (c.bound) world_.put("tally.vq_company_id", *c.bound);
    // A GUID is present in every row, so an empty binding can only come from the company ids.
    world_.put("tally.company_guid", kAcmeGuid);
    EXPECT_EQ(bound_company_id(*world_.vault), c.company_key)
        << c.active.value_or("-") << "/" << c.bound.value_or("-");
    EXPECT_EQ(current_binding(*world_.vault), c.binding)
        << c.active.value_or("-") << "/" << c.bound.value_or("-");
  }
  // Bound to the active company, but the GUID is gone.
  world_.put("app.active_company_id", "9");
  world_.put("tally.vq_company_id", "9");
  world_.put("tally.company_guid", "");
  // The ids agree here, so the empty GUID alone decides the result.
  EXPECT_EQ(current_binding(*world_.vault), "");
}

// arrange prepares a World of its own for the case. expected names only the members that matter to
// the situation; the others are not compared.
struct StatusCase {
  const char* label;
  std::function<void(test::World&)> arrange;
  Json expected;  // the members to compare
};

// Comparing the text fixes the member order and the JSON types: the ids are stored as text in the
// vault but written as the numbers 5 and 12, and an absent message is written as null.
TEST_F(SettingsTest, LinkStatusIsWrittenInItsMemberOrder) {
  world_.bind(5);
  EXPECT_EQ(support::to_json(tally_link_status(*world_.state())).dump(),
            std::string(R"({"tally_reachable":true,"open_company":"Acme Traders",)") +
                R"("open_company_guid":")" + kAcmeGuid +
                R"(","bound":true,"integration_id":5,"bound_company_name":"Acme Traders",)" +
                R"("bound_company_guid":")" + kAcmeGuid +
                R"(","bound_vq_company_id":12,"gate":"matched","message":null})");
}

// The rows show the order of the decisions. Without both a GUID and a usable integration id the
// gate is unbound whatever Tally does, so with nothing stored and Tally closed the message asks to
// connect a company, not to open Tally. After that come whether Tally answers, whether a company
// is open, and whether the GUIDs are equal.
TEST_F(SettingsTest, LinkStatusForEachSituation) {
  const Json unreachable =
      "Tally isn't reachable. Open Tally Prime with the connected company to sync.";
  const StatusCase cases[] = {
      {"another company open",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->set_open_company("Beta & Sons");
       },
       {{"open_company", "Beta & Sons"},
        {"open_company_guid", test::kBetaGuid},
        {"bound", true},
        {"gate", "mismatch"},
        {"message", "Tally has a different company open ('Beta & Sons') than the one connected."}}},
      {"GUID differing only in letter case",
       [](test::World& w) {
         // The status compares GUIDs as strictly as the gate command: a change of letter case is a
         // mismatch, although the binding still counts as bound.
         std::string upper = kAcmeGuid;
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(ch));
         w.bind(5, upper);
       },
       {{"gate", "mismatch"}, {"bound", true}}},
      {"no company open",
       [](test::World& w) {
         w.bind(5);
         w.tally_fake->set_open_company(std::nullopt);
       },
       {{"tally_reachable", true},
        {"open_company", nullptr},
        {"open_company_guid", nullptr},
        {"gate", "no_company_open"},
        {"message", "No company is open in Tally. Open the connected company to sync."}}},
      {"Tally closed",
       [](test::World& w) {
         w.bind(5);
         // A closed Tally has no gate state of its own and shares no_company_open with a Tally
         // that has no company open. A caller tells the two apart by tally_reachable or the
         // message.
         w.tally_fake->refuse_connections();
       },
       {{"tally_reachable", false},
        {"open_company", nullptr},
        {"bound", true},
        {"bound_company_name", "Acme Traders"},
        {"gate", "no_company_open"},
        {"message", unreachable}}},
      {"Tally busy",
       [](test::World& w) {
         w.bind(5);
         // The status reports a busy Tally as unreachable, with the same message as a closed one,
         // whereas tally_check_gate gives it the separate code VQ-TALLY-BUSY.
         w.tally->fail_current_company(ports::TallyError{ports::TallyError::Busy, ""});
       },
       {{"tally_reachable", false}, {"gate", "no_company_open"}, {"message", unreachable}}},
      {"a GUID but no usable integration id",
       [](test::World& w) {
         w.bind(5);
         // The leading space makes both ids unusable, as the status reads them untrimmed. The GUID
         // is still reported but bound is false, while tally_check_gate lets a GUID without an
         // integration id pass.
         w.put("tally.integration_id", " 5");
         w.put("tally.vq_company_id", " 12");
       },
       {{"tally_reachable", true},
        {"open_company", "Acme Traders"},
        {"bound", false},
        {"integration_id", nullptr},
        {"bound_company_guid", kAcmeGuid},
        {"bound_vq_company_id", nullptr},  // not trimmed here
        {"gate", "unbound"},
        {"message", "Connect a Tally company to get started."}}},
      {"nothing stored, Tally closed",
       [](test::World& w) { w.tally_fake->refuse_connections(); },
       {{"tally_reachable", false},
        {"bound", false},
        {"integration_id", nullptr},
        {"bound_company_name", nullptr},
        {"bound_company_guid", nullptr},
        {"bound_vq_company_id", nullptr},
        {"gate", "unbound"},
        {"message", "Connect a Tally company to get started."}}},
      {"the GUID unreadable",
       [](test::World& w) {
         w.bind(5);
         // Only this one read fails, so the integration id is still reported while the GUID turns
         // null and the gate unbound.
         w.vault->fail_get("tally.company_guid", VaultError{VaultError::Backend, "io"});
       },
       {{"bound", false},
        {"bound_company_guid", nullptr},
        {"integration_id", 5},
        {"open_company", "Acme Traders"},
        {"gate", "unbound"}}},
      {"an empty GUID stored",
       [](test::World& w) {
         w.bind(5);
         w.put("tally.company_guid", "");
       },
       {{"bound", false}, {"bound_company_guid", nullptr}, {"gate", "unbound"}}},
  };
  for (const auto& c : cases) {
    test::World w;
    c.arrange(w);
    const Json got = support::to_json(tally_link_status(*w.state()));
    // The status has ten members in each of these situations: a value that is not available is
    // written as null and not left out.
    ASSERT_EQ(got.size(), 10u);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(got[it.key()], it.value()) << c.label << ": " << it.key();
    }
  }
}

TEST_F(SettingsTest, GateMessageWithoutGuidAndTheMismatchNameUnescaped) {
  // A company for which Tally gave no GUID cannot be compared, so it gets a state of its own
  // instead of counting as a mismatch.
  auto [gate, message] =
      gate_message(true, std::string(kAcmeGuid), true, ports::TallyCompany{"A", std::nullopt});
  EXPECT_EQ(gate, GateState::NoCompanyGuid);
  EXPECT_EQ(message, "Tally did not provide a company GUID to verify.");
  // An empty GUID is treated as given, so it is compared and ends as a mismatch, unlike the
  // nullopt above. Quotes, angle brackets and the ampersand in the name go into the message
  // unchanged.
  auto [g2, m2] = gate_message(true, std::string(kAcmeGuid), true,
                               ports::TallyCompany{"<O'Neil & \"Co\">", std::string("")});
  EXPECT_EQ(g2, GateState::Mismatch);
  EXPECT_EQ(m2,
            "Tally has a different company open ('<O'Neil & \"Co\">') than the one "
            "connected.");
  // Unbound whatever Tally says.
  EXPECT_EQ(gate_message(false, std::nullopt, false, std::nullopt).first, GateState::Unbound);
}

}  // namespace
}  // namespace vq::app
