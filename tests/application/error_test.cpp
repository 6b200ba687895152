/*
 * Pins the text that application errors turn into, both as JSON and in their debug form, and the
 * shape and order of their correlation ids. Errors are built through the factory functions, passed
 * through serialize_app_error and compared with literal text. As ids differ on each run, they are
 * checked first and then masked.
 */
#include "application/error.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vq::app {
namespace {

using support::Json;

// The correlation id is fresh each time; golden comparisons put a fixed one in its place after
// checking it.
Json with_fixed_id(Json j) {
  EXPECT_TRUE(j.is_object());
  // Indexing a missing key would add it, so an error that lost its id would still match the golden
  // text. The check leaves such an object as it is, and the comparison then fails.
  if (j.contains("correlation_id")) j["correlation_id"] = "<id>";
  return j;
}

TEST(AppError, GoldenJsonOfEveryKind) {
  struct Case {
    AppError error;
    const char* json;
  } cases[] = {
      {AppError::tally_unreachable("VQ-TALLY-NET-001"),
       R"({"type":"tally_unreachable","code":"VQ-TALLY-NET-001","correlation_id":"<id>"})"},
      {AppError::tally_protocol("VQ-TALLY-BUSY", "Tally is busy \u2014 try again shortly."),
       R"({"type":"tally_protocol","code":"VQ-TALLY-BUSY","correlation_id":"<id>","detail":"Tally is busy — try again shortly."})"},
      {AppError::unauthenticated("VQ-AUTH-401"),
       R"({"type":"unauthenticated","code":"VQ-AUTH-401","correlation_id":"<id>"})"},
      {AppError::cloud_unavailable("VQ-INT-NET"),
       R"({"type":"cloud_unavailable","code":"VQ-INT-NET","correlation_id":"<id>"})"},
      {AppError::invalid_input("VQ-INT-413", "Batch too large; chunk and resend."),
       R"({"type":"invalid_input","code":"VQ-INT-413","correlation_id":"<id>","detail":"Batch too large; chunk and resend."})"},
      {AppError::internal("VQ-PUSH-STORE"),
       R"({"type":"internal","code":"VQ-PUSH-STORE","correlation_id":"<id>"})"},
      // An empty detail is still sent; a detail given to a kind without one is never sent.
      {AppError::invalid_input("VQ-SYNC-CANCELLED", ""),
       R"({"type":"invalid_input","code":"VQ-SYNC-CANCELLED","correlation_id":"<id>","detail":""})"},
      {AppError::make(AppErrorKind::Internal, "VQ-AUTH-DECODE", "secret server text"),
       R"({"type":"internal","code":"VQ-AUTH-DECODE","correlation_id":"<id>"})"},
  };
  // The dumped text is compared, not the parsed value, so key order counts too: type, code,
  // correlation_id, then detail if there is one.
  for (auto& c : cases) {
    const std::string id = c.error.correlation_id;
    const Json j = serialize_app_error(c.error);
    EXPECT_EQ(j["correlation_id"], id);
    EXPECT_EQ(with_fixed_id(j).dump(), c.json);
  }
}

TEST(AppError, DetailKeptOnlyForTheTwoKinds) {
  EXPECT_FALSE(AppError::make(AppErrorKind::Unauthenticated, "VQ-AUTH-401", "x").detail);
  EXPECT_EQ(AppError::make(AppErrorKind::TallyProtocol, "VQ-TALLY-PROTO", "x").detail, "x");
  // The debug form holds the kind, the code and any detail, but not the correlation id, so it can
  // be compared without masking.
  EXPECT_EQ(AppError::invalid_input("VQ-INT-422", "bad").debug(),
            R"(InvalidInput("VQ-INT-422", "bad"))");
  EXPECT_EQ(AppError::internal("VQ-PUSH-STORE").debug(), R"(Internal("VQ-PUSH-STORE"))");
}

TEST(AppError, UnwritableDetailBecomesTheWritersErrorText) {
  // The byte 0xff never occurs in valid UTF-8, so the JSON writer refuses the detail. The result
  // is then a plain JSON string, not an object. The space after \xff ends the hex escape, which
  // would otherwise take in the b of "byte".
  const Json j = serialize_app_error(AppError::invalid_input("VQ-X", "bad \xff byte"));
  ASSERT_TRUE(j.is_string());
  EXPECT_NE(j.get<std::string>().find("UTF-8"), std::string::npos);
}

TEST(CorrelationId, Version7HyphenatedLowerCaseAndOrdered) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string previous;
  for (int i = 0; i < 2000; ++i) {
    // Many of these share one millisecond; each still sorts after the one before.
    const std::string id = AppError::internal("VQ-X").correlation_id;
    // Stops the test on a wrong length, before id[14] is read. That index is the version digit: 8
    // digits, a hyphen, 4 digits and a hyphen come before it.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    EXPECT_EQ(id[14], '7');
    if (!previous.empty()) {
      // Plain string order is enough because the ids have fixed width and lower-case digits.
      EXPECT_LT(previous, id);
    }
    previous = id;
  }
  EXPECT_NE(new_correlation_id(), new_correlation_id());
}

}  // namespace
}  // namespace vq::app
