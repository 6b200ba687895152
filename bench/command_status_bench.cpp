// The push status read as the page makes it: a message through the bridge of the headless shell,
// routed by the command table onto the task pool, answered from a session of 200 batches of 500
// records on a real encrypted database file. Beside it, in the same run, the round trip of
// app_info, which the table answers at once: the difference is the command's own cost.
//
// Prints the median and the 99th percentile of each (goal for the status read: under 5 ms).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/sqlite/repositories/tally_push.hpp"
#include "application/commands/table.hpp"
#include "application/state/app_state.hpp"
#include "bench_store.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/runtime.hpp"
#include "support/uuid.hpp"

namespace {

using vq::support::Json;
using Clock = std::chrono::steady_clock;

using vq::bench::kCompany;
using vq::bench::kGuid;
// One session is written to a temporary encrypted store, and an application state made of that
// store and an in-memory vault is served by a command table behind a headless shell. The shell
// runs on a second thread while the main thread posts one message at a time and waits for its
// reply, so the figures are latencies with no other call in flight. app_info is timed first, and
// the status read only if every app_info call succeeded. Any failed call makes the exit code 1 and
// no table is printed.
constexpr int kBatches = 200;
constexpr int kRecords = 500;
constexpr int kCalls = 400;

// The binding the status read scopes by: the bound company, active too.
class MapVault final : public vq::ports::SecretVault {
 public:
  // The company id is the one seed() queues the batches under, and the batch keys carry the first
  // eight characters of kGuid.
  MapVault() {
    values_ = {{"tally.vq_company_id", kCompany},
               {"app.active_company_id", kCompany},
               {"tally.company_guid", kGuid},
               {"tally.company_name", "Acme Traders"},
               {"tally.integration_id", "7"}};
  }
  std::expected<void, vq::ports::VaultError> set(const std::string& key,
                                                 const std::string& value) override {
    // Commands run on pool threads, so every method holds the lock for its whole access to the
    // map.
    std::lock_guard lock(mutex_);
    values_[key] = value;
    return {};
  }
  std::expected<std::string, vq::ports::VaultError> get(const std::string& key) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    // A missing key is the error NotFound, so a caller can tell it from a key set to an empty
    // value.
    if (it == values_.end())
      return std::unexpected(vq::ports::VaultError{vq::ports::VaultError::NotFound, {}});
    // The result is copied out before the lock is released, so no reference into the map escapes.
    return it->second;
  }
  std::expected<void, vq::ports::VaultError> remove(const std::string& key) override {
    std::lock_guard lock(mutex_);
    // Removing a key that is absent succeeds as well.
    values_.erase(key);
    return {};
  }
  std::expected<bool, vq::ports::VaultError> contains(const std::string& key) override {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

// A running session: three quarters of its batches settled.
void seed(vq::sqlite::TallyPushRepository& repo) {
  const auto rows = vq::bench::running_session_rows(vq::support::uuid_v7(), kBatches, kRecords);
  if (auto r = repo.enqueue_batches(rows, kCompany); !r)
    throw std::runtime_error(r.error().display());
  // 200 * 3 / 4 settles rows 0 to 149: the 20 account batches and 130 of the invoices. The 50 left
  // queued keep the session running, which round_trips() insists on.
  for (int i = 0; i < kBatches * 3 / 4; ++i) {
    (void)repo.record_dispatch(rows[i].id, "completed", {kRecords, 0, 0, 0, 0}, std::nullopt,
                               std::nullopt);
    (void)repo.mark_done(rows[i].id);
  }
}

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
};

// Takes a copy to sort. The list must not be empty, since both figures index into it; main calls
// this only after complete runs of 400 times.
Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  Figures f;
  // With an even count this is the upper of the two middle values: index 200 of 400.
  f.median_ms = ms[ms.size() / 2];
  // For 400 times the index is 400 * 99 / 100 = 396, so three slower calls lie beyond the figure.
  f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  return f;
}

}  // namespace

int main() {
  vq::support::log::set_filter({});
  int code = 0;
  {
    // Declared first so that it is destroyed last: the state, the table and the local pointer let
    // go of the repository before the folder is removed.
    vq::bench::TempStore store;
    auto repo = store.repo;
    seed(*repo);

    vq::app::AppState base = vq::app::AppState::stubbed();
    base.push_store = repo;
    base.vault = std::make_shared<MapVault>();
    auto state = std::make_shared<const vq::app::AppState>(std::move(base));

    vq::support::TaskPool pool;
    vq::app::CommandTable table(state, pool);

    vq::platform::ShellConfig config;
    config.identifier = "in.velquor.bench";
    config.product_name = "Velquor";
    config.version = "0.0.0";
    config.window.label = "main";
    config.window.title = "Velquor";
    vq::platform::HeadlessShell shell(std::move(config));
    // The handler refers to the table, which is declared before the shell and so outlives it.
    shell.set_command_handler(
        [&table](vq::support::Invocation&& call) { return table.invoke_handler(call); });
    std::thread loop([&shell] { shell.run(); });

    // Returns kCalls times in milliseconds, or fewer with `ok` cleared when a call fails. It never
    // sets `ok` to true, so one flag serves both commands.
    auto round_trips = [&](const char* command, bool& ok) {
      std::vector<double> ms;
      ms.reserve(kCalls);
      for (int i = 0; i < kCalls + 20; ++i) {
        Json message = Json::object();
        message["cmd"] = command;
        message["args"] = Json::object();
        // The message is built before the clock starts, and the reply is checked after it stops.
        const auto start = Clock::now();
        auto reply = shell.post(std::move(message));
        // A reply that never comes ends the run after 30 seconds instead of hanging it.
        if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
          ok = false;
          break;
        }
        const auto r = reply.get();
        const auto elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start);
        // A call can fail in two ways: the shell refuses it, or the command answers with an
        // envelope that is not ok. A missing "ok" counts as a failure.
        if (r.refused || !r.envelope.value("ok", false)) {
          std::fprintf(stderr, "%s failed: %s\n", command,
                       r.refused ? r.refusal.c_str() : r.envelope.dump().c_str());
          ok = false;
          break;
        }
        // A snapshot in another state would mean the seeded session was not found, and the time
        // would be for a different answer.
        if (std::string_view(command) == "tally_push_status") {
          const Json& v = r.envelope["value"];
          if (v.value("state", "") != "running") {
            std::fprintf(stderr, "unexpected snapshot: %s\n", v.dump().substr(0, 200).c_str());
            ok = false;
            break;
          }
        }
        if (i >= 20) ms.push_back(elapsed.count());  // the first calls warm the caches
      }
      return ms;
    };

    bool ok = true;
    const auto info = round_trips("app_info", ok);
    const auto status = ok ? round_trips("tally_push_status", ok) : std::vector<double>{};
    // The loop thread can be joined only once the shell has been told to exit; the pool is shut
    // down after that, when the loop can hand it no more work.
    shell.exit(0);
    loop.join();
    pool.shutdown();
    if (!ok) {
      code = 1;
    } else {
      const Figures a = figures(info);
      const Figures s = figures(status);
      const std::string heading =
          "round trip through the bridge (ms, " + std::to_string(kCalls) + " calls each)";
      std::printf("%-72s %10s %10s\n", heading.c_str(), "median", "p99");
      std::printf("%-72s %10.3f %10.3f\n", "app_info (answered by the table at once)", a.median_ms,
                  a.p99_ms);
      std::printf("%-72s %10.3f %10.3f\n",
                  "tally_push_status, 200 batches x 500 records, running (goal < 5 ms)",
                  s.median_ms, s.p99_ms);
      std::printf("%-72s %9.1fx %9.1fx\n", "ratio", a.median_ms > 0 ? s.median_ms / a.median_ms : 0,
                  a.p99_ms > 0 ? s.p99_ms / a.p99_ms : 0);
      // The difference of two percentiles, not a percentile of differences: the calls are not
      // paired.
      std::printf("%-72s %10.3f %10.3f\n", "the command's own cost (status - app_info)",
                  s.median_ms - a.median_ms, s.p99_ms - a.p99_ms);
    }
  }
  return code;
}
