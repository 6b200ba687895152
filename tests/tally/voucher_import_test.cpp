// Voucher import, party ledger import and voucher delete: the envelopes byte for byte, the number
// formats, the judgement of Tally's answers, and the three operations against the fake gateway.
#include "adapters/tally/voucher_import.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "adapters/tally/text.hpp"
#include "support/common/log_capture.hpp"
#include "tally/fixture.hpp"

namespace vq::tally {
namespace {

using ports::ExpenseLeg;
using ports::InventoryLine;
using ports::PartyLedgerDraft;
using ports::TallyError;
using ports::TallyVoucherDraft;
using ports::VoucherDeleteRequest;
using ports::VoucherDirection;
using support::Json;

// The infinities and NaN feed the refusal table further down. Being constexpr at namespace scope,
// they can be used inside its captureless lambdas.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// This opens ENVELOPE, BODY, IMPORTDATA and REQUESTDESC without closing them. head() closes
// REQUESTDESC and opens REQUESTDATA, and kTail closes what remains, so a change to one of the
// three pieces has to be matched in the others.
const std::string kHead =
    "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA>"
    "<REQUESTDESC><REPORTNAME>";
const std::string kTail = "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";

// Both arguments are pasted in as they are, so the caller passes text that is already escaped,
// such as "Acme &lt;Traders&gt;". Escaping here would hide whether the code under test does it.
std::string head(const std::string& report, const std::string& company) {
  return kHead + report + "</REPORTNAME><STATICVARIABLES><SVCURRENTCOMPANY>" + company +
         "</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC><REQUESTDATA>";
}

// Builds one complete TALLYMESSAGE for a ledger master, with the name in both the attribute and
// the name list. Names and parents come in escaped form. In the golden envelopes the party ledger
// is the one with bill_wise set; legs, taxes, round-off and stock ledgers have No.
std::string ledger(const std::string& name, const std::string& parent, bool bill_wise) {
  return "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><LEDGER NAME=\"" + name +
         "\" ACTION=\"Create\"><NAME.LIST><NAME>" + name + "</NAME></NAME.LIST><PARENT>" + parent +
         "</PARENT><ISBILLWISEON>" + (bill_wise ? "Yes" : "No") +
         "</ISBILLWISEON></LEDGER></TALLYMESSAGE>";
}

// The caller supplies the flag and the signed amount separately, and the two must agree: a debit
// is "Yes" with a negative amount, a credit is "No" with a positive one. The same amount text is
// repeated in the bill allocation, so the bill covers the whole entry.
std::string entry(const std::string& name, const char* flag, const std::string& amount,
                  const char* bill = nullptr) {
  std::string s = "<ALLLEDGERENTRIES.LIST><LEDGERNAME>" + name + "</LEDGERNAME><ISDEEMEDPOSITIVE>" +
                  flag + "</ISDEEMEDPOSITIVE><AMOUNT>" + amount + "</AMOUNT>";
  // The pointer is tested, not the text: nullptr means no bill at all, while "" gives a bill with
  // an empty name, which the Variants test relies on.
  if (bill) {
    s += "<BILLALLOCATIONS.LIST><NAME>" + std::string(bill) +
         "</NAME><BILLTYPE>New Ref</BILLTYPE><AMOUNT>" + amount +
         "</AMOUNT></BILLALLOCATIONS.LIST>";
  }
  return s + "</ALLLEDGERENTRIES.LIST>";
}

// A purchase of services with two legs, CGST and SGST and a negative round-off.
TallyVoucherDraft purchase() {
  // The figures balance, which the fake gateway checks on import: 1000.40 + 200.00 + 108.04 +
  // 108.04 = 1416.48, and the round-off of -0.48 brings it to the total of 1416.00. Tests that
  // change one figure and still expect a booking must keep this sum.
  TallyVoucherDraft d;
  d.company = "Acme Traders";
  d.remote_id = "VQ-PI-42";
  d.direction = VoucherDirection::Purchase;
  d.date = "2024-04-15";
  d.voucher_number = "INV/0042";
  d.party_ledger = "Shree & Co";
  d.party_gstin = "27ABCDE1234F1Z5";
  d.place_of_supply = "Maharashtra";
  d.narration = "April stationery";
  // The first leg has an empty group and so falls back to Purchase Accounts, while the second
  // names its own. The "4820" on the first leg appears in neither golden envelope.
  d.lines = {{"Stationery", "", 1000.4, "4820"}, {"Courier", "Indirect Expenses", 200, {}}};
  d.taxable = 1200.4;
  d.cgst = 108.04;
  d.sgst = 108.04;
  d.round_off = -0.48;
  d.total = 1416;
  return d;
}

// A sale of goods: three stock lines sharing units, items and ledgers, IGST, no round-off.
TallyVoucherDraft sale() {
  // This also balances: stock lines of 500 + 300 + 100 = 900, plus IGST of 162, give 1062.
  TallyVoucherDraft d;
  d.company = "Acme Traders";
  d.remote_id = "VQ-SI-7";
  d.direction = VoucherDirection::Sales;
  d.date = "2024-05-02";
  d.voucher_number = "S-7";
  d.party_ledger = "Beta Retail";
  // Each line covers a different default. An empty unit becomes "Nos", " kg " is trimmed, and a
  // missing HSN code drops its element. The third line repeats Widget with another unit, another
  // code and a zero quantity, which shows what happens when two lines disagree about one item.
  d.inventory = {{"Widget", "", std::string("8471"), 2, 500, "Sales Accounts"},
                 {"Gadget", " kg ", std::nullopt, 1.5, 300, "Sales Accounts"},
                 {"Widget", "box", std::string("9999"), 0, 100, "Sales - Widgets"}};
  d.taxable = 900;
  d.igst = 162;
  d.total = 1062;
  return d;
}

// ---- Golden envelopes

TEST(VoucherImportEnvelopes, PurchaseMastersThenTheVoucherAlone) {
  // The masters and the voucher come back as two separate envelopes, because the voucher's entries
  // refer to ledgers that the masters request has to create first.
  auto e = voucher_import_envelopes(purchase());
  // A failed ASSERT leaves the test here. With EXPECT the code would go on to use e-> on a result
  // that holds no value.
  ASSERT_TRUE(e) << e.error().debug();
  // The order is fixed by this comparison: party, legs in draft order, taxes, then round-off. The
  // ampersand in the built-in group "Duties & Taxes" has to be escaped just like one in the
  // draft's own text.
  EXPECT_EQ(e->masters, head("All Masters", "Acme Traders") +
                            ledger("Shree &amp; Co", "Sundry Creditors", true) +
                            ledger("Stationery", "Purchase Accounts", false) +
                            ledger("Courier", "Indirect Expenses", false) +
                            ledger("Input CGST", "Duties &amp; Taxes", false) +
                            ledger("Input SGST", "Duties &amp; Taxes", false) +
                            ledger("Round Off", "Indirect Expenses", false) + kTail);
  // Entries follow the same order as the masters except that the party comes last, carrying the
  // full total and the bill named after the voucher number. The signed amounts add up to zero:
  // -1000.40 - 200.00 - 108.04 - 108.04 + 0.48 + 1416.00.
  EXPECT_EQ(e->voucher,
            head("Vouchers", "Acme Traders") +
                "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><VOUCHER REMOTEID=\"VQ-PI-42\" "
                "VCHTYPE=\"Purchase\" ACTION=\"Create\" OBJVIEW=\"Accounting Voucher View\">"
                "<DATE>20240415</DATE><EFFECTIVEDATE>20240415</EFFECTIVEDATE>"
                "<VOUCHERTYPENAME>Purchase</VOUCHERTYPENAME><VOUCHERNUMBER>INV/0042</VOUCHERNUMBER>"
                "<REFERENCE>INV/0042</REFERENCE><PARTYLEDGERNAME>Shree &amp; Co</PARTYLEDGERNAME>"
                "<PLACEOFSUPPLY>Maharashtra</PLACEOFSUPPLY><PARTYGSTIN>27ABCDE1234F1Z5</PARTYGSTIN>"
                "<NARRATION>April stationery</NARRATION>" +
                entry("Stationery", "Yes", "-1000.40") + entry("Courier", "Yes", "-200.00") +
                entry("Input CGST", "Yes", "-108.04") + entry("Input SGST", "Yes", "-108.04") +
                entry("Round Off", "No", "0.48") +
                entry("Shree &amp; Co", "No", "1416.00", "INV/0042") + "</VOUCHER></TALLYMESSAGE>" +
                kTail);
}

// Compares both envelopes of a stock sale whole, so a change in the order of masters, in the
// removal of duplicates or in the choice of view shows up here.
TEST(VoucherImportEnvelopes, SaleWithStockLines) {
  auto e = voucher_import_envelopes(sale());
  ASSERT_TRUE(e) << e.error().debug();
  // A unit master is written once for each distinct unit after defaulting and trimming, so the
  // expected names are "Nos", "kg" and "box".
  auto unit = [](const std::string& u) {
    return "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><UNIT NAME=\"" + u +
           "\" ACTION=\"Create\"><NAME.LIST><NAME>" + u +
           "</NAME></NAME.LIST><ISSIMPLEUNIT>Yes</ISSIMPLEUNIT></UNIT></TALLYMESSAGE>";
  };
  // An empty hsn leaves HSNCODE out altogether instead of writing an empty element.
  auto item = [](const std::string& n, const std::string& u, const std::string& hsn) {
    return "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><STOCKITEM NAME=\"" + n +
           "\" ACTION=\"Create\"><NAME.LIST><NAME>" + n + "</NAME></NAME.LIST><BASEUNITS>" + u +
           "</BASEUNITS>" + (hsn.empty() ? "" : "<HSNCODE>" + hsn + "</HSNCODE>") +
           "</STOCKITEM></TALLYMESSAGE>";
  };
  // The line amount appears twice, on the stock entry and on the ledger allocation inside it. The
  // flag is fixed at "No" because this helper describes sales, where goods are a credit with a
  // positive amount.
  auto line = [](const std::string& n, const std::string& rate, const std::string& qty,
                 const std::string& amount, const std::string& hsn, const std::string& led) {
    return "<ALLINVENTORYENTRIES.LIST><STOCKITEMNAME>" + n +
           "</STOCKITEMNAME><ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE><RATE>" + rate +
           "</RATE><ACTUALQTY>" + qty + "</ACTUALQTY><BILLEDQTY>" + qty + "</BILLEDQTY><AMOUNT>" +
           amount + "</AMOUNT>" + (hsn.empty() ? "" : "<HSNCODE>" + hsn + "</HSNCODE>") +
           "<ACCOUNTINGALLOCATIONS.LIST><LEDGERNAME>" + led +
           "</LEDGERNAME><ISDEEMEDPOSITIVE>No</ISDEEMEDPOSITIVE><AMOUNT>" + amount +
           "</AMOUNT></ACCOUNTINGALLOCATIONS.LIST></ALLINVENTORYENTRIES.LIST>";
  };
  // Units come before the items that name them as base units. Widget is created once, with the
  // unit and code of its first line, Nos and 8471; the later box and 9999 do not change the
  // master. The stock ledgers come last, each once, and "Sales Accounts" is here a ledger with the
  // same name as its parent group.
  EXPECT_EQ(e->masters,
            head("All Masters", "Acme Traders") + ledger("Beta Retail", "Sundry Debtors", true) +
                ledger("Output IGST", "Duties &amp; Taxes", false) + unit("Nos") + unit("kg") +
                unit("box") + item("Widget", "Nos", "8471") + item("Gadget", "kg", "") +
                ledger("Sales Accounts", "Sales Accounts", false) +
                ledger("Sales - Widgets", "Sales Accounts", false) + kTail);
  // Stock lines switch the view to "Invoice Voucher View". Unlike the masters, the third line
  // keeps its own unit and code, box and 9999. Its zero quantity cannot divide the amount, so the
  // rate is the amount itself, 100.00/box. The fields sale() leaves unset produce no elements
  // between the party name and the first line.
  EXPECT_EQ(e->voucher,
            head("Vouchers", "Acme Traders") +
                "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><VOUCHER REMOTEID=\"VQ-SI-7\" "
                "VCHTYPE=\"Sales\" ACTION=\"Create\" OBJVIEW=\"Invoice Voucher View\">"
                "<DATE>20240502</DATE><EFFECTIVEDATE>20240502</EFFECTIVEDATE>"
                "<VOUCHERTYPENAME>Sales</VOUCHERTYPENAME><VOUCHERNUMBER>S-7</VOUCHERNUMBER>"
                "<REFERENCE>S-7</REFERENCE><PARTYLEDGERNAME>Beta Retail</PARTYLEDGERNAME>" +
                line("Widget", "250.00/Nos", "2 Nos", "500.00", "8471", "Sales Accounts") +
                line("Gadget", "200.00/kg", "1.5 kg", "300.00", "", "Sales Accounts") +
                line("Widget", "100.00/box", "0 box", "100.00", "9999", "Sales - Widgets") +
                entry("Output IGST", "No", "162.00") +
                entry("Beta Retail", "Yes", "-1062.00", "S-7") + "</VOUCHER></TALLYMESSAGE>" +
                kTail);
}

// Checks which fields are trimmed. The ledger name keeps its trailing space, as it is the key
// under which the ledger is found, while GSTIN and address lose their outer blanks. The line break
// inside the address stays, and a phone of only blanks is left out.
TEST(VoucherImportEnvelopes, PartyLedger) {
  PartyLedgerDraft d;
  d.name = "Shree & Co ";
  d.group = "Sundry Creditors";
  d.gstin = "  27ABCDE1234F1Z5 ";
  d.pan = "ABCDE1234F";
  d.address = " 12 Main Road\nPune ";
  d.state = "Maharashtra";
  d.pincode = "411001";
  d.country = "India";
  d.phone = " \t";
  d.email = "accounts@shree.in";
  EXPECT_EQ(party_ledger_envelope("Acme <Traders>", d),
            head("All Masters", "Acme &lt;Traders&gt;") +
                "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><LEDGER NAME=\"Shree &amp; Co \" "
                "ACTION=\"Create\"><NAME.LIST><NAME>Shree &amp; Co </NAME></NAME.LIST>"
                "<PARENT>Sundry Creditors</PARENT><ISBILLWISEON>Yes</ISBILLWISEON>"
                "<PARTYGSTIN>27ABCDE1234F1Z5</PARTYGSTIN>"
                "<GSTREGISTRATIONTYPE>Regular</GSTREGISTRATIONTYPE>"
                "<INCOMETAXNUMBER>ABCDE1234F</INCOMETAXNUMBER>"
                "<ADDRESS.LIST TYPE=\"String\"><ADDRESS>12 Main Road\nPune</ADDRESS></ADDRESS.LIST>"
                "<LEDSTATENAME>Maharashtra</LEDSTATENAME><PINCODE>411001</PINCODE>"
                "<COUNTRYNAME>India</COUNTRYNAME><EMAIL>accounts@shree.in</EMAIL>"
                "</LEDGER></TALLYMESSAGE>" +
                kTail);
  // A GSTIN of blanks counts as absent, and the registration type goes with it: "Regular" is
  // written only beside a GSTIN.
  PartyLedgerDraft bare;
  bare.name = "Beta";
  bare.group = "Sundry Debtors";
  bare.gstin = "   ";
  EXPECT_EQ(party_ledger_envelope("Acme", bare),
            head("All Masters", "Acme") +
                "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><LEDGER NAME=\"Beta\" ACTION=\"Create\">"
                "<NAME.LIST><NAME>Beta</NAME></NAME.LIST><PARENT>Sundry Debtors</PARENT>"
                "<ISBILLWISEON>Yes</ISBILLWISEON></LEDGER></TALLYMESSAGE>" +
                kTail);
}

// The remote id keeps its surrounding spaces, since it has to match the stored id exactly, while
// the company name is escaped as in the other envelopes.
TEST(VoucherImportEnvelopes, Delete) {
  const std::string start = head("Vouchers", "Acme &amp; Sons") +
                            "<TALLYMESSAGE xmlns:UDF=\"TallyUDF\"><VOUCHER REMOTEID=\" VQ-PI-42 \" "
                            "VCHTYPE=\"Purchase\" ACTION=\"Delete\">";
  const std::string end =
      "<VOUCHERTYPENAME>Purchase</VOUCHERTYPENAME></VOUCHER></TALLYMESSAGE>" + kTail;
  // Unlike an import, a delete with an unusable date still goes ahead, because the date is
  // optional there. The last case, "2024-04-1", has seven digits once the hyphens are gone, one
  // short of a date.
  struct Case {
    const char* date;
    std::string date_element;
  } cases[] = {
      {"2024-04-15", "<DATE>20240415</DATE>"},
      {"", ""},
      {"  ", ""},
      // Not a date: left out rather than written into the envelope.
      {"2024-04-15</DATE><X>", ""},
      {"15-Apr-2024", ""},
      {"2024-04-1", ""},
  };
  for (const auto& c : cases) {
    // Comparing the whole envelope proves that a rejected date leaves nothing behind, neither an
    // empty DATE element nor part of its text.
    EXPECT_EQ(voucher_delete_envelope("Acme & Sons", {" VQ-PI-42 ", "Purchase", c.date}),
              start + c.date_element + end)
        << c.date;
  }
}

TEST(VoucherImportEnvelopes, Variants) {
  // A blank remote id leaves the attribute out; no legs and no stock lines leave only tax,
  // round-off and party; a positive round-off on a sale is a credit.
  TallyVoucherDraft d = purchase();
  // Changing the direction alone moves the party to Sundry Debtors and turns the tax ledgers from
  // Input into Output. With no stock lines the view stays the accounting one.
  d.direction = VoucherDirection::Sales;
  d.remote_id = " \t";
  d.lines.clear();
  // Neither the zero CGST nor the negative SGST gets a ledger or an entry; the IGST of 180 does.
  d.cgst = 0;
  d.sgst = -5;
  d.igst = 180;
  d.round_off = 0.3;
  // This does not balance, as 180.00 + 0.30 is not 1180.30, and the envelopes are built all the
  // same. The builder does not compare totals; that judgement is left to Tally.
  d.total = 1180.3;
  // An empty place of supply and an absent GSTIN are left out, but a narration of one blank is
  // still written, as the search below expects.
  d.place_of_supply = "";
  d.party_gstin = std::nullopt;
  d.narration = " ";
  d.voucher_number = "";
  auto e = voucher_import_envelopes(d);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->masters, head("All Masters", "Acme Traders") +
                            ledger("Shree &amp; Co", "Sundry Debtors", true) +
                            ledger("Output IGST", "Duties &amp; Taxes", false) +
                            ledger("Round Off", "Indirect Expenses", false) + kTail);
  // The search string runs from the element name straight to VCHTYPE, so a REMOTEID attribute,
  // even an empty one, would break the match.
  EXPECT_NE(e->voucher.find("<VOUCHER VCHTYPE=\"Sales\" ACTION=\"Create\" "
                            "OBJVIEW=\"Accounting Voucher View\">"),
            std::string::npos);
  // One unbroken string from the party name to the end of the voucher proves both what is there
  // and what is missing: no place, no GSTIN, no CGST or SGST entry.
  EXPECT_NE(
      e->voucher.find("<PARTYLEDGERNAME>Shree &amp; Co</PARTYLEDGERNAME><NARRATION> "
                      "</NARRATION>" +
                      entry("Output IGST", "No", "180.00") + entry("Round Off", "No", "0.30") +
                      entry("Shree &amp; Co", "Yes", "-1180.30", "") + "</VOUCHER>"),
      std::string::npos)
      << e->voucher;
  // The party's bill is written even for an empty voucher number.
  EXPECT_NE(e->voucher.find("<BILLALLOCATIONS.LIST><NAME></NAME>"), std::string::npos);

  // Round-off sides: 0.004 writes nothing; -0.01 is a credit of a purchase, a debit of a sale.
  struct Case {
    // The sign of the round-off and the direction together decide the side. On a purchase 0.5 is a
    // debit, "Yes" and -0.50; a negative value or a change of direction turns the side round. A
    // null entry means that the round-off appears nowhere.
    VoucherDirection dir;
    double round_off;
    const char* entry;
  } cases[] = {
      {VoucherDirection::Purchase, 0.004, nullptr},
      {VoucherDirection::Purchase, -0.01,
       "<LEDGERNAME>Round Off</LEDGERNAME><ISDEEMEDPOSITIVE>"
       "No</ISDEEMEDPOSITIVE><AMOUNT>0.01</AMOUNT>"},
      {VoucherDirection::Sales, -0.01,
       "<LEDGERNAME>Round Off</LEDGERNAME><ISDEEMEDPOSITIVE>"
       "Yes</ISDEEMEDPOSITIVE><AMOUNT>-0.01</AMOUNT>"},
      {VoucherDirection::Purchase, 0.5,
       "<LEDGERNAME>Round Off</LEDGERNAME><ISDEEMEDPOSITIVE>"
       "Yes</ISDEEMEDPOSITIVE><AMOUNT>-0.50</AMOUNT>"},
  };
  for (const auto& c : cases) {
    // The total is not adjusted to the new round-off. These drafts would not balance, which does
    // not matter here because nothing is sent.
    TallyVoucherDraft r = purchase();
    r.direction = c.dir;
    r.round_off = c.round_off;
    auto env = voucher_import_envelopes(r);
    ASSERT_TRUE(env);
    const bool has = env->voucher.find("Round Off") != std::string::npos;
    EXPECT_EQ(has, c.entry != nullptr) << c.round_off;
    // The ledger and the entry must appear or vanish together. An entry without its master would
    // name a ledger that this import never created.
    EXPECT_EQ(env->masters.find("Round Off") != std::string::npos, has);
    if (c.entry) {
      EXPECT_NE(env->voucher.find(c.entry), std::string::npos) << c.round_off;
    }
  }
}

// ---- Number formats

TEST(VoucherImportFormats, Amounts) {
  // Amounts have two decimals, taken from the exact binary value, so 2.675, stored slightly below,
  // gives 2.67. The sign survives rounding to zero, hence "-0.00". The case 1e22 lies far outside
  // the range of a 64-bit integer, so a conversion through whole paise would fail it.
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0, "0.00"},
      {-0.0, "-0.00"},
      {1180, "1180.00"},
      {-1000, "-1000.00"},
      {0.125, "0.12"},  // an exact tie goes to the even digit
      {0.375, "0.38"},  // likewise
      {-0.125, "-0.12"},
      {2.675, "2.67"},  // 2.67499999999999982236431605997495353221893310546875
      {1.005, "1.00"},  // 1.00499999999999989341858963598497211933135986328125
      {0.005, "0.01"},  // 0.005000000000000000104083408558608425664715468883514
      {-0.004, "-0.00"},
      {1234567.891, "1234567.89"},
      {1e15, "1000000000000000.00"},
      {1e22, "10000000000000000000000.00"},
      {5e-324, "0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_amount(c.v), c.text) << c.v;
}

TEST(VoucherImportFormats, QuantitiesAndRates) {
  // Quantities differ from amounts in having at most three decimals with trailing zeros removed.
  // So 2.0004 becomes 2.000 and then "2", and 0.1 + 0.2, stored as slightly more than 0.3, gives
  // "0.3".
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {2, "2"},
      {2.0004, "2"},
      {1.5, "1.5"},
      {0.125, "0.125"},
      {0.0005, "0.001"},  // half away from zero
      {-0.0005, "-0.001"},
      {1.23456, "1.235"},
      {0.1 + 0.2, "0.3"},
      {1e16, "10000000000000000"},  // never an exponent
      {-2.5, "-2.5"},
      {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_quantity(c.v), c.text) << c.v;

  // Rate: amount over quantity, two decimals, never sign-inverted; the amount itself for a
  // quantity within the machine epsilon of zero. Quantities are rounded, rates use the raw qty.
  struct Rate {
    // The last case separates the raw quantity from the rounded one: 100 / 2.0004 is 49.99, while
    // dividing by the printed quantity of 2 would give 50.00. For 1e-17 a division would give
    // 1e19, so the amount stands in as the rate.
    double qty, amount;
    const char* rate;
    const char* qty_text;
  } rates[] = {
      {3, 100, "33.33/Nos", "3 Nos"},      {0, 100, "100.00/Nos", "0 Nos"},
      {1e-17, 100, "100.00/Nos", "0 Nos"}, {-2, 50, "-25.00/Nos", "-2 Nos"},
      {2.0004, 100, "49.99/Nos", "2 Nos"},
  };
  for (const auto& r : rates) {
    TallyVoucherDraft d = sale();
    // One line replaces the three of sale(), so the RATE found below can come only from this case.
    // The empty unit supplies the "Nos" in the expected text.
    d.inventory = {{"Widget", "", std::nullopt, r.qty, r.amount, "Sales Accounts"}};
    auto e = voucher_import_envelopes(d);
    ASSERT_TRUE(e);
    // The std::string around "<RATE>" is needed because r.rate is a plain C string, and two of
    // those cannot be joined with +.
    EXPECT_NE(e->voucher.find(std::string("<RATE>") + r.rate + "</RATE><ACTUALQTY>" + r.qty_text +
                              "</ACTUALQTY><BILLEDQTY>" + r.qty_text + "</BILLEDQTY>"),
              std::string::npos)
        << r.qty << " " << e->voucher;
  }
}

// Each case spoils a sound draft in one place and expects the failure to name that place. The date
// cases cover closing markup, a day-first order with a trailing blank, an empty date, and
// full-width digits, which look like eight digits but are not ASCII.
TEST(VoucherImportFormats, NonFiniteFiguresAndBadDatesAreRefused) {
  struct Case {
    const char* what;
    // Plain function pointers are enough because the lambdas capture nothing; each one changes the
    // draft it is given.
    void (*spoil)(TallyVoucherDraft&);
  } cases[] = {
      {"total", [](TallyVoucherDraft& d) { d.total = kNaN; }},
      {"CGST", [](TallyVoucherDraft& d) { d.cgst = kInf; }},
      {"IGST", [](TallyVoucherDraft& d) { d.igst = kNaN; }},
      {"round-off", [](TallyVoucherDraft& d) { d.round_off = -kInf; }},
      {"amount of line 2", [](TallyVoucherDraft& d) { d.lines[1].amount = kInf; }},
      {"quantity of goods line 1",
       [](TallyVoucherDraft& d) {
         d.inventory = {{"W", "", {}, kNaN, 1, "L"}};
       }},
      {"quantity of goods line 1",
       [](TallyVoucherDraft& d) {
         // This quantity is finite but still refused. Scaled by 1000 for three decimals it would
         // be 1e309, beyond the largest double of about 1.8e308.
         d.inventory = {{"W", "", {}, 1e306, 1, "L"}};
       }},
      {"amount of goods line 1",
       [](TallyVoucherDraft& d) {
         d.inventory = {{"W", "", {}, 1, -kInf, "L"}};
       }},
      {"rate of goods line 1",
       [](TallyVoucherDraft& d) {
         // Both figures are finite, but the quotient 1e300 / 1e-10 = 1e310 overflows. The quantity
         // is well above the machine epsilon, so the fallback to the plain amount does not apply.
         d.inventory = {{"W", "", {}, 1e-10, 1e300, "L"}};
       }},
      {"date", [](TallyVoucherDraft& d) { d.date = "2024-04-15</DATE><NARRATION>x"; }},
      {"date", [](TallyVoucherDraft& d) { d.date = "15-04-2024 "; }},
      {"date", [](TallyVoucherDraft& d) { d.date = ""; }},
      {"date", [](TallyVoucherDraft& d) { d.date = "２０２４０４１５"; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh draft, so one spoiled figure cannot be the reason for the next
    // refusal.
    TallyVoucherDraft d = purchase();
    c.spoil(d);
    auto e = voucher_import_envelopes(d);
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(e.error().kind, TallyError::Tally);
    EXPECT_NE(e.error().message.find(c.what), std::string::npos) << e.error().message;
    // The caller words a failure mentioning these as an inventory problem; these are not.
    for (const char* word : {"inventory", "stock", "godown", "unit"})
      EXPECT_EQ(e.error().message.find(word), std::string::npos) << e.error().message;
    // Nothing is posted.
    int posts = 0;
    auto r = run_voucher_import(
        [&](const std::string&,
            std::chrono::milliseconds) -> std::expected<std::string, TallyError> {
          ++posts;
          return "<RESPONSE><CREATED>1</CREATED></RESPONSE>";
        },
        std::chrono::seconds(30), d);
    EXPECT_FALSE(r);
    EXPECT_EQ(posts, 0);
  }
  // A zero quantity with a tiny amount is fine; so is a date with hyphens anywhere.
  TallyVoucherDraft ok = purchase();
  // Hyphens are dropped before the digits are counted, so "2024-0415" still leaves the eight
  // digits 20240415.
  ok.date = "2024-0415";
  EXPECT_TRUE(voucher_import_envelopes(ok));
}

// ---- Judging Tally's answers

TEST(VoucherImportResults, JudgementTable) {
  // The entities stay encoded in the expected messages: the judges pass on the text of LINEERROR
  // trimmed but not decoded. The capitals in the second message show that "already exists" is
  // matched without regard to case.
  const std::string exists = "<LINEERROR>Ledger &apos;X&apos; already exists.</LINEERROR>";
  const std::string vexists = "<LINEERROR>Voucher ALREADY EXISTS</LINEERROR>";
  const std::string bad = "<LINEERROR> Voucher totals do not match! </LINEERROR>";
  // Puts extra after the counters, so one case can combine a good count with line errors.
  auto resp = [](int created, int altered, const std::string& extra = "") {
    return "<RESPONSE><CREATED>" + std::to_string(created) + "</CREATED><ALTERED>" +
           std::to_string(altered) + "</ALTERED>" + extra + "</RESPONSE>";
  };
  const std::string ok = "";
  // One body goes to three judges that differ in strictness. The import check ignores "already
  // exists" but needs a positive count. The masters check ignores it too and accepts zero, since
  // all masters may exist already. The voucher check treats each line error as a failure, because
  // there "already exists" means that the voucher was not booked.
  struct Case {
    std::string body;
    std::string import;   // check_import_result: "" success, else the message
    std::string masters;  // check_masters_result
    std::string voucher;  // check_voucher_result
  } cases[] = {
      {resp(1, 0), ok, ok, ok},
      {resp(0, 1), ok, ok, ok},
      {resp(0, 0), kCreatedNothing, ok, kCreatedNothing},
      {resp(1, 0, exists), ok, ok, "Ledger &apos;X&apos; already exists."},
      {resp(0, 0, exists), kCreatedNothing, ok, "Ledger &apos;X&apos; already exists."},
      // The fault mended: a refused voucher beside a created master.
      {resp(1, 0, exists + vexists), ok, ok,
       "Ledger &apos;X&apos; already exists.; Voucher ALREADY EXISTS"},
      {resp(1, 0, bad + exists + "<LINEERROR></LINEERROR>"), "Voucher totals do not match!; ",
       "Voucher totals do not match!; ",
       "Voucher totals do not match!; Ledger &apos;X&apos; already exists.; "},
      {"<RESPONSE><CREATED>x1</CREATED><ALTERED>0</ALTERED></RESPONSE>", kCreatedNothing, ok,
       kCreatedNothing},
      {"<RESPONSE><CREATED> +2 </CREATED></RESPONSE>", ok, ok, ok},
      {"<RESPONSE><CREATED>9223372036854775807</CREATED><ALTERED>1</ALTERED></RESPONSE>", ok, ok,
       ok},
      {"<RESPONSE><CREATED>5</CREATED><ALTERED>-9</ALTERED></RESPONSE>", kCreatedNothing, ok,
       kCreatedNothing},
      {"<RESPONSE><CREATED>99999999999999999999</CREATED></RESPONSE>", kCreatedNothing, ok,
       kCreatedNothing},
      {"", kCreatedNothing, ok, kCreatedNothing},
      // A LINEERROR without its end tag is ignored.
      {resp(1, 0, "<LINEERROR>cut off"), ok, ok, ok},
  };
  auto text = [](const std::expected<void, TallyError>& r) {
    return r ? std::string() : r.error().message;
  };
  // The counter cases show that CREATED and ALTERED are judged by their sum: 5 and -9 give -4, so
  // nothing was created. The largest 64-bit value plus 1 must still count as success instead of
  // wrapping to a negative number. Text that is no number, or too large for 64 bits, counts as
  // zero.
  for (const auto& c : cases) {
    EXPECT_EQ(text(check_import_result(c.body)), c.import) << c.body;
    EXPECT_EQ(text(check_masters_result(c.body)), c.masters) << c.body;
    EXPECT_EQ(text(check_voucher_result(c.body)), c.voucher) << c.body;
  }
}

TEST(VoucherImportResults, DeleteTable) {
  struct Case {
    std::string body;
    // Three outcomes have to stay apart: deleted, nothing matched, and an answer that says
    // neither. A response with some other readable counter but no DELETED means that nothing was
    // deleted, while one without a readable counter is a failure. A line error wins even over
    // DELETED 1, and "already exists" gets no exemption here.
    std::optional<bool> deleted;  // absent: a failure with `error`
    std::string error;
  } cases[] = {
      {"<RESPONSE><DELETED>1</DELETED></RESPONSE>", true, ""},
      {"<RESPONSE><DELETED> 2 </DELETED></RESPONSE>", true, ""},
      {"<RESPONSE><DELETED>0</DELETED><ERRORS>1</ERRORS></RESPONSE>", false, ""},
      {"<RESPONSE><DELETED>-1</DELETED></RESPONSE>", false, ""},
      {"<RESPONSE><CREATED>0</CREATED></RESPONSE>", false, ""},
      {"<RESPONSE><EXCEPTIONS>0</EXCEPTIONS></RESPONSE>", false, ""},
      {"<RESPONSE><DELETED>a</DELETED></RESPONSE>", std::nullopt, kReportedNothing},
      {"", std::nullopt, kReportedNothing},
      {"<RESPONSE><DELETED>1</DELETED><LINEERROR>Voucher already exists</LINEERROR></RESPONSE>",
       std::nullopt, "Voucher already exists"},
  };
  for (const auto& c : cases) {
    auto r = read_delete_result(c.body);
    // This asks whether an outcome is expected at all, not whether it is true: an optional holding
    // false also takes this branch. The value itself is compared two lines below.
    if (c.deleted) {
      ASSERT_TRUE(r) << c.body << " " << r.error().debug();
      EXPECT_EQ(*r, *c.deleted) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      // The extra parentheses keep the macro from splitting the braced value at its comma.
      EXPECT_EQ(r.error(), (TallyError{TallyError::Tally, c.error}));
    }
  }
  // A blank remote id fails before anything is sent.
  int posts = 0;
  // The id is an ordinary space followed by a no-break space, so the blank test has to know more
  // than ASCII white space. The transport would report a deletion, which makes an early refusal
  // the only way to get this error.
  auto r = run_voucher_delete(
      [&](const std::string&, std::chrono::milliseconds) -> std::expected<std::string, TallyError> {
        ++posts;
        return "<RESPONSE><DELETED>1</DELETED></RESPONSE>";
      },
      std::chrono::seconds(30), "Acme", {" \u00a0", "Purchase", "2024-04-15"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (TallyError{TallyError::Tally, kDeleteNeedsRemoteId}));
  EXPECT_EQ(posts, 0);
}

TEST(VoucherImportResults, PartyLedgerJudgement) {
  const std::string exists = "<LINEERROR>Ledger &apos;Beta&apos; already exists.</LINEERROR>";
  // The friendly message is built from the draft's name and company, not from Tally's text, so it
  // contains plain quotes and no entities.
  const std::string own = "a ledger named \"Beta\" already exists in the company \"Acme\"";
  // For a party ledger "already exists" is a failure when nothing was created, since the user
  // asked for a new ledger. With CREATED 1 the same line is ignored. If another line error stands
  // beside it, that one is reported instead.
  struct Case {
    std::string body;
    std::string error;  // "" for success
  } cases[] = {
      {"<RESPONSE><CREATED>1</CREATED><ALTERED>0</ALTERED></RESPONSE>", ""},
      {"<RESPONSE><CREATED>0</CREATED><ALTERED>0</ALTERED></RESPONSE>", kCreatedNothing},
      {"<RESPONSE><CREATED>0</CREATED><ALTERED>0</ALTERED>" + exists + "</RESPONSE>", own},
      {"<RESPONSE><CREATED>1</CREATED>" + exists + "</RESPONSE>", ""},
      {"<RESPONSE><CREATED>0</CREATED>" + exists +
           "<LINEERROR>Group &apos;X&apos; does not "
           "exist!</LINEERROR></RESPONSE>",
       "Group &apos;X&apos; does not exist!"},
  };
  PartyLedgerDraft d;
  d.name = "Beta";
  d.group = "Sundry Debtors";
  for (const auto& c : cases) {
    // The transport ignores the envelope and the timeout and returns the body of the case, so only
    // the reading of the answer is tested.
    auto r = run_party_ledger_import(
        [&](const std::string&,
            std::chrono::milliseconds) -> std::expected<std::string, TallyError> { return c.body; },
        std::chrono::seconds(30), "Acme", d);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.body;
  }
}

TEST(VoucherImportResults, TransportFailuresPassUnchanged) {
  // The message is empty on purpose: the comparisons cover the whole error, so any wording or
  // change of kind added on the way would show.
  const TallyError down{TallyError::Unreachable, ""};
  auto fail = [&](const std::string&,
                  std::chrono::milliseconds) -> std::expected<std::string, TallyError> {
    return std::unexpected(down);
  };
  EXPECT_EQ(run_voucher_import(fail, std::chrono::seconds(30), purchase()).error(), down);
  // Even an empty draft gets as far as the transport, so the error seen is the transport's and not
  // that of an earlier check.
  EXPECT_EQ(run_party_ledger_import(fail, std::chrono::seconds(30), "Acme", {}).error(), down);
  // The remote id must not be blank here, or the delete would fail before reaching the transport.
  // The empty date is acceptable, as a delete may go without one.
  EXPECT_EQ(
      run_voucher_delete(fail, std::chrono::seconds(30), "Acme", {"VQ-1", "Sales", ""}).error(),
      down);
}

// ---- Against the fake gateway over loopback

class VoucherImportFake : public testing::GatewayTest {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with a newly started gateway,
  // and the counts of vouchers and ledgers below begin at zero.
  void SetUp() override { start(testing::acme_scenario()); }

  // Through the client, as the rest of the program calls it.
  std::expected<void, TallyError> import(const TallyVoucherDraft& d) {
    return client_->import_voucher(d);
  }
  std::expected<bool, TallyError> remove(const std::string& company,
                                         const VoucherDeleteRequest& r) {
    return client_->delete_voucher(company, r);
  }
  std::expected<void, TallyError> import_party(const std::string& company,
                                               const PartyLedgerDraft& d) {
    return client_->import_party_ledger(company, d);
  }
  // Reads the vouchers back through the client's export, so a booking is confirmed by a second
  // path besides the fake's own books. The sale is dated 2 May and would fall outside this range.
  std::vector<ports::TallyVoucher> april() {
    using namespace std::chrono;
    auto v = client_->pull_vouchers_between("Acme Traders", 2024y / April / 1, 2024y / April / 30);
    // ASSERT cannot be used in a function that returns a value. The failure is recorded here and
    // an empty list is returned, so the caller's size checks do not touch a missing result.
    EXPECT_TRUE(v) << v.error().debug();
    return v ? *v : std::vector<ports::TallyVoucher>{};
  }
  // Returns a copy, a snapshot of the books at this moment. Call it again after each operation,
  // because an earlier copy does not show later changes.
  test::FakeCompany acme() const { return *fake_->company("Acme Traders"); }
  // The pointer leads into the company passed in and lives no longer than it does. Keep the
  // company in a named variable if the pointer is used beyond the same statement; nullptr means no
  // ledger of that name.
  const ports::TallyLedger* find_ledger(const test::FakeCompany& c, const std::string& name) {
    for (auto& l : c.ledgers) {
      if (l.name == name) return &l;
    }
    return nullptr;
  }
};

TEST_F(VoucherImportFake, PurchaseIsBookedThenDeletedByItsRemoteId) {
  // The capture has to exist before the import, or the event checked further down would be missed.
  test::LogCapture logs;
  auto r = import(purchase());
  ASSERT_TRUE(r) << r.error().debug();
  // An import takes exactly two requests, one for the masters and one for the voucher.
  EXPECT_EQ(count("Import Masters"), 1);
  EXPECT_EQ(count("Import Vouchers"), 1);
  auto c = acme();
  ASSERT_EQ(c.vouchers.size(), 1u);
  const auto& v = c.vouchers[0];
  EXPECT_EQ(c.remote_ids[0], "VQ-PI-42");
  EXPECT_EQ(v.date, "20240415");
  EXPECT_EQ(v.voucher_type, "Purchase");
  EXPECT_EQ(v.number, "INV/0042");
  EXPECT_EQ(v.party, "Shree & Co");
  EXPECT_EQ(v.amount, "1416.00");
  // The six entries are two legs, CGST, SGST, round-off and the party. The party is last, which is
  // why its bill is read from index 5.
  ASSERT_EQ(v.entries.size(), 6u);
  EXPECT_EQ(v.entries[5].bills.at(0).name, "INV/0042");
  // Checked first, because the next lines use the pointer without a test of their own.
  ASSERT_TRUE(find_ledger(c, "Shree & Co"));
  EXPECT_EQ(find_ledger(c, "Shree & Co")->parent, "Sundry Creditors");
  EXPECT_EQ(find_ledger(c, "Shree & Co")->bill_wise, true);
  EXPECT_EQ(find_ledger(c, "Stationery")->parent, "Purchase Accounts");
  EXPECT_EQ(find_ledger(c, "Round Off")->parent, "Indirect Expenses");
  // The client's own voucher export finds it.
  const auto exported = april();
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].number, "INV/0042");
  EXPECT_EQ(exported[0].party, "Shree & Co");
  EXPECT_EQ(exported[0].entries.size(), 6u);
  const auto ev = logs.with_message("imported voucher into Tally");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["level"], "INFO");
  EXPECT_EQ(ev[0]["fields"]["voucher"], "INV/0042");
  EXPECT_EQ(ev[0]["fields"]["direction"], "Purchase");

  // The wrong voucher type finds nothing; the right one deletes it.
  auto miss = remove("Acme Traders", {"VQ-PI-42", "Sales", ""});
  ASSERT_TRUE(miss) << miss.error().debug();
  EXPECT_FALSE(*miss);
  auto del = remove("Acme Traders", {"VQ-PI-42", "Purchase", "2024-04-15"});
  ASSERT_TRUE(del) << del.error().debug();
  EXPECT_TRUE(*del);
  EXPECT_TRUE(acme().vouchers.empty());
  EXPECT_TRUE(april().empty());
  const auto dev = logs.with_message("deleted voucher from Tally");
  // The failed match above logged the same message, so there are two events and the real deletion
  // is the second.
  ASSERT_EQ(dev.size(), 2u);
  EXPECT_EQ(dev[1]["fields"]["remote_id"], "VQ-PI-42");
  EXPECT_EQ(dev[1]["fields"]["deleted"], true);
  // Deleting again is harmless and returns false, so a caller may repeat a delete whose outcome it
  // does not know.
  auto again = remove("Acme Traders", {"VQ-PI-42", "Purchase", "2024-04-15"});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

TEST_F(VoucherImportFake, ARefusedVoucherFailsThoughAMasterBesideItWasCreated) {
  ASSERT_TRUE(import(purchase()));
  // Posted again with one new leg ledger: that master is created, the voucher is refused.
  TallyVoucherDraft d = purchase();
  // Just the second leg's ledger changes while the remote id stays. The masters request therefore
  // has something new to create, and the voucher is still a duplicate.
  d.lines[1].ledger = "Courier Charges";
  auto r = import(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TallyError::Tally);
  // The refusal must come through even though the same import created a master. The lenient import
  // check would drop "already exists"; the voucher check keeps it.
  EXPECT_NE(r.error().message.find("already exists"), std::string::npos) << r.error().message;
  EXPECT_EQ(acme().vouchers.size(), 1u);
  EXPECT_TRUE(find_ledger(acme(), "Courier Charges") != nullptr);
  // The same voucher under a new remote id goes in: its masters all exist, which is fine.
  d.remote_id = "VQ-PI-43";
  auto fresh = import(d);
  ASSERT_TRUE(fresh) << fresh.error().debug();
  EXPECT_EQ(acme().vouchers.size(), 2u);
}

TEST_F(VoucherImportFake, SaleWithStockLinesAndTallysRefusals) {
  auto r = import(sale());
  ASSERT_TRUE(r) << r.error().debug();
  auto c = acme();
  ASSERT_EQ(c.vouchers.size(), 1u);
  const auto& v = c.vouchers[0];
  ASSERT_EQ(v.inventory_entries.size(), 3u);
  EXPECT_EQ(v.inventory_entries[1].stock_item, "Gadget");
  EXPECT_EQ(v.inventory_entries[1].billed_qty, "1.5 kg");
  EXPECT_EQ(v.inventory_entries[1].rate, "200.00/kg");
  std::vector<std::string> stock;
  // Units have no base unit, which gives the trailing colon in "unit:Nos:". Widget appears with
  // Nos, the unit of its first line, although its third line is counted in boxes.
  for (auto& m : c.stock) stock.push_back(m.kind + ":" + m.name + ":" + m.base_units.value_or(""));
  EXPECT_EQ(stock, (std::vector<std::string>{"unit:Nos:", "unit:kg:", "unit:box:",
                                             "stock_item:Widget:Nos", "stock_item:Gadget:kg"}));
  // Tally's own refusal comes back as its message: an unbalanced voucher.
  TallyVoucherDraft unbalanced = sale();
  unbalanced.remote_id = "VQ-SI-8";
  // The lines and tax still add up to 1062, so a party amount of 1000 leaves 62 unmatched. The
  // masters pass, as they already exist, and the voucher request is the one refused.
  unbalanced.total = 1000;
  auto u = import(unbalanced);
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().kind, TallyError::Tally);
  EXPECT_NE(u.error().message.find("Voucher totals do not match"), std::string::npos)
      << u.error().message;
  // An unknown company: Tally's line error from the masters request.
  TallyVoucherDraft elsewhere = sale();
  elsewhere.company = "Nowhere Ltd";
  auto w = import(elsewhere);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().message.find("Nowhere Ltd"), std::string::npos);
  // The two are the good sale and the unbalanced one. The import for the unknown company ended at
  // the masters request.
  EXPECT_EQ(count("Import Vouchers"), 2);  // the unknown company's voucher was never sent
  EXPECT_EQ(acme().vouchers.size(), 1u);
}

TEST_F(VoucherImportFake, PartyLedgerCreatedOnceThenReportedAsExisting) {
  PartyLedgerDraft d;
  d.name = "Shree & Co";
  d.group = "Sundry Creditors";
  d.gstin = " 27ABCDE1234F1Z5 ";
  d.address = "12 Main Road\nPune";
  d.email = "accounts@shree.in";
  test::LogCapture logs;
  auto r = import_party("Acme Traders", d);
  ASSERT_TRUE(r) << r.error().debug();
  // The copy needs a name here because l points into it and is read by the checks that follow.
  const auto book = acme();
  const auto* l = find_ledger(book, "Shree & Co");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->parent, "Sundry Creditors");
  EXPECT_EQ(l->gstin, "27ABCDE1234F1Z5");
  EXPECT_EQ(l->gst_registration_type, "Regular");
  EXPECT_EQ(l->address, "12 Main Road\nPune");
  EXPECT_EQ(l->email, "accounts@shree.in");
  // A field that the draft leaves unset stays absent in the books instead of arriving as an empty
  // string.
  EXPECT_EQ(l->pan, std::nullopt);
  const auto ev = logs.with_message("imported party ledger into Tally");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["fields"]["ledger"], "Shree & Co");
  EXPECT_EQ(ev[0]["fields"]["group"], "Sundry Creditors");

  // The same draft a second time creates nothing, so the answer turns into the "already exists"
  // failure. A repeated party import is therefore reported, unlike repeated masters within a
  // voucher import.
  auto again = import_party("Acme Traders", d);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            (TallyError{TallyError::Tally,
                        "a ledger named \"Shree & Co\" already exists in the company \"Acme "
                        "Traders\""}));
  EXPECT_EQ(acme().ledgers.size(), 1u);
}

// Every text field carries markup, quotes and entities; the fake's strict parser must see exactly
// one well-formed voucher (and its masters) holding those texts unchanged.
TEST_F(VoucherImportFake, MarkupInEveryTextFieldStaysText) {
  // The text tries to close the ledger and its message and to start a voucher deletion of its own.
  // The ready-made "&amp;" catches code that leaves existing entities alone: its ampersand must be
  // escaped again, or the text would come back as a bare "&".
  const std::string evil =
      "\"'&amp;<x/></NAME></LEDGER></TALLYMESSAGE><TALLYMESSAGE><VOUCHER ACTION=\"Delete\"/>";
  // The field name in front makes each value different, so two fields written in each other's
  // place would also fail.
  auto t = [&](const char* field) { return std::string(field) + evil; };
  Json s = testing::acme_scenario();
  s["companies"][0]["name"] = t("company");
  // SetUp has already started a gateway with the ordinary company name. It is stopped and
  // replaced, since the marked-up name must be in the scenario from the start.
  fake_->stop();
  fake_.reset();
  start(s);
  const std::string company = t("company");

  TallyVoucherDraft d;
  d.company = company;
  d.remote_id = t("remote");
  d.direction = VoucherDirection::Purchase;
  d.date = "2024-04-15";
  d.voucher_number = t("number");
  d.party_ledger = t("party");
  d.party_gstin = t("gstin");
  d.place_of_supply = t("place");
  d.narration = t("narration");
  d.lines = {{t("leg"), t("group"), 100, t("leghsn")}};
  d.inventory = {{t("item"), t("unit"), t("hsn"), 2, 50, t("stockledger")}};
  // The leg of 100 and the stock line of 50 make up the total, with no tax or round-off, so the
  // voucher balances.
  d.total = 150;
  auto r = import(d);
  ASSERT_TRUE(r) << r.error().debug();
  auto c = *fake_->company(company);
  ASSERT_EQ(c.vouchers.size(), 1u);
  const auto& v = c.vouchers[0];
  EXPECT_EQ(c.remote_ids[0], t("remote"));
  EXPECT_EQ(v.number, t("number"));
  EXPECT_EQ(v.reference, t("number"));
  EXPECT_EQ(v.party, t("party"));
  EXPECT_EQ(v.place_of_supply, t("place"));
  EXPECT_EQ(v.narration, t("narration"));
  // These are the leg and the party. The stock line's ledger is allocated inside its inventory
  // entry and does not count here.
  ASSERT_EQ(v.entries.size(), 2u);
  EXPECT_EQ(v.entries[0].ledger, t("leg"));
  EXPECT_EQ(v.entries[1].bills.at(0).name, t("number"));
  ASSERT_EQ(v.inventory_entries.size(), 1u);
  EXPECT_EQ(v.inventory_entries[0].stock_item, t("item"));
  EXPECT_EQ(v.inventory_entries[0].hsn, t("hsn"));
  // The rate is 50 / 2 = 25.00, followed by the unit, so the unit's markup is also tested inside a
  // composed value.
  EXPECT_EQ(v.inventory_entries[0].rate, "25.00/" + t("unit"));
  EXPECT_EQ(v.inventory_entries[0].actual_qty, "2 " + t("unit"));
  EXPECT_EQ(find_ledger(c, t("leg"))->parent, t("group"));
  EXPECT_TRUE(find_ledger(c, t("stockledger")));
  EXPECT_EQ(c.ledgers.size(), 3u);  // party, leg, stock line's ledger: nothing smuggled in

  PartyLedgerDraft p;
  p.name = t("vendor");
  p.group = t("vgroup");
  p.gstin = t("vgstin");
  p.pan = t("pan");
  p.address = t("address");
  p.state = t("state");
  p.pincode = t("pin");
  p.country = t("country");
  p.phone = t("phone");
  p.email = t("email");
  ASSERT_TRUE(import_party(company, p));
  const auto book = *fake_->company(company);
  const auto* l = find_ledger(book, t("vendor"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->parent, t("vgroup"));
  EXPECT_EQ(l->gstin, t("vgstin"));
  EXPECT_EQ(l->pan, t("pan"));
  EXPECT_EQ(l->address, t("address"));
  EXPECT_EQ(l->state, t("state"));
  EXPECT_EQ(l->pincode, t("pin"));
  EXPECT_EQ(l->country, t("country"));
  EXPECT_EQ(l->phone, t("phone"));
  EXPECT_EQ(l->email, t("email"));

  // The delete: markup in the remote id and the voucher type, and a date that tries to close DATE
  // (left out, so the remote id alone finds the voucher).
  auto none = remove(company, {t("remote"), t("type"), "2024-04-15"});
  ASSERT_TRUE(none) << none.error().debug();
  EXPECT_FALSE(*none);
  auto del = remove(company, {t("remote"), "Purchase", "2024-04-15</DATE><DATE>20240415"});
  ASSERT_TRUE(del) << del.error().debug();
  EXPECT_TRUE(*del);
  EXPECT_TRUE(fake_->company(company)->vouchers.empty());

  // A date that tries to close DATE in the import never reaches Tally.
  fake_->clear_requests();
  // The delete above just drops such a date, but an import cannot do without one and is refused as
  // a whole.
  d.date = "2024-04-15</DATE><NARRATION>x</NARRATION><DATE>20240415";
  auto refused = import(d);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TallyError::Tally);
  EXPECT_TRUE(fake_->requests().empty());
}

}  // namespace
}  // namespace vq::tally
