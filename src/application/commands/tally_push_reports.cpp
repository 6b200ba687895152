// Bodies of the push status, session and history reads. They only read the store and never fail:
// a store failure shows as the idle snapshot or an empty history.
#include "application/commands/tally.hpp"
#include "application/push/reports.hpp"
#include "application/push/session_scope.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/text.hpp"

namespace vq::app::commands {

CommandResult tally_push_status(const AppState& state) {
  const std::string guid = current_binding(*state.vault);
  const std::string scope = push::push_company_scope(*state.vault);
  return push::snapshot_json(push::current_push_snapshot(*state.push_store, scope, guid));
}

CommandResult tally_push_session(const AppState& state, const std::string& session_id) {
  // Any session by id, whatever company it belongs to: the detail of a past sync.
  const auto id = support::Uuid::parse_any(support::trim_white_space(session_id));
  if (!id) return push::snapshot_json(push::idle_snapshot());
  return push::snapshot_json(push::session_snapshot(*state.push_store, *id));
}

CommandResult tally_push_history(const AppState& state) {
  const std::string guid = current_binding(*state.vault);
  const std::string scope = push::push_company_scope(*state.vault);
  return push::history_json(push::push_history(*state.push_store, scope, guid));
}

}  // namespace vq::app::commands
