#pragma once
// Keeping the local binding and the cloud's view of it in step: the recovery of the bound Tally
// company's GUID and name from the cloud at launch, and the desktop agent's heartbeat.
//
//   auto task = std::make_shared<BindingRecoveryTask>(state);
//   pool.spawn([task](std::stop_token stop) { task->run(stop); });

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/vault.hpp"

namespace vq::app {

// The pause before each heartbeat: after the recovery, then after each heartbeat has finished.
inline constexpr std::chrono::seconds kHeartbeatPause{300};

// With an integration id stored, fetches its Tally configuration and writes the GUID and name it
// holds into the settings, but only while the binding it started from is still the stored one (a
// connect or disconnect meanwhile wins). Nothing to do without an integration id.
std::expected<void, AppError> recover_binding(const AppState& state);

// Tells the integrations API that this installation's agent of the bound integration is alive.
// Succeeds at once, sending nothing, while nothing is bound.
std::expected<void, AppError> tally_heartbeat(const AppState& state);

// "app.machine_id", made (UUID version 7) and stored when absent; a failed store still answers the
// fresh id.
std::string ensure_machine_id(ports::SecretVault& vault);

// The binding's background task: the recovery once, then forever a fixed pause followed by a
// heartbeat. Failures are logged and the loop goes on.
class BindingRecoveryTask {
 public:
  explicit BindingRecoveryTask(SharedState state) : state_(std::move(state)) {}

  // Returns only when `stop` is requested (the program's exit).
  void run(std::stop_token stop);

 private:
  const SharedState state_;
};

}  // namespace vq::app
