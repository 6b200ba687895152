// Deleting posted vouchers from the fake Tally and reconciling the memory of posted invoices with
// its day book. A delete is done only when Tally has confirmed the voucher gone.

#include "application/posting/posting_world.hpp"
#include "application/uploads/memories.hpp"

namespace vq::app::testing {
namespace {

Json bill(int id) {
  return Json{{"id", id},
              {"slug", "pi-" + std::to_string(id)},
              {"bill_number", "B-" + std::to_string(id)},
              {"issued_date", "2024-04-05"},
              {"vendor_id", 4},
              {"sub_total", 1000},
              {"total_amount", 1000}};
}

class PostedWorld : public PostingWorld {
 protected:
  void post(int id) {
    const std::string slug = "pi-" + std::to_string(id);
    invoice("purchase_invoices", slug, bill(id));
    const auto out = run("uploads_push_to_tally",
                         {{"kind", "purchase"}, {"id", slug}, {"expenseLedger", "Purchase"}});
    ASSERT_TRUE(out.resolved) << out.value.dump();
  }
  // A voucher made in Tally by hand (no remote identifier).
  void hand_made(const std::string& number, const std::string& party, const std::string& date) {
    ports::TallyVoucherDraft d;
    d.company = kCompany;
    d.date = date;
    d.voucher_number = number;
    d.party_ledger = party;
    d.lines = {{"Purchase", "", 10, std::nullopt}};
    d.total = 10;
    ASSERT_TRUE(tally_->import_voucher(d));
  }
  // Deleted in Tally by hand.
  void deleted_by_hand(const std::string& remote_id) {
    auto r = tally_->delete_voucher(kCompany, {remote_id, "Purchase", ""});
    ASSERT_TRUE(r && *r);
  }
  std::size_t approvals(const std::string& slug) {
    return cloud_.requests_to("/api/v1/purchase_invoices/" + slug + "/change_approval_status")
        .size();
  }
  Answer remove(const std::string& slug) {
    return run("uploads_delete_posted", {{"kind", "purchase"}, {"id", slug}});
  }
  Answer reconcile(const std::string& slug) {
    return run("uploads_reconcile_pushed", {{"kind", "purchase"}, {"id", slug}});
  }
  bool logged_absent() {
    for (const auto& line : logs_.lines()) {
      if (line.find("voucher already absent in Tally") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(PostedWorld, DeleteTakesThePostedVoucherOutAndPutsTheInvoiceBackToPending) {
  post(10);
  post(11);
  const auto out = remove("pi-10");
  ASSERT_TRUE(out.resolved) << out.value.dump();
  ASSERT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(vouchers()[0].number, "B-11");
  const auto sent = cloud_.requests_to("/api/v1/purchase_invoices/pi-10/change_approval_status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().dump().find("\"pending\"") != std::string::npos, true);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-10"), 0u);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-11"), 1u);
  EXPECT_FALSE(logged_absent());
  EXPECT_EQ(failure(run("uploads_delete_posted", {{"kind", "bank"}, {"id", "1"}})).first,
            "VQ-UPLOAD-TALLY-KIND");
  // A sale's voucher goes by its own identifier and type.
  invoice("sales_invoices", "si-12",
          {{"id", 12},
           {"invoice_number", "S-12"},
           {"issued_date", "2024-04-05"},
           {"client_id", 9},
           {"invoice_amount", 100},
           {"total_amount", 100}});
  ASSERT_TRUE(
      run("uploads_push_to_tally", {{"kind", "sales"}, {"id", "si-12"}, {"expenseLedger", "Sales"}})
          .resolved);
  tally_fake_.clear_requests();
  const auto sale = run("uploads_delete_posted", {{"kind", "sales"}, {"id", "si-12"}});
  ASSERT_TRUE(sale.resolved) << sale.value.dump();
  bool delete_sent = false;
  for (const auto& r : tally_fake_.requests()) {
    delete_sent = delete_sent ||
                  (r.body.find("REMOTEID=\"VQ-SI-si-12\" VCHTYPE=\"Sales\" ACTION=\"Delete\"") !=
                   std::string::npos);
  }
  EXPECT_TRUE(delete_sent);
  EXPECT_EQ(vouchers().size(), 1u);
  EXPECT_EQ(cloud_.requests_to("/api/v1/sales_invoices/si-12/change_approval_status").size(), 1u);
}

TEST_F(PostedWorld, AVoucherDeletedByHandIsConfirmedGoneByTheDayBook) {
  post(20);
  deleted_by_hand("VQ-PI-pi-20");
  // Another party's bill with the same number is not this voucher.
  hand_made("B-20", "Other Traders", "20240407");
  const auto out = remove("pi-20");
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_TRUE(logged_absent());
  EXPECT_EQ(approvals("pi-20"), 1u);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-20"), 0u);
}

TEST_F(PostedWorld, AVoucherStillInTallyIsNeverReportedDeleted) {
  // Posted before this machine kept a record of its voucher; Tally holds it without our remote
  // identifier, three days after the bill's date.
  invoice("purchase_invoices", "pi-30", bill(30));
  remember_pushed_ledger(*vault_, 7, "pi-30", "Purchase");
  write_remote_id_check(*vault_, 7, true);
  hand_made("B-30", "Shree Steel", "20240408");
  const auto [code, detail] = failure(remove("pi-30"));
  EXPECT_EQ(code, "VQ-UPLOAD-TALLY-DELETE");
  EXPECT_TRUE(detail.starts_with("Tally didn't delete the voucher \u2014 it still exists there."))
      << detail;
  EXPECT_EQ(approvals("pi-30"), 0u);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-30"), 1u);
  EXPECT_EQ(vouchers().size(), 1u);
  // Reconcile keeps showing it posted.
  const auto still = reconcile("pi-30");
  ASSERT_TRUE(still.resolved);
  EXPECT_EQ(still.value, true);
}

TEST_F(PostedWorld, WhenNothingCanTellTheDeleteSaysSoAndKeepsTheMemory) {
  const std::string cannot =
      "Tally reported no matching voucher, and it couldn't be verified as gone.";
  // The day-book search has never been seen to find this company's vouchers.
  invoice("purchase_invoices", "pi-40", bill(40));
  remember_pushed_ledger(*vault_, 7, "pi-40", "Purchase");
  write_remote_id_check(*vault_, 7, false);
  auto [code, detail] = failure(remove("pi-40"));
  EXPECT_EQ(code, "VQ-UPLOAD-TALLY-DELETE");
  EXPECT_TRUE(detail.starts_with(cannot)) << detail;
  // The cloud no longer has the invoice and nothing here says which voucher it was.
  remember_pushed_ledger(*vault_, 7, "pi-41", "Purchase");
  write_remote_id_check(*vault_, 7, true);
  cloud_.route("GET", "/api/v1/purchase_invoices/pi-41", Reply::json(404, Json::object()));
  std::tie(code, detail) = failure(remove("pi-41"));
  EXPECT_TRUE(detail.starts_with(cannot)) << detail;
  // A date that is no calendar date.
  Json odd = bill(42);
  odd["issued_date"] = "12/03/2024";
  invoice("purchase_invoices", "pi-42", odd);
  remember_pushed_ledger(*vault_, 7, "pi-42", "Purchase");
  std::tie(code, detail) = failure(remove("pi-42"));
  EXPECT_TRUE(detail.starts_with(cannot)) << detail;
  // A Tally that cannot be searched.
  post(43);
  deleted_by_hand("VQ-PI-pi-43");
  tally_fake_.add_fault({{"kind", "html"}, {"match", "VQVchReport"}, {"times", 1}});
  std::tie(code, detail) = failure(remove("pi-43"));
  EXPECT_TRUE(detail.starts_with(cannot)) << detail;

  for (const char* id : {"pi-40", "pi-41", "pi-42", "pi-43"}) {
    EXPECT_EQ(approvals(id), 0u) << id;
    EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count(id), 1u) << id;
  }
}

TEST_F(PostedWorld, AnInvoiceGoneFromTheCloudIsDeletedByItsRecordedVoucher) {
  post(50);
  cloud_.route("GET", "/api/v1/purchase_invoices/pi-50", Reply::json(404, Json::object()));
  const auto out = remove("pi-50");
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_TRUE(vouchers().empty());
  EXPECT_EQ(approvals("pi-50"), 0u);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-50"), 0u);
}

TEST_F(PostedWorld, AFailedApprovalChangeIsFinishedByTheNextDelete) {
  post(60);
  cloud_.route("PATCH", "/api/v1/purchase_invoices/pi-60/change_approval_status",
               {Reply::json(500, {{"message", "boom"}}),
                Reply::json(200, {{"data", {{"approval_status", "pending"}}}})});
  EXPECT_FALSE(remove("pi-60").resolved);
  EXPECT_TRUE(vouchers().empty());
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-60"), 1u);
  const auto again = remove("pi-60");
  ASSERT_TRUE(again.resolved) << again.value.dump();
  EXPECT_TRUE(logged_absent());
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-60"), 0u);
}

TEST_F(PostedWorld, ReconcileForgetsOnlyAVoucherThatIsDemonstrablyGone) {
  // Never posted: false, nobody asked.
  cloud_.clear_requests();
  tally_fake_.clear_requests();
  auto out = reconcile("pi-70");
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value, false);
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_TRUE(tally_fake_.requests().empty());
  // Posted and there: true.
  post(71);
  EXPECT_EQ(reconcile("pi-71").value, true);
  // Tally closed: true.
  tally_fake_.refuse_connections();
  EXPECT_EQ(reconcile("pi-71").value, true);
  tally_fake_.resume();
  // No token: its refusal.
  ASSERT_TRUE(vault_->remove("auth.access_token"));
  EXPECT_EQ(failure(reconcile("pi-71")).first, "VQ-UPLOAD-NO-TOKEN");
  store("auth.access_token", kToken);
  // Deleted by hand, with another party's bill of the same number still there: gone.
  deleted_by_hand("VQ-PI-pi-71");
  hand_made("B-71", "Other Traders", "20240405");
  out = reconcile("pi-71");
  ASSERT_TRUE(out.resolved);
  EXPECT_EQ(out.value, false);
  EXPECT_EQ(load_pushed_ledgers(*vault_, 7).count("pi-71"), 0u);
  // Without a record, a search never seen to work answers true without asking Tally.
  remember_pushed_ledger(*vault_, 7, "pi-72", "Purchase");
  write_remote_id_check(*vault_, 7, false);
  tally_fake_.clear_requests();
  EXPECT_EQ(reconcile("pi-72").value, true);
  EXPECT_TRUE(tally_fake_.requests().empty());
}

}  // namespace
}  // namespace vq::app::testing
