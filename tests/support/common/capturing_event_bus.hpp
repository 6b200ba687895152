#pragma once
// An event bus that keeps what is published, for tests of publishers.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ports/events.hpp"

namespace vq::test {

class CapturingEventBus final : public ports::EventBus {
 public:
  void publish(ports::AppEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    cv_.notify_all();
  }

  std::vector<ports::AppEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The JSON form of every event, in publication order.
  std::vector<support::Json> json() const {
    std::vector<support::Json> out;
    for (const auto& e : events()) out.push_back(ports::event_to_json(e));
    return out;
  }

  // Waits (real time) until at least `n` events were published.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<ports::AppEvent> events_;
};

}  // namespace vq::test
