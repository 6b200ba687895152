#pragma once
// A clock whose time moves only when the test says so. `sleep_for` blocks until `advance` has
// carried the time past the sleeper's deadline, or until its stop token is requested (then it
// answers false).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "ports/clock.hpp"

namespace vq::test {

class VirtualClock final : public ports::Clock {
 public:
  // 2025-06-15T12:00:00Z unless told otherwise.
  explicit VirtualClock(support::UtcTime start = support::UtcTime{
                            std::chrono::seconds{1749988800}});

  support::UtcTime now() const override;
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;

  // Moves the time forward and wakes every sleeper whose deadline has passed.
  void advance(std::chrono::nanoseconds by);
  void set(support::UtcTime to);

  // How many threads are asleep on this clock now.
  std::size_t sleepers() const;
  // Waits (real time) until at least `n` threads sleep on this clock.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Every duration passed to sleep_for, in call order.
  std::vector<std::chrono::nanoseconds> requested_sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable_any cv_;
  support::UtcTime now_;
  std::size_t sleepers_ = 0;
  std::vector<std::chrono::nanoseconds> requested_;
};

}  // namespace vq::test
