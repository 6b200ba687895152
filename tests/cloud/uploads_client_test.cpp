// The documents client's JSON routine against the fake cloud: one test per endpoint and the
// error and answer tables.

#include <gtest/gtest.h>

#include "cloud/fixture.hpp"
#include "support/common/log_capture.hpp"

namespace vq::cloud::test {
namespace {

using ports::ReviewKind;
using ports::UploadsError;

// Each test sets the fake's replies with route, calls the client, then in most cases reads the
// recorded requests back to check what was sent. The record is kept until clear_requests is
// called, so repeated calls to one path add up within a test.
class UploadsClientTest : public ::testing::Test {
 protected:
  FakeCloud fake;
  // Reads fake, so it has to stay declared after it. The lambda returns a value, which rules out
  // the ASSERT macros, because those need a void function.
  std::shared_ptr<CloudUploadsClient> client = [this] {
    auto core = new_uploads_client(config_for(fake));
    EXPECT_TRUE(core.has_value());
    return std::make_shared<CloudUploadsClient>(std::move(*core));
  }();

  // Returns the one recorded request for a path after checking its token and company headers.
  // Calling the same path twice fails the count, so use a different id or clear_requests between
  // calls. With no request it returns an empty record instead of indexing an empty list.
  fake_cloud::RecordedRequest only(std::string_view path) {
    auto reqs = fake.requests_to(path);
    EXPECT_EQ(reqs.size(), 1u) << path;
    if (reqs.empty()) return {};
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(reqs[0].header("X-Company-Id"), "77");
    return reqs[0];
  }
};

TEST_F(UploadsClientTest, PresignedUrl) {
  // The fields arrive as policy, key, Content-Type and come out in byte order, capitals first. The
  // unknown member x is ignored.
  fake.route("GET", "/api/v1/velq_uploads/presigned_url",
             Reply::json(200, Json::parse(R"({"presigned_url":{"url":"https://store.test/b",
               "url_fields":{"policy":"p","key":"k","Content-Type":"application/pdf"},"x":1}})")));
  auto p = client->presigned_url(kToken, 77, "77/u1/a b.pdf");
  ASSERT_TRUE(p.has_value()) << p.error().debug();
  EXPECT_EQ(p->url, "https://store.test/b");
  std::vector<std::string> names;
  for (const auto& [k, v] : p->url_fields) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "key", "policy"}));
  const auto r = only("/api/v1/velq_uploads/presigned_url");
  EXPECT_EQ(r.method, "GET");
  // The query uses form encoding: slashes become %2F and the space becomes a plus sign.
  EXPECT_EQ(r.query, "key=77%2Fu1%2Fa+b.pdf");
}

TEST_F(UploadsClientTest, PresignedUrlShapes) {
  // The object must sit at the top level: wrapped in data, replaced by an array or absent because
  // the body is empty, it counts as missing. Inside it, url and url_fields are both required, and
  // a field value must be a string.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":{"presigned_url":{"url":"u","url_fields":{}}}})",
       "response missing `presigned_url`"},
      {R"([1])", "response missing `presigned_url`"},
      {"", "response missing `presigned_url`"},
      {R"({"presigned_url":{"url":"u","url_fields":{"a":1}}})", "expected a string"},
      {R"({"presigned_url":{"url_fields":{}}})", "missing field `url`"},
      {R"({"presigned_url":{"url":"u"}})", "missing field `url_fields`"},
  };
  for (const auto& [body, message] : cases) {
    fake.route("GET", "/api/v1/velq_uploads/presigned_url", Reply::text(200, body, ""));
    auto p = client->presigned_url(kToken, 77, "k");
    ASSERT_FALSE(p.has_value()) << body;
    EXPECT_EQ(p.error().kind, UploadsError::Decode);
    EXPECT_NE(p.error().message.find(message), std::string::npos) << p.error().message;
  }
}

TEST_F(UploadsClientTest, CreateUploadsSendsSortedCompactBody) {
  fake.route("POST", "/api/v1/velq_uploads", Reply::json(201, {{"created", 2}}));
  auto r = client->create_uploads(kToken, 77,
                                  {{.name = "a.pdf", .file_path = "https://s/a", .s3_key = "k/a"},
                                   {.name = "b.png", .file_path = "https://s/b", .s3_key = "k/b"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Json::parse(R"({"created":2})"));
  const auto req = only("/api/v1/velq_uploads");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // Object keys come out sorted, file_path before name before s3_key, with no spaces, while the
  // array keeps the caller's order.
  EXPECT_EQ(req.body,
            R"({"velq_uploads":[{"file_path":"https://s/a","name":"a.pdf","s3_key":"k/a"},)"
            R"({"file_path":"https://s/b","name":"b.png","s3_key":"k/b"}]})");
}

TEST_F(UploadsClientTest, ListUploadsSendsPairsInOrder) {
  fake.route("GET", "/api/v1/velq_uploads", Reply::json(200, {{"data", {{"rows", 1}}}}));
  auto r = client->list_uploads(kToken, 77, {{"page", "2"}, {"term", "a&b c"}, {"sort_by", "x"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Json::parse(R"({"data":{"rows":1}})"));  // untouched: no data rule
  EXPECT_EQ(only("/api/v1/velq_uploads").query, "page=2&term=a%26b+c&sort_by=x");
  // Without this, the next check would count two requests for the path.
  fake.clear_requests();
  ASSERT_TRUE(client->list_uploads(kToken, 77, {}).has_value());
  const auto req = only("/api/v1/velq_uploads");
  // An empty list leaves out the question mark too, not just the pairs.
  EXPECT_FALSE(req.had_query);
  EXPECT_EQ(req.target, "/api/v1/velq_uploads");
}

// The two calls use different ids so that each path has one request. Without a force type neither
// a body nor a Content-Type is sent, rather than a null field.
TEST_F(UploadsClientTest, RetryParsingWithAndWithoutForceType) {
  fake.route("POST", "/api/v1/velq_uploads/*/retry_parsing", Reply::status_only(204));
  ASSERT_TRUE(client->retry_parsing(kToken, 77, "15", std::nullopt).has_value());
  ASSERT_TRUE(client->retry_parsing(kToken, 77, "16", "sales_invoices").has_value());
  const auto a = only("/api/v1/velq_uploads/15/retry_parsing");
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(a.header_count("Content-Type"), 0u);
  const auto b = only("/api/v1/velq_uploads/16/retry_parsing");
  EXPECT_EQ(b.body, R"({"force_type":"sales_invoices"})");
  EXPECT_EQ(b.header("Content-Type"), "application/json");
}

TEST_F(UploadsClientTest, ReplaceExistingAndDeleteUpload) {
  fake.route("POST", "/api/v1/velq_uploads/*/replace_existing", Reply::json(200, {{"ok", 1}}));
  fake.route("DELETE", "/api/v1/velq_uploads/*", Reply::status_only(200));
  ASSERT_TRUE(client->replace_existing(kToken, 77, "9").has_value());
  ASSERT_TRUE(client->delete_upload(kToken, 77, "9").has_value());
  EXPECT_EQ(only("/api/v1/velq_uploads/9/replace_existing").body, "");
  EXPECT_EQ(only("/api/v1/velq_uploads/9").method, "DELETE");
}

TEST_F(UploadsClientTest, IdsAreOneEncodedPathSegment) {
  fake.route("DELETE", "/api/v1/velq_uploads/*", Reply::status_only(204));
  fake.route("GET", "/api/v1/purchase_invoices/*", Reply::json(200, {{"data", 1}}));
  // An id must not be able to pick another endpoint. Escaping slash, ? and # keeps it inside its
  // segment. Ids made of dots alone need the dots escaped too, since URL handling could otherwise
  // resolve them as parent or current directory. In the first id the escaped slashes are enough,
  // so its dots stay.
  for (std::string id : {"../../users/1", "..", ".", "a/b?c=d#e"}) {
    ASSERT_TRUE(client->delete_upload(kToken, 77, id).has_value()) << id;
  }
  ASSERT_TRUE(client->get_document(kToken, 77, ReviewKind::Purchase, "..").has_value());
  std::vector<std::string> paths;
  for (const auto& r : fake.requests()) {
    paths.push_back(r.target);
    EXPECT_FALSE(r.had_query) << r.target;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/api/v1/velq_uploads/..%2F..%2Fusers%2F1", "/api/v1/velq_uploads/%2E%2E",
                       "/api/v1/velq_uploads/%2E", "/api/v1/velq_uploads/a%2Fb%3Fc%3Dd%23e",
                       "/api/v1/purchase_invoices/%2E%2E"}));
}

TEST_F(UploadsClientTest, BulkDestroySendsIdsEvenWhenEmpty) {
  fake.route("DELETE", "/api/v1/velq_uploads/bulk_destroy", Reply::status_only(204));
  ASSERT_TRUE(client->bulk_destroy(kToken, 77, {7, -3}).has_value());
  // An empty list still sends a body with an empty array, so the ids field is present in both
  // requests.
  ASSERT_TRUE(client->bulk_destroy(kToken, 77, {}).has_value());
  const auto reqs = fake.requests_to("/api/v1/velq_uploads/bulk_destroy");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].body, R"({"ids":[7,-3]})");
  EXPECT_EQ(reqs[1].body, R"({"ids":[]})");
}

TEST_F(UploadsClientTest, DocumentsOfEachKind) {
  // For documents the data member is unwrapped and siblings such as meta are dropped. A data of
  // null is a valid result and comes back as JSON null, not as an error.
  fake.route("GET", "/api/v1/*/*", Reply::json(200, {{"data", {{"id", 5}}}, {"meta", 1}}));
  fake.route("PUT", "/api/v1/*/*", Reply::json(200, {{"data", {{"saved", true}}}}));
  fake.route("PATCH", "/api/v1/*/*/change_approval_status", Reply::json(200, {{"data", nullptr}}));
  const std::pair<ReviewKind, std::string> kinds[] = {{ReviewKind::Purchase, "purchase_invoices"},
                                                      {ReviewKind::Sales, "sales_invoices"},
                                                      {ReviewKind::Bank, "bank_details"}};
  for (const auto& [kind, segment] : kinds) {
    EXPECT_EQ(client->get_document(kToken, 77, kind, "5"), Json::parse(R"({"id":5})"));
    EXPECT_EQ(
        client->update_document(kToken, 77, kind, "5", Json::parse(R"({"z":1,"a":{"y":2,"b":3}})")),
        Json::parse(R"({"saved":true})"));
    EXPECT_EQ(client->change_approval_status(kToken, 77, kind, "5", "approved"), Json(nullptr));
    // The record grows by three per kind, so the current calls are the last three entries: after
    // the second kind they sit at indexes 3, 4 and 5. The size check keeps the unsigned
    // subtractions below from wrapping.
    const auto reqs = fake.requests();
    ASSERT_GE(reqs.size(), 3u);
    const auto& get = reqs[reqs.size() - 3];
    const auto& put = reqs[reqs.size() - 2];
    const auto& patch = reqs[reqs.size() - 1];
    EXPECT_EQ(get.method + " " + get.path, "GET /api/v1/" + segment + "/5");
    EXPECT_EQ(put.method + " " + put.path, "PUT /api/v1/" + segment + "/5");
    // Sorting reaches nested objects too: the inner y and b swap places as well as the outer z and
    // a.
    EXPECT_EQ(put.body, R"({"a":{"b":3,"y":2},"z":1})");
    EXPECT_EQ(patch.method + " " + patch.path,
              "PATCH /api/v1/" + segment + "/5/change_approval_status");
    EXPECT_EQ(patch.body, R"({"approval_status":"approved"})");
    EXPECT_EQ(patch.header("X-Company-Id"), "77");
  }
}

TEST_F(UploadsClientTest, SetInvoiceClient) {
  fake.route("PATCH", "/api/v1/sales_invoices/*/set_client",
             Reply::json(200, {{"data", {{"ok", 1}}}}));
  // A missing client_gst is sent as an explicit null, whereas retry_parsing leaves its optional
  // field out.
  EXPECT_EQ(client->set_invoice_client(kToken, 77, "3", "Ravi & Co", std::nullopt),
            Json::parse(R"({"ok":1})"));
  EXPECT_TRUE(client->set_invoice_client(kToken, 77, "4", "X", "27AB").has_value());
  EXPECT_EQ(only("/api/v1/sales_invoices/3/set_client").body,
            R"({"client_gst":null,"client_name":"Ravi & Co"})");
  EXPECT_EQ(only("/api/v1/sales_invoices/4/set_client").body,
            R"({"client_gst":"27AB","client_name":"X"})");
}

TEST_F(UploadsClientTest, VendorsClientsSearchAndUsage) {
  fake.route("GET", "/api/v1/vendors/*", Reply::json(200, {{"data", {{"v", 1}}}}));
  fake.route("GET", "/api/v1/clients/*", Reply::json(200, {{"c", 1}}));
  fake.route("GET", "/api/v1/vendors", Reply::json(200, {{"data", Json::array()}}));
  fake.route("GET", "/api/v1/company/usage", Reply::json(200, {{"plan", "pro"}}));
  // The vendor call unwraps data; the reply for the client call has no such member and comes back
  // whole. The searches below keep data in place, as list_uploads does.
  EXPECT_EQ(client->vendor(kToken, 77, "8"), Json::parse(R"({"v":1})"));
  EXPECT_EQ(client->client(kToken, 77, "9"), Json::parse(R"({"c":1})"));
  EXPECT_EQ(client->search_vendors(kToken, 77, ""), Json::parse(R"({"data":[]})"));
  EXPECT_EQ(client->search_vendors(kToken, 77, "a b&c"), Json::parse(R"({"data":[]})"));
  EXPECT_EQ(client->company_usage(kToken, 77), Json::parse(R"({"plan":"pro"})"));
  EXPECT_EQ(only("/api/v1/vendors/8").method, "GET");
  EXPECT_EQ(only("/api/v1/clients/9").method, "GET");
  const auto searches = fake.requests_to("/api/v1/vendors");
  ASSERT_EQ(searches.size(), 2u);
  // An empty term is still sent, and the client adds the page size itself, as the caller passes
  // none.
  EXPECT_EQ(searches[0].query, "term=&per_page=20");
  EXPECT_EQ(searches[1].query, "term=a+b%26c&per_page=20");
  EXPECT_FALSE(only("/api/v1/company/usage").had_query);
}

TEST_F(UploadsClientTest, EmptyAndNonJsonSuccessBodies) {
  // An empty or whitespace-only body with a 200 counts as null, so calls that return JSON give
  // null and those that return nothing succeed.
  fake.route("GET", "/api/v1/velq_uploads", Reply::status_only(200));
  fake.route("DELETE", "/api/v1/velq_uploads/*", Reply::text(200, " \n\t", ""));
  fake.route("GET", "/api/v1/bank_details/*", Reply::status_only(200));
  EXPECT_EQ(client->list_uploads(kToken, 77, {}), Json(nullptr));
  EXPECT_TRUE(client->delete_upload(kToken, 77, "1").has_value());
  EXPECT_EQ(client->get_document(kToken, 77, ReviewKind::Bank, "1"), Json(nullptr));

  // From here the bodies hold text that isn't JSON. Calls that return no value still parse it, so
  // a 200 with such a body is a Decode error.
  fake.route("GET", "/api/v1/velq_uploads", Reply::text(200, "OK"));
  fake.route("DELETE", "/api/v1/velq_uploads/*", Reply::text(200, "deleted"));
  fake.route("POST", "/api/v1/velq_uploads/*/replace_existing", Reply::text(200, "<p>"));
  const std::expected<void, UploadsError> results[] = {client->delete_upload(kToken, 77, "1"),
                                                       client->replace_existing(kToken, 77, "1")};
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, UploadsError::Decode);
  }
  auto l = client->list_uploads(kToken, 77, {});
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().kind, UploadsError::Decode);
  EXPECT_NE(l.error().message.find(" at line 1 column "), std::string::npos) << l.error().message;
}

TEST_F(UploadsClientTest, ErrorStatuses) {
  // 401 and 404 drop the server's message. The other 4xx rows pass on a text message and fall back
  // to a fixed text for HTML or for a message that isn't a string, such as 42. The 5xx rows use
  // the message if there is one, else the status.
  const std::tuple<Reply, UploadsError> cases[] = {
      {Reply::json(401, {{"message", "expired"}}), {UploadsError::Unauthenticated, ""}},
      {Reply::json(404, {{"message", "gone"}}), {UploadsError::NotFound, ""}},
      {Reply::json(422, {{"message", "Monthly quota reached"}}),
       {UploadsError::Rejected, "Monthly quota reached"}},
      {Reply::text(403, "<html>denied</html>", "text/html"),
       {UploadsError::Rejected, "Request was rejected."}},
      {Reply::json(400, {{"message", 42}}), {UploadsError::Rejected, "Request was rejected."}},
      {Reply::json(500, {{"message", "boom"}}), {UploadsError::Network, "boom"}},
      {Reply::status_only(502), {UploadsError::Network, "server returned status 502"}},
  };
  for (const auto& [reply, expected] : cases) {
    fake.route("GET", "/api/v1/company/usage", reply);
    auto r = client->company_usage(kToken, 77);
    ASSERT_FALSE(r.has_value()) << reply.status;
    EXPECT_EQ(r.error(), expected) << reply.status;
  }
}

TEST_F(UploadsClientTest, TransportFailuresAndCutBodiesAreNetwork) {
  // The reply is a 200 but is cut after five bytes. That is reported as a transport failure, not
  // as Decode, although the part received can't be complete JSON.
  Reply cut = Reply::json(200, {{"data", std::string(300, 'x')}});
  cut.drop_after_bytes = 5;
  fake.route("GET", "/api/v1/vendors/*", cut);
  auto r = client->vendor(kToken, 77, "1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UploadsError::Network);

  // A line break isn't allowed in a header value, so this token can't be sent as an Authorization
  // header.
  auto bad = client->vendor(std::string(kToken) + "\n", 77, "1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, UploadsError::Network);
}

TEST_F(UploadsClientTest, LogsCarryNoTokenAndNoQuery) {
  vq::test::LogCapture logs;
  fake.route("GET", "/api/v1/vendors", Reply::json(200, Json::array()));
  ASSERT_TRUE(client->search_vendors(kToken, 77, "secret-term").has_value());
  const auto events = logs.with_message("cloud API request");
  ASSERT_EQ(events.size(), 1u);
  // The path is logged without its query, which is where the search term sits.
  EXPECT_EQ(events[0]["fields"]["path"], "/api/v1/vendors");
  EXPECT_EQ(events[0]["fields"]["x_company_id"], "77");
  vq::test::expect_no_secret(logs.lines(), {kToken, "secret-term"});
}

}  // namespace
}  // namespace vq::cloud::test
