#pragma once
// The setup hook: run once on the main thread when the event loop starts, after the main window
// exists. It turns the environment and the application-data folder into the adapters behind the
// ports, builds the application state (or the all-stub state when the store or a client cannot be
// built), registers it with the shell, and starts the background tasks.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "application/state/app_state.hpp"
#include "platform/shell.hpp"
#include "ports/events.hpp"

namespace vq::desktop {

// The state as the shell keeps it (managed state) and the command table reads it.
struct ManagedAppState {
  app::SharedState state;
};

// How the hook builds each part. `program_setup()` gives the program's own; tests give their own
// parts to watch the order, the fallback and the records. An absent builder counts as a failed one.
struct SetupParts {
  template <class T>
  using Built = std::expected<std::shared_ptr<T>, std::string>;

  std::function<std::shared_ptr<ports::SecretVault>(const std::filesystem::path& file)> open_vault;
  std::function<Built<ports::TallyGateway>()> tally;
  std::function<Built<ports::AuthGateway>()> auth;
  std::function<Built<ports::DashboardGateway>()> dashboard;
  std::function<Built<ports::UploadsGateway>()> uploads;
  std::function<Built<ports::IntegrationsGateway>(std::shared_ptr<ports::SecretVault>)>
      integrations;
  // The database key from the vault (made and stored when missing); the error is the store error's
  // display text.
  std::function<std::expected<std::string, std::string>(std::shared_ptr<ports::SecretVault>,
                                                        const std::filesystem::path& db_file)>
      db_key;
  // Opens the encrypted database; the error is the store error's display text.
  std::function<Built<ports::PushStore>(const std::filesystem::path& file, const std::string& key)>
      open_store;

  // Background work started after the state is registered, in this order.
  using StateTask = std::function<void(platform::Shell&, app::SharedState)>;
  using SinkTask =
      std::function<void(platform::Shell&, app::SharedState, std::shared_ptr<ports::EventBus>)>;
  StateTask binding_recovery;
  SinkTask push_worker;
  StateTask auto_sync;
  // Registers the pending-update record and starts the launch and periodic update checks.
  std::function<void(platform::Shell&)> updates;
};

// The program's parts: the adapters built into this program. The caller adds the background tasks.
SetupParts program_setup();

// The hook. Fails only when the application-data folder cannot be resolved.
std::expected<void, std::string> setup_app(platform::Shell& shell, const SetupParts& parts);

}  // namespace vq::desktop
