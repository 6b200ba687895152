// Posting an invoice into the fake Tally through the command table: the voucher booked, posting
// again, replacing a bill, the party ledger used, the memories written, and every refusal.

#include "application/posting/posting_world.hpp"
#include "application/uploads/memories.hpp"
#include "application/uploads/posted_record.hpp"

namespace vq::app::testing {
namespace {

// Follows invoices from the fake cloud through the push command into the fake Tally, then checks
// what is left behind: the voucher, the ledgers created for it and the values remembered in the
// vault. The usual path is to register an invoice, run the command with post_args, and read the
// fake and the stored keys. The remote identifier ties later posts, deletes and the posted record
// to one voucher, so tests compare it literally. Refusals are also checked for leaving no voucher
// behind.
Json steel_bill(int id, double total = 1180) {
  // The default total balances exactly, 1000 + 90 + 90 = 1180, so a test gets a difference only by
  // passing another total.
  return Json{{"id", id},
              {"slug", "pi-" + std::to_string(id)},
              {"bill_number", "B-" + std::to_string(id)},
              {"issued_date", "2024-04-05"},
              {"vendor_id", 4},
              {"sub_total", 1000},
              {"cgst", {{"amount", 90}}},
              {"sgst", {{"amount", 90}}},
              {"total_amount", total}};
}

Json post_args(const std::string& id, Json extra = Json::object()) {
  Json args = {{"kind", "purchase"}, {"id", id}, {"expenseLedger", "Steel Purchases"}};
  // Keys in extra are assigned over the defaults, so a test can replace a default as well as add
  // to it. extra has to be an object, since it.key() has no meaning for an array.
  for (auto it = extra.begin(); it != extra.end(); ++it) args[it.key()] = it.value();
  return args;
}

TEST_F(PostingWorld, APurchaseWithStockAndTaxesIsBookedAndRemembered) {
  invoice("purchase_invoices", "pi-31", steel_bill(31, 1475));
  // The reviewed amounts, not the bill's own 1000 + 90 + 90, add up to the total: 1250 + 112.5 +
  // 112.5 = 1475. The taxable 1250 is in turn the 250 of freight plus the 1000 of stock.
  const Json extra = {
      {"amounts",
       {{"taxable", 1250}, {"cgst", 112.5}, {"sgst", 112.5}, {"igst", 0}, {"total", 1475}}},
      {"legs",
       Json::array({{{"ledger", "Freight"}, {"group", "Indirect Expenses"}, {"amount", 250}}})},
      {"inventory", Json::array({{{"stock_item", "MS Rod 12mm"},
                                  {"unit", "kg"},
                                  {"hsn", "7214"},
                                  {"qty", 40},
                                  {"amount", 1000},
                                  {"ledger", "Steel Purchases"}}})}};
  const auto out = run("uploads_push_to_tally", post_args("pi-31", extra));
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_TRUE(out.value.is_null());

  ASSERT_EQ(vouchers().size(), 1u);
  const auto v = vouchers()[0];
  EXPECT_EQ(v.voucher_type, "Purchase");
  EXPECT_EQ(v.date, "20240405");
  EXPECT_EQ(v.number, "B-31");
  // The bill carries only vendor_id 4, so this name had to be fetched from the vendor's cloud
  // record.
  EXPECT_EQ(v.party, "Shree Steel");
  ASSERT_EQ(v.inventory_entries.size(), 1u);
  EXPECT_EQ(v.inventory_entries[0].actual_qty, "40 kg");
  // The rate is worked out from the line, which sends none: 1000 / 40 = 25.00 for each kg.
  EXPECT_EQ(v.inventory_entries[0].rate, "25.00/kg");
  const auto company = *tally_fake_.company(kCompany);
  // The identifier is a prefix for the kind of invoice followed by the id the command was called
  // with.
  EXPECT_EQ(company.remote_ids[0], "VQ-PI-pi-31");
  // The masters it needed were created beside it.
  std::map<std::string, std::string> parents;
  // Looking up a ledger that was not created yields an empty parent, so the comparisons below fail
  // instead of crashing. The absence of Round Off is checked with count, as these figures balance
  // and need no such ledger.
  for (const auto& l : company.ledgers) parents[l.name] = l.parent;
  EXPECT_EQ(parents["Shree Steel"], "Sundry Creditors");
  EXPECT_EQ(parents["Freight"], "Indirect Expenses");
  EXPECT_EQ(parents["Input CGST"], "Duties & Taxes");
  EXPECT_EQ(parents.count("Round Off"), 0u);

  // Three memories follow a successful post: the ledger chosen for this invoice, the ledger chosen
  // for the party's GSTIN, and a flag for the company, "true" here, where the record below also
  // says the voucher was found after posting.
  EXPECT_EQ(stored("uploads.pushed.7"), R"({"pi-31":"Steel Purchases"})");
  EXPECT_EQ(stored("uploads.vendor_ledger.7"), R"({"29AAACS1234F1Z5":"Steel Purchases"})");
  EXPECT_EQ(stored("uploads.rid_ok.7"), "true");
  // The post used "pi-31", yet the record is found by the bare numeric id, so the invoice's own id
  // must be among the names it can be looked up by.
  const auto record = find_posted_record(*vault_, 7, "Purchase", {"31"});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->remote_id, "VQ-PI-pi-31");
  EXPECT_TRUE(record->found_after_post);
}

TEST_F(PostingWorld, ASaleIsBookedOnTheCreditSideForItsClient) {
  invoice("sales_invoices", "si-8",
          {{"id", 8},
           {"invoice_number", "S-8"},
           {"issued_date", "2024-06-01T10:00:00+05:30"},
           {"client_id", 9},
           {"invoice_amount", 500},
           {"igst", {{"amount", 90}}},
           {"total_amount", 590},
           {"place_of_supply", "Karnataka"},
           {"rcm_applicable", true}});
  // The collection name is accepted as the kind, just as "sales" is elsewhere. The spaces around
  // the ledger are trimmed before it is remembered, as the last check of this test shows.
  const auto out = run("uploads_push_to_tally",
                       {{"kind", "sales_invoices"}, {"id", "si-8"}, {"expenseLedger", " Sales "}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  ASSERT_EQ(vouchers().size(), 1u);
  const auto v = vouchers()[0];
  EXPECT_EQ(v.voucher_type, "Sales");
  EXPECT_EQ(v.party, "Zen Retail");
  EXPECT_EQ(v.place_of_supply, "Karnataka");
  EXPECT_EQ(v.narration, "Imported from VelqUploads (S-8) | Reverse charge");
  EXPECT_EQ(tally_fake_.company(kCompany)->remote_ids[0], "VQ-SI-si-8");
  // The client has no GSTIN: the vendor-ledger memory is left alone.
  EXPECT_FALSE(stored("uploads.vendor_ledger.7"));
  EXPECT_EQ(stored("uploads.pushed.7"), R"({"si-8":"Sales"})");
}

TEST_F(PostingWorld, PostingAgainAltersTheOneVoucherWhateverNameTheInvoiceIsCalledBy) {
  // Makes the fake alter the voucher when a known remote identifier is imported again. Without
  // this setting it refuses the second import, which another test relies on.
  tally_fake_.set_remote_id_alters(true);
  invoice("purchase_invoices", "pi-40", steel_bill(40));
  // The same invoice served under its other name: both answers carry id 40, which links them. The
  // total differs by 0.30 so that the second post leaves a visible change.
  invoice("purchase_invoices", "40", steel_bill(40, 1180.3));
  ASSERT_TRUE(run("uploads_push_to_tally", post_args("pi-40")).resolved);
  // The page may call it by its numeric id later: the voucher is still addressed by the remote
  // identifier it was created with.
  const auto again = run("uploads_push_to_tally", post_args("40"));
  ASSERT_TRUE(again.resolved) << again.value.dump();
  ASSERT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(tally_fake_.company(kCompany)->remote_ids, std::vector<std::string>{"VQ-PI-pi-40"});
  EXPECT_EQ(vouchers()[0].amount, "1180.30");
  // Two imports but one voucher: the second post did reach Tally and altered what was there,
  // rather than being skipped.
  EXPECT_EQ(imports(), 2u);
}

TEST_F(PostingWorld, APurchaseAndASaleOfOneIdAreTwoVouchersThatNeverAddressEachOther) {
  // Each collection numbers its own invoices: purchase 42 and sale 42 are different bills. Tally
  // alters whatever voucher a remote identifier names, so borrowing the purchase's would turn the
  // purchase into the sale.
  tally_fake_.set_remote_id_alters(true);
  invoice("purchase_invoices", "42", steel_bill(42));
  invoice("sales_invoices", "42",
          {{"id", 42},
           {"invoice_number", "S-42"},
           {"issued_date", "2024-04-05"},
           {"client_id", 9},
           {"invoice_amount", 500},
           {"igst", {{"amount", 90}}},
           {"total_amount", 590}});
  ASSERT_TRUE(run("uploads_push_to_tally", post_args("42")).resolved);
  const auto sale =
      run("uploads_push_to_tally", {{"kind", "sales"}, {"id", "42"}, {"expenseLedger", "Sales"}});
  ASSERT_TRUE(sale.resolved) << sale.value.dump();
  auto company = *tally_fake_.company(kCompany);
  // Identifiers and vouchers stand in the same order in the fake, so the first of each belongs to
  // the purchase and the second to the sale.
  EXPECT_EQ(company.remote_ids, (std::vector<std::string>{"VQ-PI-42", "VQ-SI-42"}));
  ASSERT_EQ(company.vouchers.size(), 2u);
  EXPECT_EQ(company.vouchers[0].voucher_type, "Purchase");
  EXPECT_EQ(company.vouchers[0].number, "B-42");
  EXPECT_EQ(company.vouchers[1].voucher_type, "Sales");
  // The same bare id finds two records because the voucher type is part of the lookup; losing it
  // would hand one invoice the other's remote identifier.
  ASSERT_EQ(find_posted_record(*vault_, 7, "Purchase", {"42"})->remote_id, "VQ-PI-42");
  ASSERT_EQ(find_posted_record(*vault_, 7, "Sales", {"42"})->remote_id, "VQ-SI-42");

  // Deleting the sale takes out the sale alone.
  const auto deleted = run("uploads_delete_posted", {{"kind", "sales"}, {"id", "42"}});
  ASSERT_TRUE(deleted.resolved) << deleted.value.dump();
  // company is a copy taken before the delete, so it has to be read again to show the change.
  company = *tally_fake_.company(kCompany);
  EXPECT_EQ(company.remote_ids, std::vector<std::string>{"VQ-PI-42"});
  ASSERT_EQ(company.vouchers.size(), 1u);
  EXPECT_EQ(company.vouchers[0].voucher_type, "Purchase");
}

TEST_F(PostingWorld, ARecordFiledUnderTheBareIdIsReadOnlyForItsOwnVoucherType) {
  // How the records of earlier versions stand: under the bare id, whatever the type.
  store("uploads.posted_vouchers.7",
        R"({"42":{"remote_id":"VQ-PI-pi-42","voucher_type":"Purchase","number":"B-42",)"
        R"("date":"2024-04-05","party":"Shree Steel","found_after_post":true}})");
  // The aliases are alternatives: in the second case "pi-42" has no record and "42" supplies it.
  // In the third the id matches but the type does not, so nothing may be returned.
  struct Case {
    const char* type;
    std::vector<std::string> aliases;
    std::optional<std::string> remote_id;
  } cases[] = {
      {"Purchase", {"42"}, "VQ-PI-pi-42"},
      {"Purchase", {"pi-42", "42"}, "VQ-PI-pi-42"},
      {"Sales", {"42"}, std::nullopt},
      {"Purchase", {"43"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.aliases.front());
    const auto record = find_posted_record(*vault_, 7, c.type, c.aliases);
    // Turns a missing record into nullopt, so found and not-found cases go through one comparison.
    EXPECT_EQ(record ? std::optional(record->remote_id) : std::nullopt, c.remote_id);
  }
  // A sale of that id is filed beside it, and the purchase's record is kept.
  remember_posted_record(*vault_, 7, {"42"},
                         PostedVoucher{"VQ-SI-42", "Sales", "S-42", "2024-04-05", "Zen", false});
  EXPECT_EQ(find_posted_record(*vault_, 7, "Purchase", {"42"})->remote_id, "VQ-PI-pi-42");
  EXPECT_EQ(find_posted_record(*vault_, 7, "Sales", {"42"})->remote_id, "VQ-SI-42");
  // A new purchase record supersedes the bare one.
  remember_posted_record(
      *vault_, 7, {"42"},
      PostedVoucher{"VQ-PI-pi-42", "Purchase", "B-42A", "2024-04-06", "Shree Steel", true});
  // "B-42A" and not "B-42" shows that the newer record is the one read.
  EXPECT_EQ(find_posted_record(*vault_, 7, "Purchase", {"42"})->number, "B-42A");
  const auto all = Json::parse(*stored("uploads.posted_vouchers.7"));
  // The bare key must be gone after the purchase is filed anew. The two entries left are the
  // purchase's and the sale's, each under a key of its own.
  EXPECT_FALSE(all.contains("42")) << all.dump();
  EXPECT_EQ(all.size(), 2u) << all.dump();
}

TEST_F(PostingWorld, ATallyThatRefusesAReimportLeavesOneVoucherAndSaysSo) {
  invoice("purchase_invoices", "pi-41", steel_bill(41));
  ASSERT_TRUE(run("uploads_push_to_tally", post_args("pi-41")).resolved);
  // The fake keeps its default here and rejects a remote identifier it already holds, so the same
  // post succeeds once and then fails. The refusal must pass on Tally's own words, and the first
  // voucher has to survive it.
  const auto [code, detail] = failure(run("uploads_push_to_tally", post_args("pi-41")));
  EXPECT_EQ(code, "VQ-UPLOAD-TALLY-PUSH");
  EXPECT_TRUE(detail.starts_with("Tally rejected the voucher: Tally responded with an error: "))
      << detail;
  EXPECT_NE(detail.find("already exists"), std::string::npos);
  EXPECT_EQ(vouchers().size(), 1u);
}

TEST_F(PostingWorld, ReplacingTheBillThenPostingUpdatesItsSingleVoucher) {
  tally_fake_.set_remote_id_alters(true);
  invoice("purchase_invoices", "pi-50", steel_bill(50));
  ASSERT_TRUE(run("uploads_push_to_tally", post_args("pi-50")).resolved);
  // A re-upload of the same bill is folded into it; the bill then carries the new figures.
  cloud_.route("POST", "/api/v1/velq_uploads/*/replace_existing", Reply::status_only(204));
  ASSERT_TRUE(run("uploads_replace_existing", {{"id", "77"}}).resolved);
  // The new figures balance again, 1200 + 108 + 108 = 1416, so the amount checked below is the
  // bill's total with no round-off.
  Json replaced = steel_bill(50, 1416);
  replaced["sub_total"] = 1200;
  replaced["cgst"] = {{"amount", 108}};
  replaced["sgst"] = {{"amount", 108}};
  // Registered under the same id as before: the next post gets the new figures but addresses the
  // voucher already made for pi-50.
  invoice("purchase_invoices", "pi-50", replaced);
  const auto out = run("uploads_push_to_tally", post_args("pi-50"));
  ASSERT_TRUE(out.resolved) << out.value.dump();
  ASSERT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(vouchers()[0].amount, "1416.00");
  // The re-upload itself, still marked a duplicate, is never posted on its own.
  Json duplicate = steel_bill(51);
  // The mark is text here and a number in the refusals test; either form must stop the post.
  duplicate["duplicate_bill_id"] = "50";
  invoice("purchase_invoices", "pi-51", duplicate);
  EXPECT_EQ(failure(run("uploads_push_to_tally", post_args("pi-51"))).first, "VQ-UPLOAD-DUPLICATE");
  EXPECT_EQ(vouchers().size(), 1u);
}

TEST_F(PostingWorld, ThePartyIsTheTallyLedgerTheUserPicked) {
  // Saved on the invoice from Tally's list: no second ledger is made under the cloud vendor's
  // name, and the picked party's GSTIN is the one learnt.
  Json saved = steel_bill(60);
  // vendor_id still points to the cloud vendor Shree Steel, so the saved name and GSTIN have to
  // win over that record for the checks below to hold.
  saved["vendor_name"] = "Shree Steel Pvt Ltd";
  saved["vendor_gst"] = "29AAACS9999F1Z5";
  invoice("purchase_invoices", "pi-60", saved);
  ASSERT_TRUE(run("uploads_push_to_tally", post_args("pi-60")).resolved);
  ASSERT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(vouchers()[0].party, "Shree Steel Pvt Ltd");
  const auto company = *tally_fake_.company(kCompany);
  for (const auto& l : company.ledgers) EXPECT_NE(l.name, "Shree Steel");
  EXPECT_EQ(stored("uploads.vendor_ledger.7"), R"({"29AAACS9999F1Z5":"Steel Purchases"})");
}

TEST_F(PostingWorld, HostileTextsReachTallyAsTextAndNothingElse) {
  Json bill = steel_bill(70);
  // Holds a quote, a closing tag and text that already looks escaped. "&amp;" must come back as
  // those five characters: escaping too few or too many times would change the number.
  bill["bill_number"] = "B-70\"/><VOUCHER ACTION=\"Delete\">&amp;";
  // "]]>" ends a CDATA section, so the text would break out if it were merely wrapped in one.
  bill["place_of_supply"] = "]]><x>";
  invoice("purchase_invoices", "pi-70", bill);
  const std::string ledger = "Steel</LEDGERNAME><AMOUNT>-1</AMOUNT>";
  const auto out = run("uploads_push_to_tally",
                       {{"kind", "purchase"}, {"id", "pi-70"}, {"expenseLedger", ledger}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  ASSERT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(vouchers()[0].number, bill["bill_number"].get<std::string>());
  EXPECT_EQ(vouchers()[0].place_of_supply, "]]><x>");
  bool found = false;
  // The voucher is kept in a local, so the entries the loop walks stay alive for as long as it
  // runs.
  const auto booked = vouchers()[0];
  for (const auto& e : booked.entries) found = found || e.ledger == ledger;
  EXPECT_TRUE(found);
}

TEST_F(PostingWorld, RefusalsComeInTheirOrderAndLeaveTallyUntouched) {
  // Each of the bills from here to pi-84 is spoilt in one respect only, so the code returned can
  // be traced to that one cause.
  Json bad_date = steel_bill(80);
  bad_date["issued_date"] = "05/04/2024";
  invoice("purchase_invoices", "pi-80", bad_date);
  // Has the right shape but names no real day, so a check of the format alone would let it
  // through.
  Json no_day = steel_bill(81);
  no_day["issued_date"] = "2024-02-30";
  invoice("purchase_invoices", "pi-81", no_day);
  Json duplicate = steel_bill(82);
  duplicate["duplicate_bill_id"] = 12;
  invoice("purchase_invoices", "pi-82", duplicate);
  Json no_rate = steel_bill(83);
  no_rate["currency"] = "usd";
  // A rate of 0 counts as no rate. The lower-case currency is also expected back as "USD" in the
  // message.
  no_rate["exchange_rate"] = 0;
  invoice("purchase_invoices", "pi-83", no_rate);
  Json no_vendor = steel_bill(84);
  no_vendor["vendor_id"] = 99;
  invoice("purchase_invoices", "pi-84", no_vendor);
  cloud_.route("GET", "/api/v1/vendors/99", Reply::json(404, Json::object()));
  // This bill is sound: the cases that use it fail because of their arguments alone.
  invoice("purchase_invoices", "pi-85", steel_bill(85));

  const Json stock_qty0 = {{"inventory", Json::array({{{"stock_item", "Bolt M8"},
                                                       {"unit", ""},
                                                       {"qty", 0},
                                                       {"amount", 1000},
                                                       {"ledger", "Purchase"}}})}};
  const Json blank_leg = {
      {"legs", Json::array({{{"ledger", " "}, {"group", ""}, {"amount", 1000}}})}};
  // Each figure fits a double, but the sum does not: 1e308 + 1e308 passes the limit of about
  // 1.8e308 and becomes infinite.
  const Json huge = {
      {"amounts", {{"taxable", 1e308}, {"cgst", 1e308}, {"sgst", 0}, {"igst", 0}, {"total", 0}}}};
  // Paise beyond a 64-bit integer: the balance could not be settled, and the figures went to
  // Tally without the difference between them.
  const Json too_large = {
      {"amounts", {{"taxable", 1e17}, {"cgst", 0}, {"sgst", 0}, {"igst", 0}, {"total", 1.5e17}}}};
  // Reviewed amounts are taken whole or not at all: a total alone must not be filled up from the
  // bill or with zeros.
  const Json partial = {{"amounts", {{"total", 1180}}}};
  struct Case {
    const char* name;
    Json args;
    const char* code;
    const char* detail_part;
  } cases[] = {
      {"bank statement",
       {{"kind", "bank"}, {"id", "pi-85"}, {"expenseLedger", "P"}},
       "VQ-UPLOAD-TALLY-KIND",
       "Only purchase and sales invoices"},
      {"blank ledger",
       {{"kind", "purchase"}, {"id", "pi-85"}, {"expenseLedger", "   "}},
       "VQ-UPLOAD-NO-EXPENSE",
       "Choose a Tally ledger"},
      {"date not YYYY-MM-DD", post_args("pi-80"), "VQ-UPLOAD-DATE", "\"05/04/2024\""},
      {"date that is no day", post_args("pi-81"), "VQ-UPLOAD-DATE", "\"2024-02-30\""},
      {"duplicate bill", post_args("pi-82"), "VQ-UPLOAD-DUPLICATE", "Replace existing"},
      {"foreign without rate", post_args("pi-83"), "VQ-UPLOAD-FX-RATE", "USD"},
      {"vendor the cloud cannot return", post_args("pi-84"), "VQ-UPLOAD-NO-VENDOR", "no party"},
      {"stock line without quantity", post_args("pi-85", stock_qty0), "VQ-UPLOAD-STOCK-QTY",
       "Stock item \"Bolt M8\" needs a quantity."},
      {"leg without ledger", post_args("pi-85", blank_leg), "VQ-UPLOAD-LEG-LEDGER", "\u2014"},
      {"amounts beyond a double", post_args("pi-85", huge), "VQ-UPLOAD-AMOUNT", "not a number"},
      {"incomplete amounts", post_args("pi-85", partial), "VQ-UPLOAD-AMOUNT", "incomplete"},
      {"amounts too large to balance", post_args("pi-85", too_large), "VQ-UPLOAD-AMOUNT",
       "not a number Tally can book"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, detail] = failure(run("uploads_push_to_tally", c.args));
    EXPECT_EQ(code, c.code);
    EXPECT_NE(detail.find(c.detail_part), std::string::npos) << detail;
  }
  // Nothing is reset between the cases, so these checks after the loop cover all of them at once:
  // no import was sent, and no ledger choice was remembered.
  EXPECT_EQ(imports(), 0u);
  EXPECT_TRUE(vouchers().empty());
  EXPECT_FALSE(stored("uploads.pushed.7"));
}

TEST_F(PostingWorld, TheGateAndAClosedTallyStopThePostBeforeTheCloudIsAsked) {
  invoice("purchase_invoices", "pi-90", steel_bill(90));
  // Emptied after the setup, so that a request seen at the end can only come from the posts below.
  cloud_.clear_requests();
  tally_fake_.set_open_company("Beta & Sons");
  EXPECT_EQ(failure(run("uploads_push_to_tally", post_args("pi-90"))).first, "VQ-GATE-MISMATCH");
  tally_fake_.set_open_company(kCompany);
  tally_fake_.refuse_connections();
  EXPECT_EQ(failure(run("uploads_push_to_tally", post_args("pi-90"))).first, "VQ-TALLY-NET-001");
  tally_fake_.resume();
  // Tally is reachable again with the right company open, which leaves the missing binding as the
  // only reason to refuse.
  ASSERT_TRUE(vault_->remove("tally.company_guid"));
  EXPECT_EQ(failure(run("uploads_push_to_tally", post_args("pi-90"))).first, "VQ-GATE-UNBOUND");
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(vouchers().empty());
}

TEST_F(PostingWorld, AFailedImportExplainsStockTroubleOnlyWhenThereAreStockLines) {
  invoice("purchase_invoices", "pi-95", steel_bill(95));
  // The fault answers two imports, one for each post below, with the same text. Only the stock
  // lines differ between the posts, so they alone decide which explanation is given.
  tally_fake_.add_fault({{"kind", "raw"},
                         {"match", "Import Vouchers"},
                         {"times", 2},
                         {"body",
                          "<RESPONSE><CREATED>0</CREATED><LINEERROR>Unit 'kg' is not "
                          "defined</LINEERROR></RESPONSE>"}});
  const Json stock = {{"inventory", Json::array({{{"stock_item", "Rod"},
                                                  {"unit", "kg"},
                                                  {"qty", 2},
                                                  {"amount", 1000},
                                                  {"ledger", "Purchase"}}})}};
  auto [code, detail] = failure(run("uploads_push_to_tally", post_args("pi-95", stock)));
  EXPECT_EQ(code, "VQ-UPLOAD-TALLY-PUSH");
  EXPECT_TRUE(detail.starts_with("Tally rejected the stock items \u2014")) << detail;
  std::tie(code, detail) = failure(run("uploads_push_to_tally", post_args("pi-95")));
  EXPECT_TRUE(detail.starts_with("Tally rejected the voucher: ")) << detail;
  // The choice of ledger is remembered after a successful import only; neither failure may mark
  // the bill as posted.
  EXPECT_FALSE(stored("uploads.pushed.7"));
}

}  // namespace
}  // namespace vq::app::testing
