#include "application/tally_engine/binding.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "application/auth/session.hpp"
#include "application/push/memories.hpp"
#include "application/push/reports.hpp"
#include "application/push/session_scope.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app {

namespace {

constexpr const char* kTarget = "vq_application::tally_engine";

using ports::IntegrationsError;

AppError forbidden_company() {
  return AppError::invalid_input("VQ-COMPANY-FORBIDDEN", "You don't have access to that company.");
}

// An integration may be bound to the open company when its configuration names no company yet,
// or names exactly this one.
bool usable(const ports::TallyConfig& config, const std::string& open_guid) {
  return !config.tally_company_guid || config.tally_company_guid->empty() ||
         *config.tally_company_guid == open_guid;
}

// The integration to bind, or the command's error. Integrations bound to another Tally company
// ("stale") are freed only when the service refuses a second one for the company.
std::expected<std::int64_t, AppError> find_integration(const AppState& state,
                                                       const std::string& name,
                                                       std::int64_t company_id,
                                                       const std::string& open_guid) {
  ports::IntegrationsGateway& cloud = *state.integrations;
  if (auto remembered = bound_integration_id(*state.vault)) {
    auto config = cloud.tally_config(*remembered);
    if (config && usable(*config, open_guid)) return *remembered;
    if (!config && config.error().kind != IntegrationsError::NotFound) {
      return std::unexpected(map_integrations_error(std::move(config.error())));
    }
  }

  std::vector<std::int64_t> stale;
  // Walks the account's integrations; the first usable one, else none (stale ones remembered in
  // first-seen order).
  auto walk = [&]() -> std::expected<std::optional<std::int64_t>, AppError> {
    auto ids = cloud.list_integrations(company_id);
    if (!ids) return std::unexpected(map_integrations_error(std::move(ids.error())));
    for (const std::int64_t id : *ids) {
      auto config = cloud.tally_config(id);
      if (!config) continue;
      if (usable(*config, open_guid)) return id;
      if (std::find(stale.begin(), stale.end(), id) == stale.end()) stale.push_back(id);
    }
    return std::nullopt;
  };

  auto found = walk();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;

  auto created = cloud.create_integration(name, company_id);
  if (created) return created->id;
  if (created.error().kind != IntegrationsError::Conflict) {
    return std::unexpected(map_integrations_error(std::move(created.error())));
  }

  found = walk();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found) return **found;
  if (stale.empty()) {
    return std::unexpected(AppError::invalid_input(
        "VQ-INT-409",
        "A Tally integration already exists for this company but could not be loaded. Please "
        "retry."));
  }
  for (const std::int64_t id : stale) {
    VQ_WARN(kTarget, "freeing stale Tally integration bound to a different company",
            {"integration_id", id});
    if (auto deleted = cloud.delete_integration(id); !deleted) {
      return std::unexpected(map_integrations_error(std::move(deleted.error())));
    }
  }
  auto again = cloud.create_integration(name, company_id);
  if (!again) return std::unexpected(map_integrations_error(std::move(again.error())));
  return again->id;
}

AppError disconnect_busy() {
  return AppError::invalid_input(
      "VQ-DISCONNECT-BUSY",
      "A sync is running. Wait for it to finish (or stop it) before disconnecting.");
}

}  // namespace

std::expected<LinkResult, AppError> tally_connect(const AppState& state, const std::string& name,
                                                  std::int64_t company_id) {
  ports::SecretVault& vault = *state.vault;
  const auto companies = cached_companies(vault);
  if (!companies.empty() &&
      std::none_of(companies.begin(), companies.end(),
                   [&](const ports::AuthCompany& c) { return c.id == company_id; })) {
    return std::unexpected(forbidden_company());
  }

  auto current = state.tally->current_company();
  if (!current) return std::unexpected(map_tally_error(current.error()));
  if (!*current) {
    return std::unexpected(AppError::invalid_input(
        "VQ-TALLY-NO-COMPANY",
        "No company is open in Tally. Open the company you want to connect."));
  }
  const ports::TallyCompany open = std::move(**current);
  if (!open.guid) {
    return std::unexpected(AppError::invalid_input(
        "VQ-TALLY-NO-GUID",
        "Tally did not provide a company GUID, so this company cannot be connected safely."));
  }
  const std::string& guid = *open.guid;

  auto integration = find_integration(state, name, company_id, guid);
  if (!integration) return std::unexpected(std::move(integration.error()));

  ports::BindTallyRequest request{guid, open.name, std::nullopt};
  if (auto bound = state.integrations->bind_tally(*integration, company_id, request); !bound) {
    return std::unexpected(map_integrations_error(std::move(bound.error())));
  }

  {
    BindingSettingsLock lock;
    // A failed write does not stop the others: the cloud side is bound already.
    (void)vault.set(kKeyIntegrationId, std::to_string(*integration));
    (void)vault.set(kKeyCompanyGuid, guid);
    (void)vault.set(kKeyCompanyName, open.name);
    (void)vault.set(kKeyVqCompanyId, std::to_string(company_id));
    lock.note_change();
  }
  VQ_INFO(kTarget, "Tally company bound", {"integration_id", *integration});
  return LinkResult{*integration, guid, open.name};
}

std::expected<void, AppError> tally_disconnect(const AppState& state) {
  ports::SecretVault& vault = *state.vault;
  // Held to the end, so that no push start prepares a session of this company meanwhile.
  auto sync = state.push->try_lock_sync();
  if (!sync.owns_lock()) return std::unexpected(disconnect_busy());

  // The push queue's own scope, so that the check and the clean-up see the rows the push wrote.
  const std::string company = push::push_company_scope(vault);
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  if (!company.empty() && guid &&
      push::current_push_snapshot(*state.push_store, company, *guid).state == "running") {
    return std::unexpected(disconnect_busy());
  }

  if (auto integration = bound_integration_id(vault)) {
    auto deleted = state.integrations->delete_integration(*integration);
    // Already gone in the cloud (removed there, or by an earlier disconnect that failed later):
    // the unbinding is what the user asked for, so it goes on.
    if (!deleted && deleted.error().kind != IntegrationsError::NotFound) {
      return std::unexpected(map_integrations_error(std::move(deleted.error())));
    }
  }

  if (!company.empty() && guid) {
    if (auto cleared = state.push_store->clear_company_queue(company); !cleared) {
      return std::unexpected(push::map_store_error(cleared.error()));
    }
    push::forget_push_memories(vault, *guid);
  }

  {
    BindingSettingsLock lock;
    (void)vault.remove(kKeyIntegrationId);
    (void)vault.remove(kKeyCompanyGuid);
    (void)vault.remove(kKeyCompanyName);
    (void)vault.remove(kKeyVqCompanyId);
    lock.note_change();
  }
  VQ_INFO(kTarget, "Tally integration disconnected");
  return {};
}

}  // namespace vq::app
