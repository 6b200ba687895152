/*
 * Gives an application event its names and its two output forms, JSON and debug text. Both forms
 * take the name from a table indexed by the active alternative of `value`, then visit the same
 * variant for the payload. A new kind of event therefore needs an entry in both tables and a case
 * in both visits.
 */
#include "ports/events.hpp"

#include <fmt/format.h>

#include "support/text.hpp"

namespace vq::ports {

namespace {

// Joins several lambdas into one visitor, whose call operator is picked by the alternative's type.
// An alternative that no lambda accepts fails to compile.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};

}  // namespace

const char* AppEvent::wire_name() const {
  // The entries must follow the order of the alternatives in the variant. The compiler does not
  // check this: two swapped entries would label events wrongly without any error.
  static constexpr const char* kNames[] = {"tally_health_changed", "sync_started",
                                           "sync_progressed",      "sync_completed",
                                           "sync_failed",          "auth_changed"};
  return kNames[value.index()];
}

const char* AppEvent::debug_name() const {
  static constexpr const char* kNames[] = {"TallyHealthChanged", "SyncStarted", "SyncProgressed",
                                           "SyncCompleted",      "SyncFailed",  "AuthChanged"};
  return kNames[value.index()];
}

support::Json event_to_json(const AppEvent& event) {
  support::Json out = support::Json::object();
  // The payload members go beside "type" in the same object, not in a nested one, so a payload
  // member must not be called "type".
  out["type"] = event.wire_name();
  std::visit(Overload{
                 [&](const AppEvent::TallyHealthChanged& e) { out["reachable"] = e.reachable; },
                 [&](const AppEvent::SyncStarted& e) {
                   out["operation_id"] = e.operation_id.to_string();
                   out["kind"] = e.kind;
                 },
                 [&](const AppEvent::SyncProgressed& e) {
                   out["operation_id"] = e.operation_id.to_string();
                   out["done"] = e.done;
                   out["total"] = e.total;
                 },
                 [&](const AppEvent::SyncCompleted& e) {
                   out["operation_id"] = e.operation_id.to_string();
                 },
                 [&](const AppEvent::SyncFailed& e) {
                   out["operation_id"] = e.operation_id.to_string();
                   out["error_code"] = e.error_code;
                 },
                 [&](const AppEvent::AuthChanged& e) { out["signed_in"] = e.signed_in; },
             },
             event.value);
  return out;
}

std::string event_debug(const AppEvent& event) {
  using support::debug_quoted;
  // Each case yields only the text between the braces. Strings pass through `debug_quoted`, while
  // operation ids are printed bare.
  const std::string body = std::visit(
      Overload{
          [](const AppEvent::TallyHealthChanged& e) {
            return fmt::format("reachable: {}", e.reachable);
          },
          [](const AppEvent::SyncStarted& e) {
            return fmt::format("operation_id: {}, kind: {}", e.operation_id.to_string(),
                               debug_quoted(e.kind));
          },
          [](const AppEvent::SyncProgressed& e) {
            return fmt::format("operation_id: {}, done: {}, total: {}", e.operation_id.to_string(),
                               e.done, e.total);
          },
          [](const AppEvent::SyncCompleted& e) {
            return fmt::format("operation_id: {}", e.operation_id.to_string());
          },
          [](const AppEvent::SyncFailed& e) {
            return fmt::format("operation_id: {}, error_code: {}", e.operation_id.to_string(),
                               debug_quoted(e.error_code));
          },
          [](const AppEvent::AuthChanged& e) { return fmt::format("signed_in: {}", e.signed_in); },
      },
      event.value);
  // Doubled braces print as single ones, so a sign-in gives `AuthChanged { signed_in: true }`.
  return fmt::format("{} {{ {} }}", event.debug_name(), body);
}

}  // namespace vq::ports
