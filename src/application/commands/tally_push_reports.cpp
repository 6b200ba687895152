// Bodies of the push status, session and history reads.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult tally_push_status(const AppState&) {
  return std::unexpected(not_ready("tally_push_status"));
}
CommandResult tally_push_session(const AppState&, const std::string&) {
  return std::unexpected(not_ready("tally_push_session"));
}
CommandResult tally_push_history(const AppState&) {
  return std::unexpected(not_ready("tally_push_history"));
}

}  // namespace vq::app::commands
