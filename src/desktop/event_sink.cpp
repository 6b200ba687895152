/*
 * Hands events to the shell as JSON; a returned error or standard exception ends in a debug record
 * and does not reach the publisher.
 */
#include "desktop/event_sink.hpp"

#include <exception>

#include "support/log.hpp"

namespace vq::desktop {

void FrontendEventBus::publish(ports::AppEvent event) {
  std::string failure;
  try {
    auto emitted = shell_->emit(kAppEventName, ports::event_to_json(event));
    if (!emitted) failure = emitted.error();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    VQ_DEBUG("velquor_desktop_lib::events", "event emit failed", {"err", failure});
  }
}

}  // namespace vq::desktop
