#include "desktop/setup.hpp"

#include <system_error>

#include "desktop/event_sink.hpp"
#include "platform/folders.hpp"
#include "support/log.hpp"

namespace vq::desktop {

namespace fs = std::filesystem;

namespace {
constexpr const char* kTarget = "velquor_desktop_lib";

template <class T>
SetupParts::Built<T> build(const std::function<SetupParts::Built<T>()>& builder) {
  if (!builder) return std::unexpected(std::string("not built into this program"));
  return builder();
}
}  // namespace

std::expected<void, std::string> setup_app(platform::Shell& shell, const SetupParts& parts) {
  // 1-2. The application-data folder.
  auto dir = shell.app_data_dir();
  if (!dir) return std::unexpected("app data dir unavailable: " + dir.error());

  // 3. The vault.
  fs::path vault_file = *dir / "vault.json";
  VQ_INFO(kTarget, "secret vault: file", {"path", vault_file.string()});
  std::shared_ptr<ports::SecretVault> vault =
      parts.open_vault ? parts.open_vault(vault_file) : nullptr;

  // 4-6. The clients; every one is built whatever the others answered.
  auto tally = build(parts.tally);
  auto auth = build(parts.auth);
  auto dashboard = build(parts.dashboard);
  auto uploads = build(parts.uploads);
  SetupParts::Built<ports::IntegrationsGateway> integrations =
      std::unexpected(std::string("not built into this program"));
  if (parts.integrations && vault) integrations = parts.integrations(vault);

  // 7. The store.
  std::expected<std::shared_ptr<ports::PushStore>, std::string> store =
      std::unexpected(std::string("not built into this program"));
  [&] {
    auto again = shell.app_data_dir();
    if (!again) {
      store = std::unexpected("app data dir unavailable: " + again.error());
      return;
    }
    fs::path db_file = *again / "velquor.db";
    // The folder holds the vault and the database: private to the user, its parents too.
    (void)platform::ensure_private_dir(db_file.parent_path());
    if (!vault || !parts.db_key || !parts.open_store) return;
    auto key = parts.db_key(vault, db_file);
    if (!key) {
      store = std::unexpected(key.error());
      return;
    }
    store = parts.open_store(db_file, *key);
    if (store) VQ_INFO(kTarget, "durable store: SQLite (SQLCipher)", {"path", db_file.string()});
  }();

  // 8. The state.
  app::SharedState state;
  bool clients_ok = vault && tally && auth && dashboard && uploads && integrations;
  if (store && clients_ok) {
    state = std::make_shared<const app::AppState>(
        app::AppState::create(*tally, *integrations, *auth, *dashboard, *uploads, vault, *store));
  } else {
    if (!store) {
      VQ_ERROR(kTarget, "failed to open durable store; falling back to stub state",
               {"err", store.error()});
    } else {
      VQ_ERROR(kTarget,
               "failed to build Tally/auth/dashboard/uploads/integrations adapters; falling back "
               "to stub state");
    }
    state = std::make_shared<const app::AppState>(app::AppState::stubbed());
  }

  // 9. Registered where the command table finds it.
  shell.manage(std::make_shared<ManagedAppState>(ManagedAppState{state}));

  // 10-12. Background tasks over the state; the push worker gets the sink toward the page.
  if (parts.binding_recovery) parts.binding_recovery(shell, state);
  auto sink = std::make_shared<FrontendEventBus>(shell);
  if (parts.push_worker) parts.push_worker(shell, state, sink);
  if (parts.auto_sync) parts.auto_sync(shell, state);

  // 13-14. Pending update and the update checks.
  if (parts.updates) parts.updates(shell);
  return {};
}

}  // namespace vq::desktop
