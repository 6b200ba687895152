// Bodies of the Tally commands: connection, diagnostics, binding and unbinding, active company,
// open-company profile and ledgers.
#include "application/commands/tally.hpp"

#include "application/tally_engine/binding.hpp"
#include "application/tally_engine/company.hpp"
#include "application/tally_engine/ledgers.hpp"

namespace vq::app::commands {

// Turns the answers of the Tally engine and its helper functions into command results. Failures
// travel on as the AppError they came with, while an absent company or profile is a success
// answered with JSON null, so the page must tell null from a rejection.
CommandResult tally_connection(const AppState& state) {
  return to_result(state.engine->connection_status());
}
CommandResult tally_diagnostics(const AppState& state) {
  return to_result(state.tally->diagnostics());
}
// The app:: prefix matters: without it the name would also find this function itself.
CommandResult tally_connect(const AppState& state, const std::string& name,
                            std::int64_t company_id) {
  auto linked = app::tally_connect(state, name, company_id);
  if (!linked) return std::unexpected(std::move(linked.error()));
  return to_result(*linked);
}
// Success carries no data, so it is reported as null.
CommandResult tally_disconnect(const AppState& state) {
  if (auto done = app::tally_disconnect(state); !done) return std::unexpected(done.error());
  return null_result();
}
// Having no active company is a normal answer here, not an error.
CommandResult tally_active_company(const AppState& state) {
  auto company = app::tally_active_company(state);
  if (!company) return null_result();
  return to_result(*company);
}
// Unlike the getter above, an empty result here holds an error, which rejects the call.
CommandResult tally_set_active_company(const AppState& state, std::int64_t company_id) {
  auto company = app::tally_set_active_company(state, company_id);
  if (!company) return std::unexpected(std::move(company.error()));
  return to_result(*company);
}
// An absent profile also resolves to null.
CommandResult tally_open_company_profile(const AppState& state) {
  auto profile = app::tally_open_company_profile(state);
  if (!profile) return null_result();
  return to_result(*profile);
}
CommandResult tally_ledgers(const AppState& state) {
  auto options = app::tally_ledgers(state);
  if (!options) return std::unexpected(std::move(options.error()));
  // The ledger options have their own JSON builder, used in place of to_result.
  return ledger_options_json(*options);
}

}  // namespace vq::app::commands
