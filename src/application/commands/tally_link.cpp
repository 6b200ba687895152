// Bodies of the Tally binding's commands.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult tally_link_status(const AppState&) {
  return std::unexpected(not_ready("tally_link_status"));
}
CommandResult tally_check_gate(const AppState&) {
  return std::unexpected(not_ready("tally_check_gate"));
}
CommandResult tally_heartbeat(const AppState&) {
  return std::unexpected(not_ready("tally_heartbeat"));
}

}  // namespace vq::app::commands
