/*
 * Answers two questions asked before a push by combining vault settings with the session store, or
 * with Tally and the integration's configuration. Neither function passes an error on: whatever is
 * missing or unreadable gives the quiet answer, no session or no changes.
 */
#include "application/push/probes.hpp"

#include "application/push/session_scope.hpp"
#include "application/push/watermarks.hpp"
#include "application/tally_link/tally_link.hpp"

namespace vq::app::push {

std::optional<support::Uuid> running_session_id(const AppState& state) {
  const auto guid = read_setting(*state.vault, kKeyCompanyGuid);
  if (!guid) return std::nullopt;
  return running_session_in_scope(*state.push_store, push_company_scope(*state.vault), *guid);
}

bool tally_has_changes(const AppState& state) {
  const auto name = read_setting(*state.vault, kKeyCompanyName);
  const auto guid = read_setting(*state.vault, kKeyCompanyGuid);
  const auto integration = bound_integration_id(*state.vault);
  // The settings are checked first, so without a complete binding Tally gets no request.
  if (!name || !guid || !integration) return false;
  // The gateway asks about the company open in Tally; the binding gate makes that the bound one.
  const auto highest = state.tally->max_alter_ids();
  if (!highest) return false;
  const auto config = state.integrations->tally_config(*integration);
  if (!config) return false;
  const Watermarks effective = effective_watermarks(*config, *guid, *state.vault);
  // One differing kind is enough: Tally at master 40 and voucher 95 against watermarks 40 and 90
  // gives true.
  return highest->master != effective.master || highest->voucher != effective.voucher;
}

}  // namespace vq::app::push
