// The exports, the AlterID marks, the profile and the diagnostics against the fake gateway.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "adapters/tally/readers.hpp"
#include "adapters/tally/text.hpp"
#include "support/common/log_capture.hpp"
#include "tally/fixture.hpp"

namespace vq::tally {
namespace {

using ports::TallyError;
using std::chrono::day, std::chrono::month, std::chrono::year, std::chrono::year_month_day;
using support::Json;

// Checks the exports, marks, profile and diagnostics through a client that talks to the fake
// gateway: the request text sent, the records read back, the log events and the kind of error. The
// usual path is start() with a scenario, then perhaps a fault matched to a request ID, then a pull
// and a look at fake_->requests(). A pull is all or nothing, so a broken answer gives an error and
// not the records before the break. The later tests deliver answers in pieces, cut or too long,
// and compare them with the same answers read whole.
Json books_scenario() {
  Json s = testing::acme_scenario();
  // A reference into s, so the lists set below end up in the returned scenario; the second
  // company, "Beta & Sons", gets no ledgers here.
  auto& c = s["companies"][0];
  // The first group has no parent and the second has one, to show how a top-level group differs
  // when read.
  c["groups"] = Json::parse(R"([
    {"name": "Sundry Creditors", "guid": "g-sc", "alter_id": 1},
    {"name": "Duties & Taxes", "guid": "g-dt", "alter_id": 2, "parent": "Current Liabilities"}])");
  // AlterIDs 1234 and 1235 sit on either side of the filter used later, and 1235 is the highest
  // among the masters. The control character in the first name checks that names are kept
  // unchanged.
  c["ledgers"] = Json::parse(R"([
    {"name": "Sharma \u0004Steel", "guid": "l1", "alter_id": 10, "parent": "Sundry Creditors",
     "opening_balance": "-1500.00", "gstin": "27AAAPS1234B1Z2", "bill_wise": true,
     "address": "12 Main Road, Pune"},
    {"name": "Purchase Accounts", "guid": "l2", "alter_id": 1234},
    {"name": "Input IGST", "guid": "l3", "alter_id": 1235, "parent": "Duties & Taxes"}])");
  // The list mixes three kinds that the client fetches with separate requests.
  c["stock"] = Json::parse(R"([
    {"kind": "unit", "name": "Nos", "guid": "u1", "alter_id": 20},
    {"kind": "unit", "name": "Kg", "guid": "u2", "alter_id": 21},
    {"kind": "stock_group", "name": "Hardware", "guid": "sg1", "alter_id": 22},
    {"kind": "stock_item", "name": "Bolt", "guid": "si1", "alter_id": 23, "parent": "Hardware",
     "base_units": "Nos", "hsn": "7318"},
    {"kind": "stock_item", "name": "Nut", "guid": "si2", "alter_id": 24},
    {"kind": "stock_item", "name": "Washer", "guid": "si3", "alter_id": 25}])");
  // The dates surround the window from 1 April 2024 to 31 March 2025: v1 and v2 lie on its two
  // ends, v0 and v3 one day outside.
  c["vouchers"] = Json::parse(R"([
    {"guid": "v0", "alter_id": 30, "date": "20240331", "voucher_type": "Sales"},
    {"guid": "v1", "alter_id": 31, "date": "20240401", "voucher_type": "Purchase", "number": "SS/1",
     "party": "Sharma Steel", "amount": "1180.00", "narration": "Bolts & nuts <urgent>",
     "entries": [{"ledger": "Sharma Steel", "amount": "1180.00",
                  "bills": [{"name": "SS/1", "bill_type": "New Ref", "amount": "1180.00"}]},
                 {"ledger": "Purchase Accounts", "is_deemed_positive": true, "amount": "-1000.00"}],
     "inventory_entries": [{"stock_item": "Bolt", "billed_qty": "2 Nos", "amount": "-1000.00"}]},
    {"guid": "v2", "alter_id": 32, "date": "20250331", "voucher_type": "Sales"},
    {"guid": "v3", "alter_id": 33, "date": "20250401", "voucher_type": "Sales"}])");
  return s;
}

// Both ends belong to the window.
const year_month_day kApr1{year{2024}, month{4}, day{1}};
const year_month_day kMar31{year{2025}, month{3}, day{31}};

class Exports : public testing::GatewayTest {};

TEST_F(Exports, LedgerEnvelopeAndAlterIdFilter) {
  start(books_scenario());
  test::LogCapture logs;
  // Without a mark the request carries no filter, so all three ledgers come back.
  auto all = client_->pull_masters_since("Acme Traders", std::nullopt);
  ASSERT_TRUE(all) << all.error().debug();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].name, "Sharma \x04Steel");  // names keep what Tally wrote
  EXPECT_EQ((*all)[0].opening_balance, "-1500.00");
  EXPECT_EQ((*all)[0].bill_wise, true);
  EXPECT_EQ((*all)[0].address, "12 Main Road, Pune");
  auto since = client_->pull_masters_since("Acme Traders", 1234);
  ASSERT_TRUE(since);
  // The filter is strictly greater: the ledger with AlterID 1234 is left out and only 1235
  // remains.
  ASSERT_EQ(since->size(), 1u);
  EXPECT_EQ((*since)[0].guid, "l3");
  // A negative mark is sent as it is and not treated as absent; each AlterID is above -5, so
  // nothing is filtered out.
  auto neg = client_->pull_masters_since("Acme Traders", -5);
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->size(), 3u);

  const auto reqs = fake_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The part shared by filtered and unfiltered requests. It is compared as exact text, so a change
  // to the fetched fields or their order has to be made here too.
  const std::string head =
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection"
      "</TYPE><ID>VQLedgers</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
      "</SVEXPORTFORMAT><SVCURRENTCOMPANY>Acme Traders</SVCURRENTCOMPANY></STATICVARIABLES><TDL>"
      "<TDLMESSAGE><COLLECTION NAME=\"VQLedgers\" ISMODIFY=\"No\"><TYPE>Ledger</TYPE><FETCH>Name, "
      "GUID, AlterID, Parent, _PrimaryGroup, OpeningBalance, PartyGSTIN, IncomeTaxNumber, "
      "LedStateName, CountryName, GSTRegistrationType, LedGSTRegDetails, IsBillWiseOn, "
      "CreditLimit, Email, LedgerPhone, Address, PinCode</FETCH>";
  EXPECT_EQ(reqs[0].body, head + "</COLLECTION></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>");
  // The filter takes two pieces, a FILTER inside the collection and a formula of the same name
  // after it. The greater-than sign is escaped because the formula is text inside XML.
  EXPECT_EQ(reqs[1].body, head +
                              "<FILTER>VQAlter</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
                              "NAME=\"VQAlter\">$AlterID &gt; 1234</SYSTEM></TDLMESSAGE></TDL>"
                              "</DESC></BODY></ENVELOPE>");
  EXPECT_NE(reqs[2].body.find("$AlterID &gt; -5</SYSTEM>"), std::string::npos);
  const auto ev = logs.with_message("pulled Tally masters");
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0]["level"], "DEBUG");
  EXPECT_EQ(ev[0]["fields"]["count"], 3);
  // An absent mark is logged as 0.
  EXPECT_EQ(ev[0]["fields"]["since"], 0);
  EXPECT_EQ(ev[1]["fields"]["since"], 1234);
}

TEST_F(Exports, CompanyNameIsEscapedAndUnknownCompanyIsEmpty) {
  start(books_scenario());
  auto l = client_->pull_masters_since("Beta & Sons", std::nullopt);
  ASSERT_TRUE(l);
  // The company is loaded but has no ledgers, which is an empty success like the unknown company
  // below.
  EXPECT_TRUE(l->empty());
  // The name goes into XML text, so a bare ampersand would break the request.
  EXPECT_NE(fake_->requests()[0].body.find("<SVCURRENTCOMPANY>Beta &amp; Sons</SVCURRENTCOMPANY>"),
            std::string::npos);
  // Tally's error text for a company that is not loaded: an empty list.
  auto g = client_->pull_groups("Nobody");
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->empty());
}

TEST_F(Exports, GroupsAndInventory) {
  start(books_scenario());
  test::LogCapture logs;
  auto g = client_->pull_groups("Acme Traders");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 2u);
  EXPECT_EQ((*g)[0].parent, std::nullopt);  // the fake writes "Primary"
  EXPECT_EQ((*g)[1].parent, "Current Liabilities");
  EXPECT_EQ(logs.with_message("pulled Tally groups")[0]["fields"]["count"], 2);
  auto inv = client_->pull_inventory("Acme Traders");
  ASSERT_TRUE(inv) << inv.error().debug();
  std::vector<std::string> kinds;
  for (auto& m : *inv) kinds.push_back(m.kind);
  // The records follow the order of the requests: units, then stock groups, then stock items.
  EXPECT_EQ(kinds, (std::vector<std::string>{"unit", "unit", "stock_group", "stock_item",
                                             "stock_item", "stock_item"}));
  EXPECT_EQ((*inv)[2].parent, "Primary");  // top level is kept as Tally writes it
  EXPECT_EQ((*inv)[3].base_units, "Nos");
  EXPECT_EQ((*inv)[3].hsn, "7318");
  EXPECT_EQ(logs.with_message("pulled Tally inventory")[0]["fields"]["count"], 6);
  std::vector<std::string> ids;
  for (auto& r : fake_->requests()) ids.push_back(r.id);
  // One inventory pull costs three requests, while the groups take one.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"VQGroups", "VQUnits", "VQStockGroups", "VQStockItems"}));
}

TEST_F(Exports, InventoryFailureDropsEarlierReplies) {
  start(books_scenario());
  fake_->add_fault(Json::parse(R"({"kind":"html","match":"VQStockGroups"})"));
  auto inv = client_->pull_inventory("Acme Traders");
  ASSERT_FALSE(inv);
  // A web page in place of XML means that something other than Tally answered, which is reported
  // as Unreachable. The units were already read by then, but the caller gets no partial list.
  EXPECT_EQ(inv.error().kind, TallyError::Unreachable);
  // The failure at the second request ends the pull, so the third is not sent.
  EXPECT_EQ(count("VQStockItems"), 0);
}

TEST_F(Exports, VoucherWindowAndEnvelope) {
  start(books_scenario());
  test::LogCapture logs;
  auto v = client_->pull_vouchers_between("Acme Traders", kApr1, kMar31);
  ASSERT_TRUE(v) << v.error().debug();
  // Two of the four vouchers: those dated exactly on the first and the last day are included.
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].guid, "v1");
  // The ampersand and angle brackets come back as plain characters after being escaped in the
  // answer.
  EXPECT_EQ((*v)[0].narration, "Bolts & nuts <urgent>");
  ASSERT_EQ((*v)[0].entries.size(), 2u);
  EXPECT_EQ((*v)[0].entries[0].bills.size(), 1u);
  ASSERT_EQ((*v)[0].inventory_entries.size(), 1u);
  EXPECT_EQ((*v)[0].inventory_entries[0].billed_qty, "2 Nos");
  EXPECT_EQ((*v)[1].guid, "v2");
  const auto ev = logs.with_message("pulled Tally vouchers");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0]["fields"]["count"], 2);
  EXPECT_EQ(ev[0]["fields"]["from"], "2024-04-01");
  EXPECT_EQ(ev[0]["fields"]["to"], "2025-03-31");

  const std::string body = fake_->requests()[0].body;
  // The whole request as exact text. The voucher line explodes into an entry part and an inventory
  // part, and each entry line explodes into a bill part, which gives the nesting the reader relies
  // on. Field names are distinct across the request, while the tags they write may repeat: vamt,
  // ea and iamt all write AMOUNT and are told apart by the element around them.
  const std::string want =
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Data</TYPE>"
      "<ID>VQVchReport</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
      "</SVEXPORTFORMAT><SVCURRENTCOMPANY>Acme Traders</SVCURRENTCOMPANY><SVFROMDATE>20240401"
      "</SVFROMDATE><SVTODATE>20250331</SVTODATE></STATICVARIABLES><TDL><TDLMESSAGE>"
      "<REPORT NAME=\"VQVchReport\"><FORMS>VQVchForm</FORMS></REPORT>"
      "<FORM NAME=\"VQVchForm\"><PARTS>VQVchPart</PARTS></FORM>"
      "<PART NAME=\"VQVchPart\"><LINES>VQVchLine</LINES><REPEAT>VQVchLine : VQVchColl</REPEAT>"
      "<SCROLLED>Vertical</SCROLLED></PART>"
      "<LINE NAME=\"VQVchLine\"><FIELDS>vg,va,vd,vt,vn,vp,vnar,vr,vamt,vpos,vcor,vc,vo</FIELDS>"
      "<EXPLODE>VQVchEntryPart : Yes</EXPLODE><EXPLODE>VQVchInvPart : Yes</EXPLODE>"
      "<XMLTAG>\"VOUCHER\"</XMLTAG></LINE>"
      "<FIELD NAME=\"vg\"><SET>$GUID</SET><XMLTAG>\"GUID\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"va\"><SET>$AlterID</SET><XMLTAG>\"ALTERID\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vd\"><SET>$Date</SET><XMLTAG>\"DATE\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vt\"><SET>$VoucherTypeName</SET><XMLTAG>\"VOUCHERTYPENAME\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vn\"><SET>$VoucherNumber</SET><XMLTAG>\"VOUCHERNUMBER\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vp\"><SET>$PartyLedgerName</SET><XMLTAG>\"PARTYLEDGERNAME\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vnar\"><SET>$Narration</SET><XMLTAG>\"NARRATION\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vr\"><SET>$Reference</SET><XMLTAG>\"REFERENCE\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vamt\"><SET>$$Number:$Amount</SET><XMLTAG>\"AMOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vpos\"><SET>$PlaceOfSupply</SET><XMLTAG>\"PLACEOFSUPPLY\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vcor\"><SET>$CountryOfResidence</SET><XMLTAG>\"COUNTRYOFRESIDENCE\"</XMLTAG>"
      "</FIELD>"
      "<FIELD NAME=\"vc\"><SET>$IsCancelled</SET><XMLTAG>\"ISCANCELLED\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"vo\"><SET>$IsOptional</SET><XMLTAG>\"ISOPTIONAL\"</XMLTAG></FIELD>"
      "<PART NAME=\"VQVchEntryPart\"><LINES>VQVchEntryLine</LINES><REPEAT>VQVchEntryLine : "
      "LedgerEntries</REPEAT><SCROLLED>Vertical</SCROLLED></PART>"
      "<LINE NAME=\"VQVchEntryLine\"><FIELDS>el,ed,ea,ef,er</FIELDS><EXPLODE>VQVchBillPart : Yes"
      "</EXPLODE><XMLTAG>\"ENTRY\"</XMLTAG></LINE>"
      "<FIELD NAME=\"el\"><SET>$LedgerName</SET><XMLTAG>\"LEDGERNAME\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ed\"><SET>$IsDeemedPositive</SET><XMLTAG>\"ISDEEMEDPOSITIVE\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ea\"><SET>$$Number:$Amount</SET><XMLTAG>\"AMOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ef\"><SET>$ForexAmount</SET><XMLTAG>\"FOREXAMOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"er\"><SET>$RateOfExchange</SET><XMLTAG>\"RATEOFEXCHANGE\"</XMLTAG></FIELD>"
      "<PART NAME=\"VQVchBillPart\"><LINES>VQVchBillLine</LINES><REPEAT>VQVchBillLine : "
      "BillAllocations</REPEAT><SCROLLED>Vertical</SCROLLED></PART>"
      "<LINE NAME=\"VQVchBillLine\"><FIELDS>bn,bt,ba,bf</FIELDS><XMLTAG>\"BILLALLOC\"</XMLTAG>"
      "</LINE>"
      "<FIELD NAME=\"bn\"><SET>$Name</SET><XMLTAG>\"BILLREF\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"bt\"><SET>$BillType</SET><XMLTAG>\"BILLTYPE\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ba\"><SET>$$Number:$Amount</SET><XMLTAG>\"BILLAMOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"bf\"><SET>$ForexAmount</SET><XMLTAG>\"BILLFOREX\"</XMLTAG></FIELD>"
      "<PART NAME=\"VQVchInvPart\"><LINES>VQVchInvLine</LINES><REPEAT>VQVchInvLine : "
      "AllInventoryEntries</REPEAT><SCROLLED>Vertical</SCROLLED></PART>"
      "<LINE NAME=\"VQVchInvLine\"><FIELDS>il,ibq,iaq,irt,iamt,idisc,ihsn</FIELDS>"
      "<XMLTAG>\"ITEM\"</XMLTAG></LINE>"
      "<FIELD NAME=\"il\"><SET>$StockItemName</SET><XMLTAG>\"STOCKITEMNAME\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ibq\"><SET>$BilledQty</SET><XMLTAG>\"BILLEDQTY\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"iaq\"><SET>$ActualQty</SET><XMLTAG>\"ACTUALQTY\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"irt\"><SET>$Rate</SET><XMLTAG>\"RATE\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"iamt\"><SET>$$Number:$Amount</SET><XMLTAG>\"AMOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"idisc\"><SET>$Discount</SET><XMLTAG>\"DISCOUNT\"</XMLTAG></FIELD>"
      "<FIELD NAME=\"ihsn\"><SET>$HSNCode</SET><XMLTAG>\"HSNCODE\"</XMLTAG></FIELD>"
      "<COLLECTION NAME=\"VQVchColl\"><TYPE>Voucher</TYPE><FETCH>Date, VoucherTypeName, "
      "VoucherNumber, PartyLedgerName, Narration, GUID, AlterID, Reference, IsCancelled, "
      "IsOptional, Amount, PlaceOfSupply, CountryOfResidence, LedgerEntries, AllInventoryEntries"
      "</FETCH></COLLECTION></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  EXPECT_EQ(body, want);
  // Dates go in the order received.
  auto rev = client_->pull_vouchers_between("Acme Traders", kMar31, kApr1);
  // A reversed window is neither swapped nor refused by the client; no date can satisfy it, so the
  // pull succeeds with no vouchers.
  ASSERT_TRUE(rev);
  EXPECT_TRUE(rev->empty());
  EXPECT_NE(fake_->requests()[1].body.find("<SVFROMDATE>20250331</SVFROMDATE><SVTODATE>20240401"),
            std::string::npos);
}

TEST_F(Exports, UnreadableAnswersFailInsteadOfLosingRecords) {
  start(books_scenario());
  struct Case {
    // The fault as JSON text without its target; the match below is added to it before it is
    // handed to the fake.
    const char* fault;
    const char* match;
  };
  // The second row has one complete ledger before the mismatched tags; returning that ledger alone
  // would hide the loss of the rest. The VQStockItems row breaks the last of the three inventory
  // requests, after two have succeeded.
  const Case cases[] = {
      {R"({"kind":"truncate","at":300})", "VQLedgers"},
      {R"({"kind":"raw","body":"<ENVELOPE><LEDGER NAME=\"A\"><GUID>a</GUID></LEDGER><X></Y></ENVELOPE>"})",
       "VQLedgers"},
      {R"({"kind":"truncate"})", "VQGroups"},
      {R"({"kind":"truncate"})", "VQStockItems"},
      {R"({"kind":"truncate"})", "VQVchReport"},
      {R"({"kind":"close_mid_body"})", "VQVchReport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.match) + " " + c.fault);
    Json f = Json::parse(c.fault);
    f["match"] = c.match;
    fake_->add_fault(f);
    // The error only of a pull that failed: a pull that succeeded leaves `err` empty.
    auto failure = [](const auto& result) -> std::optional<TallyError> {
      // The pulls return different record types, so a generic lambda reduces each to its error or
      // nothing.
      if (result) return std::nullopt;
      return result.error();
    };
    std::optional<TallyError> err;
    const std::string m = c.match;
    if (m == "VQLedgers") err = failure(client_->pull_masters_since("Acme Traders", std::nullopt));
    if (m == "VQGroups") err = failure(client_->pull_groups("Acme Traders"));
    if (m == "VQStockItems") err = failure(client_->pull_inventory("Acme Traders"));
    if (m == "VQVchReport") {
      err = failure(client_->pull_vouchers_between("Acme Traders", kApr1, kMar31));
    }
    // Stops here when the pull succeeded, since err is dereferenced below.
    ASSERT_TRUE(err) << "the pull succeeded";
    // A connection closed in the middle is a transport failure, whereas a shortened text is found
    // by the reader, whose message gives the position.
    if (std::string(c.fault).find("close_mid_body") != std::string::npos) {
      EXPECT_EQ(err->kind, TallyError::Network);
    } else {
      EXPECT_EQ(err->kind, TallyError::Xml) << err->debug();
      EXPECT_NE(err->message.find(" at line "), std::string::npos) << err->message;
    }
  }
  // Quirks that are not errors still read whole.
  fake_->add_fault(Json::parse(R"({"kind":"utf16le","match":"VQLedgers"})"));
  // The answer arrives as UTF-16 and has to be decoded before it is read; all three ledgers must
  // survive.
  auto l = client_->pull_masters_since("Acme Traders", std::nullopt);
  ASSERT_TRUE(l) << l.error().debug();
  EXPECT_EQ(l->size(), 3u);
}

TEST_F(Exports, MarksAndProfile) {
  start(books_scenario());
  test::LogCapture logs;
  auto m = client_->max_alter_ids();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->master, 1235);  // above the scenario's 120: the highest master AlterID
  // This mark does not come from the vouchers set above, whose AlterIDs end at 33.
  EXPECT_EQ(m->voucher, 4581);
  EXPECT_EQ(logs.with_message("read Tally max AlterIDs")[0]["level"], "TRACE");
  auto p = client_->company_profile();
  ASSERT_TRUE(p);
  ASSERT_TRUE(*p);
  EXPECT_EQ(support::to_json(**p),
            Json::parse(R"({"name":"Acme Traders","guid":"0b6c8d9e-1111-4222-8333-944455556666",
              "gstin":"27AAACA1234A1Z5","address":"12 Main Road, Pune","city":null,
              "state":"Maharashtra","pincode":"411001","country":"India"})"));
  // Pins the order of the keys in the written text: the first 30 characters reach just past the
  // guid key.
  EXPECT_EQ(support::to_json(**p).dump().substr(0, 30), R"({"name":"Acme Traders","guid":)");

  fake_->set_open_company(std::nullopt);
  fake_->clear_requests();
  // Both records are emptied, so that the request count and the first log event below belong to
  // the calls without an open company.
  logs.clear();
  m = client_->max_alter_ids();
  ASSERT_TRUE(m);
  // No open company gives zero marks and not an error, after both idioms were tried.
  EXPECT_EQ(*m, (ports::MaxAlterIds{0, 0}));
  EXPECT_EQ(count("VQCurrentCompany"), 2);
  EXPECT_EQ(logs.with_message("read Tally max AlterIDs")[0]["fields"]["master"], 0);
  p = client_->company_profile();
  ASSERT_TRUE(p);
  // The call succeeds and the profile inside it is absent.
  EXPECT_FALSE(*p);
}

TEST_F(Exports, ProfileFromTheSecondIdiomIsRemembered) {
  Json s = books_scenario();
  s["product"] = "erp9";
  start(s);
  auto p = client_->company_profile();
  ASSERT_TRUE(p);
  ASSERT_TRUE(*p);
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Erp9);
  // The Prime idiom misses and the ERP 9 idiom answers; reading the profile teaches the client the
  // idiom just as reading the current company does.
  EXPECT_EQ(count("VQCurrentCompany"), 2);
}

TEST_F(Exports, DiagnosticsOfAHealthyPrimeCompany) {
  start(books_scenario());
  const auto d = client_->diagnostics();
  // The six steps come in a fixed order, and both idioms are tested even after the first has
  // answered, so a healthy Prime company still shows one failed step. The GUID is shortened to its
  // first eight characters. The raw string uses J as its delimiter because the text itself
  // contains a closing parenthesis followed by a quote.
  EXPECT_EQ(support::to_json(d), Json::parse(R"J({
    "product": "prime", "banner": "TallyPrime Server is Running",
    "steps": [
      {"name": "HTTP GET banner (product)", "ok": true, "detail": "TallyPrime Server is Running"},
      {"name": "XML gateway \u2014 loaded companies", "ok": true,
       "detail": "2 loaded: Acme Traders \u00b7 Beta & Sons"},
      {"name": "Current company \u2014 $$CurrentCompany (Prime idiom)", "ok": true,
       "detail": "Acme Traders (GUID 0b6c8d9e\u2026)"},
      {"name": "Current company \u2014 ##SVCurrentCompany (ERP 9 idiom)", "ok": false,
       "detail": "no company matched \u2014 none open, or this idiom isn't supported here"},
      {"name": "Books beginning from", "ok": true, "detail": "2024-04-01"},
      {"name": "Change probe (AltMstId / AltVchId)", "ok": true, "detail": "master 1235 \u00b7 voucher 4581"}
    ]})J"));
  // The failed ERP 9 step does not replace the idiom that worked.
  EXPECT_EQ(client_->remembered_idiom(), Idiom::Prime);
}

TEST_F(Exports, DiagnosticsFailingSteps) {
  Json s = testing::acme_scenario();
  // Each change aims at one step: no books date for step 4, a GUID shorter than eight characters
  // for the company steps, and two zero marks for step 5.
  s["companies"][0].erase("books_from");
  s["companies"][0]["guid"] = "abc";
  s["companies"][0]["alt_mst_id"] = 0;
  s["companies"][0]["alt_vch_id"] = 0;
  s["product"] = "erp9";
  start(s);
  auto d = client_->diagnostics();
  ASSERT_EQ(d.steps.size(), 6u);
  EXPECT_EQ(d.product, ports::TallyProduct::Erp9);
  EXPECT_EQ(d.steps[2].detail,
            "no company matched \u2014 none open, or this idiom isn't supported here");
  EXPECT_TRUE(d.steps[3].ok);
  // A GUID of three characters is shown whole, still followed by the ellipsis.
  EXPECT_EQ(d.steps[3].detail, "Acme Traders (GUID abc\u2026)");
  EXPECT_FALSE(d.steps[4].ok);
  EXPECT_EQ(d.steps[4].detail,
            "not exposed \u2014 voucher pull falls back to a fixed floor (slower first sync)");
  // Zero marks make the step fail although the company answered, because changes could not be
  // detected from them.
  EXPECT_FALSE(d.steps[5].ok);
  EXPECT_EQ(d.steps[5].detail,
            "company answered but both AlterIDs are 0 \u2014 auto-sync change detection may not "
            "work on this build (manual sync unaffected)");

  // No GUID, no company list, no company open.
  fake_->add_fault(
      Json::parse(R"({"kind":"raw","body":"<ENVELOPE></ENVELOPE>","match":"List of Companies"})"));
  fake_->set_open_company(std::nullopt);
  fake_->set_banner(std::nullopt);
  d = client_->diagnostics();
  EXPECT_EQ(d.banner, std::nullopt);
  // The first run found ERP 9, but the product is worked out afresh and nothing is left to show
  // it.
  EXPECT_EQ(d.product, ports::TallyProduct::Unknown);
  EXPECT_EQ(d.steps[0].detail,
            "no response \u2014 is Tally running with its XML/HTTP server enabled on this port?");
  // An answer without companies fails the step with its own text, distinct from a gateway that
  // does not answer.
  EXPECT_EQ(d.steps[1].detail, "gateway answered but no companies are loaded");
  // Differs from the text for two zero marks above: here no company answered at all.
  EXPECT_EQ(d.steps[5].detail, "no company matched the probe");
  for (const auto& st : d.steps) EXPECT_FALSE(st.ok) << st.name;
}

TEST_F(Exports, DiagnosticsWithoutGuidAndWithTallyDown) {
  Json s = testing::acme_scenario();
  s["companies"][0].erase("guid");
  start(s);
  auto d = client_->diagnostics();
  // The company is still named when its GUID is missing, with the consequence spelled out in its
  // place.
  EXPECT_EQ(d.steps[2].detail, "Acme Traders (GUID MISSING \u2014 cannot bind)");
  fake_->stop();
  d = client_->diagnostics();
  ASSERT_EQ(d.steps.size(), 6u);
  EXPECT_EQ(d.banner, std::nullopt);
  // Starts at 1 because the banner step has its own text for a missing answer; the others show the
  // error of their request.
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_FALSE(d.steps[i].ok);
    EXPECT_EQ(d.steps[i].detail, "Tally not reachable on 127.0.0.1:9000");
  }
}

// The peak resident memory of the whole process. Linux gives it in kilobytes, and it is a
// high-water mark that does not fall when memory is freed.
long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST_F(Exports, TensOfThousandsOfVouchersInBoundedMemory) {
  start(books_scenario());
  fake_->add_generated_vouchers("Acme Traders", 40000);
  // Taken after the vouchers are generated, so that the cost of setting them up is not counted as
  // growth.
  const long before = max_rss_kb();
  auto v = client_->pull_vouchers_between("Acme Traders", kApr1, kMar31);
  // Read straight after the pull, before the answer is built once more below to measure its size,
  // which could raise the peak. The factor turns kilobytes into bytes.
  const long grown = (max_rss_kb() - before) * 1024;
  ASSERT_TRUE(v) << v.error().debug();
  ASSERT_EQ(v->size(), 40002u);  // two of the scenario's own and the generated ones
  // Looks into the last record, to show that entries and bills are still complete at the end of a
  // long answer.
  EXPECT_EQ(v->back().entries.size(), 3u);
  EXPECT_EQ(v->back().entries[0].bills.size(), 1u);
  // Generated vouchers are numbered from 0, so the last of 40000 is 39999.
  EXPECT_EQ(v->back().narration, "Generated voucher 39999 & co");
  const auto answer_bytes =
      static_cast<long>(fake_->answer("POST", fake_->requests().back().body).body.size());
  // Printed in all builds, while the bound below is left out under AddressSanitizer, whose own
  // bookkeeping adds to the memory used.
  std::printf("voucher answer %ld bytes, peak memory grew by %ld bytes\n", answer_bytes, grown);
#if !defined(__SANITIZE_ADDRESS__)
  // The fake's copies of the answer and the records (the client reads the answer as it arrives):
  // a tree of the document would add several times the answer on top.
  EXPECT_LT(grown, 6 * answer_bytes);
#endif
}

}  // namespace
}  // namespace vq::tally

namespace vq::tally {
namespace {

TEST_F(Exports, QuirkyAnswersAndRefusedConnections) {
  start(books_scenario());
  // What Tally writes that strict XML readers refuse.
  const Json quirky = {
      {"kind", "raw"},
      {"match", "VQLedgers"},
      {"body",
       "<?xml version=\"1.0\"?><!DOCTYPE ENVELOPE [<!ENTITY x \"y\">]><ENVELOPE><!-- c -->"
       "<LEDGER NAME=\"Duties &amp; Taxes\"><GUID>g&nbsp;1</GUID><PARENT>A & B</PARENT>"
       "<EMAIL><![CDATA[hidden]]>x@y.in</EMAIL><PARTYGSTIN>27X&#4;</PARTYGSTIN></LEDGER>"
       "</ENVELOPE><ENVELOPE><LEDGER NAME=\"Second\"><GUID>g2</GUID></LEDGER></ENVELOPE>"}};
  fake_->add_fault(quirky);
  auto l = client_->pull_masters_since("Acme Traders", std::nullopt);
  ASSERT_TRUE(l) << l.error().debug();
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].name, "Duties & Taxes");
  // The &nbsp; leaves nothing behind, so "g" and "1" join up.
  EXPECT_EQ((*l)[0].guid, "g1");
  EXPECT_EQ((*l)[0].parent, "A & B");
  // Text in a CDATA section is skipped, and the ordinary text after it in the same element is
  // kept.
  EXPECT_EQ((*l)[0].email, "x@y.in");
  // The reference to control character 4 disappears from this field, unlike the one in the ledger
  // name of the scenario.
  EXPECT_EQ((*l)[0].gstin, "27X");
  // Reading goes on past the first closing ENVELOPE; stopping there would lose this ledger.
  EXPECT_EQ((*l)[1].name, "Second");

  // A body of tens of MB is read whole.
  fake_->add_fault(Json::parse(R"({"kind":"big","mb":24,"match":"VQGroups"})"));
  auto g = client_->pull_groups("Acme Traders");
  ASSERT_TRUE(g) << g.error().debug();
  // The size of the answer changes nothing in the result: the scenario's two groups are still
  // read.
  EXPECT_EQ(g->size(), 2u);

  fake_->refuse_connections();
  auto c = client_->current_company();
  ASSERT_FALSE(c);
  // A refused connection is Unreachable, whereas one lost in the middle of an answer is Network.
  EXPECT_EQ(c.error().kind, TallyError::Unreachable);
  fake_->resume();
  // The same client works again once the gateway is back, so the earlier failure leaves nothing
  // behind.
  c = client_->current_company();
  ASSERT_TRUE(c) << c.error().debug();
  EXPECT_TRUE(*c);
}

}  // namespace
}  // namespace vq::tally

namespace vq::tally {
namespace {

// Every export, read as its answer arrives, against the same answer read whole.
struct Pulled {
  // A pull fills only the list of its own export and leaves the other three as they were.
  std::vector<ports::TallyLedger> ledgers;
  std::vector<ports::TallyGroup> groups;
  std::vector<ports::TallyStockMaster> stock;
  std::vector<ports::TallyVoucher> vouchers;
};

// Its pull() gives back the error and not the records, so an empty optional means success and
// tests expect it to be false.
class StreamedExports : public testing::GatewayTest {
 protected:
  // The export whose request ID is `id`, pulled through the client; its error when it failed.
  std::optional<TallyError> pull(const std::string& id, Pulled& into) {
    // Moves the records into the slot on success; on failure the slot keeps its earlier content.
    auto take = [](auto result, auto& slot) -> std::optional<TallyError> {
      if (!result) return result.error();
      slot = std::move(*result);
      return std::nullopt;
    };
    if (id == "VQLedgers")
      return take(client_->pull_masters_since("Acme Traders", {}), into.ledgers);
    if (id == "VQGroups") return take(client_->pull_groups("Acme Traders"), into.groups);
    // The inventory pull sends three requests, and its ID here is that of the last one. A fault
    // matched to it strikes after the units and stock groups were read.
    if (id == "VQStockItems") return take(client_->pull_inventory("Acme Traders"), into.stock);
    // Any other ID ends up here, so a mistyped one would pull vouchers.
    return take(client_->pull_vouchers_between("Acme Traders", kApr1, kMar31), into.vouchers);
  }
};

const char* const kExports[] = {"VQLedgers", "VQGroups", "VQStockItems", "VQVchReport"};

TEST_F(StreamedExports, DribbledAnswersReadAsWhole) {
  start(books_scenario());
  fake_->add_generated_vouchers("Acme Traders", 300);
  // The records as the whole answers give them: the fake's own answers to the requests the
  // client sent, read by the readers over all of the text.
  Pulled want;
  // These pulls run without faults and serve two purposes: they fill the expected records and
  // leave their requests with the fake.
  for (const char* id : kExports) ASSERT_FALSE(pull(id, want));
  for (const auto& r : fake_->requests()) {
    const auto a = fake_->answer("POST", r.body);
    // The readers take decoded text, so the raw bytes are converted first, guided by the content
    // type.
    const std::string text = decode_body(a.body, a.content_type);
    if (r.id == "VQLedgers") {
      EXPECT_EQ(parse_ledgers(text).value, want.ledgers);
    }
    if (r.id == "VQGroups") {
      EXPECT_EQ(parse_groups(text).value, want.groups);
    }
    if (r.id == "VQVchReport") {
      EXPECT_EQ(parse_vouchers(text).value, want.vouchers);
    }
  }
  // The scenario's two vouchers inside the window and the 300 generated ones.
  ASSERT_EQ(want.vouchers.size(), 302u);
  // The three stock requests have no comparison in the loop above, so their records are checked by
  // number: two units, one group and three items.
  ASSERT_EQ(want.stock.size(), 6u);
  struct Case {
    const char* name;
    const char* fault;
  };
  // Small pieces make tags, entities and multi-byte characters fall across the borders between
  // reads; UTF-16 without a byte order mark has to be recognised from the content.
  const Case cases[] = {
      {"a byte at a time", R"({"kind":"dribble","bytes":1})"},
      {"seven bytes at a time", R"({"kind":"dribble","bytes":7})"},
      {"pieces apart in time", R"({"kind":"dribble","bytes":1500,"ms":2})"},
      {"re-encoded as UTF-16", R"({"kind":"utf16be","bom":false})"},
  };
  for (const auto& c : cases) {
    for (const char* id : kExports) {
      SCOPED_TRACE(std::string(c.name) + " " + id);
      // A byte at a time is slow for the large voucher answer, and says nothing more there.
      if (std::string(c.name) == "a byte at a time" && std::string(id) == "VQVchReport") continue;
      Json f = Json::parse(c.fault);
      f["match"] = id;
      fake_->add_fault(f);
      // Starts empty for each pull, so that the comparisons below also show that the other lists
      // were left alone.
      Pulled got;
      const auto err = pull(id, got);
      ASSERT_FALSE(err) << err->debug();
      EXPECT_EQ(got.ledgers,
                std::string(id) == "VQLedgers" ? want.ledgers : decltype(want.ledgers){});
      EXPECT_EQ(got.groups, std::string(id) == "VQGroups" ? want.groups : decltype(want.groups){});
      EXPECT_EQ(got.stock, std::string(id) == "VQStockItems" ? want.stock : decltype(want.stock){});
      EXPECT_EQ(got.vouchers,
                std::string(id) == "VQVchReport" ? want.vouchers : decltype(want.vouchers){});
    }
  }
}

// Checks which kind of error each form of damage gives. A lost connection is Network even when all
// records had arrived; broken text is Xml if Tally's marks occur somewhere in the answer; without
// them the answer is taken as not Tally's and gives Unreachable.
TEST_F(StreamedExports, CutAndBrokenAnswersFailAsWhenReadWhole) {
  start(books_scenario());
  fake_->add_generated_vouchers("Acme Traders", 300);
  const std::string padding(16 << 20, ' ');
  struct Case {
    const char* name;
    Json fault;
    // Empty for the row that has to succeed.
    std::optional<TallyError::Kind> error;
  };
  // In the row with the marks after the break, the ENVELOPE comes only after the padding. Judging
  // the answer at the moment of the break would give Unreachable where Xml is expected.
  const Case cases[] = {
      {"cut after one byte",
       {{"kind", "dribble"}, {"bytes", 4096}, {"cut", 1}},
       TallyError::Network},
      {"cut inside the first record",
       {{"kind", "dribble"}, {"bytes", 64}, {"cut", 700}},
       TallyError::Network},
      {"cut a byte short", {{"kind", "dribble"}, {"bytes", 4096}, {"cut", 0}}, TallyError::Network},
      {"cut after the last record", {{"kind", "close_mid_body"}}, TallyError::Network},
      // An error early in a long answer: the rest is still read, and the error is the reader's.
      {"broken early, Tally's marks before",
       {{"kind", "raw"}, {"body", "<ENVELOPE><VOUCHER></X>" + padding + "</ENVELOPE>"}},
       TallyError::Xml},
      {"broken early, Tally's marks after",
       {{"kind", "raw"}, {"body", "</X>" + padding + "<ENVELOPE></ENVELOPE>"}},
       TallyError::Xml},
      {"broken and not Tally's",
       {{"kind", "raw"}, {"body", "</X>" + padding}},
       TallyError::Unreachable},
      {"a web page that reads without error", {{"kind", "html"}}, TallyError::Unreachable},
      {"an empty body", {{"kind", "empty"}}, TallyError::Unreachable},
      {"whole after all that", {{"kind", "dribble"}, {"bytes", 4096}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json f = c.fault;
    f["match"] = "VQVchReport";
    // A cut of 0 in the table stands for a length not known until the answer exists. Rows without
    // a cut give -1 here and are left alone, as are the cuts of 1 and 700.
    if (c.fault.value("cut", -1) == 0) {
      // A byte short of the whole answer: its length comes from the request the client sends.
      Pulled probe;
      // Has to run before the fault is added, so that it gets the whole answer and leaves its
      // request as the last one recorded.
      ASSERT_FALSE(pull("VQVchReport", probe));
      f["cut"] = fake_->answer("POST", fake_->requests().back().body).body.size() - 1;
    }
    fake_->add_fault(f);
    Pulled got;
    const auto err = pull("VQVchReport", got);
    // The last row runs over the same client as the failures before it and must give the complete
    // 302 vouchers.
    if (!c.error) {
      EXPECT_FALSE(err) << err->debug();
      EXPECT_EQ(got.vouchers.size(), 302u);
      continue;
    }
    ASSERT_TRUE(err) << "the pull succeeded with " << got.vouchers.size() << " vouchers";
    EXPECT_EQ(err->kind, *c.error) << err->debug();
    if (*c.error == TallyError::Xml) {
      EXPECT_NE(err->message.find("at line 1 column "), std::string::npos) << err->message;
    }
    if (*c.error == TallyError::Network) {
      EXPECT_FALSE(err->message.empty());
    }
  }
}

TEST_F(StreamedExports, AnswersOverTheLimitStopThere) {
  TallyClientConfig config;
  // 65536 bytes, the number that the error message below repeats; the ledger answer fits within it
  // and the one with 300 generated vouchers does not.
  config.max_answer = 64 * 1024;
  start(books_scenario(), config);
  fake_->add_generated_vouchers("Acme Traders", 300);
  test::LogCapture logs;
  Pulled got;
  // One answer goes over the limit in pieces of 1000 bytes, the other is a single big body; both
  // must end with the same error.
  for (const Json& fault : {Json{{"kind", "dribble"}, {"bytes", 1000}}, Json{{"kind", "big"}}}) {
    SCOPED_TRACE(fault.dump());
    Json f = fault;
    f["match"] = "VQVchReport";
    fake_->add_fault(f);
    const auto err = pull("VQVchReport", got);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->kind, TallyError::Network);
    EXPECT_EQ(err->message, "the answer is larger than 65536 bytes");
  }
  // Answers below the limit still read, over the same client.
  EXPECT_FALSE(pull("VQLedgers", got));
  EXPECT_EQ(got.ledgers.size(), 3u);
  // Each pull is one request line in the log, with the answer's status.
  const auto lines = logs.with_message("tally XML request");
  // Two refused voucher answers and one ledger answer.
  ASSERT_EQ(lines.size(), 3u);
  // The first pull failed, yet its line shows 200: the status had arrived before the body went
  // over the limit.
  EXPECT_EQ(lines[0]["fields"]["status"], 200);
}

}  // namespace
}  // namespace vq::tally
