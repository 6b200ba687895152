// The fake cloud's documents over real HTTP: the program's documents client uploads, lists,
// reads, saves, approves, re-extracts and deletes against the fake's state; hostile requests get
// a clear 4xx and leave the state as it was.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud/fixture.hpp"

namespace vq::cloud::test {
namespace {

using ports::ReviewKind;
using ports::UploadsError;

// Binary mode keeps the bytes exact, which the upload comparisons need. A file that cannot be
// opened yields an empty string and no error, so callers check the size or prefix where it
// matters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

const std::string kSamplePdf = std::string(VQ_SOURCE_DIR) + "/tests/fixtures/documents/invoice.pdf";
const std::string kSamplePng = std::string(VQ_SOURCE_DIR) + "/tests/fixtures/documents/invoice.png";
constexpr const char* kDemoToken = "demo-token";
constexpr std::int64_t kAcme = 101;

// Each test gets its own fake, filled with the demo scenario, and a real client talking to it. The
// helpers chain: upload() queues a file, extracted() lists until its row is done, invoice()
// follows the row's slug to the record, and vendor_of() follows the record's vendor id.
class DocumentsTest : public ::testing::Test {
 protected:
  // Must stay ahead of the client, whose initializer reads the fake's configuration and which has
  // to be destroyed first.
  FakeCloud fake;
  std::shared_ptr<CloudUploadsClient> client = make_client<CloudUploadsClient>(config_for(fake));

  void SetUp() override {
    auto loaded = fake.load_scenario(Json::parse(read_file(VQ_FAKE_CLOUD_DEMO)),
                                     std::filesystem::path(VQ_FAKE_CLOUD_DEMO).parent_path());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
    // half-loaded state.
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // With no delay an upload is due at once, so extracted() can see it finish without sleeping.
    fake.documents().set_extract_delay(std::chrono::milliseconds(0));
  }

  // Posts the file to the store and registers it, as the upload commands do.
  void upload(const std::string& name, const std::string& content, std::int64_t company = kAcme) {
    auto form = client->presigned_url(kDemoToken, company, "acme/velq-uploads-invoices/1/" + name);
    // ASSERT returns from this helper alone; the calling test carries on and will usually fail
    // again when it looks for the row.
    ASSERT_TRUE(form.has_value()) << form.error().debug();
    // The type is application/pdf for whatever is sent, the PNG sample included, so it does not
    // tell the fake what the file really is.
    auto sent = client->upload_to_presigned(*form, name, bytes_of(content), "application/pdf");
    ASSERT_TRUE(sent.has_value()) << sent.error().debug();
    // The key comes from the form and is used both in the file's URL and in the registration,
    // which ties the upload record to the bytes just stored.
    const std::string key = form->url_fields.at("key");
    auto created = client->create_uploads(
        kDemoToken, company, {ports::VelqUploadItem{name, form->url + "/" + key, key}});
    ASSERT_TRUE(created.has_value()) << created.error().debug();
    ASSERT_EQ(created->at("data").size(), 1u);
    EXPECT_EQ(created->at("data")[0]["parser_status"], "in_queue");
  }

  // A page size of 100 keeps the few rows of these tests on one page, so row_named() does not miss
  // one through paging.
  Json list(std::int64_t company = kAcme, ports::QueryPairs query = {{"per_page", "100"}}) {
    auto l = client->list_uploads(kDemoToken, company, query);
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded with
    // EXPECT and a null Json is handed back.
    EXPECT_TRUE(l.has_value()) << l.error().debug();
    return l ? *l : Json();
  }

  // Returns the first row with that name, so a test has to give its uploads distinct names. A
  // missing row is recorded as a failure and returned as an empty object.
  Json row_named(const Json& l, const std::string& name) {
    for (const auto& r : l.at("data")) {
      if (r["name"] == name) return r;
    }
    ADD_FAILURE() << "no row " << name << " in " << l.dump();
    return Json::object();
  }

  // The row once extracted: the first list shows it queued, the next one extracted.
  Json extracted(const std::string& name, std::int64_t company = kAcme) {
    // Call this once per upload or retry. It lists twice, and the first expectation fails for a
    // row that has already been extracted.
    EXPECT_EQ(row_named(list(company), name)["parser_status"], "in_queue");
    return row_named(list(company), name);
  }

  // The kind has to match the row, because a purchase slug is not found among sales. The row must
  // also be extracted: until then its slug is null and reading it as a string throws.
  Json invoice(const Json& row, ReviewKind kind = ReviewKind::Purchase) {
    auto inv =
        client->get_document(kDemoToken, kAcme, kind, row.at("resource_slug").get<std::string>());
    EXPECT_TRUE(inv.has_value()) << inv.error().debug();
    return inv ? *inv : Json();
  }

  // Works on purchase records, which carry vendor_id; sales records are followed through client_id
  // instead. The id is a number in the record but a string in the client's call.
  Json vendor_of(const Json& inv) {
    auto v =
        client->vendor(kDemoToken, kAcme, std::to_string(inv.at("vendor_id").get<std::int64_t>()));
    EXPECT_TRUE(v.has_value()) << v.error().debug();
    return v ? *v : Json();
  }

  // Each tax head is an object with its amount inside, unlike the totals, which are plain numbers.
  static double amount(const Json& inv, const char* head) {
    return inv.at(head).at("amount").get<double>();
  }
};

TEST_F(DocumentsTest, TheSampleIsExtractedWithTheFiguresPrintedOnIt) {
  // The PDF by its name and content; the picture under another name, by its content alone.
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"invoice.pdf", kSamplePdf},
                                   {"scan-0042.png", kSamplePng}}) {
    SCOPED_TRACE(name);
    const std::string content = read_file(path);
    // Catches a fixture that could not be read, which would otherwise be uploaded as an empty
    // file.
    ASSERT_GT(content.size(), 1000u);
    upload(name, content);
    const Json row = extracted(name);
    EXPECT_EQ(row["parser_status"], "success");
    EXPECT_EQ(row["upload_type"], "purchase_invoices");
    EXPECT_EQ(row["vendor"], "Bose Steel LLP");
    EXPECT_EQ(row["document_date"], "2025-03-15");
    EXPECT_EQ(row["total_amount"], 2419.0);
    EXPECT_EQ(row["review_status"], "pending");

    const Json inv = invoice(row);
    EXPECT_EQ(inv["bill_number"], "BSL/2425/0187");
    EXPECT_EQ(inv["issued_date"], "2025-03-15");
    // The figures hang together: the lines give 1250 + 800 = 2050, each of the two taxes is 9% of
    // that, 184.5, and 2050 + 184.5 + 184.5 = 2419.
    EXPECT_EQ(inv["sub_total"], 2050.0);
    EXPECT_EQ(amount(inv, "cgst"), 184.5);
    EXPECT_EQ(amount(inv, "sgst"), 184.5);
    EXPECT_EQ(amount(inv, "igst"), 0.0);
    EXPECT_EQ(inv["total_amount"], 2419.0);
    ASSERT_EQ(inv["line_items"].size(), 2u);
    EXPECT_EQ(inv["line_items"][0]["item_name"], "Bolt M8");
    EXPECT_EQ(inv["line_items"][0]["quantity"], 100);
    EXPECT_EQ(inv["line_items"][0]["amount"], 1250.0);
    EXPECT_EQ(inv["line_items"][1]["item_name"], "Hex Nut M8");
    EXPECT_EQ(inv["line_items"][1]["amount"], 800.0);
    const Json vendor = vendor_of(inv);
    EXPECT_EQ(vendor["name"], "Bose Steel LLP");
    EXPECT_EQ(vendor["gst_number"], "27AALPA0010Y1Z9");

    // The review's document pane fetches the very bytes that were uploaded.
    auto file = client->fetch_file(inv.at("file_path").get<std::string>());
    ASSERT_TRUE(file.has_value()) << file.error().debug();
    EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), content);
    // Gone again, so that the next one is not a repeat of this bill.
    ASSERT_TRUE(
        client->delete_upload(kDemoToken, kAcme, std::to_string(row["id"].get<std::int64_t>())));
  }
}

TEST_F(DocumentsTest, AnUnknownDocumentGetsAGenericInvoiceThatAddsUp) {
  // These bytes match neither sample, so the test checks how the made-up figures relate to each
  // other instead of their exact values.
  upload("receipt-77.pdf", "%PDF-1.4 something else entirely");
  const Json inv = invoice(extracted("receipt-77.pdf"));
  ASSERT_FALSE(inv["line_items"].empty());
  EXPECT_FALSE(inv["bill_number"].get<std::string>().empty());
  const double total = inv["sub_total"].get<double>() + amount(inv, "cgst") + amount(inv, "sgst") +
                       amount(inv, "igst");
  // The sum is worked out in floating point, so it is compared with a tolerance of a few rounding
  // steps, not bit for bit.
  EXPECT_DOUBLE_EQ(inv["total_amount"].get<double>(), total);
  EXPECT_GT(total, 0);
  EXPECT_FALSE(vendor_of(inv)["name"].get<std::string>().empty());
}

TEST_F(DocumentsTest, ExtractionWaitsForItsDelay) {
  // Overrides the zero delay from SetUp. With zero the second list would already show the row
  // extracted, so three listings that stay queued prove that the delay is respected.
  fake.documents().set_extract_delay(std::chrono::hours(1));
  upload("invoice.pdf", read_file(kSamplePdf));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(row_named(list(), "invoice.pdf")["parser_status"], "in_queue");
  // There is no record to point to before extraction, hence the null slug.
  EXPECT_TRUE(row_named(list(), "invoice.pdf")["resource_slug"].is_null());
  // Finishes the queue straight away, although nearly the whole hour is still to run.
  fake.documents().extract_queued();
  EXPECT_EQ(row_named(list(), "invoice.pdf")["parser_status"], "success");
}

TEST_F(DocumentsTest, SeededInvoicesAreThereFromTheStart) {
  const Json l = list();
  const Json purchase = row_named(l, "chatterjee-feb.pdf");
  const Json sale = row_named(l, "reddy-march.pdf");
  EXPECT_EQ(purchase["parser_status"], "success");
  EXPECT_EQ(sale["upload_type"], "sales_invoices");
  const Json inv = invoice(purchase);
  // The printed figures, as seeded; the first line was read as 90 metres where the bill says 100.
  EXPECT_EQ(inv["sub_total"], 2950);
  EXPECT_EQ(amount(inv, "cgst"), 199.5);
  // 3349 - 2950 leaves 399 of tax, which is twice the 199.5 of one head.
  EXPECT_EQ(inv["total_amount"], 3349);
  EXPECT_EQ(inv["line_items"][0]["quantity"], 90);
  const Json s = invoice(sale, ReviewKind::Sales);
  EXPECT_EQ(s["invoice_number"], "AT/2425/0412");
  // Seeded without printed figures: worked out from its line, 12 x 350 at 18%.
  EXPECT_EQ(s["invoice_amount"], 4200.0);
  // 12 x 350 = 4200; half of the 18% is 9%, so one head is 378 and the total is 4200 + 2 x 378 =
  // 4956.
  EXPECT_EQ(amount(s, "sgst"), 378.0);
  EXPECT_EQ(s["total_amount"], 4956.0);
  auto client_record =
      client->client(kDemoToken, kAcme, std::to_string(s.at("client_id").get<std::int64_t>()));
  ASSERT_TRUE(client_record.has_value());
  EXPECT_EQ((*client_record)["client_name"], "Reddy Enterprises LLP");
  // Each has its bill beside the review: the store serves the printed PDF under its file path.
  for (const auto& [seeded, name] :
       {std::pair{inv, "chatterjee-feb.pdf"}, {s, "reddy-march.pdf"}}) {
    SCOPED_TRACE(name);
    const std::string printed =
        read_file(std::string(VQ_SOURCE_DIR) + "/tests/fixtures/documents/" + name);
    // An unreadable fixture would give an empty string, so the prefix is checked before it serves
    // as the expected content.
    ASSERT_TRUE(printed.starts_with("%PDF-"));
    auto file = client->fetch_file(seeded.at("file_path").get<std::string>());
    ASSERT_TRUE(file.has_value()) << file.error().debug();
    EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), printed);
  }
  // Another company sees none of them.
  EXPECT_EQ(list(102)["total_count"], 0);
}

TEST_F(DocumentsTest, SaveApproveAndListTheReview) {
  const Json row = row_named(list(), "chatterjee-feb.pdf");
  const std::string id = row["resource_slug"];
  // The whole record is fetched, edited and sent back, so the fields not touched here return with
  // the values they had.
  Json body = invoice(row);
  body["line_items"][0]["quantity"] = 100;  // the extraction read 90
  body["vendor_name"] = "Chatterjee Electricals & Brothers";
  body["vendor_gst"] = "27AAMPA0011F1Z0";
  // Travels with the save but is not part of the invoice: the answer below must not contain it.
  body["tally_line_meta"] =
      Json::array({Json{{"line_index", 0}, {"classification", "stock_item"}}});
  auto saved = client->update_document(kDemoToken, kAcme, ReviewKind::Purchase, id, body);
  ASSERT_TRUE(saved.has_value()) << saved.error().debug();
  EXPECT_EQ((*saved)["line_items"][0]["quantity"], 100);
  // Read afresh, to show that the change was stored and not merely echoed in the answer to the
  // save.
  EXPECT_EQ(invoice(row)["line_items"][0]["quantity"], 100);
  EXPECT_EQ((*saved)["total_amount"], 3349);  // the printed total stays
  EXPECT_FALSE(saved->contains("tally_line_meta"));
  EXPECT_EQ(saved->at("vendor_id"), invoice(row)["vendor_id"]);  // the same vendor, not a new one

  auto approved =
      client->change_approval_status(kDemoToken, kAcme, ReviewKind::Purchase, id, "approved");
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ((*approved)["approval_status"], "approved");
  const Json l = list(kAcme, {{"review_status", "approved"}});
  ASSERT_EQ(l["total_count"], 1);
  EXPECT_EQ(l["data"][0]["name"], "chatterjee-feb.pdf");
  // The counts still cover both seeded uploads, one approved and one pending, although the filter
  // narrows the rows and total_count to one.
  EXPECT_EQ(l["filters_count"]["approved"], 1);
  EXPECT_EQ(l["filters_count"]["pending"], 1);

  auto refused =
      client->change_approval_status(kDemoToken, kAcme, ReviewKind::Purchase, id, "maybe");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, UploadsError::Rejected);
  // An unknown status must leave the earlier approval in place.
  EXPECT_EQ(invoice(row)["approval_status"], "approved");
}

TEST_F(DocumentsTest, RetryAsTheOtherKindReplacesTheRecord) {
  upload("invoice.pdf", read_file(kSamplePdf));
  const Json first = extracted("invoice.pdf");
  // Kept because the retry drops this record and the next extraction gives the row a new slug.
  const std::string old_id = first["resource_slug"];
  // The upload's numeric id names the row here, while the slug names the invoice made from it. The
  // row outlives the retry and the invoice does not.
  ASSERT_TRUE(client->retry_parsing(
      kDemoToken, kAcme, std::to_string(first["id"].get<std::int64_t>()), "sales_invoices"));
  auto gone = client->get_document(kDemoToken, kAcme, ReviewKind::Purchase, old_id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, UploadsError::NotFound);
  // The retry puts the row back in the queue, so extracted() again finds it queued on the first
  // list and done on the second.
  const Json again = extracted("invoice.pdf");
  EXPECT_EQ(again["upload_type"], "sales_invoices");
  EXPECT_NE(again["resource_slug"], old_id);
  const Json sale = invoice(again, ReviewKind::Sales);
  // The same figures sit under other names in a sale: bill_number becomes invoice_number, and
  // sub_total becomes invoice_amount.
  EXPECT_EQ(sale["invoice_number"], "BSL/2425/0187");
  EXPECT_EQ(sale["invoice_amount"], 2050.0);
  EXPECT_FALSE(sale.contains("bill_number"));
  auto party =
      client->client(kDemoToken, kAcme, std::to_string(sale.at("client_id").get<std::int64_t>()));
  ASSERT_TRUE(party.has_value());
  EXPECT_EQ((*party)["client_name"], "Bose Steel LLP");
}

TEST_F(DocumentsTest, ARepeatUploadIsADuplicateUntilItReplacesTheBill) {
  const std::string pdf = read_file(kSamplePdf);
  upload("invoice.pdf", pdf);
  const Json original = extracted("invoice.pdf");
  // Same bytes under a new name, so the match cannot rest on the file name.
  upload("invoice-again.pdf", pdf);
  const Json repeat = extracted("invoice-again.pdf");
  EXPECT_EQ(repeat["parser_status"], "duplicate");
  EXPECT_EQ(repeat["already_present"], true);
  // The repeat's row points at the invoice that already exists, which is how a caller can find the
  // bill it clashes with.
  EXPECT_EQ(repeat["duplicate_bill_slug"], original["resource_slug"]);
  ASSERT_TRUE(client->replace_existing(kDemoToken, kAcme,
                                       std::to_string(repeat["id"].get<std::int64_t>())));
  const Json l = list();
  // Replacing removes the repeat's own row; the original slug stays valid and still leads to the
  // bill.
  for (const auto& r : l["data"]) EXPECT_NE(r["name"], "invoice-again.pdf");
  EXPECT_EQ(invoice(original)["bill_number"], "BSL/2425/0187");
  // Only a repeat can replace a bill.
  auto refused = client->replace_existing(kDemoToken, kAcme,
                                          std::to_string(original["id"].get<std::int64_t>()));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, UploadsError::Rejected);
}

TEST_F(DocumentsTest, SetClientLinksOrCreatesTheClient) {
  const Json sale = row_named(list(), "reddy-march.pdf");
  const std::string id = sale["resource_slug"];
  auto linked =
      client->set_invoice_client(kDemoToken, kAcme, id, "Joshi Plastics & Co.", "08AAFPA0005M1Z4");
  ASSERT_TRUE(linked.has_value()) << linked.error().debug();
  // The answer to the link holds just the id needed here, so the client's record is fetched
  // separately to check the name and GSTIN stored with it.
  auto record =
      client->client(kDemoToken, kAcme, std::to_string((*linked)["client_id"].get<std::int64_t>()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ((*record)["client_name"], "Joshi Plastics & Co.");
  EXPECT_EQ((*record)["gst_number"], "08AAFPA0005M1Z4");
  // For a sale the list shows the client in the "vendor" column, and it must follow the new link.
  EXPECT_EQ(row_named(list(), "reddy-march.pdf")["vendor"], "Joshi Plastics & Co.");
  // The same GSTIN under another spelling links the same client.
  auto again =
      client->set_invoice_client(kDemoToken, kAcme, id, "JOSHI PLASTICS", "08AAFPA0005M1Z4");
  ASSERT_TRUE(again.has_value());
  // The id is what proves the match: a second client created for the other spelling would have a
  // different one.
  EXPECT_EQ((*again)["client_id"], (*linked)["client_id"]);
}

TEST_F(DocumentsTest, DeleteAndBulkDestroy) {
  const Json l = list();
  const Json purchase = row_named(l, "chatterjee-feb.pdf");
  const Json sale = row_named(l, "reddy-march.pdf");
  ASSERT_TRUE(
      client->delete_upload(kDemoToken, kAcme, std::to_string(purchase["id"].get<std::int64_t>())));
  // Deleting the upload takes its invoice with it, so the old slug no longer resolves.
  auto gone =
      client->get_document(kDemoToken, kAcme, ReviewKind::Purchase, purchase["resource_slug"]);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, UploadsError::NotFound);
  auto twice =
      client->delete_upload(kDemoToken, kAcme, std::to_string(purchase["id"].get<std::int64_t>()));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().kind, UploadsError::NotFound);
  // An id that does not exist is tolerated in a bulk call, unlike the single delete above, which
  // answers NotFound.
  ASSERT_TRUE(client->bulk_destroy(kDemoToken, kAcme, {sale["id"].get<std::int64_t>(), 999999}));
  EXPECT_EQ(list()["total_count"], 0);
}

TEST_F(DocumentsTest, AScriptedRouteStillWins) {
  // The route is given without a query yet must match the list call, which sends per_page. The
  // "scripted" flag tells its answer from the one the documents would give.
  fake.route("GET", "/api/v1/velq_uploads",
             Reply::json(200, Json{{"data", Json::array()}, {"scripted", true}}));
  EXPECT_EQ(list()["scripted"], true);
}

// Requests no client of ours would send, straight over HTTP.
TEST_F(DocumentsTest, HostileRequestsGetAClearRefusalAndChangeNothing) {
  // The cases below address this upload as a purchase invoice, so they rely on the first seeded
  // upload being one.
  const Json before = fake.documents().uploads().front();
  const std::string id = before["resource_slug"];
  const std::string upload_id = std::to_string(before["id"].get<std::int64_t>());
  // A copy taken before the requests, so that the comparison at the end sees changes in the fake's
  // own record.
  const Json invoice_before = *fake.documents().invoice(id);
  httplib::Client http("127.0.0.1", fake.api_port());
  http.set_read_timeout(10);
  // Written out by hand to equal kDemoToken and kAcme; if either changes, this has to follow, or
  // the cases would fail on access instead of on their content.
  const httplib::Headers auth{{"Authorization", "Bearer demo-token"}, {"X-Company-Id", "101"}};
  // Ten bytes over the limit, to get 413 on account of size.
  const std::string huge(fake_cloud::Documents::kMaxBody + 10, ' ');
  // The brackets balance, so it is the depth of 100000 nested arrays that has to be refused, with
  // a 400 and without exhausting the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    // Just the two cases that expect 401 turn this off.
    bool with_auth = true;
  };
  // The expected status tells where a request fails: 400 when the body does not parse, 422 when it
  // parses but has the wrong shape or value, 404 for an id that is unknown or malformed, 405 for a
  // method the path does not take. Numbers too long for 64 bits are included on purpose: as an id
  // they give 404, as a page 422.
  const Case cases[] = {
      {"PUT", "/api/v1/purchase_invoices/" + id, "{\"bill_number\": ", 400},
      {"PUT", "/api/v1/purchase_invoices/" + id, "[1, 2]", 422},
      {"PUT", "/api/v1/purchase_invoices/" + id, "{\"line_items\": 5}", 422},
      {"PUT", "/api/v1/purchase_invoices/" + id, "{\"line_items\": [1]}", 422},
      {"PUT", "/api/v1/purchase_invoices/" + id, deep, 400},
      {"PUT", "/api/v1/purchase_invoices/" + id, "\"\xff\xfe\"", 400},
      {"PUT", "/api/v1/purchase_invoices/" + id, huge, 413},
      {"PUT", "/api/v1/purchase_invoices/" + id, "{}", 401, false},
      {"GET", "/api/v1/purchase_invoices/pi-999999", "", 404},
      {"GET", "/api/v1/purchase_invoices/not-a-number", "", 404},
      {"GET", "/api/v1/sales_invoices/" + id, "", 404},  // a purchase is not a sale
      {"GET", "/api/v1/bank_details/1", "", 404},
      {"GET", "/api/v1/vendors/abc", "", 404},
      {"GET", "/api/v1/clients/999999", "", 404},
      {"PATCH", "/api/v1/purchase_invoices/" + id + "/change_approval_status", "{}", 422},
      {"PATCH", "/api/v1/purchase_invoices/" + id + "/change_approval_status",
       "{\"approval_status\": [\"approved\"]}", 422},
      {"PATCH", "/api/v1/purchase_invoices/pi-1/change_approval_status",
       "{\"approval_status\": \"approved\"}", 404},
      {"PATCH", "/api/v1/sales_invoices/si-1/set_client", "{\"client_name\": \"X\"}", 404},
      {"DELETE", "/api/v1/purchase_invoices/" + id, "", 405},
      {"POST", "/api/v1/velq_uploads", "{\"velq_uploads\": {}}", 422},
      {"POST", "/api/v1/velq_uploads", "{\"velq_uploads\": [{\"name\": 1}]}", 422},
      {"POST", "/api/v1/velq_uploads", "{\"velq_uploads\": []}", 422},
      {"POST", "/api/v1/velq_uploads", "nonsense", 400},
      {"POST", "/api/v1/velq_uploads/" + upload_id + "/retry_parsing", "{\"force_type\": \"bank\"}",
       422},
      {"POST", "/api/v1/velq_uploads/999999/retry_parsing", "", 404},
      {"POST", "/api/v1/velq_uploads/" + upload_id + "/replace_existing", "", 422},
      {"DELETE", "/api/v1/velq_uploads/999999", "", 404},
      {"DELETE", "/api/v1/velq_uploads/-1", "", 404},
      {"DELETE", "/api/v1/velq_uploads/99999999999999999999999", "", 404},
      {"DELETE", "/api/v1/velq_uploads/bulk_destroy", "{\"ids\": [1.5]}", 422},
      {"DELETE", "/api/v1/velq_uploads/bulk_destroy", "{\"ids\": \"all\"}", 422},
      {"GET", "/api/v1/velq_uploads?page=abc", "", 422},
      {"GET", "/api/v1/velq_uploads?per_page=0", "", 422},
      {"GET", "/api/v1/velq_uploads?page=99999999999999999999", "", 422},
      {"GET", "/api/v1/velq_uploads", "", 401, false},
  };
  for (const auto& c : cases) {
    // The body is cut to 40 characters because some are huge and would flood the failure output.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 40));
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    // Must come before the Content-Type is set, since assigning the headers replaces whatever the
    // request already has.
    if (c.with_auth) req.headers = auth;
    if (!c.body.empty()) {
      req.body = c.body;
      req.set_header("Content-Type", "application/json");
    }
    auto res = http.send(req);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    // Every refusal, whatever its status, must be strict JSON with a non-empty "message".
    auto answer = support::parse_json_strict(res->body);
    ASSERT_TRUE(answer.has_value()) << res->body;
    ASSERT_TRUE(answer->contains("message")) << res->body;
    EXPECT_FALSE((*answer)["message"].get<std::string>().empty());
  }
  // The fake still answers, and nothing it held changed.
  EXPECT_EQ(*fake.documents().invoice(id), invoice_before);
  // The two seeded uploads are still there and none of the refused POSTs added a third.
  EXPECT_EQ(fake.documents().uploads().size(), 2u);
  EXPECT_EQ(fake.documents().uploads().front()["resource_slug"], id);
}

TEST(DocumentsSeeding, RefusesAMalformedSeed) {
  // Each pair is a "documents" section and a piece of the error it must cause. The pieces are
  // searched for inside the message, so its remaining wording is free to change.
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "documents must be an object"},
      {R"({"invoices": [{"kind": "bank"}]})", "kind must be purchase or sales"},
      {R"({"invoices": [{"invoice": [1]}]})", "must be an object"},
      {R"({"invoices": [{"id": 5}, {"id": 5}]})", "given twice"},
      {R"({"samples": [{"upload_type": "x"}]})", "upload_type"},
      {R"({"vendors": [{"name": "No id"}]})", "whole-number id"},
      {R"({"extract_delay_ms": "soon"})", "documents: "},
  };
  for (const auto& [config, expected] : cases) {
    SCOPED_TRACE(config);
    // A new fake for each case, so nothing a failed load may have left behind affects the next
    // one.
    FakeCloud fake;
    auto loaded = fake.load_scenario(Json{{"documents", Json::parse(config)}});
    ASSERT_FALSE(loaded.has_value());
    EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
  }
}

}  // namespace
}  // namespace vq::cloud::test
