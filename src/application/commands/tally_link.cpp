// Bodies of the Tally binding's commands.
#include "application/tally_link/tally_link.hpp"
#include "application/commands/tally.hpp"
#include "application/tally_link/binding_recovery.hpp"

namespace vq::app::commands {

// The `app::` prefix selects the workflow function; an unqualified call would also find this
// command, which has the same name and parameter.
CommandResult tally_link_status(const AppState& state) {
  return to_result(app::tally_link_status(state));
}
// Only the error is passed on: an open gate answers null.
CommandResult tally_check_gate(const AppState& state) {
  if (auto gate = app::tally_check_gate(state); !gate) return std::unexpected(gate.error());
  return null_result();
}
CommandResult tally_heartbeat(const AppState& state) {
  if (auto beat = app::tally_heartbeat(state); !beat) return std::unexpected(beat.error());
  return null_result();
}

}  // namespace vq::app::commands
