/*
 * Carries an update from discovery to hand-over. The check commands and both background tasks meet
 * in check_for_update, which asks an Updater, parks a find in PendingUpdate and then tells the
 * host; pending reads that slot and install empties it. The throttle record is touched by check
 * and check_now alone, so background checks neither wait for it nor use it up. In install the
 * order is fixed: download, verify, raise the in-progress flag, close windows, run the installer,
 * end or restart.
 */
#include "desktop/updates/update_service.hpp"

#include <cstdlib>

#include "support/log.hpp"

namespace vq::desktop::updates {
namespace {

constexpr const char* kTarget = "velquor_desktop_lib::updates";
constexpr const char* kLaunchTarget = "velquor_desktop_lib";

}  // namespace

// ---- MonotonicClock ---------------------------------------------------------------------------

MonotonicClock::MonotonicClock()
    : anchor_utc_(std::chrono::system_clock::now()),
      anchor_steady_(std::chrono::steady_clock::now()) {}

// Setting the system clock after construction does not move this time: anchored at 12:00:00, it
// reads 12:01:30 ninety seconds later even if the wall clock was put back an hour. The cast is
// needed because the two clocks may count in different units.
support::UtcTime MonotonicClock::now() const {
  return anchor_utc_ + std::chrono::duration_cast<support::UtcTime::duration>(
                           std::chrono::steady_clock::now() - anchor_steady_);
}

bool MonotonicClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  return support::sleep_for(duration, std::move(stop));
}

// ---- PendingUpdate ----------------------------------------------------------------------------

void PendingUpdate::park(Release release) {
  std::lock_guard lock(release_mutex_);
  parked_ = std::move(release);
}

std::optional<Release> PendingUpdate::take() {
  std::lock_guard lock(release_mutex_);
  std::optional<Release> out = std::move(parked_);
  // Moving from an optional leaves it engaged, so without the reset version() would still see a
  // release and a second take() would return a hollow one.
  parked_.reset();
  return out;
}

std::optional<std::string> PendingUpdate::version() const {
  std::lock_guard lock(release_mutex_);
  if (!parked_) return std::nullopt;
  return parked_->version;
}

std::expected<bool, std::string> PendingUpdate::should_check(const ports::Clock& clock,
                                                             bool forced) {
  std::lock_guard lock(check_mutex_);
  if (poisoned_) return std::unexpected(std::string("update state poisoned"));
  try {
    const auto now = clock.now();
    if (forced || !last_check_) {
      // A forced check also moves the record, so an unforced one in the next 600 s is refused.
      last_check_ = now;
      return true;
    }
    // A record in the future means the elapsed time cannot be taken: not approved.
    if (now < *last_check_) return false;
    // The cast drops the fraction: 599.9 s counts as 599 and is refused, 600 s passes. Refusals do
    // not extend the wait.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *last_check_) < kThrottle) {
      return false;
    }
    last_check_ = now;
    return true;
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(std::string("update state poisoned"));
  }
}

// ---- UpdateService ----------------------------------------------------------------------------

std::shared_ptr<UpdateService> UpdateService::create(Options options) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because start_background_checks calls shared_from_this.
  return std::shared_ptr<UpdateService>(new UpdateService(std::move(options)));
}

UpdateService::UpdateService(Options options) : options_(std::move(options)) {
  // Clock and channel reader get defaults here, so later code uses them without a null test; host
  // and installer may stay empty and are tested at each use.
  if (!options_.clock) options_.clock = std::make_shared<MonotonicClock>();
  if (!options_.channel_env) {
    options_.channel_env = []() -> std::optional<std::string> {
      const char* value = std::getenv("VQ_UPDATE_CHANNEL");
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
}

std::expected<Updater, std::string> UpdateService::build_updater() const {
  const auto value = options_.channel_env();
  // The local optional keeps the string alive while channel_from_env reads its pointer.
  return Updater::build(options_.settings, channel_from_env(value ? value->c_str() : nullptr));
}

std::expected<std::optional<std::string>, std::string> UpdateService::check_for_update() {
  auto updater = build_updater();
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    VQ_DEBUG(kTarget, "update check: already on the latest version");
    return std::nullopt;
  }
  // Copied first, because the next line moves the release away. Parking comes before the event, so
  // a page that answers it with an install finds the release.
  std::string version = (*found)->version;
  pending_.park(std::move(**found));
  VQ_INFO(kTarget, "update available; waiting for the user to apply it", {"version", version});
  if (options_.host) {
    try {
      options_.host->emit(kUpdateAvailableEvent, support::Json{{"version", version}});
    } catch (...) {
      // The announcement is best effort; the release stays parked.
    }
  }
  return version;
}

std::expected<support::Json, std::string> UpdateService::check() {
  auto approved = pending_.should_check(*options_.clock, false);
  if (!approved) return std::unexpected(approved.error());
  // Null means throttled here and completed below; a found version reaches the page through the
  // event or pending(). A failed check has still used its 600 s window.
  if (!*approved) return support::Json(nullptr);
  auto found = check_for_update();
  if (!found) return std::unexpected(found.error());
  return support::Json(nullptr);
}

std::expected<support::Json, std::string> UpdateService::check_now() {
  auto approved = pending_.should_check(*options_.clock, true);
  if (!approved) return std::unexpected(approved.error());
  auto found = check_for_update();
  if (!found) return std::unexpected(found.error());
  if (!*found) return support::Json(nullptr);
  return support::Json(**found);
}

std::expected<support::Json, std::string> UpdateService::pending() {
  auto version = pending_.version();
  if (!version) return support::Json(nullptr);
  return support::Json(*version);
}

std::expected<support::Json, std::string> UpdateService::install() {
  // The slot stays empty if the download or verification then fails, so a later install does its
  // own check unless another check has parked a release meanwhile.
  std::optional<Release> release = pending_.take();
  if (!release) {
    auto updater = build_updater();
    if (!updater) return std::unexpected(updater.error());
    auto found = updater->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(std::string("Already on the latest version."));
    release = std::move(**found);
  }
  auto package = download_package(options_.settings, *release);
  if (!package) return std::unexpected(package.error());
  VQ_INFO(kTarget, "update: download complete; installing");
  if (auto verified = verify_package(*release, package_bytes(*package)); !verified) {
    VQ_ERROR(kTarget, "update: the package failed verification; not installed",
             {"version", release->version}, {"error", verified.error()});
    return std::unexpected(verified.error());
  }

  // exchange returns the old value, so one caller sees false and proceeds. The flag must be up
  // before the windows close: the last one closing asks for an exit without a code, which
  // should_prevent_exit cancels only while the flag is set.
  if (install_in_progress_.exchange(true)) {
    // Another install got this far first and is handing its package over: a second installer
    // would race it over the same program, so this one only waits for the end with it.
    wait_for_end(options_.stop);
    return std::unexpected(std::string("the program is ending"));
  }
  if (options_.host) options_.host->close_windows();
  options_.clock->sleep_for(kCloseWait, options_.stop);

  // With the windows already closed, a missing installer is treated like a failed one and leads to
  // a restart.
  std::expected<void, std::string> installed =
      options_.installer
          ? options_.installer->install(package_bytes(*package), *release, options_.program_args)
          : std::unexpected(std::string("no installer for this platform"));
  if (installed) {
    // This exit carries a code, so should_prevent_exit lets it pass although the flag is still
    // set.
    if (options_.host) options_.host->exit(0);
  } else {
    VQ_ERROR(kTarget, "update install failed; restarting into the current build",
             {"error", installed.error()});
    if (options_.host) options_.host->restart();
  }
  wait_for_end(options_.stop);
  return std::unexpected(std::string("the program is ending"));
}

void UpdateService::wait_for_end(std::stop_token stop) {
  // A token without a stop source could not end the loop below, so the wait is skipped.
  if (!stop.stop_possible()) return;
  while (support::sleep_for(std::chrono::hours(1), stop)) {
  }
}

void UpdateService::launch_update_check() {
  if (auto result = check_for_update(); !result) {
    VQ_WARN(kLaunchTarget, "launch update check failed", {"error", result.error()});
  }
}

void UpdateService::periodic_update_check(std::stop_token stop) {
  // Sleeping comes first, as the launch task covers the start: the first periodic check falls 4
  // hours in. A failed check is logged and the loop goes on.
  while (options_.clock->sleep_for(kPeriodicInterval, stop)) {
    if (auto result = check_for_update(); !result) {
      VQ_WARN(kTarget, "periodic update check failed", {"error", result.error()});
    }
  }
}

void UpdateService::start_background_checks(support::TaskPool& pool) {
  // Each task holds its own reference, which keeps the service alive until the task ends.
  auto self = shared_from_this();
  pool.spawn([self]() { self->launch_update_check(); });
  pool.spawn([self](std::stop_token stop) { self->periodic_update_check(std::move(stop)); });
}

}  // namespace vq::desktop::updates
