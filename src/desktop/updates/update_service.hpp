#pragma once
// Update checks and the update install.
//
// A check fetches the channel's manifest; a release newer than the running version is parked in
// `PendingUpdate`, logged and announced to the page with the event "vq-update-available"
// ({"version": ...}). Nothing is downloaded by a check. Checks run at launch, every 14400 s, on
// `update_check` (throttled: at most one approved check per 600 s) and on `update_check_now`
// (forced). `update_install` takes the parked release (or checks when none is parked), downloads
// and verifies the package, sets `install_in_progress`, closes the windows, waits 500 ms and
// hands the package to the installer; the program then ends with code 0, or restarts into the
// running build when the installer could not be started. A package is only ever run after its
// signature verified.
//
// Failures of the four commands are plain texts (the page receives them as JSON strings).

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "application/commands/updates.hpp"
#include "desktop/updates/installer.hpp"
#include "desktop/updates/updater.hpp"
#include "ports/clock.hpp"
#include "support/json.hpp"
#include "support/runtime.hpp"

namespace vq::desktop::updates {

inline constexpr std::string_view kUpdateAvailableEvent = "vq-update-available";
inline constexpr std::chrono::seconds kThrottle{600};
inline constexpr std::chrono::seconds kPeriodicInterval{14400};
inline constexpr std::chrono::milliseconds kCloseWait{500};

// What the update component needs of the window shell; the setup code adapts the platform shell.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Sends `event` with `payload` to every web view. A failure is dropped.
  virtual void emit(std::string_view event, const support::Json& payload) = 0;
  // Asks every window of the program to close, as its close button does; returns at once.
  virtual void close_windows() = 0;
  // Ends the event loop with the shell's restart code: the program starts again with the same
  // arguments.
  virtual void restart() = 0;
  // Ends the event loop, and so the program, with `code`.
  virtual void exit(int code) = 0;
};

// A clock for the throttle that never goes back: its time is the system time at construction plus
// the steady time since.
class MonotonicClock final : public ports::Clock {
 public:
  MonotonicClock();
  support::UtcTime now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;

 private:
  support::UtcTime anchor_utc_;
  std::chrono::steady_clock::time_point anchor_steady_;
};

// The parked release and the time of the last approved check, each behind its own lock.
class PendingUpdate {
 public:
  // Replaces whatever is parked.
  void park(Release release);
  // Takes the parked release out; the slot is empty afterwards.
  std::optional<Release> take();
  std::optional<std::string> version() const;

  // The throttle: forced, or no check recorded, or 600 whole seconds since the recorded one:
  // records `clock.now()` and answers true; otherwise false, leaving the record. The decision is
  // one critical section. Fails with "update state poisoned" once a decision was interrupted by
  // an exception.
  std::expected<bool, std::string> should_check(const ports::Clock& clock, bool forced);

 private:
  mutable std::mutex release_mutex_;
  std::optional<Release> parked_;
  std::mutex check_mutex_;
  std::optional<support::UtcTime> last_check_;
  bool poisoned_ = false;
};

class UpdateService final : public app::UpdateCommands,
                            public std::enable_shared_from_this<UpdateService> {
 public:
  struct Options {
    UpdaterSettings settings = built_in_updater_settings();
    std::shared_ptr<UpdateHost> host;
    std::shared_ptr<Installer> installer;
    // The throttle's and the waits' clock; a MonotonicClock when empty.
    std::shared_ptr<ports::Clock> clock;
    // The program's command-line arguments after its own path, handed to the installer.
    std::vector<std::string> program_args;
    // Reads "VQ_UPDATE_CHANNEL" at every check; the process environment when empty.
    std::function<std::optional<std::string>()> channel_env;
    // Requested when the program ends (the task pool's token); `install` waits for it after the
    // hand-over.
    std::stop_token stop;
  };

  static std::shared_ptr<UpdateService> create(Options options);

  // The commands: `update_check`, `update_check_now`, `update_pending`, `update_install`.
  std::expected<support::Json, std::string> check() override;
  std::expected<support::Json, std::string> check_now() override;
  std::expected<support::Json, std::string> pending() override;
  // Answers only on a failure before the windows are closed. Once the package was handed to the
  // installer (or the restart requested) it does not answer: it waits for the options' stop token
  // (the task pool ending with the program) and then fails with "the program is ending".
  std::expected<support::Json, std::string> install() override;

  // The updater of the channel "VQ_UPDATE_CHANNEL" selects now.
  std::expected<Updater, std::string> build_updater() const;
  // One check: the new version, or nothing when the running version is current. A find is
  // parked, logged and announced.
  std::expected<std::optional<std::string>, std::string> check_for_update();

  // The two background tasks of the setup hook.
  void launch_update_check();
  void periodic_update_check(std::stop_token stop);
  // Spawns both on `pool`.
  void start_background_checks(support::TaskPool& pool);

  bool install_in_progress() const { return install_in_progress_.load(); }
  // The run-event rule: an exit request without an exit code (the last window closed) is
  // cancelled while an install is under way; everything else passes.
  bool should_prevent_exit(std::optional<int> exit_code) const {
    return !exit_code.has_value() && install_in_progress();
  }

  PendingUpdate& pending_update() { return pending_; }
  const UpdaterSettings& settings() const { return options_.settings; }

 private:
  explicit UpdateService(Options options);
  void wait_for_end(std::stop_token stop);

  Options options_;
  PendingUpdate pending_;
  std::atomic<bool> install_in_progress_{false};
};

}  // namespace vq::desktop::updates
