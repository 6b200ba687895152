// Creating a vendor or client ledger straight in the fake Tally.

#include "application/posting/posting_world.hpp"
#include "support/text.hpp"

namespace vq::app::testing {
namespace {

// Runs the ledger-creating command against the fake Tally, with one test for what is created and
// one for the refusals. Created ledgers are read back from the fake's company by exact name, as a
// copy, and not from the command's answer. The refusal test takes a single fake through closed,
// wrong company and right company, so each step has to undo the one before it.
std::optional<ports::TallyLedger> ledger_named(const vq::test::FakeTally& fake,
                                               const std::string& name) {
  const auto company = *fake.company(kCompany);
  for (const auto& l : company.ledgers) {
    if (l.name == name) return l;
  }
  return std::nullopt;
}

TEST_F(PostingWorld, APartyLedgerIsCreatedUnderItsPartysGroupWhateverGroupIsSent) {
  // Only the exact text "client" leads to Sundry Debtors. "Client" with a capital, or no party at
  // all, is handled as a vendor.
  struct Case {
    Json party;
    const char* name;
    const char* group;
  } cases[] = {
      {"client", "  Acme Traders Retail  ", "Sundry Debtors"},
      {"Client", "Capital C Vendor", "Sundry Creditors"},
      {nullptr, "Null Party Vendor", "Sundry Creditors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sends Capital Account, a group none of them expects, so the parent checked below
    // cannot have come from the draft.
    Json args = {{"draft",
                  {{"name", c.name},
                   {"group", "Capital Account"},
                   {"gstin", " 29AAACS1234F1Z5 "},
                   {"pan", "   "},
                   {"address", "12 MG Road"},
                   {"email", "a@b.in"}}}};
    // A null party leaves the key out of the arguments; it is not sent as null.
    if (!c.party.is_null()) args["party"] = c.party;
    const auto out = run("uploads_create_vendor_ledger", args);
    ASSERT_TRUE(out.resolved) << out.value.dump();
    const std::string trimmed(support::trim_white_space(c.name));
    const auto made = ledger_named(tally_fake_, trimmed);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->parent, c.group);
    EXPECT_EQ(made->gstin, "29AAACS1234F1Z5");
    EXPECT_EQ(made->gst_registration_type, "Regular");
    // A PAN of spaces only is stored as absent, not as empty text.
    EXPECT_FALSE(made->pan);
    EXPECT_EQ(made->email, "a@b.in");
  }
  // The group may be left out.
  EXPECT_TRUE(run("uploads_create_vendor_ledger", {{"draft", {{"name", "No Group Co"}}}}).resolved);
  EXPECT_EQ(ledger_named(tally_fake_, "No Group Co")->parent, "Sundry Creditors");
}

TEST_F(PostingWorld, APartyLedgerIsRefusedInItsOrder) {
  // A blank name is refused before Tally is asked anything, even with Tally closed.
  tally_fake_.refuse_connections();
  auto [code, detail] = failure(
      run("uploads_create_vendor_ledger", {{"draft", {{"name", "   "}}}, {"party", "client"}}));
  EXPECT_EQ(code, "VQ-UPLOAD-VENDOR-NAME");
  EXPECT_EQ(detail, "Enter the client's name.");
  // "Acme" passes the name check, so the closed connection is now what stops the command.
  std::tie(code, detail) =
      failure(run("uploads_create_vendor_ledger", {{"draft", {{"name", "Acme"}}}}));
  EXPECT_EQ(code, "VQ-TALLY-NET-001");
  tally_fake_.resume();

  tally_fake_.set_open_company("Beta & Sons");
  EXPECT_EQ(failure(run("uploads_create_vendor_ledger", {{"draft", {{"name", "Acme"}}}})).first,
            "VQ-GATE-MISMATCH");
  tally_fake_.set_open_company(kCompany);

  // The first creation must succeed, because the refusal tested next comes from Tally already
  // holding that name.
  ASSERT_TRUE(run("uploads_create_vendor_ledger", {{"draft", {{"name", "Twice Co"}}}}).resolved);
  std::tie(code, detail) =
      failure(run("uploads_create_vendor_ledger", {{"draft", {{"name", "Twice Co"}}}}));
  EXPECT_EQ(code, "VQ-UPLOAD-VENDOR-TALLY");
  EXPECT_TRUE(
      detail.starts_with("Tally rejected the vendor ledger: Tally responded with an error: "))
      << detail;

  // A draft without a name is the shell's argument error.
  const auto out = run("uploads_create_vendor_ledger", {{"draft", {{"group", "x"}}}});
  // This rejection is a plain string, unlike the refusals above, which carry a code and a detail.
  EXPECT_FALSE(out.resolved);
  EXPECT_TRUE(out.value.is_string()) << out.value.dump();
}

}  // namespace
}  // namespace vq::app::testing
