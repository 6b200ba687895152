// Bodies of the Tally commands: connection, diagnostics, binding and unbinding, active company,
// open-company profile and ledgers.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult tally_connection(const AppState&) {
  return std::unexpected(not_ready("tally_connection"));
}
CommandResult tally_diagnostics(const AppState&) {
  return std::unexpected(not_ready("tally_diagnostics"));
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
CommandResult tally_open_company_profile(const AppState&) {
  return std::unexpected(not_ready("tally_open_company_profile"));
}
CommandResult tally_ledgers(const AppState&) { return std::unexpected(not_ready("tally_ledgers")); }

}  // namespace vq::app::commands
