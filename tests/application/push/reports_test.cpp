// Session summaries from batch rows built in memory; the store-backed reads are in
// report_reads_test.cpp.
#include "application/push/reports.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/common/log_capture.hpp"

namespace vq::app::push {
namespace {

using namespace std::chrono_literals;
using ports::BatchState;
using ports::PushBatch;
using support::Json;

// A whole second, so the offsets added in the tests make up the entire fraction in the expected
// texts. If parsing failed, value() would throw during static initialisation, before any test ran.
const support::UtcTime kT0 = support::parse_rfc3339("2025-05-01T10:20:30Z").value();

// Builds a row in memory with just the fields the summary tests need. The subtype has no field of
// its own here and travels inside batch_key, so grouping depends on the key's layout. Rows default
// to 10 records and share one created_at, which leaves their order to the vector.
PushBatch batch(std::string rt, std::string subtype, BatchState state, std::uint32_t records = 10,
                std::optional<std::string> status = std::nullopt,
                std::optional<std::string> last_error = std::nullopt) {
  // The counter is shared by all calls in the program, so two rows never get the same batch_key.
  // Its value depends on which tests ran before, so no expectation may rely on it.
  static std::int64_t seq = 0;
  PushBatch b;
  b.id = support::uuid_v7();
  b.resource_type = rt;
  // The text gives, for example, "tally-1a2b3c4d-sales_invoice-sales-001-7". Types and subtypes
  // use underscores inside, so splitting at hyphens leaves the subtype as the fourth segment.
  b.batch_key = "tally-1a2b3c4d-" + rt + "-" + subtype + "-001-" + std::to_string(++seq);
  b.state = state;
  b.total_records = records;
  b.dispatch_status = std::move(status);
  b.last_error = std::move(last_error);
  b.created_at = kT0;
  return b;
}

const support::Uuid kSession = support::uuid_v7();

// For tests whose batches all share one type and subtype. A wrong group count is recorded as a
// failure, and the empty fallback avoids indexing an empty vector.
PushGroup only_group(const std::vector<PushBatch>& batches) {
  PushSnapshot s = summarize_push_session(kSession, batches);
  EXPECT_EQ(s.groups.size(), 1u);
  return s.groups.empty() ? PushGroup{} : s.groups[0];
}

TEST(PushReports, IdleSnapshotJson) {
  // Comparing the dumped text fixes the key order and shows that the optional keys are left out,
  // not written as null.
  EXPECT_EQ(snapshot_json(idle_snapshot()).dump(),
            R"({"state":"idle","groups":[],"total":0,"applied":0,"failed":0,"skipped":0,)"
            R"("in_progress":0,"coming_soon":0})");
}

TEST(PushReports, GroupsComeInReportOrderWithTheirLabels) {
  std::vector<PushBatch> batches;
  // The pairs are given far from report order, with account last, so the expected order can come
  // only from the group positions and not from the input.
  for (auto [rt, sub] : std::vector<std::pair<std::string, std::string>>{
           {"debit_note", "debit_note"},
           {"journal_entry", "journal"},
           {"invoice_payment", "payment"},
           {"mystery", "x"},
           {"credit_note", "credit_note"},
           {"journal_entry", "contra"},
           {"invoice_payment", "receipt"},
           {"purchase_invoice", "purchase"},
           {"sales_invoice", "sales"},
           {"inventory", "inventory"},
           {"vendor", "vendor"},
           {"client", "client"},
           {"account", "account"},
       }) {
    batches.push_back(batch(rt, sub, BatchState::Done));
  }
  PushBatch short_key = batch("sales_invoice", "", BatchState::Done);
  // This key has three segments and so no subtype. The batch forms a group of its own, "Sales/",
  // apart from "Sales/sales", though the resource type gives both the same label.
  short_key.batch_key = "tally-1a2b3c4d-sales_invoice";
  batches.push_back(short_key);
  // "refund" is not a known subtype of invoice_payment, so the group has no position and takes the
  // label of its resource type, which is "Receipts".
  PushBatch receipts_odd = batch("invoice_payment", "refund", BatchState::Done);
  batches.push_back(receipts_odd);

  PushSnapshot s = summarize_push_session(kSession, batches);
  std::vector<std::string> labels;
  for (const auto& g : s.groups) labels.push_back(g.label + "/" + g.subtype);
  // The twelve known pairs come first, in their fixed order. The three without a position follow
  // in the order they were added: mystery, the short key, then the refund.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "Accounts/account", "Customers/client", "Vendors/vendor",
                        "Stock Items/inventory", "Sales/sales", "Purchases/purchase",
                        "Receipts/receipt", "Payments/payment", "Contra/contra", "Journals/journal",
                        "Credit Notes/credit_note", "Debit Notes/debit_note",
                        // no position: first-appearance order, labelled by resource type
                        "Records/x", "Sales/", "Receipts/refund"}));
  EXPECT_EQ(s.state, "done");
  EXPECT_EQ(s.session_id, kSession);
}

TEST(PushReports, BatchSubtypeIsTheFourthSegment) {
  EXPECT_EQ(batch_subtype("tally-1a2b3c4d-sales_invoice-sales-001-8125"), "sales");
  EXPECT_EQ(batch_subtype("tally-1a2b3c4d-account-account"), "account");
  // An empty fourth segment and a missing one both give an empty subtype, so callers cannot tell
  // the two apart.
  EXPECT_EQ(batch_subtype("tally-1a2b3c4d-account-"), "");
  EXPECT_EQ(batch_subtype("tally-1a2b3c4d-account"), "");
  EXPECT_EQ(batch_subtype(""), "");
  // Positions count from 1: contra is the ninth label in the list checked above. The match is
  // case-sensitive, so "Contra" has no position.
  EXPECT_EQ(group_order("journal_entry", "contra"), 9u);
  EXPECT_EQ(group_order("journal_entry", "Contra"), std::nullopt);
}

TEST(PushReports, TotalsPartitionTheRecords) {
  // Record counts are distinct powers of two, so any bucket's sum shows exactly which batches went
  // into it. Ten batches of 1 to 512 records add up to 1023.
  std::vector<PushBatch> batches{
      batch("account", "account", BatchState::Done, 1),
      batch("account", "account", BatchState::Failed, 2, "failed"),
      batch("account", "account", BatchState::DeadLetter, 4),
      batch("account", "account", BatchState::DeadLetter, 8, "skipped"),
      batch("account", "account", BatchState::Failed, 16, "cancelled"),
      batch("account", "account", BatchState::DeadLetter, 32, "superseded"),
      batch("account", "account", BatchState::DeadLetter, 64, "coming_soon"),
      batch("account", "account", BatchState::Pending, 128),
      batch("account", "account", BatchState::InFlight, 256, "processing"),
      batch("account", "account", BatchState::DeadLetter, 512, "Skipped"),  // exact bytes only
  };
  // The outcome counts are independent of total_records and of the bucket a batch falls in. This
  // batch reports 3 created for 1 record, and applied still comes out as 1.
  batches[0].c_created = 3;
  batches[1].c_updated = 2;
  batches[2].c_failed = 4;
  batches[3].c_skipped = 8;
  batches[4].c_deleted = 1;
  batches[5].c_created = -7;  // never a negative sum
  PushSnapshot s = summarize_push_session(kSession, batches);
  EXPECT_EQ(s.total, 1023u);
  EXPECT_EQ(s.applied, 1u);
  // Batches count as failed when no recognised dispatch_status moves them elsewhere: "failed" (2),
  // no status at all (4) and the wrongly cased "Skipped" (512), 518 in total.
  EXPECT_EQ(s.failed, 2u + 4u + 512u);
  // Skipped, cancelled and superseded share one bucket whether the batch is Failed or DeadLetter:
  // 8 + 16 + 32 is 56.
  EXPECT_EQ(s.skipped, 8u + 16u + 32u);
  EXPECT_EQ(s.coming_soon, 64u);
  EXPECT_EQ(s.in_progress, 128u + 256u);
  // Each record lands in exactly one bucket: 1 + 518 + 56 + 64 + 384 is 1023. A new status has to
  // be given a bucket too, or this sum stops matching.
  EXPECT_EQ(s.applied + s.failed + s.skipped + s.coming_soon + s.in_progress, s.total);
  ASSERT_EQ(s.groups.size(), 1u);
  // The order is created, updated, skipped, failed, deleted. The negative value is dropped before
  // adding: created stays 3, where a plain sum would give 3 - 7 = -4.
  EXPECT_EQ(s.groups[0].counts, (BatchCounts{3, 2, 8, 4, 1}));
  EXPECT_EQ(s.groups[0].batches_total, 10u);
  // Just the Done batch counts here. Failed and dead-letter batches are settled but not done.
  EXPECT_EQ(s.groups[0].batches_done, 1u);
  EXPECT_EQ(s.groups[0].total, 1023u);
  // Unfinished batches outweigh failures: with 384 records still in progress the session is
  // "running", not "done_with_errors".
  EXPECT_EQ(s.state, "running");
}

TEST(PushReports, GroupStates) {
  using B = BatchState;
  // Each case lists the batches of one group and the state expected of the group and of the
  // session. The two are derived separately and may disagree.
  struct Case {
    const char* what;
    std::vector<PushBatch> batches;
    std::string state;
    std::string session;
  };
  // Keeps type, subtype and record count fixed, so a case varies only in state, dispatch status
  // and last error.
  auto b = [](B st, std::optional<std::string> status = {}, std::optional<std::string> err = {}) {
    return batch("vendor", "vendor", st, 10, std::move(status), std::move(err));
  };
  // The cases fix the precedence. Unfinished work gives "pushing", ahead of "unsupported", which
  // in turn wins over a failed neighbour. Some batches done beside a failure gives "partial". A
  // final status shared by the whole group names it, and a mixture such as skipped with cancelled
  // falls back to "failed", although the session is still "done" because neither counts as a
  // failure there.
  const Case cases[] = {
      {"all done", {b(B::Done), b(B::Done)}, "applied", "done"},
      {"one done one pending", {b(B::Done), b(B::Pending)}, "pushing", "running"},
      {"unsupported beats pushing? no: pushing first",
       {b(B::InFlight), b(B::DeadLetter, {}, "unsupported: nope")},
       "pushing",
       "running"},
      {"unsupported",
       {b(B::DeadLetter, {}, "unsupported: vendor not enabled")},
       "unsupported",
       "done"},
      {"unsupported on a done batch",
       {b(B::Done, {}, "unsupported"), b(B::Failed, "failed")},
       "unsupported",
       "done_with_errors"},
      {"partial",
       {b(B::Done), b(B::Done), b(B::DeadLetter, "failed")},
       "partial",
       "done_with_errors"},
      {"coming soon",
       {b(B::DeadLetter, "coming_soon", "coming_soon"), b(B::Failed, "coming_soon")},
       "coming_soon",
       "done"},
      {"cancelled", {b(B::Failed, "cancelled", "Cancelled before sending")}, "cancelled", "done"},
      {"skipped", {b(B::DeadLetter, "skipped")}, "skipped", "done"},
      {"superseded shows as skipped",
       {b(B::DeadLetter, "superseded", "superseded by a newer sync")},
       "skipped",
       "done"},
      {"mixed final statuses",
       {b(B::DeadLetter, "skipped"), b(B::DeadLetter, "cancelled")},
       "failed",
       "done"},
      {"plain failure", {b(B::DeadLetter, {}, "not authenticated")}, "failed", "done_with_errors"},
  };
  for (const auto& c : cases) {
    PushSnapshot s = summarize_push_session(kSession, c.batches);
    // Has to be an ASSERT, since the next line indexes groups[0]. It ends the whole test, so the
    // cases after a failing one are not run.
    ASSERT_EQ(s.groups.size(), 1u) << c.what;
    EXPECT_EQ(s.groups[0].state, c.state) << c.what;
    EXPECT_EQ(s.state, c.session) << c.what;
  }
}

TEST(PushReports, GroupMessageIsTheFirstTellingLastError) {
  // The first four rows are passed over: the "manual retry" marker, an empty text, the
  // "coming_soon" marker and a note on a Done batch. The first remaining text wins, so "later" is
  // not used.
  PushGroup g = only_group(
      {batch("client", "client", BatchState::Failed, 1, {}, "manual retry"),
       batch("client", "client", BatchState::Failed, 1, {}, ""),
       batch("client", "client", BatchState::Failed, 1, {}, "coming_soon"),
       batch("client", "client", BatchState::Done, 1, {}, "done but noted"),
       batch("client", "client", BatchState::DeadLetter, 1, {}, "dispatch poll timed out"),
       batch("client", "client", BatchState::DeadLetter, 1, {}, "later")});
  EXPECT_EQ(g.message, "dispatch poll timed out");
  // When the marker is the sole text there is no message at all, not an empty one.
  EXPECT_EQ(
      only_group({batch("client", "client", BatchState::Failed, 1, "coming_soon", "coming_soon")})
          .message,
      std::nullopt);
  PushGroup cancelled = only_group(
      {batch("client", "client", BatchState::Failed, 1, "cancelled", "Cancelled before sending")});
  EXPECT_EQ(cancelled.message, "Cancelled before sending");
  // The JSON leaves out the message key when the group has none, so readers must test for the key.
  EXPECT_FALSE(snapshot_json(summarize_push_session(
      kSession, {batch("client", "client", BatchState::Done)}))["groups"][0]
                   .contains("message"));
}

// The prefix and index in external_id let a test tell which batch an error came from and where it
// stood in that batch's list.
std::string errors_text(int n, const std::string& prefix) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{{"external_id", prefix + std::to_string(i)}, {"message", "m"}});
  }
  return list.dump();
}

TEST(PushReports, ErrorsAndWarningsStopAtOneHundred) {
  PushBatch a = batch("vendor", "vendor", BatchState::Done);
  PushBatch b = batch("vendor", "vendor", BatchState::Done);
  PushBatch c = batch("vendor", "vendor", BatchState::Done);
  // The first two batches hold 140 errors against a limit of 100 per group. All 70 of the first
  // are kept, then 30 of the second, so entry 99 is b29.
  a.errors_json = errors_text(70, "a");
  b.errors_json = errors_text(70, "b");
  c.errors_json = "not even json";  // never read: the group is full
  Json warnings = Json::array();
  for (int i = 0; i < 60; ++i) warnings.push_back(Json{{"message", "w" + std::to_string(i)}});
  // Both batches get the same 60 warnings, so "w0" at index 60 marks where the second batch's list
  // begins. Errors and warnings are limited separately.
  a.warnings_json = b.warnings_json = warnings.dump();
  PushGroup g = only_group({a, b, c});
  ASSERT_EQ(g.errors.size(), 100u);
  EXPECT_EQ(g.errors[69].external_id, "a69");
  EXPECT_EQ(g.errors[70].external_id, "b0");
  EXPECT_EQ(g.errors[99].external_id, "b29");
  ASSERT_EQ(g.warnings.size(), 100u);
  EXPECT_EQ(g.warnings[60].message, "w0");
}

TEST(PushReports, UnreadableListsArePassedOverForTheirBatchAlone) {
  PushBatch good = batch("vendor", "vendor", BatchState::Done);
  // A null external_id is accepted in a readable list.
  good.errors_json = R"([{"external_id":null,"message":"kept"}])";
  // An unknown key is ignored together with its contents, even though it repeats a key inside.
  // Repeats matter only for the keys that the reader uses.
  good.warnings_json = R"([{"message":"kept","code":null,"extra":{"x":1,"x":2}}])";
  // One bad entry rejects the whole list: in the third text a valid error stands before the 5 and
  // is lost with it. A repeated known key, a value that is not a string, a null message, a top
  // level that is not an array and broken JSON have the same effect.
  const char* bad_errors[] = {
      R"([{"external_id":"g","message":"one","message":"two"}])",
      R"({"message":"x"})",
      R"([{"message":"x"}, 5])",
      R"([{"message":7}])",
      R"([{"message":null}])",
      R"([{"external_id":5,"message":"x"}])",
      R"([{"message":"x","name":5}])",
      R"([{"message":"x","gstin":true}])",
      R"([{"message":"x","voucher_number":12}])",
      R"([{"message":"x","party":["p"]}])",
      R"([{"message":"x","date":{"d":1}}])",
      R"([{"message":"x"})",
      "",
  };
  for (const char* text : bad_errors) {
    PushBatch bad = batch("vendor", "vendor", BatchState::Failed, 1, "failed");
    bad.errors_json = text;
    // The bad batch goes first, so the single "kept" entry shows two things: nothing from the bad
    // list leaks through, and reading goes on with the next batch.
    PushGroup g = only_group({bad, good});
    ASSERT_EQ(g.errors.size(), 1u) << text;
    EXPECT_EQ(g.errors[0].message, "kept");
  }
  // Warnings are stricter about a missing message. The first text is rejected for lacking one,
  // whereas an error without a message is accepted with an empty text.
  const char* bad_warnings[] = {
      R"([{"code":"c"}])",
      R"([{"message":"a","message":"b"}])",
      R"([{"message":"a","name":3}])",
      R"([{"message":"a","resource_type":1}])",
      R"([{"message":"a","external_id":false}])",
      R"([{"message":"a","code":["c"]}])",
      R"([{"message":"a","registration_type":{}}])",
      R"(["message"])",
  };
  for (const char* text : bad_warnings) {
    PushBatch bad = batch("vendor", "vendor", BatchState::Done);
    bad.warnings_json = text;
    PushGroup g = only_group({bad, good});
    ASSERT_EQ(g.warnings.size(), 1u) << text;
    EXPECT_EQ(g.warnings[0].message, "kept");
  }
}

TEST(PushReports, ErrorsAreNamedFromTheRecordsSent) {
  PushBatch b = batch("vendor", "vendor", BatchState::Failed, 3, "partial");
  // The payload mixes usable and unusable values: padding, an empty gstin, a number as
  // voucher_number, a leading Unicode space in the date, a repeated guid, a padded guid, an
  // element that is not an object and a numeric guid. The odd elements are passed over without
  // spoiling the rest of the array.
  b.records_json = Json::array({Json{{"guid", "g1"},
                                     {"name", "  Acme Traders "},
                                     {"gstin", ""},
                                     {"voucher_number", 12},
                                     {"date",
                                      "\xe2\x80\x83"
                                      "2024-04-01"}},
                                Json{{"guid", "g2"}, {"name", "first"}},
                                Json{{"guid", "g2"}, {"name", "second"}},
                                Json{{"guid", " g3"}, {"name", "padded guid"}}, Json(5),
                                Json{{"guid", 7}, {"name", "numeric guid"}}})
                       .dump();
  b.errors_json =
      Json::array({Json{{"external_id", "g1"},
                        {"message", "bad"},
                        {"gstin", "stored"},
                        {"party", "stored party"}},
                   Json{{"external_id", "g2"}, {"message", "dup"}},
                   Json{{"external_id", "g3"}, {"message", "no match"}, {"name", "kept"}},
                   Json{{"external_id", nullptr}}, Json{{"message", "no id"}, {"unknown", true}}})
          .dump();
  PushGroup g = only_group({b});
  ASSERT_EQ(g.errors.size(), 5u);
  // A match replaces all the naming fields, not just those the record can fill. The stored gstin
  // and party are gone because the record has an empty gstin and no party, while name and date
  // arrive trimmed.
  EXPECT_EQ(g.errors[0], (RecordErr{"g1", "bad", "Acme Traders", {}, {}, {}, "2024-04-01"}));
  // Two records share the guid "g2", and the later one wins.
  EXPECT_EQ(g.errors[1].name, "second");
  // Guids are compared without trimming, so " g3" does not match "g3" and the stored name stays.
  EXPECT_EQ(g.errors[2].name, "kept");
  EXPECT_EQ(g.errors[3], (RecordErr{}));  // no message: the empty text
  EXPECT_EQ(g.errors[4].message, "no id");

  Json group = snapshot_json(summarize_push_session(kSession, {b}))["groups"][0];
  EXPECT_EQ(group["errors"][0].dump(),
            R"({"external_id":"g1","message":"bad","name":"Acme Traders","date":"2024-04-01"})");
  // The message key is written even when empty, while an absent external_id is left out.
  EXPECT_EQ(group["errors"][3].dump(), R"({"message":""})");

  // A pruned payload names nothing.
  b.records_json.clear();
  // With no payload there is no match, so the stored party survives here although the matching
  // record above cleared it.
  EXPECT_EQ(only_group({b}).errors[0].party, "stored party");
}

TEST(PushReports, SentRecordsAreReadAsAParsedArrayWouldBe) {
  const std::string errors = R"([{"external_id":"g","message":"m","name":"stored"}])";
  // An expected name of "stored" means that no record matched. An empty optional means that one
  // matched but had no usable name, which clears the stored one.
  struct Case {
    std::string records;
    std::optional<std::string> name;  // after enrichment; "stored" when nothing matched
    std::optional<std::string> party;
  };
  // A repeated key takes its last value, as in a parsed object: "a" then "b" gives "b", and "a"
  // then 5 gives no name. The same goes for guid, so one that ends as 7 matches nothing. Keys of
  // nested objects and arrays do not count. Text that is broken off, has trailing characters, is
  // not UTF-8 or is not an array names nothing, even if a good record comes first.
  const Case cases[] = {
      {R"([{"guid":"g","name":"a","name":"b"}])", "b", {}},
      {R"([{"guid":"g","name":"a","name":5}])", {}, {}},
      {R"([{"guid":"g","name":{"first":"x"},"party":["p"]}])", {}, {}},
      {R"([{"guid":"g","nested":{"name":"deep","guid":"h"},"party":"P"}])", {}, "P"},
      {R"([{"guid":"g","guid":7,"name":"x"}])", "stored", {}},
      {R"([{"guid":7,"guid":"g","name":"x"}])", "x", {}},
      {R"([[{"guid":"g","name":"inner"}],{"guid":"g","name":"outer"}])", "outer", {}},
      {R"([{"guid":"g","name":"x"})", "stored", {}},  // broken off
      {R"([{"guid":"g","name":"x"}] trailing)", "stored", {}},
      {R"({"guid":"g","name":"x"})", "stored", {}},               // not an array
      {"[{\"guid\":\"g\",\"name\":\"caf\xe9\"}]", "stored", {}},  // not UTF-8
      {"", "stored", {}},
  };
  for (const auto& c : cases) {
    PushBatch b = batch("vendor", "vendor", BatchState::Failed, 1, "failed");
    b.errors_json = errors;
    b.records_json = c.records;
    PushGroup g = only_group({b});
    ASSERT_EQ(g.errors.size(), 1u) << c.records;
    EXPECT_EQ(g.errors[0].name, c.name) << c.records;
    EXPECT_EQ(g.errors[0].party, c.party) << c.records;
  }
}

// Warnings write absent fields as null, while errors leave such keys out, so the two need
// different handling by whoever reads the JSON.
TEST(PushReports, WarningsAreWrittenWithEveryKey) {
  PushBatch b = batch("client", "client", BatchState::Done);
  b.warnings_json = R"([{"message":"fix the GSTIN","code":"registered_missing_gstin"}])";
  Json group = snapshot_json(summarize_push_session(kSession, {b}))["groups"][0];
  EXPECT_EQ(group["warnings"].dump(),
            R"([{"resource_type":null,"external_id":null,"name":null,)"
            R"("code":"registered_missing_gstin","registration_type":null,)"
            R"("message":"fix the GSTIN"}])");
  const std::vector<RecordWarning> round{
      {"client", "g", "Acme", "registered_missing_gstin", "Regular", "fix"}};
  // Serialising and reading back must give equal values, so a field added to one side has to be
  // added to the other.
  EXPECT_EQ(read_record_warnings(serialize_record_warnings(round).dump()), round);
}

TEST(PushReports, SnapshotJsonKeyOrderAndTimes) {
  PushBatch first = batch("account", "account", BatchState::Done, 2);
  // The first batch in the list is the later one, by 123 ms against 250 µs, so started_at has to
  // be the smallest created_at and not that of the first row.
  first.created_at = kT0 + 123ms;
  PushBatch earlier = batch("account", "account", BatchState::Done, 3);
  earlier.created_at = kT0 + 250us;
  PushSnapshot s = summarize_push_session(kSession, {first, earlier});
  // The summary is made without a store and leaves both times unset, so the test fills them in to
  // get all twelve keys written.
  s.finished_at = kT0 + 1s;
  s.last_synced_at = kT0 + 1s + 7ns;
  Json j = snapshot_json(s);
  std::vector<std::string> keys;
  // Iteration follows the order in which the object keeps its keys, so this checks the written
  // order and not just which keys are present.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "state", "groups", "total", "applied",
                                            "failed", "skipped", "in_progress", "coming_soon",
                                            "last_synced_at", "started_at", "finished_at"}));
  EXPECT_EQ(j["session_id"], kSession.to_string());
  // The fraction is written with 0, 3, 6 or 9 digits, whichever is the shortest that loses
  // nothing: 250 µs gives ".000250" and 7 ns gives ".000000007".
  EXPECT_EQ(j["started_at"], "2025-05-01T10:20:30.000250+00:00");
  EXPECT_EQ(j["finished_at"], "2025-05-01T10:20:31+00:00");
  EXPECT_EQ(j["last_synced_at"], "2025-05-01T10:20:31.000000007+00:00");
  EXPECT_EQ(time_text(kT0 + 123ms), "2025-05-01T10:20:30.123+00:00");
  std::vector<std::string> group_keys;
  for (auto it = j["groups"][0].begin(); it != j["groups"][0].end(); ++it) {
    group_keys.push_back(it.key());
  }
  // This group has no message, so the key is absent. The errors and warnings arrays are written
  // even when empty.
  EXPECT_EQ(group_keys, (std::vector<std::string>{"resource_type", "subtype", "label", "state",
                                                  "total", "batches_total", "batches_done",
                                                  "counts", "errors", "warnings"}));
  EXPECT_EQ(j["groups"][0]["counts"].dump(),
            R"({"created":0,"updated":0,"skipped":0,"failed":0,"deleted":0})");
}

TEST(PushReports, HistoryRollup) {
  // The numbers are total, applied, failed, skipped and in progress: 2 + 1 + 0 + 7 is 10. Failures
  // and a finish time are both set on purpose, to show that a running session hides them.
  ports::PushSessionSummary running{kSession, kT0, 10, 2, 1, 0, 7, true, true, kT0 + 5s};
  ports::PushSessionSummary failed{kSession, kT0, 10, 9, 1, 0, 0, false, true, kT0 + 5s};
  ports::PushSessionSummary clean{kSession, kT0 + 1ms, 10, 10, 0, 0, 0, false, false, {}};
  std::vector<PushHistoryItem> items{history_item(running), history_item(failed),
                                     history_item(clean)};
  EXPECT_EQ(items[0].state, "running");
  // The summary carries a time, but it is dropped while the session runs, so a reader never sees a
  // finish time beside "running".
  EXPECT_EQ(items[0].finished_at, std::nullopt);
  EXPECT_EQ(items[1].state, "done_with_errors");
  EXPECT_EQ(items[2].state, "done");
  Json j = history_json(items);
  EXPECT_EQ(j[0].dump(), R"({"session_id":")" + kSession.to_string() +
                             R"(","started_at":"2025-05-01T10:20:30+00:00","state":"running",)"
                             R"("total":10,"applied":2,"failed":1,"skipped":0,"in_progress":7})");
  EXPECT_EQ(j[1]["finished_at"], "2025-05-01T10:20:35+00:00");
  // A finished session whose time is unknown is still "done", and the key is simply left out.
  EXPECT_FALSE(j[2].contains("finished_at"));
  EXPECT_EQ(j[2]["started_at"], "2025-05-01T10:20:30.001+00:00");
}

TEST(PushReports, RetryableBatches) {
  using B = BatchState;
  struct Case {
    PushBatch b;
    bool want;
  };
  // Only Failed and DeadLetter batches qualify, and of those not the ones whose dispatch_status is
  // skipped, cancelled, superseded or coming_soon, nor those whose last_error begins with
  // "unsupported". The third row has that word later in its text and begins with "unsupportable",
  // so it stays retryable: the test is on the prefix, not on the word appearing somewhere.
  const Case cases[] = {
      {batch("a", "a", B::Failed), true},
      {batch("a", "a", B::DeadLetter, 1, "failed", "not authenticated"), true},
      {batch("a", "a", B::DeadLetter, 1, "partial", "unsupportable? no: 'unsupported' prefix only"),
       true},
      {batch("a", "a", B::Done), false},
      {batch("a", "a", B::Pending), false},
      {batch("a", "a", B::InFlight), false},
      {batch("a", "a", B::Failed, 1, "skipped"), false},
      {batch("a", "a", B::Failed, 1, "cancelled"), false},
      {batch("a", "a", B::Failed, 1, "superseded"), false},
      {batch("a", "a", B::Failed, 1, "coming_soon"), false},
      {batch("a", "a", B::DeadLetter, 1, {}, "unsupported: x"), false},
      {batch("a", "a", B::DeadLetter, 1, {}, "unsupported"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(batch_is_retryable(c.b), c.want)
        << c.b.dispatch_status.value_or("-") << " " << c.b.last_error.value_or("-");
  }
}

TEST(PushReports, ResourceTypes) {
  for (const char* t :
       {"account", "client", "vendor", "inventory", "journal_entry", "sales_invoice",
        "purchase_invoice", "invoice_payment", "credit_note", "debit_note"}) {
    EXPECT_TRUE(is_known_resource_type(t)) << t;
  }
  // Names must match exactly: a capital letter, a leading space or a subtype such as "sales" is
  // refused.
  for (const char* t : {"", "Account", "sales", "journal", " account"}) {
    EXPECT_FALSE(is_known_resource_type(t)) << t;
  }
  EXPECT_EQ(parse_resource_type("credit_note"), ports::ResourceType::CreditNote);
  EXPECT_EQ(parse_resource_type("credit note"), std::nullopt);
}

TEST(PushReports, CancellationCheckLeavesTheFlag) {
  PushEngine engine;
  EXPECT_EQ(sync_cancelled_error(engine), std::nullopt);
  engine.request_cancel();
  // The check reads the cancel flag without clearing it, so a second call reports the cancellation
  // again and other steps of the same run can still see it.
  auto a = sync_cancelled_error(engine);
  auto b = sync_cancelled_error(engine);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->code, "VQ-SYNC-CANCELLED");
  EXPECT_EQ(a->kind, AppErrorKind::InvalidInput);
  EXPECT_EQ(a->detail, "Sync stopped.");
  // A new error is built per call, each with its own correlation id, so the two reports can be
  // told apart.
  EXPECT_NE(a->correlation_id, b->correlation_id);
  EXPECT_TRUE(engine.cancel_requested());
}

TEST(PushReports, StoreErrorsAreLoggedOnceAndMapped) {
  test::LogCapture capture;
  // Mapping also writes the log line, so calling it twice for one failure would log that failure
  // twice.
  AppError e = map_store_error({ports::StoreError::Database, "disk I/O error"});
  EXPECT_EQ(e.code, "VQ-PUSH-STORE");
  EXPECT_EQ(e.kind, AppErrorKind::Internal);
  // The store's own text goes to the log and not into the returned error, which carries just the
  // code and kind.
  EXPECT_EQ(e.detail, std::nullopt);
  auto logged = capture.with_message("push store error");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "ERROR");
  EXPECT_EQ(logged[0]["fields"]["error"], "database error: disk I/O error");
}

}  // namespace
}  // namespace vq::app::push
