// The uploads list with its query, the plan usage, retrying and deleting uploads.

#include "application/uploads/maintenance.hpp"

#include "application/uploads/uploads_world.hpp"

namespace vq::app::testing {
namespace {

TEST(UploadsQuery, FieldsGoInTheirFixedOrderAndEmptyTextsAreLeftOut) {
  ports::UploadsQuery q;
  // With no field set there are no pairs at all, which later means a request without a query.
  EXPECT_TRUE(uploads_query_params(q).empty());
  // Five fields are set but four pairs come out, since the empty review_status is dropped. sort_by
  // is assigned before direction yet follows it in the result: the order is fixed, not that of
  // assignment.
  q.page = 1;
  q.per_page = 25;
  q.review_status = "";
  q.sort_by = "updated_at";
  q.direction = "desc";
  EXPECT_EQ(
      uploads_query_params(q),
      (ports::QueryPairs{
          {"page", "1"}, {"per_page", "25"}, {"direction", "desc"}, {"sort_by", "updated_at"}}));
  // Zero is a value and is sent, unlike an empty text. 4294967295 is the largest 32-bit unsigned
  // number and must not turn negative. The spaces in the term are kept, as these pairs are not yet
  // encoded for a URL.
  ports::UploadsQuery all{.page = 0,
                          .per_page = 4294967295u,
                          .term = " a b ",
                          .review_status = "pending",
                          .start_date = "2026-01-01",
                          .end_date = "2026-01-31",
                          .date_filter = "document_date",
                          .direction = "asc",
                          .sort_by = "name"};
  EXPECT_EQ(uploads_query_params(all), (ports::QueryPairs{{"page", "0"},
                                                          {"per_page", "4294967295"},
                                                          {"term", " a b "},
                                                          {"review_status", "pending"},
                                                          {"start_date", "2026-01-01"},
                                                          {"end_date", "2026-01-31"},
                                                          {"date_filter", "document_date"},
                                                          {"direction", "asc"},
                                                          {"sort_by", "name"}}));
}

TEST_F(UploadsWorld, ListSendsTheQueryAndPassesTheAnswerThrough) {
  signed_in();
  const Json body = {{"data", Json::array({{{"id", 1}, {"name", "a.pdf"}}})},
                     {"total_count", 1},
                     {"overview", {{"total_uploads", 9}}}};
  cloud_.route("GET", "/api/v1/velq_uploads", Reply::json(200, body));
  // The null term, the empty status and the unknown field must all vanish without an error,
  // leaving the four pairs checked below in their fixed order.
  const auto out = run("uploads_list", {{"query",
                                         {{"page", 1},
                                          {"per_page", 25},
                                          {"review_status", ""},
                                          {"sort_by", "updated_at"},
                                          {"direction", "desc"},
                                          {"term", nullptr},
                                          {"unknown", 5}}}});
  ASSERT_TRUE(out.resolved) << out.value.dump();
  // Compares the whole body, so a field that the command dropped, renamed or added would show.
  EXPECT_EQ(out.value, body);
  const auto sent = cloud_.requests_to("/api/v1/velq_uploads");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "page=1&per_page=25&direction=desc&sort_by=updated_at");
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(sent[0].header("X-Company-Id"), "7");
  cloud_.clear_requests();
  ASSERT_TRUE(run("uploads_list", {{"query", Json::object()}}).resolved);
  // An empty query object must leave out the question mark as well, not just the pairs.
  EXPECT_FALSE(cloud_.requests_to("/api/v1/velq_uploads")[0].had_query);
}

TEST_F(UploadsWorld, UsageIsPassedThrough) {
  signed_in();
  const Json usage = {{"success", true},
                      {"plan", {{"name", "pro"}}},
                      {"features", Json::array({{{"key", "velq_uploads"}, {"used", 3}}})}};
  cloud_.route("GET", "/api/v1/company/usage", Reply::json(200, usage));
  // Comparing the value is enough here: a rejected command would carry an error object instead of
  // this body.
  EXPECT_EQ(run("uploads_company_usage").value, usage);
}

TEST_F(UploadsWorld, RetrySendsTheForceTypeOnlyWhenGiven) {
  signed_in();
  cloud_.route("POST", "/api/v1/velq_uploads/*/retry_parsing", Reply::status_only(204));
  // A missing forceType and a null one mean the same: no body. An empty text counts as given and
  // is sent as it is, unlike the empty texts of the list query.
  const std::pair<Json, std::optional<Json>> cases[] = {
      {Json{{"id", "41"}}, std::nullopt},
      {Json{{"id", "41"}, {"forceType", nullptr}}, std::nullopt},
      {Json{{"id", "41"}, {"forceType", ""}}, Json{{"force_type", ""}}},
      {Json{{"id", "41"}, {"forceType", "sales_invoices"}}, Json{{"force_type", "sales_invoices"}}},
  };
  for (const auto& [args, body] : cases) {
    cloud_.clear_requests();
    const auto out = run("uploads_retry", args);
    ASSERT_TRUE(out.resolved) << out.value.dump();
    // The 204 has no content, so the command resolves with null.
    EXPECT_EQ(out.value, nullptr);
    const auto sent = cloud_.requests_to("/api/v1/velq_uploads/41/retry_parsing");
    ASSERT_EQ(sent.size(), 1u) << args.dump();
    if (body) {
      EXPECT_EQ(sent[0].json(), *body);
    } else {
      // Without a force type the body must be empty, not an empty JSON object.
      EXPECT_TRUE(sent[0].body.empty()) << sent[0].body;
    }
  }
}

TEST_F(UploadsWorld, IdsTravelAsOnePathSegment) {
  signed_in();
  cloud_.route("DELETE", "/api/v1/velq_uploads/*", Reply::status_only(204));
  cloud_.route("POST", "/api/v1/velq_uploads/*/replace_existing", Reply::status_only(204));
  cloud_.route("GET", "/api/v1/vendors/*", Reply::json(200, {{"data", {{"name", "V"}}}}));
  // Holds characters that would otherwise change the URL: the slashes would split the path, the
  // question mark would start a query and the hash would cut off the rest. Encoded, they become
  // %2F, %3F and %23, while dots inside the longer text stay as they are.
  const char* hostile = "5/../../users?x=1#f";
  const char* encoded = "5%2F..%2F..%2Fusers%3Fx%3D1%23f";
  EXPECT_TRUE(run("uploads_delete", {{"id", hostile}}).resolved);
  EXPECT_TRUE(run("uploads_replace_existing", {{"id", hostile}}).resolved);
  // An id that is only dots is a special case: a plain ".." segment means the parent folder and
  // would remove "vendors" from the path, so its dots are encoded too.
  EXPECT_TRUE(run("uploads_vendor", {{"id", ".."}}).resolved);
  const auto sent = cloud_.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].path, std::string("/api/v1/velq_uploads/") + encoded);
  // Shows that the question mark inside the id did not start a query.
  EXPECT_FALSE(sent[0].had_query);
  EXPECT_EQ(sent[1].path, std::string("/api/v1/velq_uploads/") + encoded + "/replace_existing");
  EXPECT_EQ(sent[2].path, "/api/v1/vendors/%2E%2E");
}

TEST_F(UploadsWorld, BulkDestroySendsTheIdsAsGivenEvenNone) {
  signed_in();
  cloud_.route("DELETE", "/api/v1/velq_uploads/bulk_destroy", Reply::status_only(204));
  // An empty list still sends one request, with an empty ids array. The second list keeps its
  // duplicate, its negative number and its order: 9, -1, 9 arrives unchanged.
  for (const Json& ids : {Json::array(), Json::array({9, -1, 9})}) {
    cloud_.clear_requests();
    const auto out = run("uploads_bulk_destroy", {{"ids", ids}});
    ASSERT_TRUE(out.resolved);
    EXPECT_EQ(out.value, nullptr);
    const auto sent = cloud_.requests_to("/api/v1/velq_uploads/bulk_destroy");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (Json{{"ids", ids}}));
  }
  // This pattern would also cover the bulk_destroy path, so it is added only after the bulk cases
  // are done. It checks that deleting a single upload maps a 404 to the not-found code.
  cloud_.route("DELETE", "/api/v1/velq_uploads/*", Reply::json(404, Json::object()));
  EXPECT_EQ(failure(run("uploads_delete", {{"id", "77"}})).first, "VQ-UPLOAD-NOT-FOUND");
}

}  // namespace
}  // namespace vq::app::testing
