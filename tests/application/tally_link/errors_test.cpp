// The command errors of Tally and integrations failures, and "VQ-NOT-BOUND".
#include <gtest/gtest.h>

#include "application/tally_link/tally_link.hpp"
#include "common/log_capture.hpp"

namespace vq::app {
namespace {

using ports::IntegrationsError;
using ports::TallyError;
using support::Json;

// Each row is mapped twice from the same TallyError, so the kind, code and detail can be compared
// with the row and the two correlation ids with each other. The checks read the serialised JSON,
// because a missing detail has to be an absent member there, not null or an empty string.
TEST(ErrorMapsTest, TallyErrors) {
  struct Case {
    TallyError error;
    const char* kind;
    const char* code;
    // nullopt demands that the JSON has no detail member; a string must match in full, prefix
    // included. "Could not find company" therefore comes out as "Tally responded with an error:
    // Could not find company".
    std::optional<std::string> detail;
  } cases[] = {
      {{TallyError::Unreachable, ""}, "tally_unreachable", "VQ-TALLY-NET-001", std::nullopt},
      {{TallyError::Busy, ""},
       "tally_protocol",
       "VQ-TALLY-BUSY",
       "Tally is busy \u2014 try again shortly."},
      {{TallyError::Tally, "Could not find company"},
       "tally_protocol",
       "VQ-TALLY-PROTO",
       "Tally responded with an error: Could not find company"},
      {{TallyError::Xml, "unexpected end"},
       "tally_protocol",
       "VQ-TALLY-PROTO",
       "XML parse error: unexpected end"},
      {{TallyError::Network, "connection reset"},
       "tally_protocol",
       "VQ-TALLY-PROTO",
       "Network error: connection reset"},
  };
  // Opened before the first mapping, so the empty-log check after the loop covers both calls of
  // every row.
  test::LogCapture capture;
  for (const auto& c : cases) {
    const AppError first = map_tally_error(c.error);
    // The second call takes the same input, so a differing id can only come from the mapping
    // itself.
    const AppError second = map_tally_error(c.error);
    const Json e = serialize_app_error(first);
    EXPECT_EQ(e["type"], c.kind) << c.code;
    EXPECT_EQ(e["code"], c.code);
    if (c.detail) {
      EXPECT_EQ(e["detail"], *c.detail);
    } else {
      EXPECT_FALSE(e.contains("detail")) << e.dump();
    }
    // 36 is the length of a hyphenated UUID, 32 hex digits and 4 hyphens. The format itself is not
    // checked here.
    EXPECT_EQ(first.correlation_id.size(), 36u);
    EXPECT_NE(first.correlation_id, second.correlation_id);
  }
  // size() counts bytes: 14 before the dash, 3 for the dash in UTF-8 and 19 after it. A plain
  // hyphen would give 34, so this pins how the literal is encoded.
  EXPECT_EQ(std::string("Tally is busy \u2014 try again shortly.").size(), 36u);
  EXPECT_TRUE(capture.lines().empty());
}

// Besides the error, a row says whether the mapping logs. The Network and Decode rows expect one
// event and no detail; Unauthenticated has no detail either but stays silent.
TEST(ErrorMapsTest, IntegrationsErrorsAndTheirOneEvent) {
  // Replaces a Forbidden message that is blank, and Unicode white space counts as blank: tab,
  // U+3000 and newline together give this text. Trimming only decides the choice, since "  not
  // yours  " keeps its outer spaces.
  const std::string forbidden_default =
      "This Tally connection belongs to a different Velquor company. Switch to that company and "
      "try again.";
  struct Case {
    IntegrationsError error;
    const char* kind;
    const char* code;
    std::optional<std::string> detail;
    // With nullptr the row ends once the log is found empty, so message is read only in rows that
    // set a level.
    const char* level;    // the one event, or nullptr
    const char* message;  // its message
  } cases[] = {
      {{IntegrationsError::Unauthenticated, ""},
       "unauthenticated",
       "VQ-INT-401",
       std::nullopt,
       nullptr,
       nullptr},
      {{IntegrationsError::NotFound, ""},
       "invalid_input",
       "VQ-INT-404",
       "Integration not found.",
       nullptr,
       nullptr},
      {{IntegrationsError::Conflict, "already bound"},
       "invalid_input",
       "VQ-INT-409",
       "already bound",
       nullptr,
       nullptr},
      {{IntegrationsError::Forbidden, "  not yours  "},
       "invalid_input",
       "VQ-INT-403",
       "  not yours  ",
       nullptr,
       nullptr},
      {{IntegrationsError::Forbidden, "   "},
       "invalid_input",
       "VQ-INT-403",
       forbidden_default,
       nullptr,
       nullptr},
      {{IntegrationsError::Forbidden, "\t\u3000\n"},
       "invalid_input",
       "VQ-INT-403",
       forbidden_default,
       nullptr,
       nullptr},
      {{IntegrationsError::Forbidden, ""},
       "invalid_input",
       "VQ-INT-403",
       forbidden_default,
       nullptr,
       nullptr},
      {{IntegrationsError::PayloadTooLarge, ""},
       "invalid_input",
       "VQ-INT-413",
       "Batch too large; chunk and resend.",
       nullptr,
       nullptr},
      {{IntegrationsError::Validation, "records[0].name: required"},
       "invalid_input",
       "VQ-INT-422",
       "records[0].name: required",
       nullptr,
       nullptr},
      {{IntegrationsError::Network, "connect refused 127.0.0.1:1"},
       "cloud_unavailable",
       "VQ-INT-NET",
       std::nullopt,
       "WARN",
       "integrations network error"},
      {{IntegrationsError::Decode, "expected value at line 1"},
       "internal",
       "VQ-INT-DECODE",
       std::nullopt,
       "ERROR",
       "integrations decode error"},
  };
  for (const auto& c : cases) {
    // A capture of its own for each row keeps earlier events out of the exact count below, and it
    // must exist before the mapping runs to see the event.
    test::LogCapture capture;
    const AppError mapped = map_integrations_error(c.error);
    const Json e = serialize_app_error(mapped);
    EXPECT_EQ(e["type"], c.kind) << c.code;
    EXPECT_EQ(e["code"], c.code);
    if (c.detail) {
      EXPECT_EQ(e["detail"], *c.detail) << c.code;
    } else {
      EXPECT_FALSE(e.contains("detail")) << e.dump();
    }
    // The transport's text reaches the log only, never the error.
    if (!c.error.message.empty() && !c.detail) {
      // The search covers the whole JSON text, so the message may not turn up under another member
      // either. Empty messages are skipped because find("") matches at position 0.
      EXPECT_EQ(e.dump().find(c.error.message), std::string::npos) << e.dump();
    }
    const auto events = capture.events();
    if (!c.level) {
      EXPECT_TRUE(events.empty()) << c.code;
      continue;
    }
    // This has to end the test on failure, since events[0] is read next.
    ASSERT_EQ(events.size(), 1u) << c.code;
    EXPECT_EQ(events[0]["level"], c.level);
    EXPECT_EQ(events[0]["target"], "vq_application::tally_link");
    EXPECT_EQ(events[0]["fields"]["message"], c.message);
    EXPECT_EQ(events[0]["fields"]["error"], c.error.message);
  }
  EXPECT_NE(map_integrations_error({IntegrationsError::NotFound, ""}).correlation_id,
            map_integrations_error({IntegrationsError::NotFound, ""}).correlation_id);
}

// Comparing the dumped text fixes the member order as well as the values. The id differs from call
// to call, so it is spliced in from the same error that is serialised.
TEST(ErrorMapsTest, NotBound) {
  const AppError a = not_bound_error();
  const AppError b = not_bound_error();
  EXPECT_EQ(serialize_app_error(a).dump(),
            R"({"type":"invalid_input","code":"VQ-NOT-BOUND","correlation_id":")" +
                a.correlation_id + R"(","detail":"No Tally company is connected."})");
  EXPECT_NE(a.correlation_id, b.correlation_id);
}

}  // namespace
}  // namespace vq::app
