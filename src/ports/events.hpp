#pragma once
// Application events: notices the back end pushes to the page without being asked. The page
// receives each as the event "vq-event" with the JSON form below; log lines use the debug form.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vq::ports {

struct AppEvent {
  struct TallyHealthChanged {
    bool reachable = false;
  };
  struct SyncStarted {
    support::Uuid operation_id;
    std::string kind;
  };
  struct SyncProgressed {
    support::Uuid operation_id;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
  };
  struct SyncCompleted {
    support::Uuid operation_id;
  };
  struct SyncFailed {
    support::Uuid operation_id;
    std::string error_code;
  };
  struct AuthChanged {
    bool signed_in = false;
  };

  using Variant = std::variant<TallyHealthChanged, SyncStarted, SyncProgressed, SyncCompleted,
                               SyncFailed, AuthChanged>;
  Variant value;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> AppEvent(V&& v) : value(std::forward<V>(v)) {}

  // "tally_health_changed", "sync_started", ... (the value of "type").
  const char* wire_name() const;
  // "TallyHealthChanged", "SyncStarted", ...
  const char* debug_name() const;
};

// {"type": <wire name>, <fields in order>}; the id as its 36-character text.
support::Json event_to_json(const AppEvent& event);
// `SyncFailed { operation_id: 0190…, error_code: "VQ-PUSH-FAILURES" }`
std::string event_debug(const AppEvent& event);

// Publication of application events. Never fails; safe from several threads.
class EventBus {
 public:
  virtual ~EventBus() = default;
  // Hands the event on toward the page, or drops it; never fails.
  virtual void publish(AppEvent event) = 0;
};

}  // namespace vq::ports
