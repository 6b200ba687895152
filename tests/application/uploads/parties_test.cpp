// Vendor and client lookups, the vendor search and re-pointing a sales invoice at a client.

#include "application/uploads/uploads_world.hpp"

namespace vq::app::testing {
namespace {

// Checks what the vendor and client commands send and how they unwrap the answer. Each test sets
// the replies of the fake cloud, runs a command and compares its value with the reply or with the
// recorded request. Single lookups hand back the data member, while the vendor search hands back
// the whole body, because its meta member carries the paging.
TEST_F(UploadsWorld, PartiesAreLookedUp) {
  signed_in();
  cloud_.route("GET", "/api/v1/vendors/*",
               Reply::json(200, {{"data", {{"name", "Acme"}, {"gst_number", "29AAA"}}}}));
  cloud_.route("GET", "/api/v1/clients/*",
               Reply::json(200, {{"data", {{"client_name", "Beta"}, {"gst_number", nullptr}}}}));
  const Json search = {{"data", Json::array({{{"id", 1}}})}, {"meta", {{"page", 1}}}};
  cloud_.route("GET", "/api/v1/vendors", Reply::json(200, search));
  EXPECT_EQ(run("uploads_vendor", {{"id", "4"}}).value,
            (Json{{"name", "Acme"}, {"gst_number", "29AAA"}}));
  EXPECT_EQ(run("uploads_client", {{"id", "9"}}).value,
            (Json{{"client_name", "Beta"}, {"gst_number", nullptr}}));
  // An empty term is still sent, and the command adds the page size of 20 itself.
  EXPECT_EQ(run("uploads_vendors", {{"term", ""}}).value, search);  // the whole answer
  const auto sent = cloud_.requests_to("/api/v1/vendors");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "term=&per_page=20");
  // Setting the route again replaces the earlier reply, so the same lookup now meets a 404.
  cloud_.route("GET", "/api/v1/vendors/*", Reply::json(404, Json::object()));
  EXPECT_EQ(failure(run("uploads_vendor", {{"id", "4"}})).first, "VQ-UPLOAD-NOT-FOUND");
}

TEST_F(UploadsWorld, ClientOfASalesInvoiceIsSetByTrimmedName) {
  // A blank name is refused before the session is looked at.
  const auto blank = run("uploads_set_client", {{"id", "5"}, {"clientName", " \u00a0 "}});
  EXPECT_EQ(failure(blank), (Failure{"VQ-UPLOAD-CLIENT-NAME", "invalid_input"}));
  EXPECT_EQ(blank.value["detail"], "Enter the client's name.");
  signed_in();
  cloud_.route("PATCH", "/api/v1/sales_invoices/*/set_client",
               Reply::json(200, {{"data", {{"client_id", 3}}}}));
  // The name is trimmed but the GST number is passed on as given: absent and null both go out as
  // null, an empty text stays empty, and the spaces around 29BBB are kept.
  const std::pair<Json, Json> cases[] = {
      {{{"id", "5"}, {"clientName", "  Beta Traders "}},
       {{"client_name", "Beta Traders"}, {"client_gst", nullptr}}},
      {{{"id", "5"}, {"clientName", "Beta"}, {"clientGst", nullptr}},
       {{"client_name", "Beta"}, {"client_gst", nullptr}}},
      {{{"id", "5"}, {"clientName", "Beta"}, {"clientGst", ""}},
       {{"client_name", "Beta"}, {"client_gst", ""}}},
      {{{"id", "5"}, {"clientName", "Beta"}, {"clientGst", " 29BBB "}},
       {{"client_name", "Beta"}, {"client_gst", " 29BBB "}}},
  };
  for (const auto& [args, body] : cases) {
    // Without this, index 0 below would still be the request of the first case.
    cloud_.clear_requests();
    const auto out = run("uploads_set_client", args);
    ASSERT_TRUE(out.resolved) << out.value.dump();
    EXPECT_EQ(out.value, (Json{{"client_id", 3}}));
    EXPECT_TRUE(
        same_json(cloud_.requests_to("/api/v1/sales_invoices/5/set_client")[0].json(), body))
        << args.dump();
  }
}

}  // namespace
}  // namespace vq::app::testing
