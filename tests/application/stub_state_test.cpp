// With the stubbed state (the database or an adapter could not be built) the program still answers
// every command: with the empty or not-signed-in result, or with its clear error. One row per
// command, called through the table as the page calls it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "application/command_samples.hpp"
#include "application/commands/table.hpp"
#include "application/state/app_state.hpp"

namespace vq::app {
namespace {

using namespace std::chrono_literals;
using support::Invocation;
using support::Json;

// One reply as the page would get it. The default, not ok with null JSON, is also what call()
// returns when no reply arrives in time.
struct Answer {
  bool ok = false;
  Json value;
};

// Sends one command through the table and blocks until it is resolved or rejected, so the tests
// can treat an asynchronous command as a plain function. Both outcomes come through the same
// promise and differ only in ok.
Answer call(const CommandTable& table, const std::string& command, Json args) {
  // The promise and the counter are shared with the callbacks because a slow command may answer on
  // a pool thread after call() has timed out and returned. Locals captured by reference would be
  // gone by then.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = std::make_shared<std::atomic<int>>(0);
  Invocation inv;
  inv.command = command;
  inv.payload = std::move(args);
  inv.resolve = [promise, answered](Json v) {
    // fetch_add returns the count before the addition, so just the first answer sees 0 and fills
    // the promise. A second set_value would throw std::future_error, so a later resolve or reject
    // is dropped.
    if (answered->fetch_add(1) == 0) promise->set_value({true, std::move(v)});
  };
  inv.reject = [promise, answered](Json v) {
    if (answered->fetch_add(1) == 0) promise->set_value({false, std::move(v)});
  };
  // A command that asks for a progress channel gets a null one, as no page is there to receive
  // progress.
  inv.open_channel = [](std::int64_t) -> std::shared_ptr<support::Channel> { return nullptr; };
  auto future = promise->get_future();
  table.dispatch(std::move(inv));
  // The time limit turns a command that hangs into a failure that names it. ADD_FAILURE is used
  // because the ASSERT macros return without a value and cannot stand in a function that returns
  // an Answer.
  if (future.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << command << " was not answered";
    return {};
  }
  return future.get();
}

// An error answer without its correlation id, which differs at every call.
Json without_correlation(Json error) {
  // Some refusals are bare JSON strings, such as those of the update commands, and erasing a key
  // from a string would throw. The parameter is a copy, so the caller's answer keeps its id.
  if (error.is_object()) error.erase("correlation_id");
  return error;
}

// Picks the branch of the switch in the first test: whether the command must resolve or reject,
// and whether the correlation id is stripped before the comparison.
enum Expect {
  kValue,  // answers with exactly this JSON
  kError,  // refuses with exactly this command error (its correlation id aside)
};

// The name serves as the command to send, the key for its sample arguments and the label in
// failure messages. The answer is parsed as JSON when compared, so a plain string needs its own
// quotes inside the raw literal, as in the update rows.
struct Row {
  const char* name;
  Expect expect;
  const char* answer;  // JSON
};

// Every command in table order.
const std::vector<Row> kRows = {
    {"app_info", kValue, R"({"name":"vq-application","version":"0.8.1","build_profile":"debug"})"},
    {"auth_sign_in_password", kError, R"({"type":"unauthenticated","code":"VQ-AUTH-401"})"},
    {"auth_send_otp", kError, R"({"type":"unauthenticated","code":"VQ-AUTH-401"})"},
    {"auth_verify_otp", kError, R"({"type":"unauthenticated","code":"VQ-AUTH-401"})"},
    {"auth_session", kValue,
     R"({"signed_in":false,"tenant_id":null,"user_email":null,"company_name":null})"},
    {"auth_sign_out", kValue, R"(null)"},
    {"auth_companies", kValue, R"([])"},
    {"auth_create_company", kError, R"({"type":"unauthenticated","code":"VQ-AUTH-401"})"},
    {"dashboard_section", kError, R"({"type":"unauthenticated","code":"VQ-DASH-NO-TOKEN"})"},
    {"tally_connection", kValue,
     R"({"connected":true,"installed":false,"running":false,"odbc_enabled":false,"port_reachable":false,"product":"unknown","version":null,"company":null,"companies":[],"message":"Connected to Tally, but no company is open. Open a company in Tally to continue."})"},
    {"tally_connect", kError,
     R"({"type":"invalid_input","code":"VQ-TALLY-NO-COMPANY","detail":"No company is open in Tally. Open the company you want to connect."})"},
    {"tally_link_status", kValue,
     R"({"tally_reachable":true,"open_company":null,"open_company_guid":null,"bound":false,"integration_id":null,"bound_company_name":null,"bound_company_guid":null,"bound_vq_company_id":null,"gate":"unbound","message":"Connect a Tally company to get started."})"},
    {"tally_diagnostics", kValue, R"({"product":"unknown","banner":null,"steps":[]})"},
    {"tally_disconnect", kValue, R"(null)"},
    {"tally_active_company", kValue, R"(null)"},
    {"tally_set_active_company", kError,
     R"({"type":"invalid_input","code":"VQ-COMPANY-FORBIDDEN","detail":"You don't have access to that company."})"},
    {"tally_open_company_profile", kValue, R"(null)"},
    {"tally_ledgers", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"tally_check_gate", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"tally_push_start", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"tally_push_reimport_all", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"tally_push_status", kValue,
     R"({"state":"idle","groups":[],"total":0,"applied":0,"failed":0,"skipped":0,"in_progress":0,"coming_soon":0})"},
    {"tally_push_history", kValue, R"([])"},
    {"tally_push_session", kValue,
     R"({"state":"idle","groups":[],"total":0,"applied":0,"failed":0,"skipped":0,"in_progress":0,"coming_soon":0})"},
    {"tally_push_retry_failed", kValue, R"(null)"},
    {"tally_push_cancel", kValue, R"(null)"},
    {"tally_heartbeat", kValue, R"(null)"},
    {"uploads_list", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_company_usage", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_upload_file", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_create", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_retry", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_delete", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_bulk_destroy", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_invoice", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_save_invoice", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_approve", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_document", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-401"})"},
    {"uploads_vendor", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_client", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_vendors", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_create_vendor_ledger", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"uploads_set_client", kError, R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_push_to_tally", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"uploads_delete_posted", kError,
     R"({"type":"invalid_input","code":"VQ-GATE-UNBOUND","detail":"No Tally company is connected yet."})"},
    {"uploads_replace_existing", kError,
     R"({"type":"unauthenticated","code":"VQ-UPLOAD-NO-TOKEN"})"},
    {"uploads_pushed", kError,
     R"({"type":"invalid_input","code":"VQ-UPLOAD-NO-COMPANY","detail":"No company selected. Select a company to use VelqUploads."})"},
    {"uploads_line_meta_map", kError,
     R"({"type":"invalid_input","code":"VQ-UPLOAD-NO-COMPANY","detail":"No company selected. Select a company to use VelqUploads."})"},
    {"uploads_reconcile_pushed", kError,
     R"({"type":"invalid_input","code":"VQ-UPLOAD-NO-COMPANY","detail":"No company selected. Select a company to use VelqUploads."})"},
    {"uploads_vendor_ledgers", kError,
     R"({"type":"invalid_input","code":"VQ-UPLOAD-NO-COMPANY","detail":"No company selected. Select a company to use VelqUploads."})"},
    {"update_check", kError, R"("updater not available")"},
    {"update_check_now", kError, R"("updater not available")"},
    {"update_pending", kError, R"("updater not available")"},
    {"update_install", kError, R"("updater not available")"},
};

// Walks the rows and the table's names side by side, sends each command with its sample arguments
// and compares the whole answer. An added, removed or moved command needs the same change in
// kRows.
TEST(StubState, EveryCommandAnswersItsEmptyOrNotSignedInResult) {
  // Declared before the table, so it is destroyed after it.
  support::TaskPool pool{{.min_threads = 1, .max_threads = 64}};
  CommandTable table(std::make_shared<const AppState>(AppState::stubbed()), pool);
  const auto names = CommandTable::names();
  // Both sizes are asserted before the loop because names is indexed by the row number. A shorter
  // list would otherwise be read past its end.
  ASSERT_EQ(names.size(), 54u);
  ASSERT_EQ(kRows.size(), names.size());
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    // A row out of order ends the test here, before a command is judged by another command's
    // answer.
    ASSERT_EQ(names[i], row.name) << "row " << i;
    SCOPED_TRACE(row.name);
    // The sample arguments satisfy the argument reader, so a refusal seen here comes from the
    // stubbed state and not from a missing key.
    const Answer a = call(table, row.name, testing::sample_args(row.name));
    // Refusals that are plain strings skip these checks, since they have no members to look at.
    if (!a.ok && a.value.is_object()) {
      // Every command error is the full object the page reads.
      ASSERT_TRUE(a.value.contains("type") && a.value["type"].is_string()) << a.value.dump();
      ASSERT_TRUE(a.value.contains("code") && a.value["code"].is_string()) << a.value.dump();
      ASSERT_TRUE(a.value.contains("correlation_id")) << a.value.dump();
      // The id differs at each call, so its length is checked and not its value. The comparison
      // below then leaves it out.
      EXPECT_EQ(a.value["correlation_id"].get<std::string>().size(), 36u);
    }
    // Both branches compare whole documents, so an unexpected extra member fails as well as a
    // missing or changed one.
    switch (row.expect) {
      case kValue:
        EXPECT_TRUE(a.ok) << a.value.dump();
        EXPECT_EQ(a.value, Json::parse(row.answer));
        break;
      case kError:
        EXPECT_FALSE(a.ok) << a.value.dump();
        EXPECT_EQ(without_correlation(a.value), Json::parse(row.answer));
        break;
    }
  }
  // A command answers from inside its task, so the last task may still be finishing after its
  // answer was read. Waiting lets it end before the table and the state go away.
  pool.wait_idle();
}

// The stubbed state keeps nothing: a sign-in attempt, a company choice and a sign-out leave the
// session as it was, signed out.
TEST(StubState, NothingIsKeptBetweenCommands) {
  support::TaskPool pool{{.min_threads = 1, .max_threads = 64}};
  CommandTable table(std::make_shared<const AppState>(AppState::stubbed()), pool);
  // The first answer is the baseline for the later ones. Its exact content is pinned by the
  // auth_session row of the test above.
  const Json signed_out = call(table, "auth_session", Json::object()).value;
  // The commands run one after another on the same table, so anything an earlier one left behind
  // would still show in the checks after a later one. Their own answers are discarded because the
  // rows above already cover them.
  for (const char* name : {"auth_sign_in_password", "auth_verify_otp", "tally_set_active_company",
                           "tally_connect", "auth_sign_out"}) {
    (void)call(table, name, testing::sample_args(name));
    // The session is asked for again after each command, so a failure names the command that
    // changed it and not just the end of the sequence.
    const Answer session = call(table, "auth_session", Json::object());
    EXPECT_TRUE(session.ok) << name;
    EXPECT_EQ(session.value, signed_out) << name;
    EXPECT_EQ(call(table, "tally_active_company", Json::object()).value, Json(nullptr)) << name;
    // The list must be an empty array; a null, which is right for the active company above, would
    // fail here.
    EXPECT_EQ(call(table, "auth_companies", Json::object()).value, Json::array()) << name;
  }
  pool.wait_idle();
}

}  // namespace
}  // namespace vq::app
