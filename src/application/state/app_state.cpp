/*
 * Assembles the application state that the services share. create takes the gateways, the vault
 * and the push store from its caller and fills the remaining members itself; stubbed goes through
 * the same path with stubs for each argument.
 */
#include "application/state/app_state.hpp"

#include "application/state/stubs.hpp"

namespace vq::app {

AppState AppState::create(std::shared_ptr<ports::TallyGateway> tally,
                          std::shared_ptr<ports::IntegrationsGateway> integrations,
                          std::shared_ptr<ports::AuthGateway> auth,
                          std::shared_ptr<ports::DashboardGateway> dashboard,
                          std::shared_ptr<ports::UploadsGateway> uploads,
                          std::shared_ptr<ports::SecretVault> vault,
                          std::shared_ptr<ports::PushStore> push_store) {
  AppState s;
  // The engine copies the pointer here, before the next line moves it away; in the other order the
  // engine would receive null.
  s.engine = std::make_shared<TallyEngine>(tally);
  s.tally = std::move(tally);
  s.tally_host = std::make_shared<stubs::HostProbeStub>();
  s.integrations = std::move(integrations);
  s.auth = std::move(auth);
  s.dashboard = std::move(dashboard);
  s.uploads = std::move(uploads);
  s.outbox = std::make_shared<stubs::OutboxStub>();
  s.push_store = std::move(push_store);
  s.vault = std::move(vault);
  s.events = std::make_shared<stubs::EventBusStub>();
  // The system clock is used in stubbed states as well, so waits there take real time.
  s.clock = std::make_shared<ports::SystemClock>();
  s.push = std::make_shared<PushEngine>();
  return s;
}

AppState AppState::stubbed() {
  return create(std::make_shared<stubs::TallyStub>(), std::make_shared<stubs::IntegrationsStub>(),
                std::make_shared<stubs::AuthStub>(), std::make_shared<stubs::DashboardStub>(),
                std::make_shared<stubs::UploadsStub>(), std::make_shared<stubs::VaultStub>(),
                std::make_shared<stubs::PushStoreStub>());
}

}  // namespace vq::app
