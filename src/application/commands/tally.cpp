// Bodies of the Tally commands: connection, diagnostics, binding and unbinding, active company,
// open-company profile and ledgers.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"
#include "application/tally_engine/company.hpp"
#include "application/tally_engine/ledgers.hpp"

namespace vq::app::commands {

CommandResult tally_connection(const AppState& state) {
  return to_result(state.engine->connection_status());
}
CommandResult tally_diagnostics(const AppState& state) {
  return to_result(state.tally->diagnostics());
}
CommandResult tally_connect(const AppState&, const std::string&, std::int64_t) {
  return std::unexpected(not_ready("tally_connect"));
}
CommandResult tally_disconnect(const AppState&) {
  return std::unexpected(not_ready("tally_disconnect"));
}
CommandResult tally_active_company(const AppState&) {
  return std::unexpected(not_ready("tally_active_company"));
}
CommandResult tally_set_active_company(const AppState&, std::int64_t) {
  return std::unexpected(not_ready("tally_set_active_company"));
}
CommandResult tally_open_company_profile(const AppState& state) {
  auto profile = app::tally_open_company_profile(state);
  if (!profile) return null_result();
  return to_result(*profile);
}
CommandResult tally_ledgers(const AppState& state) {
  auto options = app::tally_ledgers(state);
  if (!options) return std::unexpected(std::move(options.error()));
  return ledger_options_json(*options);
}

}  // namespace vq::app::commands
