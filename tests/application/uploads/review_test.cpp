// Loading, saving, approving and rejecting an extracted invoice, folding a re-upload, and fetching
// a source document for the viewer.

#include "application/uploads/review.hpp"

#include "application/uploads/memories.hpp"
#include "application/uploads/uploads_world.hpp"
#include "support/base64.hpp"

namespace vq::app::testing {
namespace {

// Checks the commands behind the screen where an extracted invoice is looked at and decided on. A
// kind picks the collection in the API path, the command sends its request there, and the data
// member of the answer is handed back. Saving also writes the line classifications to the local
// memory, which happens just when the cloud has accepted the save. Source documents take another
// road: they are fetched from the store without a session and turned into data URLs.
TEST_F(UploadsWorld, InvoiceIsLoadedFromItsKindsCollection) {
  signed_in();
  const Json doc = {{"id", 12}, {"vendor_id", 4}, {"line_items", Json::array()}};
  cloud_.route("GET", "/api/v1/purchase_invoices/*", Reply::json(200, {{"data", doc}}));
  // This reply has no data member, so the whole body is expected as the answer.
  cloud_.route("GET", "/api/v1/bank_details/*", Reply::json(200, {{"rows", 3}}));
  // The short kind and the collection name lead to the same path, hence two requests to it below.
  for (const char* kind : {"purchase", "purchase_invoices"}) {
    const auto out = run("uploads_invoice", {{"kind", kind}, {"id", "pi-12"}});
    ASSERT_TRUE(out.resolved) << out.value.dump();
    EXPECT_EQ(out.value, doc);
  }
  EXPECT_EQ(cloud_.requests_to("/api/v1/purchase_invoices/pi-12").size(), 2u);
  EXPECT_EQ(run("uploads_invoice", {{"kind", "bank"}, {"id", "3"}}).value, (Json{{"rows", 3}}));
  cloud_.route("GET", "/api/v1/purchase_invoices/*", Reply::json(404, Json::object()));
  EXPECT_EQ(failure(run("uploads_invoice", {{"kind", "purchase"}, {"id", "pi-12"}})),
            (Failure{"VQ-UPLOAD-NOT-FOUND", "invalid_input"}));
}

TEST_F(UploadsWorld, SaveSendsTheBodyAndKeepsTheLineClassifications) {
  signed_in();
  cloud_.route("PUT", "/api/v1/purchase_invoices/*", Reply::json(200, {{"data", {{"ok", true}}}}));
  const Json meta = Json::array({{{"line", 0}, {"ledger", "Freight"}}});
  const Json body = {{"invoice_number", "INV-1"}, {"tally_line_meta", meta}};
  auto out = run("uploads_save_invoice", {{"kind", "purchase"}, {"id", "12"}, {"body", body}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  EXPECT_EQ(out.value, (Json{{"ok", true}}));
  // The classifications stay in the body that is sent; keeping them locally does not take them
  // out.
  EXPECT_TRUE(same_json(cloud_.requests_to("/api/v1/purchase_invoices/12")[0].json(), body));
  // The entry is filed under the invoice id as text, with 1 as the first number of an empty
  // memory.
  EXPECT_EQ(stored("uploads.line_meta.7"),
            R"({"12":{"seq":1,"meta":[{"line":0,"ledger":"Freight"}]}})");

  // No block, an empty block or a block of another shape leaves the memory as it was.
  for (const Json& other : {Json{{"tally_line_meta", Json::array()}}, Json{{"x", 1}},
                            Json{{"tally_line_meta", {{"a", 1}}}}, Json::array({1})}) {
    // The save itself succeeds in all four cases, even with a body that is an array. Had the
    // memory been written again, its number would have risen to 2.
    out = run("uploads_save_invoice", {{"kind", "purchase"}, {"id", "12"}, {"body", other}});
    EXPECT_TRUE(out.resolved);
  }
  EXPECT_EQ(stored("uploads.line_meta.7"),
            R"({"12":{"seq":1,"meta":[{"line":0,"ledger":"Freight"}]}})");

  // A save the cloud refuses keeps nothing.
  cloud_.route("PUT", "/api/v1/purchase_invoices/*",
               Reply::json(422, {{"message", "Invoice number is taken"}}));
  out = run("uploads_save_invoice",
            {{"kind", "purchase"}, {"id", "13"}, {"body", {{"tally_line_meta", meta}}}});
  EXPECT_EQ(out.value["detail"], "Invoice number is taken");
  // The one entry is still invoice 12; a refused save of 13 must not leave classifications for
  // data the cloud does not have.
  EXPECT_EQ(load_line_meta(*vault_, 7).size(), 1u);

  // An unknown kind: nothing sent, nothing kept.
  cloud_.clear_requests();
  out = run("uploads_save_invoice",
            {{"kind", "journal"}, {"id", "14"}, {"body", {{"tally_line_meta", meta}}}});
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-KIND");
  // The kind is checked before any request, because without it there is no collection to send to.
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(load_line_meta(*vault_, 7).size(), 1u);
}

TEST_F(UploadsWorld, ApproveAndRejectSendTheStatusUnchecked) {
  signed_in();
  cloud_.route("PATCH", "/api/v1/sales_invoices/*/change_approval_status",
               Reply::json(200, {{"data", {{"approval_status", "denied"}}}}));
  // The route answers denied whatever is sent, so the test can tell the cloud's answer from an
  // echo of the argument. The last status shows that the command leaves judging the value to the
  // cloud.
  for (const char* status : {"approved", "denied", "whatever"}) {
    cloud_.clear_requests();
    const auto out =
        run("uploads_approve", {{"kind", "sales"}, {"id", "si-3"}, {"status", status}});
    ASSERT_TRUE(out.resolved);
    EXPECT_EQ(out.value, (Json{{"approval_status", "denied"}}));
    const auto sent = cloud_.requests_to("/api/v1/sales_invoices/si-3/change_approval_status");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    EXPECT_EQ(sent[0].json(), (Json{{"approval_status", status}}));
  }
}

TEST_F(UploadsWorld, ReplaceExistingFoldsTheReupload) {
  signed_in();
  cloud_.route("POST", "/api/v1/velq_uploads/*/replace_existing", Reply::status_only(204));
  const auto out = run("uploads_replace_existing", {{"id", "88"}});
  ASSERT_TRUE(out.resolved);
  // A 204 has no body, and the command still resolves, with null as its value.
  EXPECT_EQ(out.value, nullptr);
  EXPECT_EQ(cloud_.requests_to("/api/v1/velq_uploads/88/replace_existing").size(), 1u);
}

// Adds short forms for fetching a document and for the address of a stored object. Its tests do
// not sign in, since fetching needs no session.
class Documents : public UploadsWorld {
 protected:
  Answer document(const std::string& url) { return run("uploads_document", {{"url", url}}); }
  std::string object_url(const std::string& key) const { return cloud_.store_url() + "/" + key; }
};

TEST_F(Documents, ViewableDocumentsBecomeDataUrlsWithoutASession) {
  // The type is passed on as the store gave it, upper case and parameters included; the checking
  // ignores both. An octet-stream is let through, and an empty file gives a data URL with nothing
  // after the comma.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"a.pdf", "application/pdf", "%PDF-1.7"},
      {"b.png", "image/PNG", "\x89PNG"},
      {"c.pdf", "application/pdf; charset=binary", "%PDF"},
      {"d", "application/octet-stream", "%PDF"},
      {"empty.pdf", "application/pdf", ""},
  };
  for (const auto& [key, type, body] : cases) cloud_.put_object(key, type, body);
  for (const auto& [key, type, body] : cases) {
    const auto out = document(object_url(key));
    ASSERT_TRUE(out.resolved) << key << " " << out.value.dump();
    EXPECT_EQ(out.value.dump(),
              Json({{"content_type", type},
                    {"data_url", "data:" + type + ";base64," + support::base64_encode(body)}})
                  .dump());
  }
  EXPECT_EQ(document(object_url("empty.pdf")).value["data_url"], "data:application/pdf;base64,");
  // The store is asked without credentials.
  for (const auto& request : cloud_.requests()) EXPECT_FALSE(request.header("Authorization"));
}

TEST_F(Documents, OtherTypesAndAddressesAreRefused) {
  // HTML and SVG can both carry script, so they must not reach the page as data URLs although the
  // fetch itself succeeds.
  cloud_.put_object("page.html", "text/html", "<script>alert(1)</script>");
  cloud_.put_object("pic.svg", "image/svg+xml", "<svg onload=alert(1)>");
  for (const char* key : {"page.html", "pic.svg"}) {
    const auto out = document(object_url(key));
    EXPECT_EQ(failure(out), (Failure{"VQ-UPLOAD-DOC-TYPE", "invalid_input"})) << key;
  }
  // The two fetches above did reach the store, and would spoil the check that nothing was sent.
  cloud_.clear_requests();
  // Plain http is accepted for loopback alone, and the host must match as a whole: a name that
  // merely begins like the loopback address is refused, as is one hidden behind a user part.
  for (const char* url : {"http://files.example.com/a.pdf", "file:///etc/passwd", "ftp://x/a.pdf",
                          "http://127.0.0.1.example.com/a.pdf", "http://user@evil.test/a.pdf",
                          "/relative/a.pdf", "javascript:alert(1)"}) {
    const auto out = document(url);
    EXPECT_EQ(failure(out).first, "VQ-UPLOAD-DOC-URL") << url;
  }
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(Documents, MissingDocumentIsNotFoundAndTheSignatureStaysOut) {
  secrets_ = {"Signature=abc123sig"};
  auto out = document(object_url("nope.pdf") + "?X-Amz-Signature=abc123sig");
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-NOT-FOUND");
  // A connection that fails names no signature either.
  out = document("http://127.0.0.1:1/a.pdf?X-Amz-Signature=abc123sig");
  EXPECT_EQ(failure(out).first, "VQ-UPLOAD-NET-001");
  EXPECT_EQ(logs_.with_message("uploads network error").size(), 1u);
}

TEST(ViewableTypes, ParametersAndCaseAreIgnored) {
  // The type is cut at the semicolon, trimmed and compared without regard to case. An empty type
  // passes as well.
  for (const char* type : {"application/pdf", "APPLICATION/PDF ; q=1", "image/jpeg", "image/png",
                           "image/webp", "image/gif", "", "application/octet-stream"}) {
    EXPECT_TRUE(viewable_content_type(type)) << type;
  }
  // The whole type must match: application/pdfx begins with a permitted type and is still refused,
  // and svg does not pass for being an image.
  for (const char* type : {"text/html", "image/svg+xml", "application/javascript",
                           "application/pdfx", "text/plain", "multipart/mixed"}) {
    EXPECT_FALSE(viewable_content_type(type)) << type;
  }
}

}  // namespace
}  // namespace vq::app::testing
