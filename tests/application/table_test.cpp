/*
 * Tests how the command table finds a command, reads its arguments, runs its body on the pool
 * inside a log span and answers exactly once. Each call is an Invocation built by a Probe, whose
 * callbacks record the answer, its thread and the channels opened. The state is the stubbed one
 * with its ports wrapped so that a call logs a line before it is forwarded; a LogCapture then
 * shows whether a body ran and in which span. A fixture creates the pool, the state and the table
 * in that order for each test. Update commands are driven through a separate fake that can hold
 * its callers until enough have arrived.
 */
#include "application/commands/table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "application/app_info.hpp"
#include "application/command_samples.hpp"
#include "application/commands/not_ready.hpp"
#include "application/state/stubs.hpp"
#include "support/common/log_capture.hpp"
#include "support/fakes/forwarding_tally.hpp"
#include "support/log.hpp"

namespace vq::app {
namespace {

using namespace std::chrono_literals;
using support::Invocation;
using support::Json;

// The thread is the one that ran the answer callback, which lets tests tell an answer given inside
// the caller from one given by a pool task. The default value means that nothing arrived in time.
struct Outcome {
  bool resolved = false;
  Json value;
  std::thread::id thread;
};

// One call and the means to see how it was answered.
class Probe {
 public:
  // Builds an invocation tied to this probe. A probe has one promise and one counter, so it serves
  // a single call; a second call needs its own Probe.
  Invocation call(std::string command, Json args = Json::object()) {
    Invocation inv;
    inv.command = std::move(command);
    inv.payload = std::move(args);
    wire(inv);
    return inv;
  }
  // Carries raw bytes in place of a JSON object, to test what happens when a command looks for its
  // arguments in such a payload.
  Invocation bytes_call(std::string command) {
    Invocation inv;
    inv.command = std::move(command);
    inv.payload = support::BytesPayload{"%PDF-1.7"};
    wire(inv);
    return inv;
  }
  // Does not block, so a test can ask whether an answer already exists at a given moment without
  // waiting for it.
  bool answered() const { return answers_->load() > 0; }
  // Counts every resolve and reject, including those after the first, so that a command which
  // answers twice can be noticed.
  int answers() const { return answers_->load(); }
  // May be called once per probe: get() empties the future, and waiting on an emptied future is
  // undefined. After five seconds it records a failure and returns the default Outcome.
  Outcome wait() {
    if (future_.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "the call was not answered";
      return {};
    }
    return future_.get();
  }

  // Returns a copy taken under the lock, because a command may open its channel on a pool thread
  // while the test reads the list.
  std::vector<std::int64_t> opened_channels() const {
    std::lock_guard lock(*mutex_);
    return *channels_;
  }

 private:
  // The callbacks capture copies of the shared pointers and not the probe itself, so a late answer
  // is harmless even after the Probe has gone out of scope.
  void wire(Invocation& inv) {
    auto promise = promise_;
    auto answers = answers_;
    inv.resolve = [promise, answers](Json v) {
      // The counter goes up before the promise is filled, so once wait() has returned an answer,
      // answers() is at least 1. Later answers raise the count but leave the first outcome in
      // place.
      if (answers->fetch_add(1) == 0)
        promise->set_value({true, std::move(v), std::this_thread::get_id()});
    };
    inv.reject = [promise, answers](Json v) {
      if (answers->fetch_add(1) == 0)
        promise->set_value({false, std::move(v), std::this_thread::get_id()});
    };
    auto channels = channels_;
    auto mutex = mutex_;
    // Keeps the id the command asked for and hands back a null channel. The tests look at which
    // channels were opened, not at what was sent through them.
    inv.open_channel = [channels, mutex](std::int64_t id) -> std::shared_ptr<support::Channel> {
      std::lock_guard lock(*mutex);
      channels->push_back(id);
      return nullptr;
    };
  }

  // Must stay above future_: members are initialised in declaration order, and future_ is taken
  // from this promise.
  std::shared_ptr<std::promise<Outcome>> promise_ = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future_ = promise_->get_future();
  std::shared_ptr<std::atomic<int>> answers_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::int64_t>> channels_ =
      std::make_shared<std::vector<std::int64_t>>();
  // Shared like the list it guards, since open_channel may lock it after the probe is gone.
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
};

// A body that has landed shows where it ran by the ports it calls, as a body not ready does by its
// own line: every call of these ports logs "port called" before the stub answers.
constexpr const char* kPortCalled = "port called";
// Logs just the name of the operation, with no argument values. The line belongs to whatever span
// is open on the calling thread, which is how a test learns the span a body ran in.
void port_called(const std::string& operation) {
  // The line is at DEBUG under the general commands target, not the family's. A capture with a
  // filter must let that target through, or the body seems not to have run.
  VQ_DEBUG("vq_application::commands", kPortCalled, {"operation", operation});
}

// Logs before forwarding, so an attempt is visible even when the stub refuses it. The result is
// the stub's own, so commands behave as they do with the plain stubbed state.
class TracedVault final : public ports::SecretVault {
 public:
  std::expected<void, ports::VaultError> set(const std::string& k, const std::string& v) override {
    port_called("vault.set");
    return inner_.set(k, v);
  }
  std::expected<std::string, ports::VaultError> get(const std::string& k) override {
    port_called("vault.get");
    return inner_.get(k);
  }
  std::expected<void, ports::VaultError> remove(const std::string& k) override {
    port_called("vault.remove");
    return inner_.remove(k);
  }
  std::expected<bool, ports::VaultError> contains(const std::string& k) override {
    port_called("vault.contains");
    return inner_.contains(k);
  }

 private:
  stubs::VaultStub inner_;
};

// Works like the vault wrapper. Passwords, codes and tokens pass through to the stub but not into
// the log line, so the test for secrets judges the command table and the bodies, not this helper.
class TracedAuth final : public ports::AuthGateway {
 public:
  std::expected<ports::AuthSession, ports::AuthError> sign_in_with_password(
      const std::string& e, const std::string& p) override {
    port_called("auth.sign_in_with_password");
    return inner_.sign_in_with_password(e, p);
  }
  std::expected<std::optional<std::string>, ports::AuthError> sign_in_otp_code(
      const std::string& e) override {
    port_called("auth.sign_in_otp_code");
    return inner_.sign_in_otp_code(e);
  }
  std::expected<ports::AuthSession, ports::AuthError> sign_in(const std::string& e,
                                                              const std::string& c) override {
    port_called("auth.sign_in");
    return inner_.sign_in(e, c);
  }
  std::expected<bool, ports::AuthError> authenticate_access_token(const std::string& t) override {
    port_called("auth.authenticate_access_token");
    return inner_.authenticate_access_token(t);
  }
  std::expected<void, ports::AuthError> sign_out(const std::string& t) override {
    port_called("auth.sign_out");
    return inner_.sign_out(t);
  }
  // The optional id is forwarded as it came, present or empty, so the stub sees the same call as
  // it would without the wrapper.
  std::expected<ports::AuthCompany, ports::AuthError> create_company(
      const std::string& t, std::optional<std::int64_t> id, const ports::NewCompany& c) override {
    port_called("auth.create_company");
    return inner_.create_company(t, id, c);
  }
  std::expected<std::vector<ports::AuthCompany>, ports::AuthError> user_companies(
      const std::string& t) override {
    port_called("auth.user_companies");
    return inner_.user_companies(t);
  }

 private:
  stubs::AuthStub inner_;
};

// A new gateway method needs the same pair of steps, the log line and then the forward. A body
// whose only port call went unlogged would look as if it had not run.
class TracedUploads final : public ports::UploadsGateway {
 public:
  using E = ports::UploadsError;
  std::expected<ports::PresignedPost, E> presigned_url(const std::string& t, std::int64_t c,
                                                       const std::string& k) override {
    port_called("uploads.presigned_url");
    return inner_.presigned_url(t, c, k);
  }
  // The file's bytes arrive by value and are moved on, which spares a second copy of the whole
  // file.
  std::expected<void, E> upload_to_presigned(const ports::PresignedPost& p, const std::string& n,
                                             std::vector<std::uint8_t> b,
                                             const std::string& ct) override {
    port_called("uploads.upload_to_presigned");
    return inner_.upload_to_presigned(p, n, std::move(b), ct);
  }
  std::expected<Json, E> create_uploads(const std::string& t, std::int64_t c,
                                        const std::vector<ports::VelqUploadItem>& i) override {
    port_called("uploads.create_uploads");
    return inner_.create_uploads(t, c, i);
  }
  std::expected<Json, E> list_uploads(const std::string& t, std::int64_t c,
                                      const ports::QueryPairs& q) override {
    port_called("uploads.list_uploads");
    return inner_.list_uploads(t, c, q);
  }
  std::expected<void, E> retry_parsing(const std::string& t, std::int64_t c, const std::string& i,
                                       const std::optional<std::string>& f) override {
    port_called("uploads.retry_parsing");
    return inner_.retry_parsing(t, c, i, f);
  }
  std::expected<void, E> replace_existing(const std::string& t, std::int64_t c,
                                          const std::string& i) override {
    port_called("uploads.replace_existing");
    return inner_.replace_existing(t, c, i);
  }
  std::expected<void, E> delete_upload(const std::string& t, std::int64_t c,
                                       const std::string& i) override {
    port_called("uploads.delete_upload");
    return inner_.delete_upload(t, c, i);
  }
  std::expected<Json, E> get_document(const std::string& t, std::int64_t c, ports::ReviewKind k,
                                      const std::string& i) override {
    port_called("uploads.get_document");
    return inner_.get_document(t, c, k, i);
  }
  std::expected<Json, E> update_document(const std::string& t, std::int64_t c, ports::ReviewKind k,
                                         const std::string& i, const Json& b) override {
    port_called("uploads.update_document");
    return inner_.update_document(t, c, k, i, b);
  }
  std::expected<Json, E> change_approval_status(const std::string& t, std::int64_t c,
                                                ports::ReviewKind k, const std::string& i,
                                                const std::string& st) override {
    port_called("uploads.change_approval_status");
    return inner_.change_approval_status(t, c, k, i, st);
  }
  // The URL stays out of the log line, because a signed URL is itself a secret and the test for
  // secrets searches every captured line for it.
  std::expected<ports::FetchedFile, E> fetch_file(const std::string& u) override {
    port_called("uploads.fetch_file");
    return inner_.fetch_file(u);
  }
  std::expected<Json, E> vendor(const std::string& t, std::int64_t c,
                                const std::string& i) override {
    port_called("uploads.vendor");
    return inner_.vendor(t, c, i);
  }
  std::expected<Json, E> client(const std::string& t, std::int64_t c,
                                const std::string& i) override {
    port_called("uploads.client");
    return inner_.client(t, c, i);
  }
  std::expected<Json, E> search_vendors(const std::string& t, std::int64_t c,
                                        const std::string& term) override {
    port_called("uploads.search_vendors");
    return inner_.search_vendors(t, c, term);
  }
  std::expected<Json, E> company_usage(const std::string& t, std::int64_t c) override {
    port_called("uploads.company_usage");
    return inner_.company_usage(t, c);
  }

 private:
  stubs::UploadsStub inner_;
};

// The push store's reads traced; the stub's (empty) answers otherwise.
class TracedPushStore final : public ports::PushStore {
 public:
  // Writes leave a line as reads do, so a body that reaches the store first by a write is still
  // seen to have run.
  std::expected<void, ports::StoreError> insert_batch(const ports::NewPushBatch& b,
                                                      const std::string& c) override {
    port_called("push_store.insert_batch");
    return inner_.insert_batch(b, c);
  }
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> claim_due(
      const std::string& c, const std::string& g, support::UtcTime now, std::size_t n) override {
    port_called("push_store.claim_due");
    return inner_.claim_due(c, g, now, n);
  }
  std::expected<void, ports::StoreError> record_dispatch(
      const support::Uuid& id, const std::string& status, const ports::Counts& counts,
      const std::optional<std::string>& errors,
      const std::optional<std::string>& warnings) override {
    port_called("push_store.record_dispatch");
    return inner_.record_dispatch(id, status, counts, errors, warnings);
  }
  std::expected<void, ports::StoreError> mark_done(const support::Uuid& id) override {
    port_called("push_store.mark_done");
    return inner_.mark_done(id);
  }
  std::expected<void, ports::StoreError> mark_failed(const support::Uuid& id,
                                                     const std::string& error, std::uint32_t delay,
                                                     bool dead) override {
    port_called("push_store.mark_failed");
    return inner_.mark_failed(id, error, delay, dead);
  }
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session(
      const support::Uuid& id) override {
    port_called("push_store.list_session");
    return inner_.list_session(id);
  }
  std::expected<std::vector<ports::PushBatch>, ports::StoreError> list_session_light(
      const support::Uuid& id) override {
    port_called("push_store.list_session_light");
    return inner_.list_session_light(id);
  }
  std::expected<std::optional<support::Uuid>, ports::StoreError> latest_session_id(
      const std::string& c, const std::string& g) override {
    port_called("push_store.latest_session_id");
    return inner_.latest_session_id(c, g);
  }
  std::expected<std::vector<ports::PushSessionSummary>, ports::StoreError> session_history(
      const std::string& c, const std::string& g, std::uint64_t limit) override {
    port_called("push_store.session_history");
    return inner_.session_history(c, g, limit);
  }
  std::expected<std::optional<support::UtcTime>, ports::StoreError> session_updated_at(
      const support::Uuid& id) override {
    port_called("push_store.session_updated_at");
    return inner_.session_updated_at(id);
  }
  std::expected<std::optional<support::UtcTime>, ports::StoreError> last_finished_at(
      const std::string& c, const std::string& g) override {
    port_called("push_store.last_finished_at");
    return inner_.last_finished_at(c, g);
  }

 private:
  stubs::PushStoreStub inner_;
};

// Starts from the stubbed state and swaps in the traced ports, so every port not replaced here
// keeps its stub.
AppState traced_stub_state() {
  AppState s = AppState::stubbed();
  s.vault = std::make_shared<TracedVault>();
  s.auth = std::make_shared<TracedAuth>();
  // The forwarding port calls the given function with each operation's name, so one lambda does
  // the work of a wrapper class. The added prefix gives the lines the same form as the others,
  // port first and then operation.
  s.tally = std::make_shared<test::ForwardingTally>(
      std::make_shared<stubs::TallyStub>(),
      [](std::string_view operation) { port_called("tally." + std::string(operation)); });
  s.push_store = std::make_shared<TracedPushStore>();
  // Built after s.tally is replaced, because the engine is given that pointer. Built earlier, it
  // would hold the untraced stub and its calls would leave no line.
  s.engine = std::make_shared<TallyEngine>(s.tally);
  s.uploads = std::make_shared<TracedUploads>();
  return s;
}

// The lines a body left, in order: its not-ready line, or the port calls it made.
std::vector<Json> body_events(const vq::test::LogCapture& capture) {
  std::vector<Json> out;
  for (auto& e : capture.events()) {
    const auto& message = e["fields"]["message"];
    // The message is a reference into the event, so it is compared before the event is moved out.
    if (message == "command body not ready" || message == kPortCalled) out.push_back(std::move(e));
  }
  return out;
}

// GoogleTest makes a new fixture for each test, so no test sees another's state or pool. The table
// is built from the two members above it and is destroyed before them.
class CommandTableTest : public ::testing::Test {
 protected:
  support::TaskPool pool_{{.min_threads = 1, .max_threads = 64}};
  SharedState state_ = std::make_shared<const AppState>(traced_stub_state());
  CommandTable table_{state_, pool_};

  // Sends a command through the fixture's table and returns its answer once the pool is quiet.
  Outcome run(const std::string& command, Json args = Json::object()) {
    Probe probe;
    table_.dispatch(probe.call(command, std::move(args)));
    auto out = probe.wait();
    // Draining the pool comes before the count, so a second answer or a late log line from the
    // same task is included in what the caller checks.
    pool_.wait_idle();
    EXPECT_EQ(probe.answers(), 1) << command;
    return out;
  }
};

// The names as the samples list them, a second source to hold against the table's own. Several
// loops rely on the positions: 0 is app_info, 1 to 49 are the application commands and 50 to 53
// the update commands.
const std::vector<std::string> kNames = [] {
  std::vector<std::string> names;
  for (const auto& sample : testing::command_samples()) names.push_back(sample.name);
  return names;
}();

TEST_F(CommandTableTest, TheFiftyFourNamesInOrder) {
  const auto& names = CommandTable::names();
  ASSERT_EQ(names.size(), 54u);
  ASSERT_EQ(kNames.size(), 54u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], kNames[i]);
    // The bounds are met exactly: app_info has 8 characters and uploads_create_vendor_ledger has
    // 28.
    EXPECT_GE(names[i].size(), 8u);
    EXPECT_LE(names[i].size(), 28u);
    EXPECT_TRUE(CommandTable::is_command(names[i]));
  }
  // A set drops duplicates, so 54 entries here mean that all names differ.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 54u);
}

TEST_F(CommandTableTest, NearMissesAreNotHandledAndTheShellTextNamesThem) {
  // The fixed cases cover wrong case, stray spaces, a character too few or too many, and names of
  // 29 characters, one longer than the longest command.
  std::vector<std::string> misses = {"",
                                     "app_inf",
                                     "App_info",
                                     "APP_INFO",
                                     "app_info ",
                                     " app_info",
                                     "app_infox",
                                     "tally_push_star",
                                     "Tally_push_start",
                                     "uploads_vendor_ledgers_",
                                     "uploads_create_vendor_ledgerx",
                                     std::string(29, 'a'),
                                     "shell:open_url",
                                     "update_check\0x"};
  // Each real name gives three more candidates. For tally_connect they are Tally_connect,
  // tally_connects and tally_connec.
  for (const auto& name : kNames) {
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    misses.push_back(upper);
    // Some candidates are real commands: uploads_vendor with an s is uploads_vendors, and
    // uploads_vendors without its last letter is uploads_vendor. The loop below skips those.
    misses.push_back(name + "s");
    misses.push_back(name.substr(0, name.size() - 1));
  }
  for (const auto& name : misses) {
    if (CommandTable::is_command(name)) continue;  // a prefix that is itself a command
    Probe probe;
    Invocation call = probe.call(name);
    // A false result must leave the invocation whole, because reject_not_found then needs both its
    // name and its reject callback. Had the table moved from it, the caller could no longer
    // answer.
    EXPECT_FALSE(table_.invoke_handler(call)) << name;
    EXPECT_EQ(call.command, name);  // released untouched
    EXPECT_TRUE(static_cast<bool>(call.resolve));
    EXPECT_FALSE(probe.answered());
    reject_not_found(call);
    const auto out = probe.wait();
    EXPECT_FALSE(out.resolved);
    EXPECT_EQ(out.value, Json("Command " + name + " not found"));
  }
  // dispatch does both steps.
  Probe probe;
  table_.dispatch(probe.call("tally_Push_start"));
  EXPECT_EQ(probe.wait().value, "Command tally_Push_start not found");
}

TEST_F(CommandTableTest, AppInfoAnswersOnTheCallingThreadWithEveryPortStubbed) {
  vq::test::LogCapture capture;
  Probe probe;
  Invocation call = probe.call("app_info");
  EXPECT_TRUE(table_.invoke_handler(call));
  // Asked without waiting, so an answer that came later from a pool thread would fail here.
  ASSERT_TRUE(probe.answered());  // before invoke_handler returned
  const auto out = probe.wait();
  EXPECT_TRUE(out.resolved);
  EXPECT_EQ(out.thread, std::this_thread::get_id());
  // Comparing the text and not the parsed value pins the order of the members as well. The profile
  // comes from kBuildProfile, so the test holds in whichever profile it is built.
  EXPECT_EQ(out.value.dump(),
            std::string(R"({"name":"vq-application","version":"0.8.1","build_profile":")") +
                kBuildProfile + "\"}");
  // It needs no state at all.
  CommandTable stateless(CommandTable::StateSource([] { return SharedState(); }), pool_);
  Probe second;
  stateless.dispatch(second.call("app_info"));
  EXPECT_TRUE(second.wait().resolved);
}

// Commands whose span is opened at DEBUG; the other application commands use INFO. The span test
// takes its expectation from this set, so a change of a span's level must be made here too.
const std::set<std::string> kDebugSpans = {
    "auth_companies",         "dashboard_section",        "tally_active_company",
    "tally_heartbeat",        "tally_link_status",        "tally_open_company_profile",
    "tally_push_history",     "tally_push_session",       "tally_push_status",
    "uploads_client",         "uploads_company_usage",    "uploads_document",
    "uploads_invoice",        "uploads_line_meta_map",    "uploads_list",
    "uploads_pushed",         "uploads_reconcile_pushed", "uploads_vendor",
    "uploads_vendor_ledgers", "uploads_vendors"};

// Gives the log target under which a command's span is filtered. The fallback is right just for
// the commands at positions 1 to 49, where what remains after the three prefixes is uploads;
// app_info and the update commands must not be passed in.
std::string family_target(const std::string& name) {
  if (name.starts_with("auth_")) return "vq_application::commands::auth";
  if (name.starts_with("dashboard_")) return "vq_application::commands::dashboard";
  if (name.starts_with("tally_")) return "vq_application::commands::tally";
  return "vq_application::commands::uploads";
}

// Runs each command twice under different log filters and checks that its body's lines carry the
// command's span exactly when the filter lets that span open.
TEST_F(CommandTableTest, EveryApplicationCommandRunsItsBodyInsideItsSpan) {
  // Position 0, app_info, and the update commands from 50 on are left out, as other tests cover
  // them.
  for (std::size_t i = 1; i <= 49; ++i) {
    const std::string name = kNames[i];
    const std::string target = family_target(name);
    const bool info = !kDebugSpans.contains(name);
    // With the family's target at INFO only INFO spans are open; with it off, none is.
    for (const bool family_on : {true, false}) {
      // The general commands target stays at DEBUG so that the port lines are captured, while the
      // family's own target decides about the span. For tally_connect the first filter is
      // "vq_application::commands=debug,vq_application::commands::tally=info".
      vq::test::LogCapture capture("vq_application::commands=debug," + target +
                                   (family_on ? "=info" : "=off"));
      const auto out = run(name, testing::sample_args(name));
      // With valid arguments a refusal is the command error, never the shell's text.
      if (!out.resolved) {
        ASSERT_TRUE(out.value.is_object()) << name << " " << out.value.dump();
        EXPECT_EQ(out.value["correlation_id"].get<std::string>().size(), 36u);
      }
      const auto events = body_events(capture);
      // Without a single event the loop below would check nothing and the test would pass for a
      // body that did not run.
      ASSERT_FALSE(events.empty()) << name;
      // For tally_connect, an INFO span, this is true and then false over the two rounds. For
      // tally_heartbeat, a DEBUG span, it is false in both.
      const bool span_open = family_on && info;
      for (const auto& event : events) {
        ASSERT_EQ(event.contains("span"), span_open) << name << " " << event.dump();
        if (span_open) {
          EXPECT_EQ(event["span"]["name"], name);
          // Exactly one span means that the command's span is not nested in another, such as one
          // left open on the same pool thread by an earlier task.
          EXPECT_EQ(event["spans"].size(), 1u);
        }
      }
      const auto not_ready = capture.with_message("command body not ready");
      // Applies only to a command whose body is still a placeholder. It must log its line once and
      // refuse with the not-ready code; for the others the list is empty and this block is
      // skipped.
      if (!not_ready.empty()) {
        ASSERT_EQ(not_ready.size(), 1u) << name;
        EXPECT_EQ(not_ready[0]["fields"]["command"], name);
        ASSERT_FALSE(out.resolved) << name;
        EXPECT_EQ(out.value["type"], "internal") << name;
        EXPECT_EQ(out.value["code"], commands::kNotReadyCode) << name;
      }
    }
  }
}

// The members of each command's span object (recorded fields, then "name"), with the sample
// arguments and every optional argument left out. A span field "name" is written as
// "name_field".
const std::map<std::string, std::vector<std::string>> kSpanMembers = {
    {"auth_sign_in_password", {"email"}},
    {"auth_send_otp", {"email"}},
    {"auth_verify_otp", {"email"}},
    {"auth_create_company", {"input"}},
    {"dashboard_section", {"section"}},
    {"tally_connect", {"name_field", "company_id"}},
    {"tally_set_active_company", {"company_id"}},
    {"tally_push_session", {"session_id"}},
    {"uploads_list", {"query"}},
    {"uploads_upload_file", {"path"}},
    {"uploads_create", {"items"}},
    {"uploads_retry", {"id", "force_type"}},
    {"uploads_delete", {"id"}},
    {"uploads_bulk_destroy", {"ids"}},
    {"uploads_invoice", {"kind", "id"}},
    {"uploads_save_invoice", {"kind", "id"}},
    {"uploads_approve", {"kind", "id", "status"}},
    {"uploads_document", {}},
    {"uploads_vendor", {"id"}},
    {"uploads_client", {"id"}},
    {"uploads_vendors", {"term"}},
    {"uploads_create_vendor_ledger", {"party"}},
    {"uploads_set_client", {"id", "client_name", "client_gst"}},
    {"uploads_push_to_tally", {"kind", "id", "expense_ledger", "amounts", "legs", "inventory"}},
    {"uploads_delete_posted", {"kind", "id"}},
    {"uploads_replace_existing", {"id"}},
    {"uploads_reconcile_pushed", {"kind", "id"}},
};

// "client_gst" -> "clientGst"; "name_field" is the argument "name".
std::string argument_key(const std::string& member) {
  // In the span object "name" already holds the command's own name, so an argument of that name is
  // recorded under a different member and needs its own mapping back.
  if (member == "name_field") return "name";
  std::string out;
  bool upper = false;
  for (char c : member) {
    // The underscore is dropped and sets a flag that raises the next letter alone, so
    // expense_ledger becomes expenseLedger.
    if (c == '_') {
      upper = true;
    } else {
      out.push_back(upper ? static_cast<char>(std::toupper(c)) : c);
      upper = false;
    }
  }
  return out;
}

// Checks the span's members in both directions: a field left out fails, and so does one added,
// which matters because an added field could put an argument into the log.
TEST_F(CommandTableTest, EverySpanRecordsExactlyItsFields) {
  for (std::size_t i = 1; i <= 49; ++i) {
    const std::string name = kNames[i];
    // The lowest level opens the DEBUG spans as well, so every command in the loop has a span to
    // look at.
    vq::test::LogCapture capture("trace");
    const Json args = testing::sample_args(name);
    run(name, args);
    const auto events = body_events(capture);
    ASSERT_FALSE(events.empty()) << name;
    // The first event is enough, since the test above already holds every event of a body to the
    // same span.
    const Json& span = events[0]["span"];
    std::vector<std::string> members;
    for (auto it = span.begin(); it != span.end(); ++it) members.push_back(it.key());
    // A command that is not in the map records no arguments, so just "name" is left. For
    // uploads_invoice the list becomes kind, id, name, and the comparison includes the order.
    auto expected =
        kSpanMembers.contains(name) ? kSpanMembers.at(name) : std::vector<std::string>{};
    expected.push_back("name");
    EXPECT_EQ(members, expected) << name << " " << span.dump();
    EXPECT_EQ(span["name"], name);
    // Text and integer arguments are recorded as they came.
    for (const auto& member : expected) {
      // Without this skip, tally_connect's argument called "name" would be looked up and compared
      // with the command's name.
      if (member == "name") continue;
      const auto arg = args.find(argument_key(member));
      // Objects and lists are left out because the span holds them as text, not as the value that
      // was sent. An argument that was not sent is not found and is skipped too.
      if (arg != args.end() && (arg->is_string() || arg->is_number_integer())) {
        EXPECT_EQ(span[member], *arg) << name << "." << member;
      }
    }
  }
}

TEST_F(CommandTableTest, RequiredKeysAreReadInTableOrder) {
  // Leaving out the keys from the i-th on names the i-th key: each one is required, is spelt as
  // the table spells it, and is read after the ones before it.
  for (std::size_t i = 1; i <= 49; ++i) {
    const std::string name = kNames[i];
    // The samples hold the required arguments and no optional ones, so every key found here must
    // be missed when it is left out.
    const Json args = testing::sample_args(name);
    std::vector<std::string> keys;
    for (auto it = args.begin(); it != args.end(); ++it) keys.push_back(it.key());
    // For auth_sign_in_password, k = 0 sends {} and must name email; k = 1 sends email alone and
    // must name password. A command without arguments has no keys and skips the loop.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      Json partial = Json::object();
      for (std::size_t j = 0; j < k; ++j) partial[keys[j]] = args[keys[j]];
      const auto out = run(name, partial);
      EXPECT_EQ(out.value, Json("invalid args `" + keys[k] + "` for command `" + name +
                                "`: command " + name + " missing required key " + keys[k]))
          << partial.dump();
    }
  }
}

// Sends each optional argument twice. The wrong value shows that the key is read at all, and the
// valid one shows what reaches the span, since a misspelt key would otherwise be ignored like any
// extra one.
TEST_F(CommandTableTest, OptionalArgumentsAreReadUnderTheirKeysAndRecorded) {
  struct Case {
    const char* command;
    const char* key;     // the optional argument
    Json value;          // a valid value
    const char* member;  // its span field
    Json recorded;       // what the span records
  } cases[] = {
      {"uploads_retry", "forceType", "sales", "force_type", "sales"},
      {"uploads_create_vendor_ledger", "party", "client", "party", "client"},
      {"uploads_set_client", "clientGst", "29ABCDE1234F1Z5", "client_gst", "29ABCDE1234F1Z5"},
      {"uploads_push_to_tally",
       "amounts",
       {{"total", 5}},
       "amounts",
       R"({"taxable":null,"cgst":null,"sgst":null,"igst":null,"total":5.0})"},
      {"uploads_push_to_tally", "legs",
       Json::array({{{"ledger", "Freight"}, {"group", "Indirect Expenses"}, {"amount", 50}}}),
       "legs", R"([{"ledger":"Freight","group":"Indirect Expenses","amount":50.0,"hsn":null}])"},
      {"uploads_push_to_tally", "inventory", Json::array(), "inventory", "[]"},
  };
  for (const auto& c : cases) {
    vq::test::LogCapture capture;
    // A value of the wrong shape is refused under this key, so the key is read.
    Json wrong = testing::sample_args(c.command);
    // A boolean fits none of these arguments, which take text, a record or a list, so one wrong
    // value serves all the cases.
    wrong[c.key] = true;
    const auto refused = run(c.command, wrong);
    // A plain string marks a refusal by the argument reader; a refusal by the body would be an
    // error object.
    ASSERT_TRUE(refused.value.is_string()) << c.key << " " << refused.value.dump();
    // Only the start is compared, because the rest of the text depends on the type that was
    // expected.
    EXPECT_TRUE(refused.value.get<std::string>().starts_with(
        std::string("invalid args `") + c.key + "` for command `" + c.command + "`: invalid type"))
        << refused.value.dump();
    // A valid value reaches the span.
    capture.clear();
    Json given = testing::sample_args(c.command);
    given[c.key] = c.value;
    // An object here is the body's own error from the stubbed state, which shows that the
    // arguments were accepted.
    EXPECT_TRUE(run(c.command, given).value.is_object()) << c.key;
    const auto events = body_events(capture);
    ASSERT_FALSE(events.empty());
    // Records and lists are recorded as JSON text after they were read, not as sent. For {"total":
    // 5} the text has all five fields, with null for the four absent ones and 5 written as 5.0.
    EXPECT_EQ(events[0]["span"][c.member], c.recorded) << c.command << " " << c.key;
  }
}

// One set of arguments and the exact refusal it must cause, or no refusal at all.
struct ArgCase {
  const char* command;
  Json args;
  const char* rejection;  // nullptr: the body runs
};

TEST_F(CommandTableTest, ArgumentFailuresAreRejectedBeforeTheBody) {
  // Numbers sit at the edges of their types: 9223372036854775808 is one above the largest i64 and
  // 4294967296 one above the largest u32. The smallest i64 is accepted; it is written as a
  // subtraction because its digits without the sign do not fit a long long. Records may come as
  // arrays in field order, where trailing optional fields can be left off, but eight elements for
  // seven fields are refused.
  const ArgCase cases[] = {
      {"tally_set_active_company", Json::object(),
       "invalid args `companyId` for command `tally_set_active_company`: command "
       "tally_set_active_company missing required key companyId"},
      {"tally_set_active_company",
       {{"companyId", "7"}},
       "invalid args `companyId` for command `tally_set_active_company`: invalid type: string "
       "\"7\", expected i64"},
      {"tally_set_active_company",
       {{"companyId", 9223372036854775808ull}},
       "invalid args `companyId` for command `tally_set_active_company`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"tally_set_active_company",
       {{"companyId", 7.5}},
       "invalid args `companyId` for command `tally_set_active_company`: invalid type: floating "
       "point `7.5`, expected i64"},
      {"tally_set_active_company", Json::array({7}),
       "invalid args `companyId` for command `tally_set_active_company`: command "
       "tally_set_active_company missing required key companyId"},
      // The first argument that cannot be read is the one named.
      {"auth_sign_in_password", Json::object(),
       "invalid args `email` for command `auth_sign_in_password`: command auth_sign_in_password "
       "missing required key email"},
      {"auth_sign_in_password",
       {{"email", "a@b.in"}},
       "invalid args `password` for command `auth_sign_in_password`: command "
       "auth_sign_in_password missing required key password"},
      {"auth_send_otp",
       {{"email", nullptr}},
       "invalid args `email` for command `auth_send_otp`: invalid type: null, expected a string"},
      {"auth_create_company",
       {{"input", Json::object()}},
       "invalid args `input` for command `auth_create_company`: missing field `name`"},
      {"auth_create_company",
       {{"input", Json::array({"a", "b", "c", "d", "e", "f", "g", "h"})}},
       "invalid args `input` for command `auth_create_company`: invalid length 8, expected 7 "
       "elements"},
      {"auth_create_company",
       {{"input", "Acme"}},
       "invalid args `input` for command `auth_create_company`: invalid type: string \"Acme\", "
       "expected a map or a sequence"},
      {"uploads_list",
       {{"query", {{"page", -1}}}},
       "invalid args `query` for command `uploads_list`: invalid value: integer `-1`, expected "
       "u32"},
      {"uploads_list",
       {{"query", {{"per_page", 4294967296ll}}}},
       "invalid args `query` for command `uploads_list`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"uploads_bulk_destroy",
       {{"ids", {1, "2"}}},
       "invalid args `ids` for command `uploads_bulk_destroy`: invalid type: string \"2\", "
       "expected i64"},
      {"uploads_upload_file",
       {{"path", "/a"}, {"onProgress", 5}},
       "invalid args `onProgress` for command `uploads_upload_file`: invalid type: integer `5`, "
       "expected a channel {\"__vqChannel\": id}"},
      {"uploads_upload_file",
       {{"path", "/a"}},
       "invalid args `onProgress` for command `uploads_upload_file`: command uploads_upload_file "
       "missing required key onProgress"},
      {"uploads_push_to_tally",
       {{"kind", "purchase"}, {"id", "5"}, {"expenseLedger", "P"}, {"legs", {{{"ledger", "L"}}}}},
       "invalid args `legs` for command `uploads_push_to_tally`: missing field `group`"},
      // Accepted shapes: absent or null optionals, records as arrays in field order, extra keys.
      {"uploads_retry", {{"id", "5"}, {"forceType", nullptr}}, nullptr},
      {"uploads_retry", {{"id", "5"}, {"extra", true}}, nullptr},
      {"auth_create_company", {{"input", Json::array({"Acme", "29ABCDE1234F1Z5"})}}, nullptr},
      {"auth_create_company",
       {{"input", {{"name", "Acme"}, {"gstin", nullptr}, {"x", 1}}}},
       nullptr},
      {"uploads_push_to_tally",
       {{"kind", "sales"},
        {"id", "5"},
        {"expenseLedger", "Sales"},
        {"amounts", Json::array({100.5, nullptr, 9})},
        {"legs", Json::array({Json::array({"Freight", "", 50})})},
        {"inventory", nullptr}},
       nullptr},
      {"tally_set_active_company", {{"companyId", -9223372036854775807ll - 1}}, nullptr},
  };
  for (const auto& c : cases) {
    vq::test::LogCapture capture;
    const auto out = run(c.command, c.args);
    // Holds for the accepted cases too, because with the stubbed ports their bodies refuse as
    // well. What separates the two kinds is whether a body left a line.
    EXPECT_FALSE(out.resolved);
    if (c.rejection) {
      EXPECT_EQ(out.value, Json(c.rejection)) << c.command << " " << c.args.dump();
      // No event means that no port was called, so a bad argument cannot leave a command half
      // done.
      EXPECT_TRUE(body_events(capture).empty()) << c.command << " " << c.args.dump();
    } else {
      // The answer is part of the message, so a case wrongly refused by the argument reader shows
      // its text.
      EXPECT_FALSE(body_events(capture).empty())
          << c.command << " " << c.args.dump() << " -> " << out.value.dump();
    }
  }
}

// A bytes payload has no keys to look up. It must cause a refusal that says so, not the one for a
// missing key.
TEST_F(CommandTableTest, BytesPayloadIsRefusedForAnArgument) {
  Probe probe;
  table_.dispatch(probe.bytes_call("uploads_delete"));
  EXPECT_EQ(probe.wait().value,
            "invalid args `id` for command `uploads_delete`: command uploads_delete expected a "
            "value for key id but the IPC call used a bytes payload");
  // A command without arguments does not look at the payload.
  Probe none;
  // This command takes no arguments, so the same payload must not stop it, and it answers idle
  // from the empty push store.
  table_.dispatch(none.bytes_call("tally_push_status"));
  EXPECT_EQ(none.wait().value["state"], "idle");
}

// Runs seven commands that carry sensitive values, then searches the whole log for those values
// and checks what the spans recorded in their place.
TEST_F(CommandTableTest, SpansRecordTheirArgumentsButNoSecrets) {
  vq::test::LogCapture capture;
  // The values are unusual enough that finding one in the log can only mean that it was written
  // from the arguments.
  const std::string password = "hunter2-Pa55word";
  const std::string otp = "493817";
  const std::string signed_url = "https://store.example/doc.pdf?X-Amz-Signature=deadbeef42";
  run("auth_sign_in_password", {{"email", "owner@acme.in"}, {"password", password}});
  run("auth_verify_otp", {{"email", "owner@acme.in"}, {"otpCode", otp}});
  run("uploads_document", {{"url", signed_url}});
  run("uploads_save_invoice",
      {{"kind", "purchase"}, {"id", "77"}, {"body", {{"note", "private-body-text"}}}});
  run("uploads_create_vendor_ledger",
      {{"draft", {{"name", "Hidden Draft Ledger"}, {"group", "Sundry Creditors"}}},
       {"party", "vendor"}});
  run("uploads_retry", {{"id", "5"}});
  run("uploads_push_to_tally", {{"kind", "purchase"},
                                {"id", "9"},
                                {"expenseLedger", "Freight"},
                                {"amounts", {{"total", 118}}}});
  // Searches the raw lines, so a leak in a message or an error counts as well as one in a span.
  // The signature's parameter name is listed on its own to catch a URL that was logged only in
  // part.
  vq::test::expect_no_secret(capture.lines(), {password, otp, signed_url, "X-Amz-Signature",
                                               "private-body-text", "Hidden Draft Ledger"});
  const auto events = body_events(capture);
  // Seven commands must leave seven events, one each, because the checks below pair them by
  // position. A body that makes a second port call shifts the positions after it.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0]["span"].dump(),
            R"({"email":"owner@acme.in","name":"auth_sign_in_password"})");
  EXPECT_EQ(events[1]["span"].dump(), R"({"email":"owner@acme.in","name":"auth_verify_otp"})");
  EXPECT_EQ(events[2]["span"].dump(), R"({"name":"uploads_document"})");
  // The kind and the id are recorded but the body is not, not even as an empty member. The same
  // holds for the draft in the next check.
  EXPECT_EQ(events[3]["span"].dump(),
            R"({"kind":"purchase","id":"77","name":"uploads_save_invoice"})");
  EXPECT_EQ(events[4]["span"].dump(),
            R"({"party":"vendor","name":"uploads_create_vendor_ledger"})");
  // An optional argument that was not given is recorded as the text "null", not as a JSON null.
  EXPECT_EQ(events[5]["span"].dump(), R"({"id":"5","force_type":"null","name":"uploads_retry"})");
  EXPECT_EQ(events[6]["span"]["amounts"],
            R"({"taxable":null,"cgst":null,"sgst":null,"igst":null,"total":118.0})");
  EXPECT_EQ(events[6]["span"]["legs"], "null");
  EXPECT_EQ(events[6]["span"]["expense_ledger"], "Freight");
}

// The argument reader turns {"__vqChannel": 42} into a call of open_channel with that id, and the
// probe keeps the id for the check.
TEST_F(CommandTableTest, ProgressChannelIsOpenedFromTheArgument) {
  Probe probe;
  table_.dispatch(probe.call("uploads_upload_file",
                             {{"path", "/tmp/a.pdf"}, {"onProgress", {{"__vqChannel", 42}}}}));
  EXPECT_TRUE(probe.wait().value.contains("code"));  // the body ran and answered
  // Comparing the whole list shows that the channel was opened once and not again by the body.
  EXPECT_EQ(probe.opened_channels(), (std::vector<std::int64_t>{42}));
  Probe bad;
  table_.dispatch(bad.call("uploads_upload_file",
                           {{"path", "/tmp/a.pdf"}, {"onProgress", {{"__vqChannel", 0}}}}));
  // Zero has the right type but is not a usable id, so it is refused while the arguments are read
  // and the answer is a plain string.
  EXPECT_NE(bad.wait().value.get<std::string>().find("expected a positive channel id"),
            std::string::npos);
  // The refusal must come before open_channel is called, or a channel would be opened for a
  // command that does not run.
  EXPECT_TRUE(bad.opened_channels().empty());
}

TEST_F(CommandTableTest, StateNotBuiltYetIsAPlainRejection) {
  // The source hands out a null state, as happens when a call arrives before the state exists. The
  // command must notice this before it uses any port.
  CommandTable early(CommandTable::StateSource([] { return SharedState(); }), pool_);
  Probe probe;
  early.dispatch(probe.call("tally_push_status"));
  EXPECT_EQ(probe.wait().value, "application state is not ready");
}

// Update commands whose check blocks until `parties` calls are inside it at once.
class BlockingUpdates final : public UpdateCommands {
 public:
  // The latch counts down once and cannot be reset, so an instance allows at most this many calls
  // of check_now. Fewer leave the callers blocked.
  explicit BlockingUpdates(std::ptrdiff_t parties) : together_(parties) {}
  std::expected<Json, std::string> check() override { return Json(nullptr); }
  std::expected<Json, std::string> check_now() override {
    // Each caller counts down and then waits for the rest, so with two parties neither returns
    // until both are running at the same moment.
    together_.arrive_and_wait();
    return Json{{"version", "0.9.0"}};
  }
  // The byte 0xFF cannot occur in UTF-8. The call itself succeeds, and the failure comes later,
  // when the answer is written as JSON.
  std::expected<Json, std::string> pending() override { return Json("\xff not text"); }
  std::expected<Json, std::string> install() override {
    return std::unexpected(std::string("signature check failed"));
  }

 private:
  std::latch together_;
};

// The latch makes this certain and not a matter of timing: if the table ran the two calls one
// after the other, the first would block for good and both waits would time out.
TEST_F(CommandTableTest, TwoCallsOfOneCommandRunAsIndependentTasks) {
  auto updates = std::make_shared<BlockingUpdates>(2);
  CommandTable table(state_, pool_, updates);
  Probe first, second;
  table.dispatch(first.call("update_check_now"));
  table.dispatch(second.call("update_check_now"));  // neither answers unless both run at once
  const auto a = first.wait();
  const auto b = second.wait();
  EXPECT_TRUE(a.resolved);
  EXPECT_TRUE(b.resolved);
  EXPECT_EQ(a.value.dump(), R"({"version":"0.9.0"})");
  // Both tasks are inside the latch together, so they must be on two different threads.
  EXPECT_NE(a.thread, b.thread);
}

TEST_F(CommandTableTest, UpdateFailuresArePlainStrings) {
  // The count of 1 plays no part, as check_now is not called on this table.
  CommandTable with(state_, pool_, std::make_shared<BlockingUpdates>(1));
  Probe install;
  with.dispatch(install.call("update_install"));
  const auto out = install.wait();
  EXPECT_FALSE(out.resolved);
  // The component's text is passed on as it is, without a type, a code or a correlation id.
  EXPECT_EQ(out.value, "signature check failed");
  // A result the JSON writer cannot write is rejected with the writer's text.
  Probe pending;
  with.dispatch(pending.call("update_pending"));
  const auto p = pending.wait();
  // The component returned a value, yet the page gets a rejection. Without this conversion the
  // writer's exception would leave the call without an answer.
  EXPECT_FALSE(p.resolved);
  EXPECT_NE(p.value.get<std::string>().find("UTF-8"), std::string::npos);
  // Without an update component every update command says so.
  for (const char* name :
       {"update_check", "update_check_now", "update_pending", "update_install"}) {
    // run() uses the fixture's table, which was built without an update component.
    const auto r = run(name);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.value, kUpdaterNotAvailable) << name;
  }
}

// The page's thread must be free again as soon as a command is handed over, however long the
// command takes.
TEST_F(CommandTableTest, DispatchReturnsBeforeTheCommandFinishes) {
  auto updates = std::make_shared<BlockingUpdates>(2);
  CommandTable table(state_, pool_, updates);
  Probe first;
  table.dispatch(first.call("update_check_now"));  // blocks in its task until a second call
  // This cannot fail by chance, because the first call waits for a second arrival and none has
  // been sent yet.
  EXPECT_FALSE(first.answered());
  Probe second;
  // Besides being checked itself, the second call releases the first. Without it the first task
  // would stay blocked on the pool.
  table.dispatch(second.call("update_check_now"));
  EXPECT_TRUE(first.wait().resolved);
  EXPECT_TRUE(second.wait().resolved);
}

}  // namespace
}  // namespace vq::app
