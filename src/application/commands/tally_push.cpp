// Bodies of the push controls.
#include "application/commands/tally.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult tally_push_start(const AppState&) {
  return std::unexpected(not_ready("tally_push_start"));
}
CommandResult tally_push_reimport_all(const AppState&) {
  return std::unexpected(not_ready("tally_push_reimport_all"));
}
CommandResult tally_push_retry_failed(const AppState&) {
  return std::unexpected(not_ready("tally_push_retry_failed"));
}
CommandResult tally_push_cancel(const AppState&) {
  return std::unexpected(not_ready("tally_push_cancel"));
}

}  // namespace vq::app::commands
