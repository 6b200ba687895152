// Pushes end to end through the command table: the fake Tally gateway and the fake integrations
// service over loopback, the real encrypted store and vault, the virtual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "application/commands/table.hpp"
#include "application/push/batches.hpp"
#include "application/push/pull.hpp"
#include "application/push/schedule.hpp"
#include "application/push/sync.hpp"
#include "application/push/worker.hpp"
#include "application/push_engine/push_world.hpp"
#include "common/capturing_event_bus.hpp"
#include "common/log_capture.hpp"
#include "support/fakes/forwarding_tally.hpp"
#include "support/fakes/push_store.hpp"
#include "support/record.hpp"

namespace vq::app::push {
namespace {

using namespace std::chrono_literals;
using ports::BatchState;
using support::Json;
using support::Uuid;

ports::TallyGroup group(std::string name, std::optional<std::string> parent, std::int64_t alter) {
  ports::TallyGroup g;
  // The guid is built from the name, so it has to be set before the name is moved out on the next
  // line. The ledger helper keeps the same order.
  g.guid = "grp-" + name;
  g.name = std::move(name);
  g.parent = std::move(parent);
  g.alter_id = alter;
  return g;
}

ports::TallyLedger ledger(std::string name, std::string parent, std::optional<std::string> primary,
                          std::int64_t alter) {
  ports::TallyLedger l;
  l.guid = "led-" + name;
  l.name = std::move(name);
  l.parent = std::move(parent);
  l.primary_group = std::move(primary);
  l.alter_id = alter;
  return l;
}

ports::TallyVoucher sale(int i, std::int64_t alter) {
  ports::TallyVoucher v;
  v.guid = fmt::format("vch-{:05}", i);
  v.alter_id = alter;
  // 14 months: May 2024 to June 2025 (the virtual clock stands at 15 June 2025).
  const int month_index = i % 14;
  // Months are counted from a zero-based May, so the year carries by division. i = 7 gives 11,
  // December 2024; i = 8 gives 12, January 2025; i = 13 gives 17, which with its day is 14 June
  // 2025. The last sale therefore falls one day before the clock's today and none lies in the
  // future.
  const int y = 2024 + (4 + month_index) / 12;
  const int m = (4 + month_index) % 12 + 1;
  v.date = fmt::format("{:04}{:02}{:02}", y, m, 1 + i % 14);
  v.voucher_type = "Sales";
  v.number = std::to_string(i);
  v.party = "Customer 1";
  ports::TallyVoucherEntry party;
  party.ledger = "Customer 1";
  party.is_deemed_positive = true;
  party.amount = "-100.00";
  ports::TallyVoucherEntry income;
  income.ledger = "Income 1";
  income.amount = "100.00";
  v.entries = {party, income};
  return v;
}

// Three levels of groups (pulled children first), 20 ledgers, 5 stock items, `vouchers` sales.
Json books(int vouchers, std::vector<ports::TallyVoucher> extra = {},
           std::vector<ports::TallyLedger> extra_ledgers = {}) {
  // AlterIDs run on through the masters without a gap: groups 1 to 4, customers 5 to 14, incomes
  // 15 to 24, stock items 25 to 29. Tests rely on 29 as the highest master, so adding a master
  // here changes the watermarks they expect.
  std::vector<ports::TallyGroup> groups = {
      group("Mumbai Retail", "Retail Debtors", 3), group("Retail Debtors", "Sundry Debtors", 2),
      group("Sundry Debtors", std::nullopt, 1), group("Sales Accounts", std::nullopt, 4)};
  std::vector<ports::TallyLedger> ledgers;
  for (int i = 1; i <= 10; ++i) {
    ledgers.push_back(
        ledger("Customer " + std::to_string(i), "Mumbai Retail", "Sundry Debtors", 4 + i));
  }
  for (int i = 1; i <= 10; ++i) {
    ledgers.push_back(
        ledger("Income " + std::to_string(i), "Sales Accounts", std::nullopt, 14 + i));
  }
  for (auto& l : extra_ledgers) ledgers.push_back(l);
  std::vector<ports::TallyStockMaster> stock;
  for (int i = 1; i <= 5; ++i) {
    ports::TallyStockMaster s;
    s.kind = "stock_item";
    s.name = "Item " + std::to_string(i);
    s.guid = "stk-" + std::to_string(i);
    s.alter_id = 24 + i;
    stock.push_back(s);
  }
  std::vector<ports::TallyVoucher> list;
  // Vouchers number from 1001, well apart from the masters. With 1234 of them the last AlterID is
  // 2234.
  for (int i = 0; i < vouchers; ++i) list.push_back(sale(i, 1001 + i));
  // An extra voucher with a known guid takes the place of the generated one, as an edit in Tally
  // would: same guid, new AlterID. One with a new guid is simply added.
  for (auto& v : extra) {
    std::erase_if(list, [&](const auto& old) { return old.guid == v.guid; });
    list.push_back(v);
  }
  Json company = {{"name", "Acme Traders"}, {"guid", test::kAcmeGuid}, {"books_from", "20240401"}};
  company["groups"] = support::to_json(groups);
  company["ledgers"] = support::to_json(ledgers);
  company["stock"] = support::to_json(stock);
  company["vouchers"] = support::to_json(list);
  return Json{{"product", "prime"}, {"companies", Json::array({company})}};
}

// Holds the first voucher pull until released, so that a test can act while a start prepares.
class HeldVoucherPull final : public test::ForwardingTally {
 public:
  using ForwardingTally::ForwardingTally;
  bool wait_held() {
    std::unique_lock lock(mu_);
    // The predicate also covers a pull that arrived before this call, so its notification cannot
    // be missed. After ten seconds without a pull the result is false, and the test fails where it
    // would otherwise hang.
    return cv_.wait_for(lock, 10s, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  std::expected<std::vector<ports::TallyVoucher>, ports::TallyError> pull_vouchers_between(
      const std::string& company, ports::CalendarDate from, ports::CalendarDate to) override {
    {
      std::unique_lock lock(mu_);
      // held_ is announced before the wait, which gives up the mutex so that release() can take
      // it. released_ is not set back, so the pulls for later date windows go straight through.
      held_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    // Forwarded outside the block above, so the mutex is not held during the real request.
    return inner().pull_vouchers_between(company, from, to);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// Fails the reads it is told to fail and passes everything else on.
class FailingTally final : public test::ForwardingTally {
 public:
  using ForwardingTally::ForwardingTally;
  // An error set here fails every call of its read until it is reset; a test changes it between
  // starts, while no start is running.
  std::optional<ports::TallyError> groups_error;
  std::optional<ports::TallyError> books_begin_error;

  std::expected<std::vector<ports::TallyGroup>, ports::TallyError> pull_groups(
      const std::string& company) override {
    if (groups_error) return std::unexpected(*groups_error);
    return inner().pull_groups(company);
  }
  std::expected<std::optional<ports::CalendarDate>, ports::TallyError> books_begin() override {
    if (books_begin_error) return std::unexpected(*books_begin_error);
    return inner().books_begin();
  }
};

// Every test drives the push by hand. Commands only queue batches; nothing is sent until the test
// runs a worker cycle itself or calls drain(), which is what lets a test look at a session while
// it is still open.
class PushSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    load(books(0));
    state_ = world_.push_state();
    worker_ = std::make_shared<PushWorker>(state_, events_);
  }

  // The fake Tally with these books, on the same port.
  void load(const Json& scenario) {
    // The port is read before the old fake is stopped and destroyed. Taking the same one again
    // lets state_ and worker_, built once in SetUp, go on working after the books are swapped in
    // the middle of a test.
    const auto port = world_.tally_fake->port();
    world_.tally_fake->stop();
    world_.tally_fake = std::make_unique<test::FakeTally>(scenario);
    world_.tally_fake->start(port);
  }

  test::CommandAnswer call(const std::string& name) {
    return test::call_command(pool_, state_, name);
  }

  void drain() { world_.drain(*worker_); }

  Uuid started(const test::CommandAnswer& a) {
    EXPECT_TRUE(a.resolved) << a.value.dump();
    EXPECT_TRUE(a.value.is_string()) << a.value.dump();
    // An answer that is not a session id is recorded as a failure and gives a nil id, so the test
    // goes on and its later checks fail as well.
    return a.value.is_string() ? Uuid::parse(a.value.get<std::string>()).value_or(Uuid{}) : Uuid{};
  }

  std::vector<std::string> record_guids(const ports::PushBatch& b) {
    std::vector<std::string> out;
    for (const auto& r : Json::parse(b.records_json)) out.push_back(r["guid"]);
    return out;
  }

  // Declared first and so destroyed last, after the worker, the state and the pool that work on
  // it.
  test::PushWorld world_;
  support::TaskPool pool_{{.min_threads = 1, .max_threads = 16}};
  SharedState state_;
  std::shared_ptr<test::CapturingEventBus> events_ = std::make_shared<test::CapturingEventBus>();
  std::shared_ptr<PushWorker> worker_;
};

TEST_F(PushSessionTest, AFullPushThenTheSyncLoopSendsExactlyWhatChanged) {
  load(books(1234));
  const Uuid session = started(call("tally_push_start"));
  auto rows = world_.rows(session);
  ASSERT_EQ(rows.size(), 6u);
  // The 4 groups travel with the 10 income ledgers as 14 accounts. The 10 customers, whose primary
  // group is Sundry Debtors, become clients. The 1234 sales are cut at 500 records a batch: 500,
  // 500 and 234.
  const std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"account", 14},        {"client", 10},         {"inventory", 5},
      {"sales_invoice", 500}, {"sales_invoice", 500}, {"sales_invoice", 234}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].seq, static_cast<std::int64_t>(i));
    EXPECT_EQ(rows[i].resource_type, expected[i].first);
    EXPECT_EQ(rows[i].total_records, expected[i].second);
  }
  // Parents first, then the ledgers.
  auto accounts = record_guids(rows[0]);
  // The order goes level by level: both top groups as they were pulled, then Retail Debtors, then
  // Mumbai Retail, which was pulled first but sits deepest.
  EXPECT_EQ(std::vector<std::string>(accounts.begin(), accounts.begin() + 4),
            (std::vector<std::string>{"grp-Sundry Debtors", "grp-Sales Accounts",
                                      "grp-Retail Debtors", "grp-Mumbai Retail"}));
  // The number in the key counts batches within one kind, from 001. It is not seq, which is 3 for
  // this row.
  EXPECT_TRUE(rows[3].batch_key.starts_with("tally-0b6c8d9e-sales_invoice-sales-001-"));
  EXPECT_TRUE(rows[4].batch_key.starts_with("tally-0b6c8d9e-sales_invoice-sales-002-"));
  EXPECT_TRUE(rows[5].batch_key.starts_with("tally-0b6c8d9e-sales_invoice-sales-003-"));

  drain();
  for (const auto& b : world_.rows(session)) EXPECT_EQ(b.state, BatchState::Done);
  auto json = events_->json();
  // One event for each round that had work: the first claims four of the six batches and reports 4
  // of 6, the second takes the other two and completes the session.
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0], (Json{{"type", "sync_progressed"},
                           {"operation_id", session.to_string()},
                           {"done", 4},
                           {"total", 6}}));
  EXPECT_EQ(json[1]["type"], "sync_completed");
  // Watermarks move to the highest AlterID applied: 29 for the last stock item, 2234 for the last
  // voucher. The next push sends only what lies above them.
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), "29");
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), "2234");
  auto history = world_.store->session_history("12", test::kAcmeGuid, 15);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);

  // The loop's first look is a rising edge: a push that finds nothing new.
  AutoSyncLoop loop(state_);
  loop.look();
  EXPECT_EQ(loop.counter(), 0u);
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), "29");
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), "2234");
  auto latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  // Still the first session: a push with nothing above the watermarks queues no empty session.
  ASSERT_TRUE(latest && *latest == session);

  // Two vouchers altered and one ledger added in Tally.
  auto a = sale(10, 2235);
  a.narration = "corrected";
  auto b = sale(11, 2236);
  b.narration = "corrected too";
  load(books(1234, {a, b}, {ledger("Income 11", "Sales Accounts", std::nullopt, 30)}));
  // The rising edge left the counter at 0, so these looks take it from 1 to 20 without a push. One
  // look fewer here and the next one would not be a pass.
  for (int i = 0; i < 20; ++i) loop.look();  // the counter climbs to the threshold
  latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  ASSERT_TRUE(latest && *latest == session);
  loop.look();  // the 21st look probes and pushes
  latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  ASSERT_TRUE(latest && *latest && **latest != session);
  // Only what rose above the watermarks travels: the ledger with AlterID 30 over 29, and the two
  // vouchers over 2234. Clients and stock items get no batch at all.
  auto second = world_.rows(**latest);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(record_guids(second[0]), (std::vector<std::string>{"led-Income 11"}));
  EXPECT_EQ(record_guids(second[1]), (std::vector<std::string>{"vch-00010", "vch-00011"}));
  drain();
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.master"), "30");
  EXPECT_EQ(world_.stored("push.local_wm.0b6c8d9e.voucher"), "2236");
}

TEST_F(PushSessionTest, APartialAnswerIsRetriedByTheUserAndThenSettles) {
  load(books(3));
  world_.cloud->set_dispatch_plan_for_type("client", fake::DispatchPlan{.outcome = "partial"});
  const Uuid session = started(call("tally_push_start"));
  drain();
  auto rows = world_.rows(session);
  ASSERT_EQ(rows[1].resource_type, "client");
  EXPECT_EQ(rows[1].state, BatchState::Failed);
  EXPECT_EQ(rows[1].last_error, "Some records failed \u2014 see the errors below.");
  // A failed batch that can still be retried keeps the session from completing, so the last event
  // is progress.
  EXPECT_EQ(events_->json().back()["type"], "sync_progressed");
  // The account and inventory batches went through, yet no master watermark is stored. Had it
  // moved to 29, a later push would skip the clients that failed.
  EXPECT_FALSE(world_.stored("push.local_wm.0b6c8d9e.master"));

  world_.cloud->set_dispatch_plan_for_type("client", fake::DispatchPlan{});
  auto retried = call("tally_push_retry_failed");
  ASSERT_TRUE(retried.resolved) << retried.value.dump();
  EXPECT_TRUE(retried.value.is_null());
  auto requeued = world_.rows(session)[1];
  // The retry leaves the row in the Failed state, and the drain below picks it up from there. What
  // changes at once is the reason, and its AlterID range stays as it was.
  EXPECT_EQ(requeued.state, BatchState::Failed);
  EXPECT_EQ(requeued.last_error, "manual retry");
  EXPECT_EQ(requeued.max_alterid, rows[1].max_alterid);
  // The key is freed at the service before the batch is sent again under it.
  EXPECT_EQ(world_.calls_to("DELETE", rows[1].batch_key).size(), 1u);
  drain();
  EXPECT_EQ(world_.rows(session)[1].state, BatchState::Done);
  EXPECT_EQ(events_->json().back()["type"], "sync_completed");
}

TEST_F(PushSessionTest, ACancelDuringDispatchSticks) {
  load(books(3));
  // The extra "processing" looks make the worker sleep on the virtual clock between them. Nothing
  // moves that clock yet, so the cycle stands still until the pump starts.
  world_.cloud->set_dispatch_plan(fake::DispatchPlan{.processing_looks = 4});
  const Uuid session = started(call("tally_push_start"));
  std::thread cycling([&] { worker_->cycle(); });
  ASSERT_TRUE(world_.clock->wait_for_sleepers(1));  // the first master batch is being followed
  auto cancelled = call("tally_push_cancel");
  ASSERT_TRUE(cancelled.resolved) << cancelled.value.dump();
  {
    // The pump starts only after the cancel has answered. Started earlier, it could let the
    // batches settle as done before the cancel reached them.
    test::ClockPump pump(world_.clock);
    cycling.join();
  }
  // A further round shows that the cancelled rows are not claimed again.
  drain();
  auto rows = world_.rows(session);
  ASSERT_EQ(rows.size(), 4u);  // one claim holds all four
  for (const auto& b : rows) {
    EXPECT_EQ(b.state, BatchState::DeadLetter);
    EXPECT_EQ(b.dispatch_status, "cancelled");
    EXPECT_EQ(b.last_error, "Cancelled while sending");
    EXPECT_EQ(world_.calls_to("POST", b.batch_key + "/cancel").size(), 1u);
  }
  // Nothing cancelled was retryable, so the session ends without failures.
  EXPECT_EQ(events_->json().back()["type"], "sync_completed");
}

TEST_F(PushSessionTest, AStartWhileASessionRunsJoinsItAndAReimportIsRefused) {
  load(books(3));
  // Nothing is drained in this test, so the session stays open for both calls that follow. A plain
  // start can share its result and returns the same id; a full re-import cannot.
  const Uuid session = started(call("tally_push_start"));
  EXPECT_EQ(started(call("tally_push_start")), session);
  auto busy = call("tally_push_reimport_all");
  ASSERT_FALSE(busy.resolved);
  EXPECT_EQ(busy.value["code"], "VQ-SYNC-BUSY");
}

TEST_F(PushSessionTest, StartsMadeWhileOneIsPreparedWaitForItThenJoinOrAreRefused) {
  load(books(3));
  auto held = std::make_shared<HeldVoucherPull>(world_.tally);
  // A copy of the state with only Tally replaced. The copy shares the push engine with state_, so
  // a start through either one meets the same sync lock.
  AppState with_held = *state_;
  with_held.tally = held;
  auto held_state = std::make_shared<const AppState>(std::move(with_held));
  test::CommandAnswer first, joined, reimport;
  std::thread preparing([&] { first = test::call_command(pool_, held_state, "tally_push_start"); });
  ASSERT_TRUE(held->wait_held());
  std::thread joining([&] { joined = call("tally_push_start"); });
  std::thread reimporting([&] { reimport = call("tally_push_reimport_all"); });
  // Nothing signals that a thread is waiting at the lock, hence the plain delay. A thread that
  // came later would find the queued session and get the same answer, so a slow machine does not
  // break the test, it only exercises less.
  std::this_thread::sleep_for(200ms);  // both are at the sync lock by now
  held->release();
  preparing.join();
  joining.join();
  reimporting.join();
  // The answers are written by the threads and read only after all three are joined.
  const Uuid session = started(first);
  EXPECT_EQ(started(joined), session);
  ASSERT_FALSE(reimport.resolved);
  EXPECT_EQ(reimport.value["code"], "VQ-SYNC-BUSY");
  auto history = world_.store->session_history("12", test::kAcmeGuid, 15);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->size(), 1u);
}

TEST_F(PushSessionTest, ANewSessionSupersedesOnlyFailedBatchesAndKeysFollowTheContent) {
  load(books(3));
  world_.cloud->set_dispatch_plan_for_type("client", fake::DispatchPlan{.outcome = "failed"});
  const Uuid first = started(call("tally_push_start"));
  drain();
  ASSERT_EQ(world_.rows(first)[1].state, BatchState::Failed);
  // Same data, re-imported: same keys; the failed batch is parked as superseded.
  world_.cloud->set_dispatch_plan_for_type("client", fake::DispatchPlan{});
  // A failed batch does not count as a running session, so the re-import is accepted and not
  // refused as busy.
  const Uuid again = started(call("tally_push_reimport_all"));
  auto old_rows = world_.rows(first);
  EXPECT_EQ(old_rows[1].state, BatchState::DeadLetter);
  EXPECT_EQ(old_rows[1].dispatch_status, "superseded");
  EXPECT_EQ(old_rows[1].last_error, "superseded by a newer sync");
  // Only the row that had failed is parked; what was applied keeps its state.
  EXPECT_EQ(old_rows[0].state, BatchState::Done);
  auto new_rows = world_.rows(again);
  ASSERT_EQ(new_rows.size(), old_rows.size());
  for (std::size_t i = 0; i < new_rows.size(); ++i) {
    // The key is derived from the records and their AlterIDs and not from the session, so
    // unchanged books give equal keys in a new session.
    EXPECT_EQ(new_rows[i].batch_key, old_rows[i].batch_key);
  }
}

TEST_F(PushSessionTest, TheRenamedCompanyIsPulledByItsCurrentNameAndRowsCarryTheBoundCompany) {
  // Only the name changes. The guid stays, and it is by the guid that the open company is
  // recognised as the bound one; the start then writes the new name to the vault.
  auto scenario = books(3);
  scenario["companies"][0]["name"] = "Acme Traders Pvt Ltd";
  load(scenario);
  world_.put("app.active_company_id", "77");  // another company is active
  const Uuid session = started(call("tally_push_start"));
  EXPECT_EQ(world_.stored("tally.company_name"), "Acme Traders Pvt Ltd");
  EXPECT_EQ(world_.rows(session).size(), 4u);
  // Queued under the bound company, where the worker and the history find them.
  auto latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  ASSERT_TRUE(latest && *latest == session);
}

TEST_F(PushSessionTest, ACancelWhileAStartIsPreparedStopsItAndTheNextStartWorks) {
  load(books(3));
  auto held = std::make_shared<HeldVoucherPull>(world_.tally);
  AppState with_held = *state_;
  with_held.tally = held;
  auto held_state = std::make_shared<const AppState>(std::move(with_held));
  test::CommandAnswer first;
  std::thread starting([&] { first = test::call_command(pool_, held_state, "tally_push_start"); });
  ASSERT_TRUE(held->wait_held());
  // Asked through state_ while the start runs on its copy: the shared engine shows the lock as
  // taken.
  EXPECT_TRUE(state_->push->push_start_running());
  // The cancel has to answer while the start still holds the sync lock, because the release comes
  // after it. A cancel that waited for the lock would hang here.
  auto cancelled = call("tally_push_cancel");
  ASSERT_TRUE(cancelled.resolved) << cancelled.value.dump();
  EXPECT_TRUE(cancelled.value.is_null());
  held->release();
  starting.join();
  ASSERT_FALSE(first.resolved);
  EXPECT_EQ(first.value["code"], "VQ-SYNC-CANCELLED");
  EXPECT_EQ(first.value["detail"], "Sync stopped.");
  auto latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  ASSERT_TRUE(latest);
  // Two levels: the store answered, and its answer is that there is no session.
  EXPECT_FALSE(*latest);  // nothing was queued
  // The cancel must not outlive the start it stopped. If its flag stayed set, this start would be
  // cancelled too, and the helper would report the missing session id.
  started(call("tally_push_start"));
}

TEST_F(PushSessionTest, VouchersAreReadFromTheBooksBeginningOr1990WhenThatDateIsUnusable) {
  auto old = sale(1, 1001);
  old.date = "19950615";
  auto recent = sale(2, 1002);
  recent.date = "20240501";
  // Today is 15 June 2025 on the virtual clock, so the books of 2030 have not begun yet. Reading
  // from 1990 takes in the voucher of 1995; reading from April 2024 leaves it out.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {"20240401", {"vch-00002"}},               // the books begin after the old voucher
      {"20300101", {"vch-00001", "vch-00002"}},  // in the future: from 1990
      {std::nullopt, {"vch-00001", "vch-00002"}},
      {"not a date", {"vch-00001", "vch-00002"}},
  };
  for (const auto& [books_from, sent] : cases) {
    SCOPED_TRACE(books_from.value_or("<none>"));
    auto scenario = books(0, {old, recent});
    if (books_from) {
      scenario["companies"][0]["books_from"] = *books_from;
    } else {
      scenario["companies"][0].erase("books_from");
    }
    load(scenario);
    // The AlterIDs are the same in each case, so after the first one a plain start would find
    // nothing above the watermarks. The full re-import ignores them.
    const Uuid session = started(call("tally_push_reimport_all"));
    const auto rows = world_.rows(session);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().resource_type, "sales_invoice");
    EXPECT_EQ(record_guids(rows.back()), sent);
    // Settles this case's session, as the next re-import would otherwise be refused as busy.
    drain();
  }
}

TEST_F(PushSessionTest, AFullReimportThatCannotFreeAKeyQueuesNothing) {
  load(books(3));
  const Uuid first = started(call("tally_push_start"));
  drain();
  // This refuses a single call. Nothing below lifts it, and the second re-import still gets
  // through.
  world_.cloud->refuse(
      fake::Refusal{.method = "DELETE", .path = "/api/tally/*/records/*", .status = 503});
  auto refused = call("tally_push_reimport_all");
  ASSERT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value["code"], "VQ-INT-NET");
  // Keys are freed before anything is queued, so a failure at that step leaves the first session
  // as the latest one.
  auto latest = world_.store->latest_session_id("12", test::kAcmeGuid);
  ASSERT_TRUE(latest && *latest == first);
  // The server answers again: every key is freed and everything is queued once more.
  const Uuid again = started(call("tally_push_reimport_all"));
  EXPECT_EQ(world_.rows(again).size(), world_.rows(first).size());
  // The refused start stopped at the first key; the second freed each key.
  const auto rows = world_.rows(again);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(world_.calls_to("DELETE", rows[i].batch_key).size(), i == 0 ? 2u : 1u) << i;
  }
}

TEST_F(PushSessionTest, WatermarksAboveEverythingInTallyAreResetAndEverythingIsSent) {
  load(books(3));  // masters up to AlterID 29, vouchers 1001 to 1003
  // Both the local watermarks and the service's are raised to 5000, above the real highest of 29
  // and 1003. Compared as they stand, nothing would count as new and the push would send nothing.
  world_.put("push.local_wm.0b6c8d9e.master", "5000");
  world_.put("push.local_wm.0b6c8d9e.voucher", "5000");
  ASSERT_TRUE(
      world_.integrations->update_watermark(world_.integration, test::kAcmeGuid, 5000, 5000));
  test::LogCapture log;
  const Uuid session = started(call("tally_push_start"));
  std::size_t records = 0;
  for (const auto& b : world_.rows(session)) records += b.total_records;
  // 32 records in all, the same as a first push of these books.
  EXPECT_EQ(records, 4u + 20u + 5u + 3u);  // groups, ledgers, stock items, vouchers
  const auto reset = log.with_message(
      "watermark above everything in Tally (restored backup?) \u2014 resending all");
  ASSERT_EQ(reset.size(), 2u);
  // Collected by kind, so the check does not depend on which of the two was reset first.
  std::map<std::string, std::int64_t> highest;
  for (const auto& r : reset) {
    EXPECT_EQ(r["fields"]["since"], 5000);
    highest[r["fields"]["kind"].get<std::string>()] = r["fields"]["tally_max"].get<std::int64_t>();
  }
  EXPECT_EQ(highest, (std::map<std::string, std::int64_t>{{"master", 29}, {"voucher", 1003}}));
}

TEST_F(PushSessionTest, AStartThatFailsSaysWhyAndQueuesNothing) {
  auto scenario = books(3);
  // A second company has to exist in the fake so that one of the cases can open it in place of the
  // bound one.
  scenario["companies"].push_back(Json{{"name", "Beta & Sons"}, {"guid", test::kBetaGuid}});
  load(scenario);
  auto failing = std::make_shared<FailingTally>(world_.tally);
  AppState with_failing = *state_;
  with_failing.tally = failing;
  auto failing_state = std::make_shared<const AppState>(std::move(with_failing));
  const auto without = [&](const char* key) {
    // The key is captured as a pointer, which is fine for the string literals passed below: they
    // outlive the table.
    return [this, key] { (void)world_.real_vault->remove(key); };
  };
  const ports::TallyError xml{ports::TallyError::Xml, "unexpected end"};
  struct Case {
    const char* what;
    std::function<void()> break_it;
    const char* code;
  };
  const Case cases[] = {
      {"no integration id", without("tally.integration_id"), "VQ-NOT-BOUND"},
      {"no company name", without("tally.company_name"), "VQ-NOT-BOUND"},
      {"nothing open in Tally", [&] { world_.tally_fake->set_open_company(std::nullopt); },
       "VQ-GATE-NO-COMPANY"},
      {"another company open", [&] { world_.tally_fake->set_open_company("Beta & Sons"); },
       "VQ-GATE-MISMATCH"},
      {"the configuration unreadable",
       [&] {
         world_.cloud->refuse(
             fake::Refusal{.method = "GET", .path = "/api/tally/*/config", .status = 503});
       },
       "VQ-INT-NET"},
      {"the groups unreadable", [&] { failing->groups_error = xml; }, "VQ-TALLY-PROTO"},
      {"Tally gone during the pull",
       [&] {
         // The same read fails as in the case before, but an unreachable Tally has its own code,
         // apart from an answer that cannot be understood.
         failing->groups_error = ports::TallyError{ports::TallyError::Unreachable, ""};
       },
       "VQ-TALLY-NET-001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.break_it();
    auto answer = test::call_command(pool_, failing_state, "tally_push_start");
    // Mended again for the next case.
    world_.bind(world_.integration);
    world_.tally_fake->set_open_company("Acme Traders");
    failing->groups_error.reset();
    ASSERT_FALSE(answer.resolved) << answer.value.dump();
    EXPECT_EQ(answer.value["code"], c.code);
    auto latest = world_.store->latest_session_id("12", test::kAcmeGuid);
    ASSERT_TRUE(latest);
    // Checked after each case, so a start that queued something before failing is caught at the
    // case that did it.
    EXPECT_FALSE(*latest);
  }
  // A books-begin date that cannot be read only moves the first day to 1990.
  failing->books_begin_error = xml;
  const Uuid session = started(test::call_command(pool_, failing_state, "tally_push_start"));
  // All three vouchers are sent although the date stayed unreadable: this read failing does not
  // stop a start, unlike the groups above.
  EXPECT_EQ(world_.rows(session).back().total_records, 3u);
}

TEST_F(PushSessionTest, AStoreThatFailsEndsTheStartWithTheStoreCode) {
  load(books(3));
  const ports::StoreError full{ports::StoreError::Database, "disk full"};
  struct Case {
    const char* what;
    bool latest_fails;
  };
  for (const Case c : {Case{"finding the latest session", true}, Case{"enqueueing", false}}) {
    SCOPED_TRACE(c.what);
    // A fresh store for each case, so that the call counts below start from zero.
    auto store = std::make_shared<test::FakePushStore>();
    if (c.latest_fails) {
      store->on.latest_session_id.returns(std::unexpected(full));
    } else {
      // The start looks for a running session first. It has to be told that there is none, or it
      // would not get as far as enqueueing.
      store->on.latest_session_id.returns(std::optional<Uuid>{});
      store->on.enqueue_batches.returns(std::unexpected(full));
    }
    test::LogCapture log;
    auto answer = test::call_command(pool_, world_.state(store), "tally_push_start");
    ASSERT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value["type"], "internal");
    EXPECT_EQ(answer.value["code"], "VQ-PUSH-STORE");
    const auto logged = log.with_message("push store error");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]["level"], "ERROR");
    // The cause goes to the log, while the caller gets the general store code checked above.
    EXPECT_EQ(logged[0]["fields"]["error"], "database error: disk full");
    // A failed lookup ends the start before anything is enqueued. In neither case is the history
    // pruned, so a start that fails removes no older sessions.
    EXPECT_EQ(store->on.enqueue_batches.calls(), c.latest_fails ? 0u : 1u);
    EXPECT_EQ(store->on.prune_history.calls(), 0u);
  }
}

// ---- The automatic sync loop over the same parts

class SyncLoopTest : public PushSessionTest {
 protected:
  // The books pushed and applied, so that Tally holds nothing above the watermarks.
  void push_books(int vouchers) {
    load(books(vouchers));
    started(call("tally_push_start"));
    drain();
  }
  std::optional<Uuid> latest() {
    auto id = world_.store->latest_session_id("12", test::kAcmeGuid);
    EXPECT_TRUE(id);
    // A store error is recorded as a failure and then reads as no session, which lets tests
    // compare the result directly with an id.
    return id ? *id : std::nullopt;
  }
  void link_down() {
    // Only the question which company is open fails, and it goes on failing until link_up(). The
    // loop then sees no matched link, although the fake itself keeps running.
    world_.tally->fail_current_company(ports::TallyError{ports::TallyError::Unreachable, ""});
  }
  void link_up() { world_.tally->fail_current_company(std::nullopt); }
};

TEST_F(SyncLoopTest, PassesRunOnTheFirstLookAndThenOnEveryTwentyFirst) {
  push_books(3);
  test::LogCapture log;
  AutoSyncLoop loop(state_);
  std::vector<int> passes;
  for (int look = 1; look <= 43; ++look) {
    loop.look();
    // A counter of 0 after a look marks a pass. Look 1 passes, looks 2 to 21 count 1 to 20, look
    // 22 passes on reaching the threshold, and look 43 is again 21 later.
    if (loop.counter() == 0) passes.push_back(look);
    if (look >= 2 && look <= 21) {
      EXPECT_EQ(loop.counter(), static_cast<std::uint32_t>(look - 1));
    }
  }
  EXPECT_EQ(passes, (std::vector<int>{1, 22, 43}));
  // The first pass is the rising edge, which pushes without a probe; the others probe.
  const auto edge = log.with_message("auto-sync: nothing new to send");
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0]["fields"]["transition"], true);
  EXPECT_EQ(log.with_message("auto-sync: no changes since last sync").size(), 2u);
}

TEST_F(SyncLoopTest, ALookWithoutTheLinkKeepsTheCounterAndTheNextMatchedLookIsARisingEdge) {
  push_books(3);
  AutoSyncLoop loop(state_);
  // The first look is a pass and leaves 0, the other five count up to 5.
  for (int i = 0; i < 6; ++i) loop.look();
  ASSERT_EQ(loop.counter(), 5u);
  test::LogCapture log;
  link_down();
  loop.look();
  EXPECT_EQ(loop.counter(), 5u);
  EXPECT_TRUE(log.with_message("auto-sync: nothing new to send").empty());
  link_up();
  loop.look();
  // Back to 0 and not on to 6: the return of the link causes a pass at once, far below the
  // threshold of 20.
  EXPECT_EQ(loop.counter(), 0u);
  const auto edge = log.with_message("auto-sync: nothing new to send");
  ASSERT_EQ(edge.size(), 1u);
  EXPECT_EQ(edge[0]["fields"]["transition"], true);
}

TEST_F(SyncLoopTest, APushStillRunningHoldsEveryPassAndTheBackfillWaitsForIt) {
  load(books(3));
  const Uuid running = started(call("tally_push_start"));
  world_.put("push.backfill_due.0b6c8d9e", "1");
  AutoSyncLoop loop(state_);
  for (int i = 0; i < 3; ++i) loop.look();
  // The threshold is 20 and the first look is a rising edge, which starts from there: the three
  // looks give 21, 22 and 23. A skipped pass does not reset the counter, so the first look after
  // the push ends is a pass again.
  EXPECT_EQ(loop.counter(), 23u);  // from the threshold, one more for each skipped pass
  EXPECT_EQ(latest(), running);
  EXPECT_EQ(world_.stored("push.backfill_due.0b6c8d9e"), "1");

  drain();
  test::LogCapture log;
  loop.look();  // the counter is past the threshold: the backfill runs as a full re-import
  EXPECT_EQ(loop.counter(), 0u);
  const auto now = latest();
  // The drain left nothing above the watermarks, so an ordinary pass would have queued no session.
  // A new one shows that the backfill ran, and its flag is cleared with it.
  ASSERT_TRUE(now && *now != running);
  EXPECT_EQ(world_.rows(*now).size(), 4u);  // everything again
  EXPECT_FALSE(world_.stored("push.backfill_due.0b6c8d9e"));
  const auto logged = log.with_message("backfill re-import started");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["fields"]["session"], now->to_string());
}

TEST_F(SyncLoopTest, FailuresAwaitingTheUserHoldChangeDrivenPassesButNotARisingEdge) {
  push_books(3);
  AutoSyncLoop loop(state_);
  loop.look();
  // A later session whose only batch was refused for want of a session token.
  world_.clock->advance(1s);
  const Uuid refused = support::uuid_v7();
  const auto batch = world_.batch(refused, 0, "client", 1);
  world_.enqueue({batch});
  ASSERT_TRUE(world_.store->mark_failed(batch.id, "not authenticated", kSettleDelaySecs, true));
  ASSERT_EQ(latest(), refused);
  // Tally changed meanwhile.
  auto altered = sale(1, 1010);
  altered.narration = "corrected";
  load(books(3, {altered}));

  for (int i = 0; i < 20; ++i) loop.look();
  test::LogCapture log;
  loop.look();  // a pass, held
  // Unlike a pass skipped for a running push, a held one resets the counter, so the next attempt
  // is a full round away.
  EXPECT_EQ(loop.counter(), 0u);
  EXPECT_EQ(
      log.with_message("auto-sync: paused \u2014 last sync has failures awaiting the user").size(),
      1u);
  EXPECT_TRUE(log.with_message("auto-sync: no changes since last sync").empty());
  EXPECT_EQ(latest(), refused);

  // One look without the link is enough for the next matched look to count as a rising edge.
  link_down();
  loop.look();
  link_up();
  loop.look();  // a rising edge pushes all the same
  const auto now = latest();
  ASSERT_TRUE(now && *now != refused);
  const auto rows = world_.rows(*now);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(record_guids(rows[0]), (std::vector<std::string>{"vch-00001"}));
  const auto logged = log.with_message("auto-sync started");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["fields"]["transition"], true);
}

TEST_F(SyncLoopTest, ATallyRestoredFromAnOlderCopyIsFoundByTheProbeAndSentAgain) {
  push_books(3);  // vouchers up to AlterID 1003
  AutoSyncLoop loop(state_);
  loop.look();
  // Two vouchers end at 1002, below the watermark of 1003, while the masters still end at exactly
  // 29. A highest AlterID equal to the watermark is normal, so only the vouchers are reset and
  // sent again.
  load(books(2));  // the copy ends at 1002
  for (int i = 0; i < 20; ++i) loop.look();
  test::LogCapture log;
  loop.look();
  const auto now = latest();
  ASSERT_TRUE(now);
  const auto rows = world_.rows(*now);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(record_guids(rows[0]), (std::vector<std::string>{"vch-00000", "vch-00001"}));
  const auto reset = log.with_message(
      "watermark above everything in Tally (restored backup?) \u2014 resending all");
  ASSERT_EQ(reset.size(), 1u);
  EXPECT_EQ(reset[0]["fields"]["kind"], "voucher");
  EXPECT_EQ(reset[0]["fields"]["since"], 1003);
  EXPECT_EQ(reset[0]["fields"]["tally_max"], 1002);
  const auto logged = log.with_message("auto-sync started");
  ASSERT_EQ(logged.size(), 1u);
  // The push came from the probe on a counted pass and not from a rising edge.
  EXPECT_EQ(logged[0]["fields"]["transition"], false);
}

TEST(VoucherWindows, RunMonthByMonthToTodayThenReachIntoTheFuture) {
  using namespace std::chrono;
  // Each window runs to the day before the same day of the next month. The second would end on 14
  // March and is cut at today, the 10th; the last one takes vouchers dated ahead, up to the end of
  // 2099.
  auto w = voucher_windows(CalendarDate{year{2024}, January, day{15}},
                           CalendarDate{year{2024}, March, day{10}});
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], std::pair(CalendarDate{year{2024}, January, day{15}},
                            CalendarDate{year{2024}, February, day{14}}));
  EXPECT_EQ(w[1], std::pair(CalendarDate{year{2024}, February, day{15}},
                            CalendarDate{year{2024}, March, day{10}}));
  EXPECT_EQ(w[2], std::pair(CalendarDate{year{2024}, March, day{11}},
                            CalendarDate{year{2099}, December, day{31}}));
  // A month end clamps and the windows neither overlap nor leave a gap.
  auto e = voucher_windows(CalendarDate{year{2024}, January, day{31}},
                           CalendarDate{year{2024}, April, day{30}});
  for (std::size_t i = 1; i < e.size(); ++i) {
    EXPECT_EQ(sys_days{e[i].first}, sys_days{e[i - 1].second} + days{1});
  }
  // One month after 31 January clamps to 29 February in a leap year, and the window ends the day
  // before. The next one starts on the 29th.
  EXPECT_EQ(e[0].second, (CalendarDate{year{2024}, February, day{28}}));
}

TEST(BatchKeys, FollowTheContent) {
  const RecordKind kind{"sales_invoice", "sales"};
  // The last part of the key comes from the content: equal records give an equal key, and one
  // changed record gives another even when the number and the AlterID are the same.
  EXPECT_EQ(batch_key("1a2b3c4d", kind, 1, 8125, "[1]"),
            batch_key("1a2b3c4d", kind, 1, 8125, "[1]"));
  EXPECT_NE(batch_key("1a2b3c4d", kind, 1, 8125, "[1]"),
            batch_key("1a2b3c4d", kind, 1, 8125, "[2]"));
  EXPECT_TRUE(batch_key("1a2b3c4d", kind, 1, 8125, "[1]")
                  .starts_with("tally-1a2b3c4d-sales_invoice-sales-001-8125-"));
  // The number is padded to three digits but not cut to them, so batch 1000 keeps all four and
  // cannot collide with batch 100 or 000.
  EXPECT_TRUE(batch_key("1a2b3c4d", kind, 1000, 7, "")
                  .starts_with("tally-1a2b3c4d-sales_invoice-sales-1000-7-"));
}

}  // namespace
}  // namespace vq::app::push
