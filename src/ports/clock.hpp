#pragma once
// The application's time source. `now` is the current UTC time; `sleep_for` waits on this clock's
// time and answers false when the stop token was requested before the time passed. Tests run timers
// on a virtual clock (tests/support/common/virtual_clock.hpp).

#include <chrono>
#include <stop_token>

#include "support/runtime.hpp"
#include "support/time.hpp"

namespace vq::ports {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current UTC time on this clock.
  virtual support::UtcTime now() const = 0;
  // Waits `duration` on this clock; false when `stop` was requested first.
  virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
};

// The operating system's clock in UTC.
class SystemClock final : public Clock {
 public:
  support::UtcTime now() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override {
    return support::sleep_for(duration, std::move(stop));
  }
};

}  // namespace vq::ports
