#pragma once
// The application events' way to the page: each published event goes to every web view as
// "vq-event" with its JSON form. Nothing is queued or retried; an event published while no page
// listens is lost.

#include "platform/shell.hpp"
#include "ports/events.hpp"

namespace vq::desktop {

inline constexpr const char* kAppEventName = "vq-event";

class FrontendEventBus final : public ports::EventBus {
 public:
  // The shell must outlive the bus (it lives for the whole run).
  explicit FrontendEventBus(platform::Shell& shell) : shell_(&shell) {}

  void publish(ports::AppEvent event) override;

 private:
  platform::Shell* shell_;
};

}  // namespace vq::desktop
