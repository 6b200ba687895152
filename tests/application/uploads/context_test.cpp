// The checks every document command makes before it calls the cloud, in their order, and the
// mapping of the documents API's failures.

#include "application/uploads/context.hpp"

#include "application/uploads/uploads_world.hpp"

namespace vq::app::testing {
namespace {

// Every document command that calls the cloud, with valid arguments; `kind` marks those that
// name a review kind (the argument is replaced by an unknown one).
struct Command {
  const char* name;
  Json args;
  bool kind = false;
};

// A new command that calls the cloud has to be added here by hand to be covered. The arguments are
// valid so that the failures seen come from the checks under test and not from argument parsing.
std::vector<Command> cloud_commands() {
  // The upload names a file that does not exist, which shows that the token and company checks
  // come before the file matters: otherwise it would fail with another code.
  return {
      {"uploads_list", {{"query", Json::object()}}},
      {"uploads_company_usage", Json::object()},
      {"uploads_retry", {{"id", "5"}}},
      {"uploads_delete", {{"id", "5"}}},
      {"uploads_bulk_destroy", {{"ids", {1, 2}}}},
      {"uploads_create", {{"items", Json::array()}}},
      {"uploads_upload_file",
       {{"path", "/nonexistent/a.pdf"}, {"onProgress", {{"__vqChannel", 1}}}}},
      {"uploads_invoice", {{"kind", "purchase"}, {"id", "5"}}, true},
      {"uploads_save_invoice", {{"kind", "purchase"}, {"id", "5"}, {"body", Json::object()}}, true},
      {"uploads_approve", {{"kind", "sales"}, {"id", "5"}, {"status", "approved"}}, true},
      {"uploads_replace_existing", {{"id", "5"}}},
      {"uploads_vendor", {{"id", "5"}}},
      {"uploads_client", {{"id", "5"}}},
      {"uploads_vendors", {{"term", "ac"}}},
      {"uploads_set_client", {{"id", "5"}, {"clientName", "Acme"}}},
  };
}

TEST_F(UploadsWorld, ChecksRunInOrderTokenCompanyKindAndStopTheCall) {
  // Each command starts with neither token nor company, then gains one at a time, so each run
  // fails at the next check. Both keys are removed first because the previous round left them set.
  for (const auto& c : cloud_commands()) {
    (void)vault_->remove("auth.access_token");
    (void)vault_->remove("app.active_company_id");
    // Without a token the company settings do not matter.
    EXPECT_EQ(failure(run(c.name, c.args)), (Failure{"VQ-UPLOAD-NO-TOKEN", "unauthenticated"}))
        << c.name;
    store("auth.access_token", kToken);
    const auto no_company = run(c.name, c.args);
    EXPECT_EQ(failure(no_company), (Failure{"VQ-UPLOAD-NO-COMPANY", "invalid_input"})) << c.name;
    EXPECT_EQ(no_company.value["detail"],
              "No company selected. Select a company to use VelqUploads.");
    store("app.active_company_id", "7");
    if (c.kind) {
      Json args = c.args;
      // Differs from an accepted name only in its capital letter, and the detail must quote it
      // unchanged.
      args["kind"] = "Purchase";
      const auto bad_kind = run(c.name, args);
      EXPECT_EQ(failure(bad_kind).first, "VQ-UPLOAD-KIND") << c.name;
      EXPECT_EQ(bad_kind.value["detail"], "Unknown review kind 'Purchase'.");
    }
    // Requests are not cleared inside the loop, so this covers all the runs above, and a request
    // that slipped out would fail the later commands too.
    EXPECT_TRUE(cloud_.requests().empty()) << c.name;
  }
}

TEST_F(UploadsWorld, CompanyIsTheFirstSettingHoldingAnInteger) {
  store("auth.access_token", kToken);
  cloud_.route("GET", "/api/v1/company/usage", Reply::json(200, {{"plan", "free"}}));
  for (const auto& k : company_cases()) {
    place_company_settings(k);
    // Makes the count of one below belong to this case alone.
    cloud_.clear_requests();
    const auto out = run("uploads_company_usage");
    // When sent holds a value, it is the exact company header expected. When it is empty, no
    // setting qualifies and the command must stop before any request.
    if (k.sent) {
      ASSERT_TRUE(out.resolved) << out.value.dump();
      ASSERT_EQ(cloud_.requests().size(), 1u);
      EXPECT_EQ(cloud_.requests()[0].header("X-Company-Id"), *k.sent);
    } else {
      EXPECT_TRUE(cloud_.requests().empty());
      EXPECT_EQ(failure(out), (Failure{"VQ-UPLOAD-NO-COMPANY", "invalid_input"}));
    }
  }
}

TEST_F(UploadsWorld, EmptyStoredTokenGoesToTheCloudAsItIs) {
  signed_in();
  // Overwrites only the token, so the company stays selected. An empty text counts as a stored
  // token: the failure is the service's own 401, not VQ-UPLOAD-NO-TOKEN, and the single request
  // proves that the call went out.
  store("auth.access_token", "");
  cloud_.route("GET", "/api/v1/company/usage", Reply::json(401, Json::object()));
  EXPECT_EQ(failure(run("uploads_company_usage")), (Failure{"VQ-UPLOAD-401", "unauthenticated"}));
  EXPECT_EQ(cloud_.requests().size(), 1u);
}

TEST(ReviewKind, AcceptsTheSixNamesExactly) {
  using ports::ReviewKind;
  // Each kind has a short and a long name. Matching neither ignores case nor trims nor accepts a
  // near miss: "bank_detail" lacks just the last letter.
  const std::pair<const char*, std::optional<ReviewKind>> cases[] = {
      {"purchase", ReviewKind::Purchase},
      {"purchase_invoices", ReviewKind::Purchase},
      {"sales", ReviewKind::Sales},
      {"sales_invoices", ReviewKind::Sales},
      {"bank", ReviewKind::Bank},
      {"bank_details", ReviewKind::Bank},
      {"Purchase", std::nullopt},
      {"", std::nullopt},
      {" bank", std::nullopt},
      {"bank_detail", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto kind = parse_review_kind(text);
    // Stops here on a mismatch, since the lines below read either the value or the error.
    ASSERT_EQ(kind.has_value(), expected.has_value()) << text;
    if (kind) {
      EXPECT_EQ(*kind, *expected);
    } else {
      EXPECT_EQ(kind.error().code, "VQ-UPLOAD-KIND");
      EXPECT_EQ(kind.error().detail, std::string("Unknown review kind '") + text + "'.");
    }
  }
}

TEST_F(UploadsWorld, CloudFailuresMapToTheirCodes) {
  signed_in();
  // A detail of nullopt means the member must be absent, which differs from empty: the 422 with an
  // empty message still yields a detail of "". The 503 message "busy" is not shown to the user. A
  // null in logged means that neither log message may appear.
  struct Case {
    Reply reply;
    const char* code;
    const char* type;
    std::optional<std::string> detail;
    const char* logged;
  } cases[] = {
      {Reply::json(401, Json::object()), "VQ-UPLOAD-401", "unauthenticated", std::nullopt, nullptr},
      {Reply::json(404, Json::object()), "VQ-UPLOAD-NOT-FOUND", "invalid_input",
       "This record no longer exists \u2014 it may have been deleted.", nullptr},
      {Reply::json(422, {{"message", "Monthly upload limit reached"}}), "VQ-UPLOAD-REJECTED",
       "invalid_input", "Monthly upload limit reached", nullptr},
      {Reply::json(422, {{"message", ""}}), "VQ-UPLOAD-REJECTED", "invalid_input", "", nullptr},
      {Reply::json(503, {{"message", "busy"}}), "VQ-UPLOAD-NET-001", "cloud_unavailable",
       std::nullopt, "uploads network error"},
      {Reply::text(200, "{\"data\": [1,", "application/json"), "VQ-UPLOAD-DECODE", "internal",
       std::nullopt, "uploads decode error"},
  };
  for (const auto& k : cases) {
    // Leaves only this case's events to count, while the route below gets the case's reply.
    logs_.clear();
    cloud_.route("GET", "/api/v1/purchase_invoices/*", k.reply);
    const auto out = run("uploads_invoice", {{"kind", "purchase_invoices"}, {"id", "12"}});
    EXPECT_EQ(failure(out), (Failure{k.code, k.type}));
    EXPECT_EQ(out.value.contains("detail"), k.detail.has_value()) << k.code;
    if (k.detail) {
      EXPECT_EQ(out.value["detail"], *k.detail);
    }
    // Both messages are looked for in each case, so the 503 must log one network error and also no
    // decode error.
    for (const char* message : {"uploads network error", "uploads decode error"}) {
      const auto events = logs_.with_message(message);
      const bool expected = k.logged && std::string(k.logged) == message;
      ASSERT_EQ(events.size(), expected ? 1u : 0u) << k.code << " " << message;
      if (expected) {
        EXPECT_EQ(events[0]["target"], "vq_application::commands::uploads");
        // The log event must carry the command's name in its span, so that a failure can be traced
        // to the command.
        EXPECT_EQ(events[0]["span"]["name"], "uploads_invoice");
      }
    }
  }
}

}  // namespace
}  // namespace vq::app::testing
