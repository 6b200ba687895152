// The shared money fixtures, posted through the command table into the fake Tally: each case's
// voucher must carry exactly the legs, taxes, round-off and total the fixture prints, balance to
// the paisa (the fake refuses a voucher that does not), or be refused with the fixture's code.

#include <fmt/format.h>

#include <cmath>

#include "application/posting/posting_world.hpp"
#include "application/uploads/posting.hpp"

namespace vq::app::testing {
namespace {

// Runs the money fixtures two ways: end to end, pushing each case through the command and reading
// the voucher back from the fake Tally, and then through the draft functions alone. Both loops
// take the same cases, whose `expect` holds either a refusal code or the figures to match. The
// first compares amounts as text with the sign dropped and checks the side through
// is_deemed_positive; the second compares doubles and leg groups. A last test covers the voucher
// number and date helpers.
std::string unsigned_text(std::string_view amount) {
  return std::string(amount.starts_with('-') ? amount.substr(1) : amount);
}

// Gives the first entry whose ledger name matches exactly, or nullptr, which the callers also use
// to prove that an entry is absent. The pointer leads into v.entries, so v has to outlive it.
const ports::TallyVoucherEntry* entry(const ports::TallyVoucher& v, const std::string& ledger) {
  for (const auto& e : v.entries) {
    if (e.ledger == ledger) return &e;
  }
  return nullptr;
}

// Copies amounts, legs and inventory even when they are null, so the command receives an explicit
// null and not a missing key. Since c is const, [] cannot add a key: each case must carry all of
// them.
Json sent_args(const Json& c, const std::string& id) {
  Json args = {{"kind", c["kind"]}, {"id", id}, {"expenseLedger", c["expense_ledger"]}};
  for (const char* key : {"amounts", "legs", "inventory"}) args[key] = c[key];
  return args;
}

TEST_F(PostingWorld, EveryMoneyFixturePostsTheVoucherItPrintsOrIsRefused) {
  const Json fixtures = money_fixtures();
  // Without this floor an empty case list would let the loop run zero times and the test pass.
  ASSERT_GE(fixtures["cases"].size(), 8u);
  for (const Json& c : fixtures["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const bool sale = c["kind"] == "sales";
    const std::string id = std::to_string(c["invoice"]["id"].get<int>());
    invoice(sale ? "sales_invoices" : "purchase_invoices", id, c["invoice"]);
    const Json& want = c["expect"];
    // The cases post into one fake and their vouchers pile up, so each case is judged by the
    // growth from this count.
    const std::size_t before = vouchers().size();
    const auto out = run("uploads_push_to_tally", sent_args(c, id));

    if (want.contains("refused")) {
      const auto [code, detail] = failure(out);
      EXPECT_EQ(code, want["refused"].get<std::string>());
      EXPECT_EQ(vouchers().size(), before);
      // A refusal over the round-off has to quote both the difference and the limit in rupees with
      // two decimals, so 12.5 is looked for as ₹12.50.
      if (want.contains("round_off_allowed")) {
        EXPECT_NE(detail.find(fmt::format("\u20b9{:.2f}", want["round_off"].get<double>())),
                  std::string::npos)
            << detail;
        EXPECT_NE(detail.find(fmt::format("\u20b9{:.2f}", want["round_off_allowed"].get<double>())),
                  std::string::npos)
            << detail;
      }
      continue;
    }
    // An ASSERT leaves the whole test, not just this case; the lines below read the last voucher
    // and need one to be there.
    ASSERT_TRUE(out.resolved) << out.value.dump();
    ASSERT_EQ(vouchers().size(), before + 1);
    const ports::TallyVoucher v = vouchers().back();
    const Json& printed = want["printed"];
    EXPECT_EQ(v.voucher_type, sale ? "Sales" : "Purchase");

    // Legs, in order, on the direction's side.
    std::size_t leg = 0;
    // `leg` walks the printed texts in step with the fixture's legs, while the voucher's entry is
    // found by ledger name.
    for (const Json& l : want["legs"]) {
      const auto* e = entry(v, l["ledger"].get<std::string>());
      ASSERT_NE(e, nullptr) << l.dump();
      EXPECT_EQ(unsigned_text(e->amount), printed["legs"][leg++].get<std::string>());
      // Deemed positive is Tally's debit side: a purchase debits its legs and a sale credits them.
      // The party entry below takes the opposite side.
      EXPECT_EQ(e->is_deemed_positive, !sale);
    }
    ASSERT_EQ(v.inventory_entries.size(), want["inventory"].size());
    for (std::size_t i = 0; i < v.inventory_entries.size(); ++i) {
      const Json& w = want["inventory"][i];
      EXPECT_EQ(v.inventory_entries[i].stock_item, w["stock_item"].get<std::string>());
      EXPECT_EQ(unsigned_text(v.inventory_entries[i].amount),
                printed["inventory"][i].get<std::string>());
      EXPECT_EQ(v.inventory_entries[i].rate,
                w["rate"].get<std::string>() + "/" + w["unit"].get<std::string>());
    }
    // Taxes appear only when above 0.
    const std::string word = sale ? "Output" : "Input";
    for (const char* head : {"cgst", "sgst", "igst"}) {
      std::string name = word + " " + head;
      // Starts past the word and its space, so only the tax head is raised: "Input cgst" has k
      // start at 6 and becomes "Input CGST".
      for (std::size_t k = word.size() + 1; k < name.size(); ++k) name[k] = std::toupper(name[k]);
      const auto* e = entry(v, name);
      if (want[head].get<double>() > 0) {
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(unsigned_text(e->amount), printed[head].get<std::string>());
      } else {
        EXPECT_EQ(e, nullptr) << name;
      }
    }
    const double round_off = want["round_off"].get<double>();
    const auto* ro = entry(v, "Round Off");
    // Below one paisa there is nothing to book, and the voucher must then have no Round Off entry
    // at all.
    if (std::fabs(round_off) >= 0.01) {
      ASSERT_NE(ro, nullptr);
      EXPECT_EQ(unsigned_text(ro->amount), unsigned_text(printed["round_off"].get<std::string>()));
      // A positive round-off sits on the expense side, a negative one on the party's.
      EXPECT_EQ(ro->is_deemed_positive, sale ? round_off < 0 : round_off > 0);
    } else {
      EXPECT_EQ(ro, nullptr);
    }
    const auto* party = entry(v, sale ? "Zen Retail" : "Shree Steel");
    ASSERT_NE(party, nullptr);
    EXPECT_EQ(unsigned_text(party->amount), printed["total"].get<std::string>());
    EXPECT_EQ(party->is_deemed_positive, sale);
    if (want.contains("narration")) {
      EXPECT_EQ(v.narration, want["narration"].get<std::string>());
    }
  }
}

// The same figures straight from the voucher arithmetic: the groups of the legs and the unrounded
// amounts, which the printed texts above cannot show.
TEST(MoneyFixtures, TheVoucherArithmeticGivesTheFixturesFigures) {
  // Held by name: a range over a member of a temporary would outlive the temporary.
  const Json fixtures = money_fixtures();
  for (const Json& c : fixtures["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const bool sale = c["kind"] == "sales";
    const auto direction =
        sale ? ports::VoucherDirection::Sales : ports::VoucherDirection::Purchase;
    const Json& want = c["expect"];
    const InvoiceCurrency currency = invoice_currency(c["invoice"]);
    // This case has to leave the loop here: it has no rate, and the cess line below dereferences
    // currency.rate.
    if (want.value("refused", "") == "VQ-UPLOAD-FX-RATE") {
      EXPECT_TRUE(currency.foreign && !currency.rate);
      continue;
    }
    auto draft = build_voucher_draft(direction, kCompany, "VQ-PI-1", c["expense_ledger"], "Party",
                                     std::nullopt, c["invoice"], "1");
    if (!c["amounts"].is_null()) {
      const Json& a = c["amounts"];
      apply_reviewed_amounts(
          draft, {a["taxable"].get<double>(), a["cgst"].get<double>(), a["sgst"].get<double>(),
                  a["igst"].get<double>(), a["total"].get<double>()});
    }
    // An unset optional stands for a null in the fixture, which keeps "nothing sent" apart from an
    // empty list.
    std::optional<std::vector<ports::ExpenseLeg>> legs;
    std::optional<std::vector<ports::InventoryLine>> stock;
    if (!c["legs"].is_null()) legs = *support::read_json<std::vector<ports::ExpenseLeg>>(c["legs"]);
    if (!c["inventory"].is_null())
      stock = *support::read_json<std::vector<ports::InventoryLine>>(c["inventory"]);
    apply_legs_and_stock(draft, legs, stock);
    // Amounts, legs and stock go into the draft before this call, because the round-off is settled
    // from what the draft then holds. The next line reads the expected round-off before the
    // refusal check, so refused cases that get this far must state one too.
    settle_round_off(draft);
    EXPECT_DOUBLE_EQ(draft.round_off, want["round_off"].get<double>());
    // The cess is stated in the invoice's currency and multiplied by the rate: 10 at a rate of 80
    // counts as 800.
    const auto allowed = check_round_off(draft, stated_cess(c["invoice"]) * *currency.rate);
    if (want.contains("refused")) {
      EXPECT_FALSE(allowed);
      continue;
    }
    // The error is read only when the check failed, since a successful result holds none.
    EXPECT_TRUE(allowed) << (allowed ? "" : allowed.error().detail.value_or(""));
    ASSERT_EQ(draft.lines.size(), want["legs"].size());
    for (std::size_t i = 0; i < draft.lines.size(); ++i) {
      EXPECT_EQ(draft.lines[i].ledger, want["legs"][i]["ledger"].get<std::string>());
      EXPECT_EQ(draft.lines[i].group, want["legs"][i]["group"].get<std::string>());
      EXPECT_DOUBLE_EQ(draft.lines[i].amount, want["legs"][i]["amount"].get<double>());
    }
    ASSERT_EQ(draft.inventory.size(), want["inventory"].size());
    for (const char* head : {"cgst", "sgst", "igst"}) {
      const double got = std::string(head) == "cgst"   ? draft.cgst
                         : std::string(head) == "sgst" ? draft.sgst
                                                       : draft.igst;
      EXPECT_DOUBLE_EQ(got, want[head].get<double>()) << head;
    }
    EXPECT_DOUBLE_EQ(draft.total, want["total"].get<double>());
  }
}

}  // namespace
}  // namespace vq::app::testing

namespace vq::app::testing {
namespace {

// One rule for the voucher number everywhere: a blank number falls back to the id.
TEST(VoucherNumber, ABlankNumberFallsBackToTheIdForPostAndSearchAlike) {
  // Both numbers sit in one invoice to show which is read: a purchase looks at the blank
  // bill_number and falls back to its id, a sale takes "S-1" from invoice_number.
  const Json blank = {{"bill_number", "  "}, {"invoice_number", "S-1"}};
  EXPECT_EQ(pick_voucher_number(blank, ports::ReviewKind::Purchase, "pi-9"), "pi-9");
  EXPECT_EQ(pick_voucher_number(blank, ports::ReviewKind::Sales, "si-9"), "S-1");
  const auto draft = build_voucher_draft(ports::VoucherDirection::Purchase, kCompany, "VQ-PI-pi-9",
                                         "Purchase", "Party", std::nullopt, blank, "pi-9");
  EXPECT_EQ(draft.voucher_number, "pi-9");
  EXPECT_EQ(draft.narration, "Imported from VelqUploads (pi-9)");
  // A number is read in its JSON text form; the date is cut to its first ten bytes.
  const Json numeric = {{"bill_number", 4521}, {"issued_date", "2024-04-05T00:00:00Z"}};
  EXPECT_EQ(pick_voucher_number(numeric, ports::ReviewKind::Purchase, "x"), "4521");
  EXPECT_EQ(invoice_date_text(numeric), "2024-04-05");
}

}  // namespace
}  // namespace vq::app::testing
