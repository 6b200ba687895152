/*
 * Checks how JSON replies from the integrations service become typed values, and how faulty
 * replies are refused. Readers that take text are tested for the values they fill in, for the
 * Decode kind and for a message that names the member and its position. Those that take parsed
 * JSON are checked for acceptance and values only, as they have no text to point into. Most tests
 * are tables, with the body streamed into each check so that a failure shows which case broke. The
 * last test covers how the error type itself is written out.
 */
#include "adapters/integrations/readers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::integrations {
namespace {

using ports::Counts;
using ports::DispatchStatus;
using ports::IntegrationsError;
using ::testing::HasSubstr;

// Every Decode message ends with where the reader found the fault.
constexpr const char* kAtLineColumn = " at line [0-9]+ column [0-9]+$";

// Holds just the members a dispatch must have. It is also used with text added before or after it,
// to test what may surround the value.
constexpr const char* kMinimal =
    R"({"dispatch_id": 7, "batch_key": "k1", "resource_type": "client", "status": "queued"})";

// A dispatch object with the four required members and `extra` spliced in after them.
std::string dispatch_with(const std::string& extra) {
  // Three members are written and the brace is left open, so status has to come from the extra
  // text. Calling this with an empty string gives an object without status, which the refusal
  // table relies on.
  std::string s = R"({"dispatch_id": 7, "batch_key": "k1", "resource_type": "client")";
  if (!extra.empty()) s += ", " + extra;
  return s + "}";
}

TEST(DispatchReader, MinimalObjectFillsDefaults) {
  auto d = read_dispatch(kMinimal);
  ASSERT_TRUE(d) << d.error().debug();
  EXPECT_EQ(d->dispatch_id, 7);
  EXPECT_EQ(d->batch_key, "k1");
  EXPECT_EQ(d->resource_type, "client");
  EXPECT_EQ(d->status, DispatchStatus::Queued);
  // An absent accepted_records reads as zero, whereas absent counts stay empty, so a caller can
  // tell "no counts sent" from "all counts zero".
  EXPECT_EQ(d->accepted_records, 0u);
  EXPECT_FALSE(d->ingest_batch_id);
  EXPECT_FALSE(d->counts);
  EXPECT_TRUE(d->errors.empty());
  EXPECT_TRUE(d->warnings.empty());
  EXPECT_FALSE(d->error_message);
  EXPECT_FALSE(d->created_at);
  EXPECT_FALSE(d->updated_at);
}

TEST(DispatchReader, FullObjectInAnyMemberOrder) {
  // Status and the ids come late and optional members first, so the reader cannot depend on order.
  // Repeated names appear only inside members it skips or does not know, such as hint and echo.
  auto d = read_dispatch(R"(
    {"updated_at": "2026-01-02T03:04:05Z", "warnings": [{"code": "registered_missing_gstin",
       "message": "GSTIN missing", "resource_type": "vendor", "external_id": "v-1", "name": "Acme",
       "registration_type": "Regular", "hint": {"x": [1, 2], "x": {"y": 1, "y": 2}}}],
     "errors": [{"external_id": "c-9", "message": "bad ledger"}, {"message": "no id"}],
     "counts": {"created": 1, "updated": 2, "skipped": 3, "failed": 4, "deleted": 5, "extra": {"k": 1, "k": 2}},
     "ingest_batch_id": -12, "accepted_records": 18446744073709551615, "status": "partial",
     "resource_type": "not_a_known_kind", "batch_key": "b\u00e9", "dispatch_id": -3,
     "error_message": "some failed", "created_at": "yesterday", "server_extra": null,
     "echo": [{"dispatch_id": 1, "dispatch_id": 2}]}
  )");
  // Members the reader skips are skipped whatever their value, repeated names inside included.
  ASSERT_TRUE(d) << d.error().debug();
  EXPECT_EQ(d->dispatch_id, -3);
  // The JSON escape for U+00E9 is decoded to its two UTF-8 bytes.
  EXPECT_EQ(d->batch_key, "b\xc3\xa9");
  // The resource type is kept as free text, unlike status, so a kind the client does not know does
  // not make the reply unreadable.
  EXPECT_EQ(d->resource_type, "not_a_known_kind");
  EXPECT_EQ(d->status, DispatchStatus::Partial);
  // This is the largest unsigned 64-bit value. It has to arrive exact, which a detour through a
  // signed integer or a double would not allow.
  EXPECT_EQ(d->accepted_records, 18446744073709551615ull);
  EXPECT_EQ(d->ingest_batch_id, -12);
  // The values follow the field order created, updated, skipped, failed, deleted. The unknown
  // member extra is passed over.
  EXPECT_EQ(d->counts, (Counts{1, 2, 3, 4, 5}));
  ASSERT_EQ(d->errors.size(), 2u);
  EXPECT_EQ(d->errors[0], (ports::RecordError{"c-9", "bad ledger"}));
  EXPECT_EQ(d->errors[1], (ports::RecordError{std::nullopt, "no id"}));
  ASSERT_EQ(d->warnings.size(), 1u);
  EXPECT_EQ(d->warnings[0],
            (ports::RecordWarning{"vendor", "v-1", "Acme", "registered_missing_gstin", "Regular",
                                  "GSTIN missing"}));
  EXPECT_EQ(d->error_message, "some failed");
  // Timestamps are carried as plain text and not parsed, so a value that is no date is still
  // accepted.
  EXPECT_EQ(d->created_at, "yesterday");
  EXPECT_EQ(d->updated_at, "2026-01-02T03:04:05Z");
}

TEST(DispatchReader, EveryStatusTextReadsExactly) {
  const std::vector<std::pair<const char*, DispatchStatus>> cases{
      {"queued", DispatchStatus::Queued},       {"processing", DispatchStatus::Processing},
      {"completed", DispatchStatus::Completed}, {"partial", DispatchStatus::Partial},
      {"failed", DispatchStatus::Failed},       {"skipped", DispatchStatus::Skipped},
      {"cancelled", DispatchStatus::Cancelled}};
  for (const auto& [text, status] : cases) {
    auto d = read_dispatch(dispatch_with(std::string(R"("status": ")") + text + "\""));
    ASSERT_TRUE(d) << text << ": " << d.error().debug();
    EXPECT_EQ(d->status, status) << text;
    // Only queued and processing are not final. The other five statuses mean the dispatch will not
    // move on, so a status added later needs a decision here as well.
    EXPECT_EQ(ports::is_final(status),
              status != DispatchStatus::Queued && status != DispatchStatus::Processing);
  }
}

TEST(DispatchReader, NullAndAbsentRules) {
  struct Case {
    std::string extra;
    bool ok;
  };
  // Null equals absent for lists, counts, ingest_batch_id, error_message and the timestamps. It is
  // refused for required members, and also for accepted_records, which may be left out but must be
  // a number when present.
  const std::vector<Case> cases{
      {R"("status": "queued", "errors": null, "warnings": null)", true},
      {R"("status": "queued", "counts": null, "ingest_batch_id": null, "error_message": null)",
       true},
      {R"("status": "queued", "created_at": null, "updated_at": null)", true},
      {R"("status": "queued", "accepted_records": null)", false},
      {R"("status": null)", false},
      {R"("status": "queued", "batch_key": null)", false},
  };
  for (const auto& c : cases) {
    std::string body = R"({"dispatch_id": 7, "resource_type": "client", )" + c.extra;
    // A batch key is added only when the case has none of its own. A second one would be refused
    // as a duplicate, hiding the null rule under test.
    if (c.extra.find("batch_key") == std::string::npos) body += R"(, "batch_key": "k")";
    body += "}";
    auto d = read_dispatch(body);
    EXPECT_EQ(bool(d), c.ok) << body;
    if (d) {
      // A null list reads as an empty list, and null counts read as no counts at all.
      EXPECT_TRUE(d->errors.empty());
      EXPECT_FALSE(d->counts);
    }
  }
}

// Each case must fail with Decode, and the message must name what was wrong.
TEST(DispatchReader, RefusesMalformedDispatches) {
  struct Case {
    std::string body;
    std::string names;
  };
  // The second field is text the message must contain. For the status "done" it is "cancelled",
  // since the message lists the accepted texts. 1.0 and 1e2 are whole numbers but not written as
  // integers, so they are refused, and 9223372036854775808 is one above the signed 64-bit maximum.
  // The last two cases leave the text empty, which matches anything, so they check just the kind
  // and the position.
  const std::vector<Case> cases{
      {R"({"batch_key": "k", "resource_type": "client", "status": "queued"})", "dispatch_id"},
      {R"({"dispatch_id": 1, "resource_type": "client", "status": "queued"})", "batch_key"},
      {R"({"dispatch_id": 1, "batch_key": "k", "status": "queued"})", "resource_type"},
      {dispatch_with(""), "status"},
      {dispatch_with(R"("status": "Queued")"), "Queued"},
      {dispatch_with(R"("status": "done")"), "cancelled"},
      {dispatch_with(R"("status": "queued", "status": "queued")"), "duplicate field `status`"},
      {dispatch_with(R"("status": "queued", "accepted_records": -1)"), "accepted_records"},
      {dispatch_with(R"("status": "queued", "accepted_records": 1.0)"), "accepted_records"},
      {dispatch_with(R"("status": "queued", "accepted_records": 1e2)"), "accepted_records"},
      {dispatch_with(R"("status": "queued", "accepted_records": "3")"), "accepted_records"},
      {dispatch_with(R"("status": "queued", "accepted_records": true)"), "accepted_records"},
      {R"({"dispatch_id": 9223372036854775808, "batch_key": "k", "resource_type": "c",
           "status": "queued"})",
       "dispatch_id"},
      {R"({"dispatch_id": "12", "batch_key": "k", "resource_type": "c", "status": "queued"})",
       "dispatch_id"},
      {dispatch_with(R"("status": "queued", "errors": [{"external_id": "x"}])"), "message"},
      {dispatch_with(R"("status": "queued", "errors": [{"message": null}])"), "message"},
      {dispatch_with(R"("status": "queued", "errors": [["x", "m"]])"), "errors[0]"},
      {dispatch_with(R"("status": "queued", "errors": {"message": "m"})"), "errors"},
      {dispatch_with(R"("status": "queued", "errors": [{"message": "m", "message": "n"}])"),
       "message"},
      {dispatch_with(R"("status": "queued", "warnings": [{"code": "c"}])"), "message"},
      {dispatch_with(R"("status": "queued", "warnings": [{"message": "m"}, {"name": 5,
          "message": "m"}])"),
       "warnings[1].name"},
      {dispatch_with(R"("status": "queued", "counts": {"created": -1})"), "counts.created"},
      {dispatch_with(R"("status": "queued", "counts": {"failed": null})"), "counts.failed"},
      {dispatch_with(R"("status": "queued", "counts": [1, 2, 3, 4, 5])"), "counts"},
      {dispatch_with(R"("status": "queued", "counts": {"created": 1, "created": 2})"), "created"},
      {dispatch_with(R"("status": "queued", "ingest_batch_id": 1.5)"), "ingest_batch_id"},
      {dispatch_with(R"("status": "queued", "error_message": 3)"), "error_message"},
      {"", "end of input"},
      {"[]", "map"},
      {std::string(kMinimal) + " {}", ""},
      {std::string(kMinimal) + " x", ""},
  };
  for (const auto& c : cases) {
    auto d = read_dispatch(c.body);
    // ASSERT stops the test here, because reading the error of a successful result below would be
    // undefined.
    ASSERT_FALSE(d) << c.body;
    EXPECT_EQ(d.error().kind, IntegrationsError::Decode) << c.body;
    EXPECT_THAT(d.error().message, HasSubstr(c.names)) << c.body;
    EXPECT_THAT(d.error().message, ::testing::ContainsRegex(kAtLineColumn)) << c.body;
    // The prefix is added by display and is not part of the message itself.
    EXPECT_THAT(d.error().display(), ::testing::StartsWith("decode error: "));
  }
}

// Shape faults are placed like syntax faults: at the end of the wrong value, or of the object
// that lacks a member.
TEST(Readers, FaultsNameTheirLineAndColumn) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Columns count from 1. In the second case the line starts with a space, the name and colon fill
  // columns 2 to 10, and "Queued" with its quotes fills 12 to 19, hence column 19. A repeated
  // member is reported at the end of its second name, column 32, before its value is read. A
  // missing member points to the closing brace of the object that lacks it.
  const std::vector<Case> dispatches{
      {"{\n  \"dispatch_id\": 7,\n  \"batch_key\": \"k\",\n  \"resource_type\": \"c\"\n}",
       "missing field `status` at line 5 column 1"},
      {"{\"dispatch_id\": 7, \"batch_key\": \"k\", \"resource_type\": \"c\",\n \"status\": "
       "\"Queued\"}",
       "unknown variant `Queued`, expected one of `queued`, `processing`, `completed`, `partial`, "
       "`failed`, `skipped`, `cancelled` in `status` at line 2 column 19"},
      {"{\"dispatch_id\": 1, \"batch_key\": \"k\", \"resource_type\": \"c\", \"status\": "
       "\"queued\",\n"
       " \"errors\": [{\"message\": \"a\"},\n  {\"external_id\": \"x\"}]}",
       "missing field `message` in `errors[1]` at line 3 column 22"},
      {"{\"dispatch_id\": 1, \"dispatch_id\": 1}",
       "duplicate field `dispatch_id` at line 1 column 32"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 2"},
  };
  for (const auto& c : dispatches) {
    auto d = read_dispatch(c.body);
    ASSERT_FALSE(d) << c.body;
    EXPECT_EQ(d.error().message, c.message) << c.body;
  }
  const std::vector<Case> configs{
      {"{\"integration_id\": 5,\n\"sync_enabled\": null}",
       "invalid type: null, expected a boolean in `sync_enabled` at line 2 column 20"},
      {"{\"integration_id\": 1.5}",
       "invalid type: floating point `1.5`, expected i64 in `integration_id` at line 1 column 22"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
  };
  for (const auto& c : configs) {
    auto t = read_tally_config(c.body);
    ASSERT_FALSE(t) << c.body;
    EXPECT_EQ(t.error().message, c.message) << c.body;
  }
  // The path starts with the index, as the list itself has no name. The string "2" ends at column
  // 11 of the second line.
  auto list = read_integration_list(
      "[{\"id\": 1, \"type\": \"tally\"},\n {\"id\": \"2\", \"type\": \"t\"}]");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message,
            "invalid type: string \"2\", expected i64 in `[1].id` at line 2 column 11");
}

TEST(DispatchReader, WhiteSpaceAroundTheValueIsAllowed) {
  // White space may surround the value, but anything else after it is an error, as the trailing
  // cases in the refusal table show.
  EXPECT_TRUE(read_dispatch(std::string(" \n\t") + kMinimal + "\r\n "));
}

TEST(DispatchReader, UnknownStatusMessageListsTheAcceptedTexts) {
  auto d = read_dispatch(dispatch_with(R"("status": "done")"));
  ASSERT_FALSE(d);
  // The rejected text comes first, followed by the seven accepted ones. Someone reading a log can
  // then see both what the service sent and what the client understands.
  for (const char* text :
       {"done", "queued", "processing", "completed", "partial", "failed", "skipped", "cancelled"}) {
    EXPECT_THAT(d.error().message, HasSubstr(text));
  }
}

TEST(CountsReader, DefaultsAndRefusals) {
  struct Case {
    const char* json;
    std::optional<Counts> expected;
  };
  // A case without expected counts must be refused. Absent members read as zero but null does not,
  // and an array of five numbers is not taken as counts in field order.
  const std::vector<Case> cases{
      {"{}", Counts{}},
      {R"({"created": 3})", Counts{3, 0, 0, 0, 0}},
      {R"({"deleted": 18446744073709551615, "other": [null]})",
       Counts{0, 0, 0, 0, 18446744073709551615ull}},
      {R"({"updated": -2})", std::nullopt},
      {R"({"skipped": null})", std::nullopt},
      {R"({"failed": 2.5})", std::nullopt},
      {R"({"created": "1"})", std::nullopt},
      {R"(null)", std::nullopt},
      {R"([0, 0, 0, 0, 0])", std::nullopt},
  };
  for (const auto& c : cases) {
    // This reader takes JSON that is already parsed, so its error is plain text without a line and
    // column.
    auto r = counts_from_json(support::Json::parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(r) << c.json;
    }
  }
}

TEST(RecordErrorReader, ExternalIdOptionalMessageRequired) {
  auto ok =
      record_error_from_json(support::Json::parse(R"({"external_id": null, "message": "m"})"));
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->external_id);
  EXPECT_EQ(ok->message, "m");
  EXPECT_FALSE(record_error_from_json(support::Json::parse(R"({"external_id": "a"})")));
  EXPECT_FALSE(record_error_from_json(support::Json::parse(R"({"message": 1})")));
  // Optional means absent or null, not loosely typed: a number is refused as an id and is not
  // turned into text.
  EXPECT_FALSE(
      record_error_from_json(support::Json::parse(R"({"external_id": 1, "message": "m"})")));
  EXPECT_FALSE(record_error_from_json(support::Json::parse(R"("m")")));
}

TEST(RecordWarningReader, AllButMessageOptional) {
  auto ok = record_warning_from_json(support::Json::parse(
      R"({"resource_type": null, "external_id": null, "name": null, "code": null,
          "registration_type": null, "message": "m"})"));
  ASSERT_TRUE(ok);
  // Each null member becomes an empty optional. Only the message has to be a string.
  EXPECT_EQ(*ok, (ports::RecordWarning{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, "m"}));
  EXPECT_FALSE(record_warning_from_json(support::Json::parse(R"({"code": "c"})")));
  EXPECT_FALSE(record_warning_from_json(support::Json::parse(R"({"message": null})")));
  EXPECT_FALSE(record_warning_from_json(support::Json::parse(R"({"message": "m", "code": 4})")));
}

TEST(TallyConfigReader, OptionalMembersAndSyncEnabled) {
  // A null guid reads as absent, and sync_enabled is false when the service leaves it out.
  auto c = read_tally_config(R"({"integration_id": 5, "tally_company_guid": null})");
  ASSERT_TRUE(c) << c.error().debug();
  EXPECT_EQ(c->integration_id, 5);
  EXPECT_FALSE(c->tally_company_guid);
  EXPECT_FALSE(c->sync_enabled);

  // The voucher mark of -1 shows that the marks are signed and not limited to positive values. The
  // unknown members company_id and raw are skipped, repeated names inside raw included.
  auto full = read_tally_config(R"({"integration_id": 5, "tally_company_guid": "g",
      "tally_company_name": "N", "last_synced_alterid_master": 10,
      "last_synced_alterid_voucher": -1, "last_sync_at": "t1", "sync_enabled": true,
      "mapping_bundle_version": "m1", "desktop_agent_version": "0.8.1",
      "agent_last_heartbeat": "t2", "company_id": 3, "raw": {"a": [], "a": null}})");
  ASSERT_TRUE(full) << full.error().debug();
  EXPECT_EQ(*full, (ports::TallyConfig{5, "g", "N", 10, -1, "t1", true, "m1", "0.8.1", "t2"}));
}

TEST(TallyConfigReader, Refusals) {
  // sync_enabled may be absent but not null, unlike the optional guid and marks, so the two kinds
  // of optional member must not be merged. The text "true" and the text "4" are refused as well,
  // since strings are not converted.
  const std::vector<std::pair<const char*, const char*>> cases{
      {R"({"tally_company_guid": "g"})", "integration_id"},
      {R"({"integration_id": null})", "integration_id"},
      {R"({"integration_id": 5, "sync_enabled": null})", "sync_enabled"},
      {R"({"integration_id": 5, "sync_enabled": "true"})", "sync_enabled"},
      {R"({"integration_id": 5, "last_synced_alterid_master": 1.5})", "last_synced_alterid_master"},
      {R"({"integration_id": 5, "last_synced_alterid_voucher": 9223372036854775808})",
       "last_synced_alterid_voucher"},
      {R"({"integration_id": 5, "last_synced_alterid_voucher": "4"})",
       "last_synced_alterid_voucher"},
      {R"({"integration_id": 5, "tally_company_name": 12})", "tally_company_name"},
      {R"({"integration_id": 5, "integration_id": 5})", "integration_id"},
      {"", "end of input"},
      {"[5]", "map"},
  };
  for (const auto& [body, names] : cases) {
    auto c = read_tally_config(body);
    ASSERT_FALSE(c) << body;
    EXPECT_EQ(c.error().kind, IntegrationsError::Decode);
    EXPECT_THAT(c.error().message, HasSubstr(names)) << body;
    EXPECT_THAT(c.error().message, ::testing::ContainsRegex(kAtLineColumn)) << body;
  }
}

TEST(IntegrationReaders, RefAndListing) {
  // Only the id is read from this reply. The other members are skipped, even with a name repeated
  // inside one of them.
  auto ref = read_integration_ref(R"({"id": 44, "name": "x", "meta": {"k": 1, "k": 2}})");
  ASSERT_TRUE(ref) << ref.error().debug();
  EXPECT_EQ(ref->id, 44);
  // The id may not be missing, null, text or repeated, and a bare array is no substitute for the
  // object.
  for (const char* bad :
       {"{}", R"({"id": null})", R"({"id": "44"})", R"({"id": 1, "id": 2})", "[44]", ""}) {
    auto r = read_integration_ref(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, IntegrationsError::Decode);
    EXPECT_THAT(r.error().message, ::testing::ContainsRegex(kAtLineColumn)) << bad;
  }

  auto items = read_integration_list(
      R"([{"id": 1, "type": "tally"}, {"id": 2, "type": "Tally"}, {"id": 3, "type": "zoho"},
          {"id": 4, "type": "TALLY"}, {"id": 5, "type": "tally "},
          {"id": 6, "type": "tallY", "config": {"a": 1, "a": 1}}])");
  ASSERT_TRUE(items) << items.error().debug();
  // The type is compared without regard to letter case but is not trimmed, so "tallY" counts while
  // "tally " with a trailing space does not. The ids keep the order of the listing.
  EXPECT_EQ(tally_integration_ids(*items), (std::vector<std::int64_t>{1, 2, 4, 6}));
  auto empty = read_integration_list(" [] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(tally_integration_ids(*empty).empty());
  // The listing must be a bare array, so an object that wraps it is refused. Each item needs both
  // id and type, and one faulty item fails the whole listing even when the items before it are
  // good.
  for (const char* bad : {R"({"items": []})", R"([{"id": 1}])", R"([{"type": "tally"}])",
                          R"([{"id": 1, "type": "tally"}, {"id": 2, "type": "a", "id": 3}])",
                          R"([{"id": 1, "type": null}])", "[1]", "null", ""}) {
    auto r = read_integration_list(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, IntegrationsError::Decode);
    EXPECT_THAT(r.error().message, ::testing::ContainsRegex(kAtLineColumn)) << bad;
  }
}

TEST(IntegrationsErrorText, DisplayAndDebug) {
  using E = IntegrationsError;
  // Kinds that carry no text show just their name in the debug form. The others put the text in
  // quotes and escape it, so d"q gives Decode("d\"q"), while the display form leaves it unescaped.
  const std::vector<std::tuple<E, std::string, std::string>> cases{
      {E{E::Unauthenticated, ""}, "not authenticated", "Unauthenticated"},
      {E{E::NotFound, ""}, "not found", "NotFound"},
      {E{E::Conflict, "c"}, "conflict: c", "Conflict(\"c\")"},
      {E{E::Forbidden, "f"}, "forbidden: f", "Forbidden(\"f\")"},
      {E{E::PayloadTooLarge, ""}, "payload too large", "PayloadTooLarge"},
      {E{E::Validation, "v"}, "validation error: v", "Validation(\"v\")"},
      {E{E::Network, "n"}, "network error: n", "Network(\"n\")"},
      {E{E::Decode, "d\"q"}, "decode error: d\"q", "Decode(\"d\\\"q\")"},
  };
  for (const auto& [e, display, debug] : cases) {
    EXPECT_EQ(e.display(), display);
    EXPECT_EQ(e.debug(), debug);
  }
}

}  // namespace
}  // namespace vq::integrations
