/*
 * Gives the page's Tally requests one C++ signature shape: `AppState` first, then the page's own
 * arguments, and a `CommandResult` back. `kTallyRows` takes the address of each function, so a
 * changed signature must be matched there. The bodies only translate between that shape and the
 * workflows in `vq::app` and `push`.
 */
#pragma once
// Bodies of the Tally commands, the three of the Tally binding included (tally_link_status,
// tally_check_gate, tally_heartbeat).

#include <cstdint>
#include <string>

#include "application/commands/result.hpp"
#include "application/state/app_state.hpp"

namespace vq::app::commands {

CommandResult tally_connection(const AppState& state);
// `name` and `company_id` are bound by position to the row's "name" and "companyId".
CommandResult tally_connect(const AppState& state, const std::string& name,
                            std::int64_t company_id);
CommandResult tally_link_status(const AppState& state);
CommandResult tally_diagnostics(const AppState& state);
CommandResult tally_disconnect(const AppState& state);
CommandResult tally_active_company(const AppState& state);
CommandResult tally_set_active_company(const AppState& state, std::int64_t company_id);
CommandResult tally_open_company_profile(const AppState& state);
CommandResult tally_ledgers(const AppState& state);
CommandResult tally_check_gate(const AppState& state);
CommandResult tally_push_start(const AppState& state);
CommandResult tally_push_reimport_all(const AppState& state);
CommandResult tally_push_status(const AppState& state);
CommandResult tally_push_history(const AppState& state);
// An id that does not parse gives the idle snapshot, not an error.
CommandResult tally_push_session(const AppState& state, const std::string& session_id);
CommandResult tally_push_retry_failed(const AppState& state);
CommandResult tally_push_cancel(const AppState& state);
CommandResult tally_heartbeat(const AppState& state);

}  // namespace vq::app::commands
