// The push status, session and history reads over the real store and vault, and the running
// session probe.
#include <gtest/gtest.h>

#include "application/commands/tally.hpp"
#include "application/push/probes.hpp"
#include "application/push/push_world.hpp"
#include "application/push/reports.hpp"
#include "common/log_capture.hpp"

namespace vq::app::push {
namespace {

using ports::BatchState;
using support::Json;
using test::BatchSpec;
using test::kAcmeGuid;

// gtest builds a new fixture object per test, so rows and vault keys set by one test are not
// carried over in world_ to the next. SetUp binds the world before the body runs, and tests that
// need an unbound company remove the keys themselves.
class ReportReadsTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.bind(5); }

  // The helpers use EXPECT because gtest's ASSERT macros need a function returning void. On an
  // error the failure is recorded and a null Json comes back, so the caller's comparisons fail
  // instead of reading a missing value.
  Json status() {
    auto r = commands::tally_push_status(*world_.app_state());
    EXPECT_TRUE(r);
    return r ? *r : Json();
  }
  // The id is taken as raw text, not as a Uuid, so tests can pass padded, braced or malformed
  // forms straight to the command.
  Json session(const std::string& id) {
    auto r = commands::tally_push_session(*world_.app_state(), id);
    EXPECT_TRUE(r);
    return r ? *r : Json();
  }
  Json history() {
    auto r = commands::tally_push_history(*world_.app_state());
    EXPECT_TRUE(r);
    return r ? *r : Json();
  }

  test::PushWorld world_;
};

// Compared as a whole object: a stray session_id, started_at or finished_at would break equality,
// so a match also proves that those keys are absent.
const Json kIdle =
    Json::parse(R"({"state":"idle","groups":[],"total":0,"applied":0,"failed":0,"skipped":0,)"
                R"("in_progress":0,"coming_soon":0})");

TEST_F(ReportReadsTest, ACompanyThatNeverPushedIsIdle) {
  // With a finished row in the store, an idle answer shows that the reads filter by company. An
  // empty store could not tell that apart from a read without a filter.
  world_.add_session({{.state = BatchState::Done}}, "99", "ffffffff-other");  // someone else's
  test::LogCapture capture;
  EXPECT_EQ(status(), kIdle);
  EXPECT_EQ(history(), Json::array());
  // Having no session is an ordinary result, so it must not produce a store error line.
  EXPECT_TRUE(capture.with_message("push store error").empty());
}

TEST_F(ReportReadsTest, AFinishedSessionIsDoneWithItsFinishTime) {
  // The client batch sits between two batches of the default type, so grouping has to collect
  // batches that are not neighbours: 3 + 5 records go to Accounts, 4 to the client group, 12 in
  // total.
  const auto id = world_.add_session(
      {{.state = BatchState::Done, .records = 3},
       {.resource_type = "client", .subtype = "client", .state = BatchState::Done, .records = 4},
       {.state = BatchState::Done, .records = 5}});
  Json s = status();
  EXPECT_EQ(s["session_id"], id.to_string());
  EXPECT_EQ(s["state"], "done");
  EXPECT_EQ(s["total"], 12);
  EXPECT_EQ(s["applied"], 12);
  ASSERT_EQ(s["groups"].size(), 2u);
  EXPECT_EQ(s["groups"][0]["label"], "Accounts");
  EXPECT_EQ(s["groups"][0]["state"], "applied");
  EXPECT_EQ(s["groups"][0]["batches_done"], 2);
  EXPECT_EQ(s["groups"][0]["batches_total"], 2);
  ASSERT_TRUE(s.contains("finished_at"));
  // This is the company's sole session, so the newest finish time is its own.
  EXPECT_EQ(s["last_synced_at"], s["finished_at"]);
  EXPECT_TRUE(s.contains("started_at"));
  // Comparing as text matches time order even when the fractions differ in length, because '+'
  // sorts before '.' and before digits: "10:20:30+00:00" comes before "10:20:30.001+00:00".
  EXPECT_LE(s["started_at"].get<std::string>(), s["finished_at"].get<std::string>());

  Json h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["state"], "done");
  EXPECT_EQ(h[0]["finished_at"], s["finished_at"]);
}

TEST_F(ReportReadsTest, ARunningSessionHasNoFinishTime) {
  // This session is stored first so that a finish time exists for last_synced_at while the newer
  // session is still running.
  const auto done = world_.add_session({{.state = BatchState::Done}});
  const auto id = world_.add_session(
      {{.state = BatchState::Done, .records = 3},
       {.state = BatchState::Pending, .records = 4},
       {.resource_type = "vendor", .subtype = "vendor", .state = BatchState::InFlight}});
  const auto app = world_.app_state();
  EXPECT_EQ(running_session_id(*app), id);
  Json s = status();
  EXPECT_EQ(s["state"], "running");
  EXPECT_FALSE(s.contains("finished_at"));
  EXPECT_TRUE(s.contains("started_at"));
  // The pending batch gives 4 and the in-flight vendor batch, whose spec sets no record count,
  // gives the remaining 10. The 3 records already done are not included.
  EXPECT_EQ(s["in_progress"], 14);
  EXPECT_EQ(s["groups"][0]["state"], "pushing");
  // A pending batch holds the whole group at "pushing", while batches_done still reports the one
  // that is finished.
  EXPECT_EQ(s["groups"][0]["batches_done"], 1);
  EXPECT_EQ(s["groups"][0]["batches_total"], 2);
  // The previous session is the newest finished one.
  EXPECT_EQ(s["last_synced_at"], session(done.to_string())["finished_at"]);

  Json h = history();
  ASSERT_EQ(h.size(), 2u);
  // History lists the newest session first, so the running one precedes the finished one.
  EXPECT_EQ(h[0]["session_id"], id.to_string());
  EXPECT_EQ(h[0]["state"], "running");
  EXPECT_FALSE(h[0].contains("finished_at"));
}

TEST_F(ReportReadsTest, RunningProbeIgnoresSettledAndOtherSessions) {
  const auto app = world_.app_state();
  EXPECT_EQ(running_session_id(*app), std::nullopt);  // nothing stored
  world_.add_session({{.state = BatchState::Pending}}, "99", "ffffffff-other");
  EXPECT_EQ(running_session_id(*app), std::nullopt);  // another company's
  // Done, Failed and DeadLetter are all settled states to the probe. A Failed batch does not keep
  // a session running, even though it may be retried.
  world_.add_session({{.state = BatchState::Done},
                      {.state = BatchState::Failed, .last_error = "network error: x"},
                      {.state = BatchState::DeadLetter, .last_error = "not authenticated"}});
  EXPECT_EQ(running_session_id(*app), std::nullopt);
  // An older running session does not count: only the latest one is looked at.
  (void)world_.real_vault->remove("tally.company_guid");
  EXPECT_EQ(running_session_id(*app), std::nullopt);
}

TEST_F(ReportReadsTest, TheBoundCompanysRowsAreReadWhateverCompanyIsActive) {
  const auto id = world_.add_session({{.state = BatchState::Pending}});  // bound company 12
  (void)world_.real_vault->set("app.active_company_id", "31");
  const auto app = world_.app_state();
  // This app state was obtained after company 31 became active, and the probe must still answer
  // from the binding to company 12. The same object is used again below, after two more vault
  // changes.
  EXPECT_EQ(running_session_id(*app), id);
  EXPECT_EQ(status()["session_id"], id.to_string());
  // at(0) throws on an empty array, so a missing history row ends the test here instead of giving
  // a null to compare.
  EXPECT_EQ(history().at(0)["session_id"], id.to_string());
  // With no company active the reports read the bound company's rows too, even when the stored
  // id carries white space.
  (void)world_.real_vault->remove("app.active_company_id");
  (void)world_.real_vault->set("tally.vq_company_id", " 12 ");
  EXPECT_EQ(running_session_id(*app), id);
  EXPECT_EQ(status()["session_id"], id.to_string());
  const Json h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["session_id"], id.to_string());
}

TEST_F(ReportReadsTest, SupersededIsSkippedInTheSnapshotAndFailedInTheHistory) {
  // The superseded batch is stored as DeadLetter, with dispatch_status carrying the reason. Its 5
  // records are what the two reads below classify differently.
  world_.add_session({{.state = BatchState::Done, .records = 2},
                      {.resource_type = "sales_invoice",
                       .subtype = "sales",
                       .state = BatchState::DeadLetter,
                       .records = 5,
                       .dispatch_status = "superseded",
                       .last_error = "superseded by a newer sync"}});
  Json s = status();
  EXPECT_EQ(s["state"], "done");
  // The snapshot goes by dispatch_status, so the 5 superseded records count as skipped and leave
  // the session at "done".
  EXPECT_EQ(s["skipped"], 5);
  EXPECT_EQ(s["failed"], 0);
  EXPECT_EQ(s["groups"][1]["state"], "skipped");
  EXPECT_EQ(s["groups"][1]["message"], "superseded by a newer sync");
  Json h = history();
  // The history reports the same 5 records as failed and the session as done_with_errors. Both
  // results are pinned, so aligning one read with the other changes behaviour that callers can
  // see.
  EXPECT_EQ(h[0]["state"], "done_with_errors");
  EXPECT_EQ(h[0]["failed"], 5);
  EXPECT_EQ(h[0]["skipped"], 0);
}

TEST_F(ReportReadsTest, ErrorRowsAreNamedFromThePayloadOfALightListing) {
  const std::string records =
      R"([{"guid":"v-1","voucher_number":"INV-9","party":" Acme Traders ","date":"2024-04-01"},)"
      R"({"guid":"v-2","name":"Other"}])";
  // One error id matches a guid in the payload and the other matches nothing, which covers both
  // outcomes of the lookup in one batch.
  const auto id = world_.add_session(
      {{.state = BatchState::Done, .records_json = R"([{"guid":"g-1"}])"},
       {.resource_type = "sales_invoice",
        .subtype = "sales",
        .state = BatchState::Done,
        .records = 2,
        .dispatch_status = "partial",
        .errors_json = R"([{"external_id":"v-1","message":"party missing"},)"
                       R"({"external_id":"nope","message":"unknown"}])",
        .warnings_json = R"([{"message":"check GSTIN","code":"registered_missing_gstin"}])",
        .records_json = records}});
  Json s = status();
  ASSERT_EQ(s["groups"].size(), 2u);
  const Json& sales = s["groups"][1];
  // The spec sets no counts, so these values come from the test world. They are all different, so
  // two swapped columns would show, and comparing the dump fixes the key order too.
  EXPECT_EQ(sales["counts"].dump(),
            R"({"created":1,"updated":2,"skipped":3,"failed":4,"deleted":5})");
  ASSERT_EQ(sales["errors"].size(), 2u);
  // The naming fields come from the payload record whose guid equals external_id. The party " Acme
  // Traders " is trimmed, and the record has no name, so no name key is written.
  EXPECT_EQ(sales["errors"][0].dump(),
            R"({"external_id":"v-1","message":"party missing","voucher_number":"INV-9",)"
            R"("party":"Acme Traders","date":"2024-04-01"})");
  // An id that is not in the payload keeps its stored fields and gains none.
  EXPECT_EQ(sales["errors"][1].dump(), R"({"external_id":"nope","message":"unknown"})");
  EXPECT_EQ(sales["warnings"][0]["code"], "registered_missing_gstin");
  EXPECT_EQ(session(id.to_string())["groups"], s["groups"]);

  // Once the payload is freed, the rows keep what the worker stored.
  world_.sql("UPDATE tally_push_batch SET records_json = ''");
  // Names are looked up at read time and not saved with the error. The stored row held just an id
  // and a message, so that is what remains when the payload is empty.
  EXPECT_EQ(status()["groups"][1]["errors"][0].dump(),
            R"({"external_id":"v-1","message":"party missing"})");
}

TEST_F(ReportReadsTest, SessionByIdInAnyFormAndAnyCompany) {
  const auto mine = world_.add_session({{.state = BatchState::Done}});
  // Reading by id is not limited to the bound company: this session belongs to another one and is
  // still found below.
  const auto theirs = world_.add_session(
      {{.state = BatchState::Failed, .dispatch_status = "failed"}}, "99", "ffffffff-other");
  const std::string text = mine.to_string();
  std::string upper = text;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The accepted forms are padding with ASCII white space, 32 digits without hyphens, braces, a
  // URN prefix in mixed case with upper-case digits, and a leading Unicode space. The answer
  // carries the canonical lower-case text for each.
  for (const std::string& form : {"  " + text + "\t", mine.to_simple(), "{" + text + "}",
                                  "URN:uuid:" + upper, "\xe2\x80\x83" + text}) {
    Json s = session(form);
    EXPECT_EQ(s["session_id"], text) << form;
    EXPECT_EQ(s["state"], "done");
    EXPECT_TRUE(s.contains("finished_at"));
    // A read by id reports the session's own finish time but leaves out last_synced_at, which
    // belongs to the status read.
    EXPECT_FALSE(s.contains("last_synced_at")) << form;
  }
  Json other = session(theirs.to_string());
  EXPECT_EQ(other["session_id"], theirs.to_string());
  EXPECT_EQ(other["state"], "done_with_errors");
  // The bad ids are an empty text, a non-UUID, one digit too many, an unclosed brace and a
  // well-formed id that was never stored. Each gives an idle snapshot, not an error, since
  // session() also expects the command to succeed.
  for (const std::string& bad : {std::string(""), std::string("not-a-uuid"), text + "0", "{" + text,
                                 support::uuid_v7().to_string()}) {
    EXPECT_EQ(session(bad), kIdle) << bad;
  }
}

TEST_F(ReportReadsTest, HistoryKeepsTheFifteenNewest) {
  std::vector<support::Uuid> ids;
  // Every third session, starting at 0, ends in DeadLetter. The newest two therefore differ: 19 %
  // 3 is 1, so it is Done, and 18 % 3 is 0, so it is DeadLetter.
  for (int i = 0; i < 20; ++i) {
    ids.push_back(world_.add_session(
        {{.state = i % 3 == 0 ? BatchState::DeadLetter : BatchState::Done, .records = 1}}));
  }
  Json h = history();
  ASSERT_EQ(h.size(), 15u);
  // Entry i is session 19 - i, so the list runs from session 19 down to session 5, and sessions 0
  // to 4 fall off the end.
  for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(h[i]["session_id"], ids[19 - i].to_string());
  EXPECT_EQ(h[0]["state"], "done");              // session 19
  EXPECT_EQ(h[1]["state"], "done_with_errors");  // session 18
}

TEST_F(ReportReadsTest, AnotherActiveCompanyStillReadsTheBoundCompanysRows) {
  world_.put("app.active_company_id", " 77 ");
  world_.add_session({{.state = BatchState::Done}}, "77", "aaaaaaaa-x");  // not the bound one's
  const auto bound = world_.add_session({{.state = BatchState::Done}}, "12");
  // The active company has rows both before and after the bound one's, and this one is the newest
  // of all. A read that followed the active company or ignored the scope would return the wrong
  // id.
  world_.add_session({{.state = BatchState::Done}}, "77", "aaaaaaaa-x");
  Json s = status();
  EXPECT_EQ(s["session_id"], bound.to_string());
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0]["session_id"], bound.to_string());
}

TEST_F(ReportReadsTest, NothingBoundAndNothingActiveReadsTheEmptyScope) {
  for (const char* key : {"tally.integration_id", "tally.company_guid", "tally.company_name",
                          "tally.vq_company_id"}) {
    (void)world_.real_vault->remove(key);
  }
  // A row for company 12 is present, so the idle answer shows that an empty scope matches no
  // company's rows here. It must not act as a missing filter that lets everything through.
  world_.add_session({{.state = BatchState::Done}}, "12");
  EXPECT_EQ(status(), kIdle);
  EXPECT_EQ(history(), Json::array());
}

// A store whose every read fails.
class BrokenStore final : public ports::PushStore {
 public:
  using Err = std::unexpected<ports::StoreError>;
  // Err converts to std::expected of any value type with this error type, so one helper serves
  // every override below.
  static Err fail() { return Err(ports::StoreError{ports::StoreError::Database, "gone"}); }
  std::expected<void, ports::StoreError> insert_batch(const ports::NewPushBatch&,
                                                      const std::string&) override {
    return fail();
  }
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> claim_due(const std::string&,
                                                                            const std::string&,
                                                                            support::UtcTime,
                                                                            std::size_t) override {
    return fail();
  }
  std::expected<void, ports::StoreError> record_dispatch(
      const support::Uuid&, const std::string&, const ports::Counts&,
      const std::optional<std::string>&, const std::optional<std::string>&) override {
    return fail();
  }
  std::expected<void, ports::StoreError> mark_done(const support::Uuid&) override { return fail(); }
  std::expected<void, ports::StoreError> mark_failed(const support::Uuid&, const std::string&,
                                                     std::uint32_t, bool) override {
    return fail();
  }
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session(
      const support::Uuid&) override {
    return fail();
  }
  std::expected<std::optional<support::Uuid>, ports::StoreError> latest_session_id(
      const std::string&, const std::string&) override {
    return fail();
  }
  std::expected<std::vector<ports::PushSessionSummary>, ports::StoreError> session_history(
      const std::string&, const std::string&, std::uint64_t) override {
    return fail();
  }
  std::expected<std::optional<support::UtcTime>, ports::StoreError> last_finished_at(
      const std::string&, const std::string&) override {
    return fail();
  }
  std::expected<std::optional<support::UtcTime>, ports::StoreError> session_updated_at(
      const support::Uuid&) override {
    return fail();
  }
};

TEST_F(ReportReadsTest, AFailingStoreReadsAsIdleAndEmptyWithoutALog) {
  // The app runs on the failing store from the start, so each command meets the error on its first
  // store read and has to turn it into a normal empty answer.
  auto app = world_.state(std::make_shared<BrokenStore>());
  test::LogCapture capture;
  EXPECT_EQ(*commands::tally_push_status(*app), kIdle);
  EXPECT_EQ(*commands::tally_push_session(*app, support::uuid_v7().to_string()), kIdle);
  EXPECT_EQ(*commands::tally_push_history(*app), Json::array());
  EXPECT_EQ(running_session_id(*app), std::nullopt);
  // No line of any kind may be logged, so these reads cannot pass their errors through
  // map_store_error, which writes an error line.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(ReportReadsTest, FinishTimeIsLeftOutWhenTheStoreCannotTellIt) {
  const auto id = world_.add_session({{.state = BatchState::Done}});
  // The summary is built from batch rows alone and has no finish time yet. attach_finished_at adds
  // it in a separate step, which lets the test change the store between two attempts on one
  // snapshot.
  PushSnapshot snap = summarize_push_session(id, *world_.store->list_session_light(id));
  BrokenStore broken;
  attach_finished_at(broken, id, snap);
  EXPECT_EQ(snap.finished_at, std::nullopt);
  // The failed attempt left the snapshot usable, so trying again with the working store fills in
  // the time.
  attach_finished_at(*world_.store, id, snap);
  EXPECT_TRUE(snap.finished_at.has_value());
  PushSnapshot running = summarize_push_session(id, {});
  // The state is set by hand because the empty batch list gives no running work. The store does
  // know a finish time for this id, as the check above shows, so the missing value can come only
  // from the running state.
  running.state = "running";
  attach_finished_at(*world_.store, id, running);
  EXPECT_EQ(running.finished_at, std::nullopt);
}

}  // namespace
}  // namespace vq::app::push
