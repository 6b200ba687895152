// The adapters built into this program, as the setup hook uses them.

#include "adapters/cloud/cloud.hpp"
#include "adapters/integrations/client.hpp"
#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/tally/client.hpp"
#include "adapters/tally/config.hpp"
#include "adapters/vault/db_key.hpp"
#include "adapters/vault/file_vault.hpp"
#include "application/push/sync.hpp"
#include "application/push/worker.hpp"
#include "application/tally_link/binding_recovery.hpp"
#include "desktop/setup.hpp"

namespace vq::desktop {

// Fills the struct with builders that setup_app calls later, so no client, vault or database is
// opened here. The cloud configuration is the exception: it is read from the environment during
// this call. The updates member stays empty for the caller to fill.
SetupParts program_setup() {
  SetupParts parts;
  parts.open_vault = [](const std::filesystem::path& file) -> std::shared_ptr<ports::SecretVault> {
    return vault::open_vault(file);
  };
  parts.tally = []() -> SetupParts::Built<ports::TallyGateway> {
    // The environment is read when the builder runs, not when the parts are assembled.
    auto client = tally::new_tally_client(tally::tally_client_config_from_env());
    if (!client) return std::unexpected(client.error().display());
    return std::shared_ptr<ports::TallyGateway>(*client);
  };
  // One cloud configuration, lent to the three cloud clients.
  auto cloud_config = std::make_shared<const cloud::CloudConfig>(cloud::cloud_config_from_env());
  // Each cloud builder captures the shared pointer by value, which keeps the configuration alive
  // after this function returns. Each also makes its own core client, so one failing does not stop
  // the others from being built.
  parts.auth = [cloud_config]() -> SetupParts::Built<ports::AuthGateway> {
    auto core = cloud::new_cloud_client(*cloud_config);
    // Adapter errors become display text here, since the setup hook knows only strings.
    if (!core) return std::unexpected(core.error().display());
    return std::make_shared<cloud::CloudAuthClient>(std::move(*core));
  };
  parts.dashboard = [cloud_config]() -> SetupParts::Built<ports::DashboardGateway> {
    auto core = cloud::new_cloud_client(*cloud_config);
    if (!core) return std::unexpected(core.error().display());
    return std::make_shared<cloud::CloudDashboardClient>(std::move(*core));
  };
  parts.uploads = [cloud_config]() -> SetupParts::Built<ports::UploadsGateway> {
    auto core = cloud::new_uploads_client(*cloud_config);
    if (!core) return std::unexpected(core.error().display());
    return std::make_shared<cloud::CloudUploadsClient>(std::move(*core));
  };
  // The integrations client shares ownership of the vault, so setup_app must open the vault first
  // and skips this builder without one.
  parts.integrations = [](std::shared_ptr<ports::SecretVault> vault)
      -> SetupParts::Built<ports::IntegrationsGateway> {
    auto client = integrations::new_integrations_client(
        integrations::integrations_config_from_env(), std::move(vault));
    if (!client) return std::unexpected(client.error().display());
    return std::shared_ptr<ports::IntegrationsGateway>(*client);
  };
  parts.db_key =
      [](std::shared_ptr<ports::SecretVault> vault,
         const std::filesystem::path& db_file) -> std::expected<std::string, std::string> {
    // The vault is dereferenced unchecked; setup_app calls this only when it has one. The key it
    // returns is what open_store needs, so this must run first.
    auto key = vault::ensure_db_key(*vault, db_file);
    if (!key) return std::unexpected(key.error().display());
    return *key;
  };
  parts.open_store = [](const std::filesystem::path& file,
                        const std::string& key) -> SetupParts::Built<ports::PushStore> {
    auto connection = sqlite::db::open(file, key);
    if (!connection) return std::unexpected(connection.error().display());
    // The repository takes over the open connection, so the database stays open as long as the
    // store does.
    return std::make_shared<sqlite::TallyPushRepository>(std::move(*connection));
  };
  parts.binding_recovery = [](platform::Shell& shell, app::SharedState state) {
    auto task = std::make_shared<app::BindingRecoveryTask>(std::move(state));
    // The lambda holds its own pointer to the task, which keeps it alive after this builder
    // returns. The stop token lets the runtime ask it to end at shutdown.
    shell.runtime().spawn([task](std::stop_token stop) { task->run(std::move(stop)); });
  };
  parts.push_worker = [](platform::Shell& shell, app::SharedState state,
                         std::shared_ptr<ports::EventBus> sink) {
    // The worker gets the event sink as well as the state, so that it can report to the page.
    app::push::start_push_worker(shell.runtime(), std::move(state), std::move(sink));
  };
  parts.auto_sync = [](platform::Shell& shell, app::SharedState state) {
    app::push::start_auto_sync(shell.runtime(), std::move(state));
  };
  return parts;
}

}  // namespace vq::desktop
