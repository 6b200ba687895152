/*
 * Keeps a time that moves only on request and blocks sleepers until it reaches their deadline. One
 * mutex guards the time, the sleeper count and the record of sleeps, and one condition variable
 * serves both sides: sleepers wait for time to move, tests wait for sleepers to arrive. Call
 * wait_for_sleepers before advance, or a late sleeper counts its deadline from the time already
 * advanced.
 */
#include "support/common/virtual_clock.hpp"

namespace vq::test {

VirtualClock::VirtualClock(support::UtcTime start) : now_(start) {}

support::UtcTime VirtualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool VirtualClock::sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  requested_.push_back(duration);
  const auto deadline = now_ + std::chrono::duration_cast<support::UtcTime::duration>(duration);
  ++sleepers_;
  cv_.notify_all();
  const bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  // A stop request wins even when the deadline was reached as well.
  return reached && !stop.stop_requested();
}

void VirtualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  now_ += std::chrono::duration_cast<support::UtcTime::duration>(by);
  cv_.notify_all();
}

void VirtualClock::set(support::UtcTime to) {
  std::lock_guard lock(mutex_);
  now_ = to;
  cv_.notify_all();
}

std::size_t VirtualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

bool VirtualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
}

std::vector<std::chrono::nanoseconds> VirtualClock::requested_sleeps() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

}  // namespace vq::test
