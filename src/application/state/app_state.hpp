#pragma once
// The application state: one shared handle per port plus the Tally engine. Built once at start-up,
// from the real adapters (`create`) or entirely from stubs (`stubbed`), then shared read-only with
// every command and background task until the program ends. Every field is always set.

#include <memory>

#include "application/push/session_engine.hpp"
#include "application/tally_engine/tally_engine.hpp"
#include "ports/clock.hpp"
#include "ports/cloud.hpp"
#include "ports/events.hpp"
#include "ports/host_probe.hpp"
#include "ports/integrations.hpp"
#include "ports/store.hpp"
#include "ports/tally.hpp"
#include "ports/vault.hpp"

namespace vq::app {

struct AppState {
  std::shared_ptr<ports::TallyGateway> tally;
  std::shared_ptr<ports::TallyHostProbe> tally_host;
  std::shared_ptr<ports::IntegrationsGateway> integrations;
  std::shared_ptr<ports::AuthGateway> auth;
  std::shared_ptr<ports::DashboardGateway> dashboard;
  std::shared_ptr<ports::UploadsGateway> uploads;
  std::shared_ptr<ports::OutboxStore> outbox;
  std::shared_ptr<ports::PushStore> push_store;
  std::shared_ptr<ports::SecretVault> vault;
  std::shared_ptr<ports::EventBus> events;
  std::shared_ptr<ports::Clock> clock;
  std::shared_ptr<TallyEngine> engine;
  // The sync lock, the cancel flag and the one-worker guard of the push engine.
  std::shared_ptr<PushEngine> push;

  // The state over the real adapters (note: `vault` before `push_store`). The host probe, the
  // outbox and the event bus are their stubs, the clock the system clock, the engine is built
  // over a second handle to `tally`, and the push engine is new.
  static AppState create(std::shared_ptr<ports::TallyGateway> tally,
                         std::shared_ptr<ports::IntegrationsGateway> integrations,
                         std::shared_ptr<ports::AuthGateway> auth,
                         std::shared_ptr<ports::DashboardGateway> dashboard,
                         std::shared_ptr<ports::UploadsGateway> uploads,
                         std::shared_ptr<ports::SecretVault> vault,
                         std::shared_ptr<ports::PushStore> push_store);

  // Every port a stub, the system clock, the engine over the Tally stub.
  static AppState stubbed();
};

using SharedState = std::shared_ptr<const AppState>;

}  // namespace vq::app
