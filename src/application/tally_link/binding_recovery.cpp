#include "application/tally_link/binding_recovery.hpp"

#include <cstdint>
#include <mutex>
#include <optional>

#include "application/app_info.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"
#include "support/uuid.hpp"

namespace vq::app {

namespace {

constexpr const char* kTarget = "vq_application::tally_link";
constexpr const char* kTaskTarget = "velquor_desktop_lib";

}  // namespace

std::expected<void, AppError> recover_binding(const AppState& state) {
  ports::SecretVault& vault = *state.vault;
  std::optional<std::int64_t> integration;
  std::uint64_t seen = 0;
  {
    BindingSettingsLock lock;
    integration = bound_integration_id(vault);
    seen = lock.changes();
  }
  if (!integration) return {};

  auto config = state.integrations->tally_config(*integration);
  if (!config) return std::unexpected(map_integrations_error(std::move(config.error())));

  {
    // A disconnect (or a new connect) that finished while the request was out has the last word:
    // writing the cloud's old answer now would revive a binding the user removed.
    BindingSettingsLock lock;
    if (lock.changes() != seen || bound_integration_id(vault) != integration) {
      VQ_INFO(kTarget, "Tally binding changed during recovery; cloud config not applied",
              {"integration_id", *integration});
      return {};
    }
    // A failed write is neither retried nor reported: the next launch recovers again.
    if (config->tally_company_guid) (void)vault.set(kKeyCompanyGuid, *config->tally_company_guid);
    if (config->tally_company_name) (void)vault.set(kKeyCompanyName, *config->tally_company_name);
  }
  VQ_INFO(kTarget, "recovered Tally binding from cloud config", {"integration_id", *integration});
  return {};
}

std::string ensure_machine_id(ports::SecretVault& vault) {
  // The command and the task may ask at the same moment; one of them makes the id.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto stored = read_setting(vault, kKeyMachineId)) return std::move(*stored);
  std::string made = support::uuid_v7().to_string();
  (void)vault.set(kKeyMachineId, made);
  return made;
}

std::expected<void, AppError> tally_heartbeat(const AppState& state) {
  auto integration = bound_integration_id(*state.vault);
  if (!integration) return {};
  const std::string machine = ensure_machine_id(*state.vault);
  auto sent = state.integrations->heartbeat(*integration, kAppVersion, machine);
  if (!sent) return std::unexpected(map_integrations_error(std::move(sent.error())));
  return {};
}

void BindingRecoveryTask::run(std::stop_token stop) {
  if (auto recovered = recover_binding(*state_); !recovered) {
    VQ_WARN(kTaskTarget, "tally binding recovery failed at startup",
            {"code", recovered.error().code});
  }
  while (!stop.stop_requested()) {
    if (!state_->clock->sleep_for(kHeartbeatPause, stop)) return;
    if (auto beat = tally_heartbeat(*state_); !beat) {
      VQ_DEBUG(kTaskTarget, "tally heartbeat failed", {"code", beat.error().code});
    }
  }
}

}  // namespace vq::app
